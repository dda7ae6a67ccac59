// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/formdde.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include "platform/dde.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "platform/wine.h"
#include "platform/wine_bridge.h"

namespace norva::app {

using platform::ui;

// The transfer's rules: what is sent, how requests read, where the program is.
using namespace exporting;

namespace {

const QString kRegressi = QStringLiteral("Regressi");
const QString kTopic = QStringLiteral("ServeurDDE");
const QString kItem = QStringLiteral("ServeurItem");
constexpr int kConnectTimeoutMs = 1000;
// Every Windows program of the prefix went with its server (the analysis program too); the next
// click starts them again.
const QString kWineServerDied = QStringLiteral(
    "Le serveur de Wine (wineserver) s'est arrêté : Regressi ne peut plus être joint. Cliquez de "
    "nouveau sur «\u00a0Regressi\u00a0» pour le relancer.");

}  // namespace

TFormDDE::TFormDDE(QWidget* mainWindow, platform::DdeServer& server)
    : QWidget(nullptr), mainWindow_(mainWindow), server_(server) {
  setWindowTitle(QStringLiteral("Acquisition"));
  setObjectName(QStringLiteral("FormDDE"));
  regressiPath_ = [] { return defaultRegressiPath(); };
  QPointer<TFormDDE> self(this);
  server_.addTopic(kTopic, [self](const QString& request) {
    if (self) self->ExecuteMacro(splitMacroLines(request));
    return true;  // every request on this topic is acknowledged, whatever it holds
  });
  // « Quitter » during a transfer: the application's quit request is an event posted for later,
  // and every local event loop the transfer enters before it is handled drops it (then the
  // transfer went on and the program never ended). The transfer's loops end at once instead.
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] {
    if (!busy_ || !QGuiApplication::quitOnLastWindowClosed()) return;
    leaving_ = true;
    if (bridge_) bridge_->leave();
    QCoreApplication::exit(0);
  });
  // Conversations on a window's caption are accepted, their requests answered as not processed.
  server_.setPassiveTopics([] {
    QStringList captions;
    for (const QWidget* w : QApplication::topLevelWidgets())
      if (!w->windowTitle().isEmpty()) captions << w->windowTitle();
    return captions;
  });
}

TFormDDE::~TFormDDE() = default;

void TFormDDE::setRegressiPath(std::function<QString()> path) {
  regressiPath_ = std::move(path);
}

void TFormDDE::setRegressiPath(const QString& path) {
  regressiPath_ = [path] { return path; };
}

QString TFormDDE::regressiPath() const {
  return regressiPath_ ? regressiPath_() : QString();
}

void TFormDDE::setRegressiUnderWine(std::function<bool()> underWine) {
  underWine_ = std::move(underWine);
}

bool TFormDDE::regressiUnderWine() const {
  return underWine_ && underWine_();
}

platform::WineBridge& TFormDDE::bridge() {
  if (!bridge_) {
    bridge_ = std::make_unique<platform::WineBridge>(platform::wineSetup(), server_.service());
    if (wineReadyTimeoutMs_ > 0) bridge_->setTimeouts(wineReadyTimeoutMs_, wineAnswerTimeoutMs_);
    QPointer<TFormDDE> self(this);
    // Requests to our service reach us through the bridge, in the ANSI code page.
    bridge_->setMacroHandler([self](const QByteArray& request) {
      if (self) self->ExecuteMacro(splitMacroLines(QString::fromLatin1(request)));
    });
  }
  return *bridge_;
}

void TFormDDE::setWineTimeouts(int readyMs, int answerMs) {
  wineReadyTimeoutMs_ = readyMs;
  wineAnswerTimeoutMs_ = answerMs;
  if (bridge_) bridge_->setTimeouts(readyMs, answerMs);
}

void TFormDDE::prepareWine() {
  if (regressiUnderWine() &&
      !platform::resolveWindowsPath(platform::wineSetup().prefix, regressiPath()).isEmpty())
    bridge().start(false);
}

void TFormDDE::setSleepFunction(std::function<void(int)> sleep) {
  sleep_ = std::move(sleep);
}

void TFormDDE::setCommandLineStarter(std::function<bool(const QString&)> start) {
  startCommandLine_ = std::move(start);
}

bool TFormDDE::sleepMs(int ms) {
  // Never blocks the window: the event loop turns meanwhile.
  return waitMs(ms);
}

bool TFormDDE::waitMs(int ms) {
  if (sleep_) {
    sleep_(ms);
    return true;
  }
  // The window stays alive while the program comes up.
  if (regressiUnderWine()) return bridge().pause(ms);
  if (leaving_) return false;
  QEventLoop loop;
  bool timedOut = false;
  // At least as long as asked (a coarse timer may end up to 5 % early).
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  loop.exec();
  // Ended before its time: the application is leaving, and every later loop would end at once.
  if (!timedOut) leaving_ = true;
  return timedOut;
}

void TFormDDE::launchUnderWine() {
  if (bridge().programRunning()) return;
  // A path naming no file of the prefix is not started; the connection attempts tell the outcome.
  if (bridge().startProgram(regressiPath()) >= 32) waitMs(2000);
}

QString TFormDDE::ownPathForRegressi() const {
  const QString path = QCoreApplication::applicationFilePath();
  // A Windows program reads a Windows path: ours as Wine shows it (Z:\...).
  return regressiUnderWine() ? platform::windowsPathOf(platform::wineSetup().prefix, path) : path;
}

bool TFormDDE::openWineConversation() {
  return bridge().openConversation();
}

void TFormDDE::sendThroughWine(const QString& command) {
  busy_ = true;
  platform::WineBridge& wine = bridge();
  wine.newAttempt();
  if (!wine.serverDied()) launchUnderWine();
  bool open = !wine.leaving() && !wine.serverDied() && openWineConversation();
  // A conversation that got no answer in time is not asked for again: the answer limit holds
  // whatever the program does (a fresh bridge would wait on it as well).
  if (!open && !wine.leaving() && !wine.serverDied() && !wine.hung()) {
    // After the program died under it, the bridge's DDE instance connects no more: the second
    // attempt goes through a fresh bridge.
    wine.restart();
    open = waitMs(1000) && openWineConversation();
  }
  if (wine.leaving()) {
    // The program is ending: the transfer is dropped without a word.
  } else if (wine.serverDied()) {
    ui().showMessage(kWineServerDied);
  } else if (!open) {
    ui().showMessage(QStringLiteral("Impossible de lancer Regressi"));
  } else {
    const bool sent = bridge().execute(command.toLatin1());
    if (wine.leaving()) {
      // Dropped without a word, as above.
    } else if (wine.serverDied()) {
      ui().showMessage(kWineServerDied);
    } else if (!sent) {
      ui().showMessage(command + QStringLiteral(" non exécuté"));
      wine.restart();
    } else {
      bridge().closeConversation();
    }
  }
  busy_ = false;
}

void TFormDDE::SendMemoToRegressi(const store::RecordStore& records, bool add) {
  if (busy_) return;
  QGuiApplication::clipboard()->setText(regressiClipboardTextOf(ownPathForRegressi(), records));
  SendRegressiCommand(add ? QStringLiteral("ClIP|ADD") : QStringLiteral("CLIP|LOAD"));
}

void TFormDDE::LaunchRegressi() {
  if (regressiUnderWine()) {
    launchUnderWine();
    return;
  }
  if (platform::namedSemaphoreExisted(kRegressi)) return;
  // A failed start is not reported: the connection attempts that follow tell the outcome.
  if (platform::shellOpen(regressiPath()) >= 32) sleepMs(2000);
}

bool TFormDDE::openConversation(platform::DdeClientConv& conv) {
  conv.closeLink();
  bool open = conv.openLink(kRegressi, kTopic, kConnectTimeoutMs);
  if (!open) {
    const bool started =
        startCommandLine_ ? startCommandLine_(kRegressi) : QProcess::startDetached(kRegressi, {});
    if (started) open = conv.openLink(kRegressi, kTopic, kConnectTimeoutMs);
  }
  // The item link's outcome does not matter: the conversation counts as open either way.
  if (open) conv.requestData(kItem, kConnectTimeoutMs);
  return open;
}

void TFormDDE::SendRegressiCommand(const QString& command) {
  // A transfer already under way (its waits turn the event loop): a second click is not queued
  // behind it.
  if (busy_) return;
  if (regressiUnderWine()) {
    sendThroughWine(command);
    return;
  }
  busy_ = true;
  const auto done = qScopeGuard([this] { busy_ = false; });
  LaunchRegressi();
  if (leaving_) return;
  platform::DdeClientConv conv;
  bool open = openConversation(conv);
  if (!open) {
    if (!sleepMs(1000)) return;
    open = openConversation(conv);
  }
  if (!open) {
    ui().showMessage(QStringLiteral("Impossible de lancer Regressi"));
    return;
  }
  if (!conv.execute(command.toLatin1(), kConnectTimeoutMs)) {
    ui().showMessage(command + QStringLiteral(" non exécuté"));
  }
  conv.closeLink();
}

void TFormDDE::ExecuteMacro(const QStringList& msg) {
  try {
    if (!isFocusRequest(msg)) return;
    QWidget* window = mainWindow_ ? mainWindow_->window() : nullptr;
    if (!window || !window->isVisible()) return;
    // A minimised window comes back first (it may still count as the active one).
    if (window->isMinimized())
      window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (QApplication::activeWindow() == window) return;
    window->activateWindow();
    window->raise();
    QWidget* control = window->focusWidget();
    (control ? control : window)->setFocus(Qt::ActiveWindowFocusReason);
  } catch (...) {
    // Neither the user nor the client learns of a failure here.
  }
}

}  // namespace norva::app
