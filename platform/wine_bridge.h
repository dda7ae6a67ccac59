#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/wine.h"

class QProcess;

namespace norva::platform {

// The bridge program (norva-pont.exe) running under Wine as a child process: it speaks DDE to the
// Windows programs of the prefix and answers our requests on its standard input and output, one
// line each way. Its output is read as it comes, on the event loop; a request waits for its answer
// in a local event loop, so the window keeps being painted and served meanwhile. A bridge that
// does not answer in time is ended (a fresh one is started at the next request); one that ends
// answers every pending and later request with "no".
class WineBridge {
 public:
  // `ownService`: the DDE service the bridge serves on our behalf (topic "ServeurDDE").
  WineBridge(WineSetup setup, QString ownService);
  ~WineBridge();
  WineBridge(const WineBridge&) = delete;
  WineBridge& operator=(const WineBridge&) = delete;

  // Called with the bytes of each execute request received by our service.
  void setMacroHandler(std::function<void(const QByteArray&)> handler);

  // Starts the bridge unless it runs; with `waitReady`, waits until it serves (true) or failed.
  bool start(bool waitReady);
  bool isRunning() const;

  // Requests start a bridge that is not running once per attempt (a transfer): a bridge that
  // cannot start or hangs costs one wait, then the attempt's other requests fail at once.
  void newAttempt() { mayStart_ = true; }

  // The named semaphore "Regressi" existed in the prefix.
  bool programRunning();
  // Opens the conversation with the analysis program (starting "Regressi" from Wine's search
  // path when nobody answers); true when it is open.
  bool openConversation();
  // Hands an execute request over, asynchronously; true when it was handed to the system.
  bool execute(const QByteArray& command);
  // Ends the conversation (its answer is not awaited).
  void closeConversation();

  // Starts a Windows program of the prefix through `wine`, with no arguments. Returns 32 or more
  // when it was started, 2 when the path names no file of the prefix.
  quintptr startProgram(const QString& windowsPath);

  // How long to wait for the bridge to come up, and for each answer (a request opening a
  // conversation includes a start of "Regressi" and two 1000 ms item requests).
  static constexpr int kReadyTimeoutMs = 30000;
  static constexpr int kAnswerTimeoutMs = 10000;
  void setTimeouts(int readyMs, int answerMs) {
    readyTimeoutMs_ = readyMs;
    answerTimeoutMs_ = answerMs;
  }

 private:
  std::optional<QByteArray> request(const QByteArray& line, int timeoutMs);
  void onOutput();
  void stop();

  WineSetup setup_;
  QString ownService_;
  std::unique_ptr<QProcess> process_;
  std::function<void(const QByteArray&)> macroHandler_;
  QByteArray buffer_;
  std::optional<bool> ready_;
  QByteArray awaitedKeyword_;
  std::optional<QByteArray> answer_;
  std::function<void()> wake_;
  bool mayStart_ = true;
  int readyTimeoutMs_ = kReadyTimeoutMs;
  int answerTimeoutMs_ = kAnswerTimeoutMs;
};

// The bridge's line format: a payload in hexadecimal digits, and the decoding (nullopt if bad).
QByteArray bridgeHex(const QByteArray& bytes);
std::optional<QByteArray> bridgeUnhex(QByteArrayView hex);

}  // namespace norva::platform
