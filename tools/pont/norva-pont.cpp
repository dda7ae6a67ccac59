// SPDX-License-Identifier: GPL-3.0-or-later
// norva-pont: a small Windows program that Norva runs under Wine to reach the analysis program,
// which speaks only DDE. It talks to Norva over its standard input and output, one line per
// request and one line per answer (LF-terminated, CR ignored):
//
//   RUNNING          -> RUNNING 1|0   the named semaphore "Regressi" existed already
//   OPEN             -> OPEN 1|0      conversation "Regressi"/"ServeurDDE" (starting "Regressi"
//                                     from the search path when nobody answers), then the hot
//                                     link and current value of "ServeurItem"
//   EXEC <hex>       -> EXEC 1|0      the bytes as an asynchronous execute on that conversation
//   CLOSE            -> CLOSE 1       ends the conversation
//
// and, unasked: "READY 1|0" once at start (0: DDE could not start), "MACRO <hex>" for each execute
// request received by the service named on the command line, topic "ServeurDDE" (acknowledged at
// once, whatever it holds). The bridge ends when its standard input closes.
// windows.h must come first: ddeml.h builds on it.
// clang-format off
#include <windows.h>
#include <ddeml.h>
// clang-format on

#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr UINT kLineMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;
constexpr DWORD kTimeoutMs = 1000;

DWORD g_inst = 0;
HSZ g_ownService = nullptr;
HSZ g_topic = nullptr;
HSZ g_regressi = nullptr;
HSZ g_item = nullptr;
HCONV g_conv = nullptr;
HWND g_window = nullptr;
std::deque<std::string> g_pending;
bool g_busy = false;

void writeLine(const std::string& line) {
  const std::string out = line + "\n";
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  const char* p = out.data();
  DWORD left = static_cast<DWORD>(out.size());
  while (left > 0 && WriteFile(h, p, left, &done, nullptr) && done > 0) {
    p += done;
    left -= done;
  }
}

std::string toHex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool fromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

HDDEDATA CALLBACK ddeCallback(UINT type, UINT, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR,
                              ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      // Our own service, topic "ServeurDDE" in any letter case.
      return reinterpret_cast<HDDEDATA>(static_cast<ULONG_PTR>(
          DdeCmpStringHandles(hsz1, g_topic) == 0 && DdeCmpStringHandles(hsz2, g_ownService) == 0));
    case XTYP_EXECUTE: {
      std::string text;
      const DWORD size = DdeGetData(data, nullptr, 0, 0);
      if (size > 0) {
        text.resize(size);
        DdeGetData(data, reinterpret_cast<LPBYTE>(&text[0]), size, 0);
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
      }
      writeLine("MACRO " + toHex(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
      return reinterpret_cast<HDDEDATA>(static_cast<ULONG_PTR>(DDE_FACK));
    }
    default:
      // No data items are offered.
      return nullptr;
  }
}

bool connect() {
  g_conv = DdeConnect(g_inst, g_regressi, g_topic, nullptr);
  return g_conv != nullptr;
}

void closeConversation() {
  if (g_conv) DdeDisconnect(g_conv);
  g_conv = nullptr;
}

void openConversation() {
  closeConversation();
  if (!connect()) {
    // Nobody answers: start "Regressi" from the search path, minimised without activation.
    if (WinExec("Regressi", SW_SHOWMINNOACTIVE) >= 32) connect();
  }
  if (g_conv) {
    DWORD result = 0;
    if (DdeClientTransaction(nullptr, 0, g_conv, g_item, CF_TEXT, XTYP_ADVSTART, kTimeoutMs,
                             &result)) {
      HDDEDATA value = DdeClientTransaction(nullptr, 0, g_conv, g_item, CF_TEXT, XTYP_REQUEST,
                                            kTimeoutMs, &result);
      if (value) DdeFreeDataHandle(value);
    }
  }
  writeLine(g_conv ? "OPEN 1" : "OPEN 0");
}

void execute(const std::string& hex) {
  std::string command;
  bool sent = false;
  if (g_conv && fromHex(hex, command)) {
    command += '\0';
    DWORD transaction = 0;
    sent = DdeClientTransaction(reinterpret_cast<LPBYTE>(&command[0]),
                                static_cast<DWORD>(command.size()), g_conv, nullptr, CF_TEXT,
                                XTYP_EXECUTE, TIMEOUT_ASYNC, &transaction) != nullptr;
  }
  writeLine(sent ? "EXEC 1" : "EXEC 0");
}

void isRunning() {
  HANDLE h = CreateSemaphoreA(nullptr, 0, 1, "Regressi");
  const bool existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  // Released at once: a semaphore kept by this long-lived bridge would look like the program.
  if (h) CloseHandle(h);
  writeLine(existed ? "RUNNING 1" : "RUNNING 0");
}

void handle(const std::string& line) {
  if (line == "RUNNING")
    isRunning();
  else if (line == "OPEN")
    openConversation();
  else if (line.rfind("EXEC ", 0) == 0)
    execute(line.substr(5));
  else if (line == "CLOSE") {
    closeConversation();
    writeLine("CLOSE 1");
  } else
    writeLine("ERROR");
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kLineMessage) {
    std::string* line = reinterpret_cast<std::string*>(lp);
    g_pending.push_back(*line);
    delete line;
    // DDE calls run modal loops that deliver the next line here: keep requests in order.
    if (!g_busy) {
      g_busy = true;
      while (!g_pending.empty()) {
        const std::string next = g_pending.front();
        g_pending.pop_front();
        handle(next);
      }
      g_busy = false;
    }
    return 0;
  }
  if (msg == kEndMessage) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

DWORD WINAPI readInput(LPVOID) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string buffer;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(in, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    buffer.append(chunk, got);
    size_t eol;
    while ((eol = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      PostMessageA(g_window, kLineMessage, 0,
                   reinterpret_cast<LPARAM>(new std::string(std::move(line))));
    }
  }
  PostMessageA(g_window, kEndMessage, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* service = argc > 1 ? argv[1] : "norva";
  WNDCLASSA wc = {};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "NorvaPont";
  RegisterClassA(&wc);
  g_window = CreateWindowExA(0, "NorvaPont", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);

  bool ready = g_window != nullptr &&
               DdeInitializeA(&g_inst, ddeCallback, APPCLASS_STANDARD | CBF_SKIP_ALLNOTIFICATIONS,
                              0) == DMLERR_NO_ERROR;
  if (ready) {
    g_ownService = DdeCreateStringHandleA(g_inst, service, CP_WINANSI);
    g_topic = DdeCreateStringHandleA(g_inst, "ServeurDDE", CP_WINANSI);
    g_regressi = DdeCreateStringHandleA(g_inst, "Regressi", CP_WINANSI);
    g_item = DdeCreateStringHandleA(g_inst, "ServeurItem", CP_WINANSI);
    ready = DdeNameService(g_inst, g_ownService, nullptr, DNS_REGISTER) != nullptr;
  }
  writeLine(ready ? "READY 1" : "READY 0");
  if (!ready) return 1;

  HANDLE reader = CreateThread(nullptr, 0, readInput, nullptr, 0, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  closeConversation();
  DdeNameService(g_inst, g_ownService, nullptr, DNS_UNREGISTER);
  DdeUninitialize(g_inst);
  if (reader) CloseHandle(reader);
  return 0;
}
