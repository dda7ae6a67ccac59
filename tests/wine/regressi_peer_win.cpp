// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows program that plays the analysis program under Wine in the tests: it creates the named
// semaphore "Regressi", serves DDE "Regressi"/"ServeurDDE", and appends to the file named by
// NORVA_PEER_RECORD (a Unix path, reached through drive Z:) one line per event:
//   READY                once serving
//   EXEC <hex>           an execute request's bytes (up to the NUL)
//   UNICODE <hex>        the clipboard's CF_UNICODETEXT at that moment (UTF-16LE, up to the NUL)
//   ANSI <hex>           the clipboard's CF_TEXT at that moment (up to the NUL)
//   FOCUS 1|0            whether the "FOCUS" call back was acknowledged
// With NORVA_PEER_FOCUS set to a service name, the peer calls that service back with "FOCUS" on
// topic "ServeurDDE" once the conversation that brought an execute has closed.
// With NORVA_PEER_DIE set to "exit", the peer ends in the middle of the conversation, right after
// recording its first execute request (never acknowledged); set to "hang", it hangs there instead
// (for the test to kill it).
// With NORVA_PEER_STALL set to a number of milliseconds, the peer stops answering for that long
// when the first conversation is asked for, then accepts it.
// windows.h must come first: ddeml.h builds on it.
// clang-format off
#include <windows.h>
#include <ddeml.h>
// clang-format on

#include <cstdlib>
#include <string>

namespace {

constexpr UINT_PTR kFocusTimer = 1;

DWORD g_inst = 0;
HSZ g_service = nullptr;
HSZ g_topic = nullptr;
HWND g_window = nullptr;
std::string g_record;
std::string g_focusService;
bool g_executed = false;
std::string g_die;
DWORD g_stallMs = 0;

std::string hex(const void* data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

void record(const std::string& line) {
  if (g_record.empty()) return;
  HANDLE f = CreateFileA(g_record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string out = line + "\n";
  DWORD done = 0;
  WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &done, nullptr);
  CloseHandle(f);
}

void recordClipboard() {
  bool open = false;
  for (int i = 0; i < 50 && !(open = OpenClipboard(g_window)); ++i) Sleep(100);
  if (!open) {
    record("CLIPBOARD-CLOSED");
    return;
  }
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    const wchar_t* text = static_cast<const wchar_t*>(GlobalLock(h));
    if (text) record("UNICODE " + hex(text, wcslen(text) * sizeof(wchar_t)));
    GlobalUnlock(h);
  }
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    const char* text = static_cast<const char*>(GlobalLock(h));
    if (text) record("ANSI " + hex(text, strlen(text)));
    GlobalUnlock(h);
  }
  CloseClipboard();
}

void callBack() {
  HSZ service = DdeCreateStringHandleA(g_inst, g_focusService.c_str(), CP_WINANSI);
  HCONV conv = DdeConnect(g_inst, service, g_topic, nullptr);
  bool done = false;
  if (conv) {
    char focus[] = "FOCUS";
    DWORD result = 0;
    done = DdeClientTransaction(reinterpret_cast<LPBYTE>(focus), sizeof focus, conv, nullptr,
                                CF_TEXT, XTYP_EXECUTE, 3000, &result) != nullptr;
    DdeDisconnect(conv);
  }
  DdeFreeStringHandle(g_inst, service);
  record(done ? "FOCUS 1" : "FOCUS 0");
}

HDDEDATA CALLBACK ddeCallback(UINT type, UINT, HCONV, HSZ hsz1, HSZ, HDDEDATA data, ULONG_PTR,
                              ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      if (g_stallMs > 0) {
        record("STALL");
        Sleep(g_stallMs);
        g_stallMs = 0;
      }
      return reinterpret_cast<HDDEDATA>(
          static_cast<ULONG_PTR>(DdeCmpStringHandles(hsz1, g_topic) == 0));
    case XTYP_EXECUTE: {
      std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
      if (!text.empty()) DdeGetData(data, reinterpret_cast<LPBYTE>(&text[0]), text.size(), 0);
      const size_t nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      record("EXEC " + hex(text.data(), text.size()));
      recordClipboard();
      if (g_die == "exit") ExitProcess(0);
      if (g_die == "hang") Sleep(INFINITE);
      g_executed = true;
      return reinterpret_cast<HDDEDATA>(static_cast<ULONG_PTR>(DDE_FACK));
    }
    case XTYP_DISCONNECT:
      // Calling back while the other side is still closing would stall both: wait a little.
      if (g_executed && !g_focusService.empty()) SetTimer(g_window, kFocusTimer, 300, nullptr);
      return nullptr;
    default:
      return nullptr;
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kFocusTimer) {
    KillTimer(hwnd, kFocusTimer);
    g_executed = false;
    callBack();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  g_record = environment("NORVA_PEER_RECORD");
  if (!g_record.empty() && g_record[0] == '/') g_record = "Z:" + g_record;
  g_focusService = environment("NORVA_PEER_FOCUS");
  g_die = environment("NORVA_PEER_DIE");
  g_stallMs =
      static_cast<DWORD>(std::strtoul(environment("NORVA_PEER_STALL").c_str(), nullptr, 10));
  HANDLE running = CreateSemaphoreA(nullptr, 0, 1, "Regressi");

  WNDCLASSA wc = {};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "RegressiPeer";
  RegisterClassA(&wc);
  g_window = CreateWindowExA(0, "RegressiPeer", "Regressi peer", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, wc.hInstance, nullptr);
  if (DdeInitializeA(&g_inst, ddeCallback, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR) return 1;
  g_service = DdeCreateStringHandleA(g_inst, "Regressi", CP_WINANSI);
  g_topic = DdeCreateStringHandleA(g_inst, "ServeurDDE", CP_WINANSI);
  if (!DdeNameService(g_inst, g_service, nullptr, DNS_REGISTER)) return 1;
  record("READY");
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DdeUninitialize(g_inst);
  CloseHandle(running);
  return 0;
}
