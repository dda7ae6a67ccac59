/*
 * Hands a memo to the program Regressi and answers the DDE requests that reach this program. A
 * transfer puts the text on the clipboard first, then makes sure Regressi runs, opens a
 * conversation and executes a short command such as CLIP|LOAD. The conversation goes through a DDE
 * client, or through a bridge when Regressi runs under Wine; RegressiUnderWine() chooses. Requests
 * coming in by either way end in ExecuteMacro(), which brings the main window forward. The Wine
 * way keeps the event loop running while it waits, so busy_ holds off a second transfer meanwhile.
 */
#include "export/formdde.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "platform/dde.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "platform/wine.h"
#include "platform/wine_bridge.h"

namespace norva::exporting {
namespace {

// One name in three roles: the DDE service, the semaphore that marks a running instance, and the
// command started when the link fails.
const QString kRegressi = QStringLiteral("Regressi");
const QString kTopic = QStringLiteral("ServeurDDE");
const QString kItem = QStringLiteral("ServeurItem");
const QString kCrLf = QStringLiteral("\r\n");
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

QString regressiClipboardText(const QString& executablePath, const QStringList& memoLines) {
  QString text = executablePath + kCrLf + QStringLiteral("Radioactivité") + kCrLf;
  for (const QString& line : memoLines) text += line + kCrLf;
  return text;
}

// Builds the same layout as regressiClipboardText() straight from the records, without a list of
// strings between; a change to the heading must be made in both.
QString regressiClipboardTextOf(const QString& executablePath, const store::RecordStore& records) {
  QString text = executablePath + kCrLf + QStringLiteral("Radioactivité") + kCrLf;
  text.reserve(text.size() + static_cast<qsizetype>(records.fileSize()));
  for (qsizetype i = 0; i < records.lineCount(); ++i) {
    const qsizetype from = text.size();
    text += QString::fromLatin1(records.line(i));
    // Scans just the line added last. A zero character would end the text early for a reader of
    // zero-terminated clipboard text, so the visible symbol U+2400 takes its place, one for one.
    for (qsizetype k = from; k < text.size(); ++k)
      if (text.at(k).unicode() == 0) text[k] = QChar(0x2400);
    text += kCrLf;
  }
  return text;
}

// CR, LF and CR LF each end one line. Empty lines inside are kept, but a final line end adds none:
// "FOCUS\r\n" gives one line, which isFocusRequest() depends on, and an empty request gives an
// empty list.
QStringList splitMacroLines(const QString& request) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = request.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = request.at(i);
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      lines << request.mid(start, i - start);
      if (c == QLatin1Char('\r') && i + 1 < n && request.at(i + 1) == QLatin1Char('\n')) ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < n) lines << request.mid(start);
  return lines;
}

// "FOCUS(1)" gives "FOCUS"; without a closing parenthesis after the opening one the whole line is
// the word, so "FOCUS(" stays as it is.
QString macroCommandWord(const QString& line) {
  const qsizetype open = line.indexOf(QLatin1Char('('));
  const qsizetype close = line.indexOf(QLatin1Char(')'));
  if (open >= 0 && close > open) return line.left(open);
  return line;
}

bool isFocusRequest(const QStringList& msg) {
  return msg.size() == 1 &&
         macroCommandWord(msg.constFirst()).compare(QLatin1String("FOCUS"), Qt::CaseInsensitive) ==
             0;
}

// Cuts at the first dot, not the last: "norva.test.exe" gives "norva".
QString ddeServiceNameFor(const QString& executablePath) {
  const QString name = QFileInfo(executablePath).fileName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

QString defaultRegressiPath() {
  return QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe");
}

// Starts from the default path and lets a registry value replace it. With a usable Wine setup and
// no value of our own, underWine becomes true even if user.reg cannot be read or holds no path;
// the default then stands. It is already false when readString() throws.
QString readRegressiPath(bool* underWine) {
  if (underWine) *underWine = false;
  QString path = defaultRegressiPath();
  bool ownValue = false;
  platform::RegistryKey reg(platform::RegRoot::CurrentUser);
  if (reg.openKey(QStringLiteral("Software\\Regressi"), true)) {
    reg.closeKey();
    if (reg.openKey(QStringLiteral("Software\\Regressi\\Regressi"), false) &&
        reg.valueExists(QStringLiteral("Path"))) {
      // A value that is not text throws "Invalid data type for 'Path'": the caller shows it.
      path = reg.readString(QStringLiteral("Path"));
      ownValue = true;
    }
  }
  // Our own value wins (it may name a native program or a script). Otherwise the program is the
  // Windows one, installed in the Wine prefix; a value there that is not text is ignored.
  const platform::WineSetup& wine = platform::wineSetup();
  if (!ownValue && wine.usable()) {
    if (underWine) *underWine = true;
    QFile userReg(wine.prefix + QStringLiteral("/user.reg"));
    if (userReg.open(QIODevice::ReadOnly)) {
      const std::optional<QString> fromWine = platform::readWineRegistryString(
          userReg.readAll(), QStringLiteral("Software\\Regressi\\Regressi"),
          QStringLiteral("Path"));
      if (fromWine) path = *fromWine;
    }
  }
  return path;
}

TFormDDE::TFormDDE(QWidget* mainWindow, platform::DdeServer& server)
    : QWidget(nullptr), mainWindow_(mainWindow), server_(server) {
  setWindowTitle(QStringLiteral("Acquisition"));
  setObjectName(QStringLiteral("FormDDE"));
  regressiPath_ = [] { return defaultRegressiPath(); };
  // The server may still call the handler once this form is gone; the guarded pointer then makes
  // the request do nothing, though it is still acknowledged.
  QPointer<TFormDDE> self(this);
  server_.addTopic(kTopic, [self](const QString& request) {
    if (self) self->ExecuteMacro(splitMacroLines(request));
    return true;  // every request on this topic is acknowledged, whatever it holds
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

QString TFormDDE::RegressiPath() const {
  return regressiPath_ ? regressiPath_() : QString();
}

void TFormDDE::setRegressiUnderWine(std::function<bool()> underWine) {
  underWine_ = std::move(underWine);
}

bool TFormDDE::RegressiUnderWine() const {
  return underWine_ && underWine_();
}

// Made on first use, so a program that does not go through Wine creates no bridge. Timeouts set
// before that were only stored and are applied here.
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
  if (RegressiUnderWine() &&
      !platform::resolveWindowsPath(platform::wineSetup().prefix, RegressiPath()).isEmpty())
    bridge().start(false);
}

void TFormDDE::setSleepFunction(std::function<void(int)> sleep) {
  sleep_ = std::move(sleep);
}

void TFormDDE::setCommandLineStarter(std::function<bool(const QString&)> start) {
  startCommandLine_ = std::move(start);
}

void TFormDDE::sleepMs(int ms) {
  if (sleep_)
    sleep_(ms);
  else
    QThread::msleep(static_cast<unsigned long>(ms));
}

// Unlike sleepMs(), which blocks the thread, this runs the event loop, so clicks and incoming
// requests are handled during the wait. A sleep function that has been set replaces both.
void TFormDDE::waitMs(int ms) {
  if (sleep_) {
    sleep_(ms);
    return;
  }
  // The window stays alive while the program under Wine comes up.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void TFormDDE::SendMemoToRegressi(const QStringList& memoLines, bool add) {
  // A transfer through Wine already under way: the second click is not queued behind it.
  if (busy_) return;
  const QString text = regressiClipboardText(QCoreApplication::applicationFilePath(), memoLines);
  QGuiApplication::clipboard()->setText(text);
  SendRegressiCommand(add ? QStringLiteral("ClIP|ADD") : QStringLiteral("CLIP|LOAD"));
}

void TFormDDE::launchUnderWine() {
  if (bridge().programRunning()) return;
  // A path naming no file of the prefix is not started; the connection attempts tell the outcome.
  if (bridge().startProgram(RegressiPath()) >= 32) waitMs(2000);
}

bool TFormDDE::openWineConversation() {
  return bridge().openConversation();
}

// busy_ spans the whole transfer because waitMs() lets user events in. Connecting is tried twice,
// 1 s apart, and the conversation is closed only if it was opened.
void TFormDDE::sendThroughWine(const QString& command) {
  busy_ = true;
  bridge().newAttempt();
  launchUnderWine();
  bool open = openWineConversation();
  if (!open) {
    waitMs(1000);
    open = openWineConversation();
  }
  if (!open) {
    ui().showMessage(QStringLiteral("Impossible de lancer Regressi"));
  } else {
    if (!bridge().execute(command.toLatin1()))
      ui().showMessage(command + QStringLiteral(" non exécuté"));
    bridge().closeConversation();
  }
  busy_ = false;
}

void TFormDDE::SendMemoToRegressi(const store::RecordStore& records, bool add) {
  if (busy_) return;
  QGuiApplication::clipboard()->setText(
      regressiClipboardTextOf(QCoreApplication::applicationFilePath(), records));
  SendRegressiCommand(add ? QStringLiteral("ClIP|ADD") : QStringLiteral("CLIP|LOAD"));
}

void TFormDDE::LaunchRegressi() {
  if (RegressiUnderWine()) {
    launchUnderWine();
    return;
  }
  if (platform::namedSemaphoreExisted(kRegressi)) return;
  // A failed start is not reported: the connection attempts that follow tell the outcome.
  if (platform::shellOpen(RegressiPath()) >= 32) sleepMs(2000);
}

// Closes what an earlier attempt left, so the same conv can be used again. If the link fails, it
// starts Regressi by its bare name and tries once more; with the retry in SendRegressiCommand()
// that makes up to four link attempts.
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
  if (RegressiUnderWine()) {
    // Covers callers that come here directly, without the check in SendMemoToRegressi().
    if (!busy_) sendThroughWine(command);
    return;
  }
  LaunchRegressi();
  platform::DdeClientConv conv;
  bool open = openConversation(conv);
  if (!open) {
    // A program that is still starting gets one more second before the user is told of the
    // failure.
    sleepMs(1000);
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
    // A window that is already active is left alone, so its focus does not move.
    if (QApplication::activeWindow() == window) return;
    window->activateWindow();
    window->raise();
    // Gives the focus back to the control that last had it in this window, or to the window itself
    // if there is none.
    QWidget* control = window->focusWidget();
    (control ? control : window)->setFocus(Qt::ActiveWindowFocusReason);
  } catch (...) {
    // Neither the user nor the client learns of a failure here.
  }
}

}  // namespace norva::exporting
