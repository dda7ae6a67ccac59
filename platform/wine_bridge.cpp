#include "platform/wine_bridge.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace norva::platform {
namespace {

constexpr quintptr kFileNotFound = 2;
constexpr quintptr kAccessDenied = 5;

QProcessEnvironment wineEnvironment(const WineSetup& setup) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("WINEPREFIX"), setup.prefix);
  // Wine's diagnostics are for Wine's developers.
  if (!env.contains(QStringLiteral("WINEDEBUG"))) env.insert(QStringLiteral("WINEDEBUG"), "-all");
  return env;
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
}

void WineBridge::setMacroHandler(std::function<void(const QByteArray&)> handler) {
  macroHandler_ = std::move(handler);
}

bool WineBridge::isRunning() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

void WineBridge::stop() {
  if (!process_) return;
  QProcess* p = process_.get();
  QObject::disconnect(p, nullptr, nullptr, nullptr);
  // Closing its input ends the bridge; one that hangs is killed.
  p->closeWriteChannel();
  if (!p->waitForFinished(1000)) {
    p->kill();
    p->waitForFinished(1000);
  }
  process_.reset();
  ready_.reset();
  buffer_.clear();
  if (wake_) wake_();
}

bool WineBridge::start(bool waitReady) {
  if (!isRunning()) {
    process_.reset();
    ready_.reset();
    buffer_.clear();
    if (!setup_.usable()) return false;
    process_ = std::make_unique<QProcess>();
    QProcess* p = process_.get();
    p->setProcessEnvironment(wineEnvironment(setup_));
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setProgram(setup_.wine);
    p->setArguments({setup_.bridge, ownService_});
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this] { onOutput(); });
    QObject::connect(p, &QProcess::finished, p, [this] {
      if (!ready_) ready_ = false;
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
  if (!ready_) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    wake_ = [&loop] { loop.quit(); };
    timer.start(readyTimeoutMs_);
    if (isRunning()) loop.exec();
    wake_ = nullptr;
    if (!ready_) {
      stop();
      return false;
    }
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
    } else if (!awaitedKeyword_.isEmpty() && keyword == awaitedKeyword_) {
      // An answer nobody waits for any more (its request was given up) is dropped.
      answer_ = payload;
      awaitedKeyword_.clear();
      if (wake_) wake_();
    }
  }
}

std::optional<QByteArray> WineBridge::request(const QByteArray& line, int timeoutMs) {
  if (!isRunning() || !ready_) {
    if (!mayStart_) return std::nullopt;
    mayStart_ = false;
  }
  if (!start(true)) return std::nullopt;
  const qsizetype space = line.indexOf(' ');
  awaitedKeyword_ = space < 0 ? line : line.left(space);
  answer_.reset();
  process_->write(line + '\n');
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  wake_ = [&loop] { loop.quit(); };
  timer.start(timeoutMs);
  while (!answer_ && isRunning() && timer.isActive()) loop.exec();
  wake_ = nullptr;
  awaitedKeyword_.clear();
  if (!answer_ && isRunning()) stop();  // it hangs: a fresh one next time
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
  if (isRunning()) process_->write("CLOSE\n");
}

quintptr WineBridge::startProgram(const QString& windowsPath) {
  if (resolveWindowsPath(setup_.prefix, windowsPath).isEmpty()) return kFileNotFound;
  QProcess launcher;
  launcher.setProcessEnvironment(wineEnvironment(setup_));
  launcher.setProgram(setup_.wine);
  launcher.setArguments({windowsPath});
  launcher.setStandardOutputFile(QProcess::nullDevice());
  launcher.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!launcher.startDetached(&pid)) return kAccessDenied;
  return pid >= 32 ? static_cast<quintptr>(pid) : 32;
}

}  // namespace norva::platform
