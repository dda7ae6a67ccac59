// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wine_bridge.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace norva::platform {
namespace {

constexpr quintptr kFileNotFound = 2;
constexpr quintptr kAccessDenied = 5;
// How long a bridge whose input was closed may take to end by itself before it is killed.
constexpr int kEndGraceMs = 500;
// How often the prefix's wineserver is looked at while an answer is awaited.
constexpr int kServerCheckMs = 250;
// How long `wineserver -k` may take when the program ends.
constexpr int kEndServerMs = 2000;

QString canonicalFolder(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

}  // namespace

QByteArray bridgeHex(const QByteArray& bytes) {
  return bytes.toHex().toUpper();
}

std::optional<QByteArray> bridgeUnhex(QByteArrayView hex) {
  if (hex.size() % 2) return std::nullopt;
  for (const char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return std::nullopt;
  return QByteArray::fromHex(hex.toByteArray());
}

WineBridge::WineBridge(WineSetup setup, QString ownService)
    : setup_(std::move(setup)), ownService_(std::move(ownService)) {}

WineBridge::~WineBridge() {
  stop();
  // The program ends: a bridge still there gets a moment to go by itself, then is killed.
  const QDeadlineTimer deadline(kEndGraceMs);
  for (const std::unique_ptr<QProcess>& p : ending_) {
    QObject::disconnect(p.get(), nullptr, nullptr, nullptr);
    if (!p->waitForFinished(static_cast<int>(deadline.remainingTime()))) {
      p->kill();
      p->waitForFinished(1000);
    }
  }
  endOwnServers();
}

void WineBridge::leave() {
  leaving_ = true;
  stop();
}

void WineBridge::endOwnServers() {
  if (!startedServer_) return;
  QList<WineServerProcess> ours;
  for (const WineServerProcess& server : findWineservers(setup_.prefix))
    if (!foundServers_.contains(server.pid)) ours.append(server);
  // A program of the user's (the analysis program we started, one started from a menu) keeps the
  // server: it ends by itself after the program.
  if (ours.isEmpty() || !windowsProgramsOn(setup_.prefix).isEmpty()) return;
  const QString wineserver = findWineserverCommand(setup_.wine);
  if (wineserver.isEmpty()) return;
  for (const WineServerProcess& server : ours) {
    // Through the server itself, which ends Wine's service programs and saves the registry.
    QProcess kill;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), setup_.prefix);
    env.insert(QStringLiteral("TMPDIR"), server.tmpRoot);
    kill.setProcessEnvironment(env);
    kill.setStandardOutputFile(QProcess::nullDevice());
    kill.setStandardErrorFile(QProcess::nullDevice());
    kill.start(wineserver, {QStringLiteral("-k")});
    if (!kill.waitForFinished(kEndServerMs)) kill.kill();
    kill.waitForFinished(kEndServerMs);
  }
}

void WineBridge::setMacroHandler(std::function<void(const QByteArray&)> handler) {
  macroHandler_ = std::move(handler);
}

bool WineBridge::isRunning() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

QProcessEnvironment WineBridge::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("WINEPREFIX"), setup_.prefix);
  // Wine's diagnostics are for Wine's developers.
  if (!env.contains(QStringLiteral("WINEDEBUG"))) env.insert(QStringLiteral("WINEDEBUG"), "-all");
  // Join the server already running on the prefix, whatever TMPDIR its first process had (the
  // analysis program started from another session or terminal): a second server on the same
  // prefix would keep the two sides apart. After a failed conversation another server than the
  // failed bridge's is preferred.
  const QList<WineServerProcess> servers = findWineservers(setup_.prefix);
  const WineServerProcess* chosen = nullptr;
  for (const WineServerProcess& server : servers)
    if (!chosen || (chosen->pid == lastServerPid_ && server.pid != lastServerPid_))
      chosen = &server;
  if (chosen) env.insert(QStringLiteral("TMPDIR"), chosen->tmpRoot);
  return env;
}

void WineBridge::stop() {
  if (process_) {
    std::unique_ptr<QProcess> ended = std::move(process_);
    QProcess* p = ended.get();
    QObject::disconnect(p, nullptr, nullptr, nullptr);
    if (p->state() != QProcess::NotRunning) {
      // Closing its input ends a bridge that still reads it; one that hangs is killed. Neither is
      // waited for here: the window goes on meanwhile.
      p->closeWriteChannel();
      if (leaving_) p->kill();
      QTimer::singleShot(kEndGraceMs, p, [p] { p->kill(); });
      QObject::connect(p, &QProcess::finished, p, [this, p] {
        for (auto it = ending_.begin(); it != ending_.end(); ++it) {
          if (it->get() != p) continue;
          it->release()->deleteLater();
          ending_.erase(it);
          break;
        }
      });
      ending_.push_back(std::move(ended));
    }
  }
  ready_.reset();
  buffer_.clear();
  serverPid_ = 0;
  closing_ = false;
  if (wake_) wake_();
}

void WineBridge::restart() {
  if (serverPid_) lastServerPid_ = serverPid_;
  stop();
  mayStart_ = true;
}

bool WineBridge::await(int timeoutMs, const std::function<bool()>& done, bool watchServer) {
  if (leaving_) return false;
  QEventLoop loop;
  bool timedOut = false;
  bool woken = false;
  QTimer timer;
  timer.setSingleShot(true);
  // A wait is at least as long as asked (a coarse timer may end up to 5 % early).
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  QTimer watch;
  if (watchServer && serverPid_ > 0) {
    // A bridge whose server died answers nothing more: no use waiting for it.
    QObject::connect(&watch, &QTimer::timeout, &loop, [this] {
      if (serverPid_ > 0 && !processAlive(serverPid_)) {
        serverDied_ = true;
        stop();
      }
    });
    watch.start(kServerCheckMs);
  }
  std::function<void()> outer = std::move(wake_);
  wake_ = [&] {
    woken = true;
    loop.quit();
  };
  timer.start(timeoutMs);
  bool left = false;
  while (!done() && !timedOut) {
    woken = false;
    loop.exec();
    // Neither our wake-up nor the time-out: the application's exit ended every event loop, and
    // any new one ends at once from now on.
    if (!woken && !timedOut) {
      left = true;
      break;
    }
  }
  wake_ = std::move(outer);
  if (left) {
    leaving_ = true;
    stop();
  }
  return !left;
}

bool WineBridge::pause(int ms) {
  return await(
      ms, [] { return false; }, false);
}

bool WineBridge::start(bool waitReady) {
  if (leaving_) return false;
  if (!isRunning()) {
    process_.reset();
    ready_.reset();
    buffer_.clear();
    serverPid_ = 0;
    if (!setup_.usable()) return false;
    process_ = std::make_unique<QProcess>();
    QProcess* p = process_.get();
    // A bridge that finds no server starts one: ours to end when we go.
    const QList<WineServerProcess> servers = findWineservers(setup_.prefix);
    if (servers.isEmpty()) startedServer_ = true;
    for (const WineServerProcess& server : servers)
      if (!foundServers_.contains(server.pid) && !startedServer_) foundServers_.append(server.pid);
    p->setProcessEnvironment(environment());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setProgram(setup_.wine);
    p->setArguments({setup_.bridge, ownService_});
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this] { onOutput(); });
    QObject::connect(p, &QProcess::finished, p, [this] {
      if (!ready_) ready_ = false;
      // Wine's processes may end with their server.
      if (serverPid_ > 0 && !processAlive(serverPid_)) serverDied_ = true;
      if (wake_) wake_();
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [this](QProcess::ProcessError e) {
      if (e == QProcess::FailedToStart) {
        ready_ = false;
        if (wake_) wake_();
      }
    });
    p->start();
  }
  if (!waitReady) return true;
  if (!ready_ && isRunning() &&
      !await(
          readyTimeoutMs_, [this] { return ready_.has_value() || !isRunning(); }, false))
    return false;
  if (!ready_) {
    stop();
    return false;
  }
  if (*ready_ && isRunning() && serverPid_ == 0) {
    // The server the bridge runs on, watched while answers are awaited.
    const QString root = canonicalFolder(
        process_->processEnvironment().value(QStringLiteral("TMPDIR"), QStringLiteral("/tmp")));
    const QList<WineServerProcess> servers = findWineservers(setup_.prefix);
    for (const WineServerProcess& server : servers)
      if (servers.size() == 1 || server.tmpRoot == root) serverPid_ = server.pid;
  }
  return *ready_ && isRunning();
}

void WineBridge::onOutput() {
  if (!process_) return;
  buffer_ += process_->readAllStandardOutput();
  qsizetype eol;
  while ((eol = buffer_.indexOf('\n')) >= 0) {
    QByteArray line = buffer_.left(eol);
    buffer_.remove(0, eol + 1);
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype space = line.indexOf(' ');
    const QByteArray keyword = space < 0 ? line : line.left(space);
    const QByteArray payload = space < 0 ? QByteArray() : line.mid(space + 1);
    if (keyword == "READY") {
      ready_ = payload == "1";
      if (wake_) wake_();
    } else if (keyword == "MACRO") {
      const std::optional<QByteArray> bytes = bridgeUnhex(payload);
      if (bytes && macroHandler_) macroHandler_(*bytes);
    } else if (keyword == "CLOSE") {
      closing_ = false;
    } else if (!awaitedKeyword_.isEmpty() && keyword == awaitedKeyword_) {
      // An answer nobody waits for any more (its request was given up) is dropped.
      answer_ = payload;
      awaitedKeyword_.clear();
      if (wake_) wake_();
    }
  }
}

std::optional<QByteArray> WineBridge::request(const QByteArray& line, int timeoutMs) {
  if (leaving_) return std::nullopt;
  if (!isRunning() || !ready_) {
    if (!mayStart_) return std::nullopt;
    mayStart_ = false;
  }
  if (!start(true)) return std::nullopt;
  const qsizetype space = line.indexOf(' ');
  awaitedKeyword_ = space < 0 ? line : line.left(space);
  answer_.reset();
  process_->write(line + '\n');
  const bool stayed = await(
      timeoutMs, [this] { return answer_.has_value() || !isRunning(); }, true);
  awaitedKeyword_.clear();
  if (!stayed) return std::nullopt;
  if (!answer_ && isRunning()) {
    // It hangs: a fresh one at the next attempt.
    hung_ = true;
    if (serverPid_) lastServerPid_ = serverPid_;
    stop();
  }
  return answer_;
}

bool WineBridge::programRunning() {
  return request("RUNNING", answerTimeoutMs_) == QByteArray("1");
}

bool WineBridge::openConversation() {
  return request("OPEN", answerTimeoutMs_) == QByteArray("1");
}

bool WineBridge::execute(const QByteArray& command) {
  return request("EXEC " + bridgeHex(command), answerTimeoutMs_) == QByteArray("1");
}

void WineBridge::closeConversation() {
  if (!isRunning()) return;
  process_->write("CLOSE\n");
  closing_ = true;
}

void WineBridge::newAttempt() {
  mayStart_ = true;
  serverDied_ = false;
  hung_ = false;
  if (serverPid_ > 0 && !processAlive(serverPid_)) {
    // It died since the last attempt (the bridge may have gone with it, or hang).
    serverDied_ = true;
    stop();
  } else if (closing_ && isRunning()) {
    restart();
  }
}

quintptr WineBridge::startProgram(const QString& windowsPath) {
  if (resolveWindowsPath(setup_.prefix, windowsPath).isEmpty()) return kFileNotFound;
  if (leaving_) return kAccessDenied;
  QProcess launcher;
  launcher.setProcessEnvironment(environment());
  launcher.setProgram(setup_.wine);
  launcher.setArguments({windowsPath});
  launcher.setStandardOutputFile(QProcess::nullDevice());
  launcher.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!launcher.startDetached(&pid)) return kAccessDenied;
  return pid >= 32 ? static_cast<quintptr>(pid) : 32;
}

}  // namespace norva::platform
