// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden form TFormDDE: the transfer to the analysis program and the requests it answers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <memory>

#include "app/formdde.h"
#include "common/recording_ui.h"
#include "common/regressi_peer.h"
#include "common/wait.h"
#include "platform/dde.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "store/record_store.h"

namespace norva::app {
namespace {

using namespace exporting;

using test::PeerThread;
using test::waitFor;
using ::testing::ElementsAre;

// Checks both directions of the hidden form's exchange with Regressi. Going out, the table is put
// on the clipboard, then a command is sent to the program, which is started first if it does not
// answer; when that fails too, a message is shown. Coming in, FOCUS requests bring the main window
// forward, and frames on the socket get an acknowledgement or a refusal. A peer thread or a small
// script plays Regressi, and the fixture records the waits instead of sleeping.
const QStringList kHeader{QStringLiteral("t\tcoups"), QStringLiteral("s\t")};

// The data table holding `lines`, as the window's store does.
std::unique_ptr<store::RecordStore> table(const QStringList& lines) {
  // The caller owns the store. Tests pass it straight from the call, which works because the
  // temporary lives until the transfer returns.
  auto records = std::make_unique<store::RecordStore>();
  for (const QString& line : lines) records->appendLine(line);
  return records;
}

// Two lines, the program's path and the title, come before the table, and each line ends with CR
// LF, the last one included.
QString expectedClipboard(const QStringList& lines) {
  QString text = QCoreApplication::applicationFilePath() + QStringLiteral("\r\nRadioactivité\r\n");
  for (const QString& l : lines) text += l + QStringLiteral("\r\n");
  return text;
}

// A log that does not exist yet counts as 0 lines, so a test can poll it before the script has
// run.
int linesIn(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return static_cast<int>(f.readAll().count('\n'));
}

// A script that appends one line to `log` each time it runs.
QString recordingScript(const QString& path, const QString& log) {
  // The shell is named by its full path and echo is built into it, so the script runs even with
  // the reduced PATH. It appends, so that several starts add up in the log.
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("#!/bin/sh\necho started >> '" + QFile::encodeName(log) + "'\n");
  // Closing writes the buffered text out, so the script is complete before it is made executable
  // and its path handed over.
  f.close();
  ::chmod(QFile::encodeName(path).constData(), 0755);
  return path;
}

// Each test gets its own socket and semaphore names, an empty search path (no "Regressi" can be
// found), a recording box service and recorded waits.
class FormDdeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const int n = counter.fetch_add(1);
    // The process number separates test programs running in parallel, and the counter separates
    // tests within one process.
    platform::setDdeSocketPrefix(QStringLiteral("norva-dde-test-%1-%2").arg(::getpid()).arg(n));
    platform::setSemaphorePrefix(QStringLiteral("norva-test-%1-%2-").arg(::getpid()).arg(n));
    savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
    QDir(dir.path()).mkdir(QStringLiteral("bin"));
    // Created after the prefixes are set, and before the form, which is given a reference to it.
    own = std::make_unique<platform::DdeServer>(QStringLiteral("norvatest"));
    form = std::make_unique<TFormDDE>(&mainWindow, *own);
    form->setSleepFunction([this](int ms) { sleeps << ms; });
    form->setRegressiPath(dir.filePath(QStringLiteral("absent/regressi.exe")));
    // A known text, so that a later clipboard check can't pass on what an earlier test left.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }
  void TearDown() override {
    // The form refers to the server and has to go first. The semaphore's name is worked out from
    // the prefix, so the unlink below must come before the prefix is cleared.
    form.reset();
    own.reset();
    ::sem_unlink(semaphoreName().constData());
    qputenv("PATH", savedPath);
    platform::setDdeSocketPrefix(QString());
    platform::setSemaphorePrefix(QString());
  }
  static QByteArray semaphoreName() {
    return QFile::encodeName(platform::semaphoreSystemName(QStringLiteral("Regressi")));
  }
  static bool semaphoreExists() {
    // Without O_CREAT this only looks the name up and fails when it is absent, so asking does not
    // create the sign being tested for.
    sem_t* s = ::sem_open(semaphoreName().constData(), 0);
    if (s == SEM_FAILED) return false;
    ::sem_close(s);
    return true;
  }
  void createSemaphore() {
    // Closing the handle leaves the named semaphore in the system until TearDown unlinks it, and
    // its existence is what marks Regressi as running.
    sem_t* s = ::sem_open(semaphoreName().constData(), O_CREAT, 0600, 0U);
    ASSERT_NE(s, SEM_FAILED);
    ::sem_close(s);
  }

  QTemporaryDir dir;
  QByteArray savedPath;
  QWidget mainWindow;
  std::unique_ptr<platform::DdeServer> own;
  std::unique_ptr<TFormDDE> form;
  test::RecordingUi ui;
  QList<int> sleeps;
};

// ---------------------------------------------------------------- the transfer

TEST_F(FormDdeTest, IsAHiddenFormCalledAcquisition) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Acquisition"));
  EXPECT_FALSE(form->isVisible());
}

// With the semaphore present and a peer listening, the command goes straight through. The path
// leads to a script that would write to the log, so a needless start would leave a trace.
TEST_F(FormDdeTest, RegressiAnsweringGetsOneLoadWithoutStartOrWait) {
  createSemaphore();
  const QString log = dir.filePath(QStringLiteral("shell.log"));
  form->setRegressiPath(recordingScript(dir.filePath(QStringLiteral("regressi")), log));
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  ASSERT_TRUE(peer.listening());

  form->SendMemoToRegressi(*table(kHeader), false);

  ASSERT_TRUE(peer.waitForCommands(1));
  EXPECT_THAT(peer.commands(), ElementsAre(QStringLiteral("CLIP|LOAD")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(kHeader));
  EXPECT_TRUE(sleeps.isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_TRUE(peer.waitForConnectionCount(0));  // the conversation was closed
  // Leaves a script started by mistake some time to write its line before the log is looked for.
  test::pump(50);
  EXPECT_FALSE(QFile::exists(log));  // the semaphore said it runs: not started by path
  EXPECT_TRUE(semaphoreExists());
  EXPECT_EQ(peer.commands().size(), 1);
}

TEST_F(FormDdeTest, AddSendsTheAddCommand) {
  createSemaphore();
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  const QStringList lines = kHeader + QStringList{QStringLiteral("10\t3")};
  form->SendMemoToRegressi(*table(lines), true);
  ASSERT_TRUE(peer.waitForCommands(1));
  // The add command is expected with a small l in ClIP, unlike the load command, and the
  // comparison is exact.
  EXPECT_THAT(peer.commands(), ElementsAre(QStringLiteral("ClIP|ADD")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(lines));
}

// The clipboard is filled even though nothing can be started, and the failure gives one wait of
// 1000 ms and one plain message, not an error.
TEST_F(FormDdeTest, RegressiAbsentSaysItCannotBeStarted) {
  form->SendMemoToRegressi(*table(kHeader), false);
  EXPECT_THAT(sleeps, ElementsAre(1000));
  EXPECT_THAT(ui.all, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
  EXPECT_TRUE(ui.errors.isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(kHeader));
  EXPECT_FALSE(semaphoreExists());
}

TEST_F(FormDdeTest, AClickDuringTheWaitIsNotQueuedBehindIt) {
  // Puts the form's own wait back, since the recorded one returns at once and would leave no time
  // for a second click.
  form->setSleepFunction(nullptr);
  int nested = 0;
  // The timer is tied to this object, so leaving the test early cancels a callback that refers to
  // its locals.
  QObject scope;
  QTimer::singleShot(200, &scope, [&] {
    form->SendMemoToRegressi(*table(kHeader), false);
    ++nested;
  });
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  // The second transfer ran while the first was still waiting, and the two calls together show a
  // single message.
  EXPECT_EQ(nested, 1);
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
}

TEST_F(FormDdeTest, TwoTransfersWithRegressiAbsentBothStartIt) {
  const QString log = dir.filePath(QStringLiteral("shell.log"));
  form->setRegressiPath(recordingScript(dir.filePath(QStringLiteral("regressi")), log));
  form->SendMemoToRegressi(*table(kHeader), false);
  form->SendMemoToRegressi(*table(kHeader), false);
  EXPECT_TRUE(waitFor([&] { return linesIn(log) >= 2; }));
  // Each transfer waits 2000 and then 1000 ms. The 2000 appears only when the path leads to a
  // program, as the test with an absent path records 1000 alone.
  EXPECT_THAT(sleeps, ElementsAre(2000, 1000, 2000, 1000));
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi"),
                                       QStringLiteral("Impossible de lancer Regressi")));
  EXPECT_FALSE(semaphoreExists());
}

TEST_F(FormDdeTest, CommandLineStartFromTheSearchPathIsTriedAtEachAttempt) {
  const QString log = dir.filePath(QStringLiteral("path.log"));
  recordingScript(dir.filePath(QStringLiteral("bin/Regressi")), log);
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  // The script runs in a process of its own, so its lines are polled for. One command gives at
  // least two starts but a single wait.
  EXPECT_TRUE(waitFor([&] { return linesIn(log) >= 2; }));
  EXPECT_THAT(sleeps, ElementsAre(1000));
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
}

TEST_F(FormDdeTest, StartedFromTheCommandLineItIsReachedAtOnce) {
  std::unique_ptr<PeerThread> peer;
  QStringList started;
  // The peer is listening by the time the starter reports success, so the command is delivered
  // with no wait and no message.
  form->setCommandLineStarter([&](const QString& program) {
    started << program;
    peer = std::make_unique<PeerThread>(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
    return true;
  });
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  EXPECT_THAT(started, ElementsAre(QStringLiteral("Regressi")));
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->waitForCommands(1));
  EXPECT_THAT(peer->commands(), ElementsAre(QStringLiteral("CLIP|LOAD")));
  EXPECT_TRUE(sleeps.isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
}

// ---------------------------------------------------------------- FOCUS

TEST_F(FormDdeTest, FocusRequests) {
  auto* edit = new QLineEdit(&mainWindow);
  mainWindow.show();
  QWidget other;
  other.show();
  edit->setFocus();
  // Case does not matter, and an opening parenthesis may follow the word with anything after it. A
  // trailing space, a leading parenthesis or a lone closing one is refused. A final line break
  // still leaves one line, whereas FOCUS twice makes two lines and is refused.
  const struct {
    const char* request;
    bool focus;
  } cases[] = {
      {"FOCUS", true},    {"focus", true},     {"FOCUS()", true},
      {"FOCUS(1)", true}, {"FOCUS\r\n", true}, {"FOCUS ", false},
      {"(FOCUS)", false}, {"FOCUS)", false},   {"FOCUS\r\nFOCUS", false},
  };
  for (const auto& c : cases) {
    // The other window is made active before each request, so an accepted one shows as a change
    // and a refused one as no change.
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; })) << c.request;
    form->ExecuteMacro(splitMacroLines(QString::fromLatin1(c.request)));
    if (c.focus) {
      // The window system may activate a window some time after the request, so the result is
      // waited for.
      EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &mainWindow; }))
          << c.request;
      // The main window must also give the keyboard back to the field that had it.
      EXPECT_TRUE(waitFor([&] { return edit->hasFocus(); })) << c.request;
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(QApplication::activeWindow(), &other) << c.request;
    }
  }
}

TEST_F(FormDdeTest, FocusBringsBackAMinimisedWindow) {
  mainWindow.show();
  ASSERT_TRUE(waitFor([&] { return mainWindow.isVisible(); }));
  mainWindow.showMinimized();
  // The request is sent only once the window is really minimised, or the check after it would
  // prove nothing.
  ASSERT_TRUE(waitFor([&] { return mainWindow.isMinimized(); }));
  form->ExecuteMacro({QStringLiteral("FOCUS")});
  EXPECT_TRUE(waitFor([&] { return !mainWindow.isMinimized(); }));
  EXPECT_TRUE(mainWindow.isVisible());
}

// The main window is never shown here, so the request must neither make it visible nor take
// activation from the other window.
TEST_F(FormDdeTest, FocusOnAHiddenMainWindowDoesNothing) {
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
  form->ExecuteMacro({QStringLiteral("FOCUS")});
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &other);
  EXPECT_FALSE(mainWindow.isVisible());
}

TEST_F(FormDdeTest, EveryRequestOnServeurDdeIsAcknowledged) {
  using platform::DdeKind;
  QLocalSocket socket;
  socket.connectToServer(platform::ddeSocketName(QStringLiteral("norvatest")));
  QByteArray buffer;
  // Sends one frame and waits up to 2000 ms for one complete answer; no answer gives an empty
  // optional, which equals neither Ack nor Nack.
  const auto ask = [&](const QByteArray& frame) -> std::optional<DdeKind> {
    socket.write(frame);
    std::optional<DdeKind> answer;
    waitFor(
        [&] {
          // An answer may arrive in pieces, so bytes gather in the buffer until a whole frame can
          // be parsed. Only the bytes used are removed, and the rest stays for the next question.
          if (socket.isOpen()) buffer += socket.readAll();
          const auto r = platform::parseDdeFrame(buffer);
          if (r.status != platform::DdeParseResult::Status::Complete) return false;
          buffer.remove(0, r.consumed);
          answer = r.frame.kind;
          return true;
        },
        2000);
    return answer;
  };
  // The server is called norvatest and the topic ServeurDDE; the different capitals show that case
  // is ignored in both.
  ASSERT_EQ(
      ask(platform::encodeDdeConnect(QStringLiteral("NorvaTest"), QStringLiteral("serveurdde"))),
      DdeKind::Ack);
  // An acknowledgement does not mean the request was understood: empty and unknown texts get one
  // too.
  for (const char* request : {"FOCUS", "FOCUS\r\nFOCUS", "", "nimporte quoi", "(FOCUS)"}) {
    EXPECT_EQ(ask(platform::encodeDdeExecute(request)), DdeKind::Ack) << request;
  }
  // Asking for data is refused even on the topic that acknowledges each command above.
  EXPECT_EQ(ask(platform::encodeDdeRequest(QStringLiteral("ServeurItem"))), DdeKind::Nack);
  // A window caption is a topic too, whose requests are not processed.
  mainWindow.setWindowTitle(QStringLiteral("Compteur de Radioactivité Naturelle"));
  ASSERT_EQ(ask(platform::encodeDdeConnect(QStringLiteral("norvatest"),
                                           QStringLiteral("Compteur de Radioactivité Naturelle"))),
            DdeKind::Ack);
  // The same FOCUS that was acknowledged on the first topic is refused here, so the answer depends
  // on the topic last connected to.
  EXPECT_EQ(ask(platform::encodeDdeExecute("FOCUS")), DdeKind::Nack);
}

}  // namespace
}  // namespace norva::app
