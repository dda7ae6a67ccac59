// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wine.h"

class QProcess;
class QProcessEnvironment;

namespace norva::platform {

// The bridge program (norva-pont.exe) running under Wine as a child process: it speaks DDE to the
// Windows programs of the prefix and answers our requests on its standard input and output, one
// line each way. Its output is read as it comes, on the event loop; a request waits for its answer
// in a local event loop, so the window keeps being painted and served meanwhile. A bridge that
// does not answer in time is ended (a fresh one is started at the next request); one that ends
// answers every pending and later request with "no". Ending a bridge never waits for it: its
// input is closed and it is killed shortly after if it has not gone by then.
//
// Once the application is leaving (its event loops end at once), every wait and request returns
// at once and the bridge is killed: waiting on would spin forever. When it goes, the bridge leaves
// no Wine process of its making behind: a wineserver it started is ended once no Windows program
// of the user runs on it (a server whose first process was killed while starting never ends).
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
  // A bridge still closing the last attempt's conversation (the program died: Wine waits up to
  // 10 s for it) is replaced by a fresh one.
  void newAttempt();
  // Ends the bridge (a conversation failed: its DDE instance may not connect again) and lets the
  // next request start a fresh one.
  void restart();

  // The application is leaving: requests fail at once and the bridge is gone.
  bool leaving() const { return leaving_; }
  // The application leaves now (its quit request may not reach the event loops): the same.
  void leave();
  // The prefix's wineserver ended under the bridge: during this attempt, or since the last one
  // (then the attempt learns it at once, and the next one starts afresh).
  bool serverDied() const { return serverDied_; }

  // A request of this attempt got no answer in time: the bridge, Wine or the program hangs, and a
  // fresh bridge would wait on it as well.
  bool hung() const { return hung_; }

  // Runs the event loop for `ms` milliseconds (a pause between attempts); false when the
  // application is leaving.
  bool pause(int ms);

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
  // Turns the event loop until `done()` holds or `timeoutMs` passes; false when the application
  // is leaving (then the bridge is killed). While `watchServer`, a server that ends stops the
  // bridge.
  bool await(int timeoutMs, const std::function<bool()>& done, bool watchServer);
  QProcessEnvironment environment() const;
  // Ends, with `wineserver -k`, the servers of the prefix that came up for our bridges, unless a
  // Windows program other than Wine's own services runs on the prefix.
  void endOwnServers();

  WineSetup setup_;
  QString ownService_;
  std::unique_ptr<QProcess> process_;
  std::vector<std::unique_ptr<QProcess>> ending_;  // stopped, not gone yet
  qint64 serverPid_ = 0;                           // the wineserver the bridge runs on
  qint64 lastServerPid_ = 0;                       // the one a failed bridge ran on
  QList<qint64> foundServers_;  // servers of the prefix already there when a bridge started
  bool startedServer_ = false;  // a bridge started with no server on the prefix
  bool leaving_ = false;
  bool serverDied_ = false;
  bool hung_ = false;
  bool closing_ = false;  // a CLOSE not answered yet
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
