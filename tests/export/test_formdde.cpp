/*
 * Checks the transfer to Regressi from its text rules up to the whole form. A send fills the
 * clipboard, finds out from a named semaphore whether Regressi runs, starts it if needed and
 * passes a command over a DDE socket, where a PeerThread plays the receiver. The form's waits,
 * messages and program starts are recorded or replaced, so the tests can compare exact sequences.
 * The FOCUS tests go the other way, first by calling ExecuteMacro directly, then with raw frames
 * sent to the form's own server.
 */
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
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>

#include "common/recording_ui.h"
#include "export/formdde.h"
#include "platform/dde.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "regressi_peer.h"

namespace norva::exporting {
namespace {

using test::PeerThread;
using test::pumpUntil;
using ::testing::ElementsAre;

// Column names, then units. The count has no unit, so the second line ends with its tab, which
// must survive the transfer.
const QStringList kHeader{QStringLiteral("t\tcoups"), QStringLiteral("s\t")};

// The text starts with the path of the running program, here the test binary, then a title line.
// Each line ends with CR LF, the last one included.
QString expectedClipboard(const QStringList& lines) {
  QString text = QCoreApplication::applicationFilePath() + QStringLiteral("\r\nRadioactivité\r\n");
  for (const QString& l : lines) text += l + QStringLiteral("\r\n");
  return text;
}

// A file that cannot be opened counts as 0 lines, so the log can be polled before the script has
// created it.
int linesIn(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return static_cast<int>(f.readAll().count('\n'));
}

// Polls because a started script runs in its own process and may write its line after the send has
// returned.
bool waitForLines(const QString& path, int n, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (linesIn(path) < n) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

// A script that appends one line to `log` each time it runs.
QString recordingScript(const QString& path, const QString& log) {
  // Returns an empty path if the file cannot be written. The log's name goes between single quotes
  // in the script, so it must not contain one.
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write("#!/bin/sh\necho started >> '" + QFile::encodeName(log) + "'\n");
  // Flushes the text to the file before anything can run it.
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
    // The number separates the tests of one process and the process id separates test programs
    // running side by side.
    const int n = counter.fetch_add(1);
    // Both prefixes are set before the server is created, as it takes its socket name from them at
    // that point or later.
    platform::setDdeSocketPrefix(QStringLiteral("norva-dde-test-%1-%2").arg(::getpid()).arg(n));
    platform::setSemaphorePrefix(QStringLiteral("norva-test-%1-%2-").arg(::getpid()).arg(n));
    savedPath = qgetenv("PATH");
    // The folder holds nothing unless a test puts a program called Regressi there, which makes a
    // start by bare name fail by default.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
    QDir(dir.path()).mkdir(QStringLiteral("bin"));
    own = std::make_unique<platform::DdeServer>(QStringLiteral("norvatest"));
    form = std::make_unique<TFormDDE>(&mainWindow, *own);
    // Requested waits are noted and return at once, so a test can check their order and length
    // without spending the time.
    form->setSleepFunction([this](int ms) { sleeps << ms; });
    form->setRegressiPath(dir.filePath(QStringLiteral("absent/regressi.exe")));
    // A known text, so that a send which leaves the clipboard alone cannot pass on what an earlier
    // test put there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  }
  void TearDown() override {
    // The form was built on a reference to the server, so it goes first.
    form.reset();
    own.reset();
    ::sem_unlink(semaphoreName().constData());
    qputenv("PATH", savedPath);
    // Reset after the unlink above, because the semaphore's name is built from the prefix in
    // force.
    platform::setDdeSocketPrefix(QString());
    platform::setSemaphorePrefix(QString());
  }
  static QByteArray semaphoreName() {
    return QFile::encodeName(platform::semaphoreSystemName(QStringLiteral("Regressi")));
  }
  // Opens without O_CREAT: the check must not create the semaphore it is looking for.
  static bool semaphoreExists() {
    sem_t* s = ::sem_open(semaphoreName().constData(), 0);
    if (s == SEM_FAILED) return false;
    ::sem_close(s);
    return true;
  }
  // Plays a running Regressi. Closing the handle keeps the named semaphore in the system until
  // sem_unlink in TearDown.
  void createSemaphore() {
    sem_t* s = ::sem_open(semaphoreName().constData(), O_CREAT, 0600, 0U);
    ASSERT_NE(s, SEM_FAILED);
    ::sem_close(s);
  }

  QTemporaryDir dir;
  QByteArray savedPath;
  // Declared before the server and the form, so it is destroyed after them.
  QWidget mainWindow;
  std::unique_ptr<platform::DdeServer> own;
  std::unique_ptr<TFormDDE> form;
  test::RecordingUi ui;
  QList<int> sleeps;
};

// ---------------------------------------------------------------- pure rules

TEST(RegressiRules, ClipboardTextWithTheHeaderOnly) {
  EXPECT_EQ(regressiClipboardText(QStringLiteral("/opt/norva/Norva"), kHeader),
            QStringLiteral("/opt/norva/Norva\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n"));
  // Without any line the program's path and the title are still written.
  EXPECT_EQ(regressiClipboardText(QStringLiteral("p"), {}),
            QStringLiteral("p\r\nRadioactivité\r\n"));
}

// CR, LF and CR LF each end a line. A final break adds no empty line, but a second one does:
// "FOCUS\r\n\r\n" gives "FOCUS" and "". In "\n\rX" the two characters are in the wrong order for a
// pair, so they count as two breaks.
TEST(RegressiRules, SplitMacroLines) {
  const struct {
    QString in;
    QStringList out;
  } cases[] = {
      {QString(), {}},
      {QStringLiteral("FOCUS"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\r\n"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\n"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\r"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("A\rB\nC\r\nD"),
       {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}},
      {QStringLiteral("FOCUS\r\n\r\n"), {QStringLiteral("FOCUS"), QString()}},
      {QStringLiteral("\r\n"), {QString()}},
      {QStringLiteral("\n\rX"), {QString(), QString(), QStringLiteral("X")}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitMacroLines(c.in), c.out) << c.in.toStdString();
}

// A request is accepted if it is a single line whose command word is FOCUS in any case. The word
// stops at an opening parenthesis that has a closing one after it: "FOCUS(1)" gives "FOCUS", while
// "FOCUS)(" stays whole. Spaces are not trimmed, so "FOCUS (1)" gives "FOCUS " and is refused.
TEST(RegressiRules, CommandWordAndFocusRequests) {
  const struct {
    const char* request;
    bool focus;
  } cases[] = {
      {"FOCUS", true},          {"focus", true},
      {"FOCUS()", true},        {"FOCUS(1)", true},
      {"FOCUS\r\n", true},      {"FoCuS(a)b)", true},
      {"FOCUS ", false},        {"(FOCUS)", false},
      {"FOCUS)", false},        {"FOCUS\r\nFOCUS", false},
      {"FOCUS\r\n\r\n", false}, {" FOCUS", false},
      {"FOCUS)(", false},       {"", false},
      {"FOCUS (1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFocusRequest(splitMacroLines(QString::fromLatin1(c.request))), c.focus)
        << c.request;
  }
  EXPECT_EQ(macroCommandWord(QStringLiteral("FOCUS)(")), QStringLiteral("FOCUS)("));
  EXPECT_EQ(macroCommandWord(QStringLiteral("A(B)C")), QStringLiteral("A"));
}

// The name is the last path component up to its first dot: "/opt/a.b.c" gives "a". Dots in folder
// names do not count, so "/opt/x.y/prog" gives "prog".
TEST(RegressiRules, ServiceNameOfTheExecutable) {
  const struct {
    const char* path;
    const char* service;
  } cases[] = {{"/usr/bin/Norva", "Norva"},
               {"C:/prog/abc.exe", "abc"},
               {"/opt/a.b.c", "a"},
               {"/opt/x.y/prog", "prog"},
               {"norva", "norva"}};
  for (const auto& c : cases)
    EXPECT_EQ(ddeServiceNameFor(QString::fromUtf8(c.path)), QString::fromUtf8(c.service)) << c.path;
}

// ---------------------------------------------------------------- Regressi's path

class RegressiPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points both registry roots at a temporary folder, so the tests neither read nor change the
    // user's settings.
    platform::setRegistryLocation(
        {dir.filePath(QStringLiteral("machine")), dir.filePath(QStringLiteral("user"))});
  }
  void TearDown() override { platform::resetRegistryLocation(); }
  void setPath(const std::function<void(platform::RegistryKey&)>& write) {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    // The second argument lets the key be created. A failed assertion leaves this helper only; the
    // calling test goes on.
    ASSERT_TRUE(key.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    write(key);
  }
  QTemporaryDir dir;
};

TEST_F(RegressiPathTest, MissingEntryGivesTheDefaultAndCreatesTheEmptyKey) {
  EXPECT_EQ(readRegressiPath(),
            QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe"));
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  // Reading has a side effect: the parent key now exists, with no values, but the subkey that
  // would hold the path does not.
  EXPECT_TRUE(key.keyExists(QStringLiteral("Software\\Regressi")));
  EXPECT_FALSE(key.keyExists(QStringLiteral("Software\\Regressi\\Regressi")));
  ASSERT_TRUE(key.openKeyReadOnly(QStringLiteral("Software\\Regressi")));
  EXPECT_TRUE(key.valueNames().isEmpty());
}

TEST_F(RegressiPathTest, SubkeyWithoutPathKeepsTheDefault) {
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Other"), QStringLiteral("x"));
  });
  // The subkey exists here, so the default has to come from the missing value and not from a
  // missing key.
  EXPECT_EQ(readRegressiPath(), defaultRegressiPath());
}

TEST_F(RegressiPathTest, StringValuesReplaceTheDefault) {
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Path"), QStringLiteral("/opt/regressi/regressi"));
  });
  EXPECT_EQ(readRegressiPath(), QStringLiteral("/opt/regressi/regressi"));
  // Writes over the value set above, this time with the expandable string type.
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Path"), QStringLiteral("%HOME%\\regressi.exe"),
                  platform::RegType::ExpandSz);
  });
  EXPECT_EQ(readRegressiPath(), QStringLiteral("%HOME%\\regressi.exe"));  // not expanded
}

TEST_F(RegressiPathTest, NumberValueIsAnInvalidDataType) {
  setPath([](platform::RegistryKey& k) { k.writeInteger(QStringLiteral("Path"), 7); });
  // Caught by hand because the text is checked as well as the type; a normal return is reported as
  // a failure.
  try {
    readRegressiPath();
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for 'Path'"));
  }
}

// ---------------------------------------------------------------- the transfer

TEST_F(FormDdeTest, IsAHiddenFormCalledAcquisition) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Acquisition"));
  EXPECT_FALSE(form->isVisible());
}

TEST_F(FormDdeTest, RegressiAnsweringGetsOneLoadWithoutStartOrWait) {
  createSemaphore();
  const QString log = dir.filePath(QStringLiteral("shell.log"));
  // The path leads to a script that works, so an unwanted start would leave a line in the log.
  form->setRegressiPath(recordingScript(dir.filePath(QStringLiteral("regressi")), log));
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  ASSERT_TRUE(peer.listening());

  form->SendMemoToRegressi(kHeader, false);

  // The peer receives on its own thread, so the command is awaited before the list is compared.
  ASSERT_TRUE(peer.waitForCommands(1));
  EXPECT_THAT(peer.commands(), ElementsAre(QStringLiteral("CLIP|LOAD")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(kHeader));
  EXPECT_TRUE(sleeps.isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_TRUE(peer.waitForConnectionCount(0));  // the conversation was closed
  // The absence of a start cannot be waited for, so an unwanted script or second command gets a
  // short time to show up.
  QThread::msleep(50);
  EXPECT_FALSE(QFile::exists(log));  // the semaphore said it runs: not started by path
  EXPECT_TRUE(semaphoreExists());
  EXPECT_EQ(peer.commands().size(), 1);
}

TEST_F(FormDdeTest, AddSendsTheAddCommand) {
  createSemaphore();
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  const QStringList table = kHeader + QStringList{QStringLiteral("10\t3")};
  form->SendMemoToRegressi(table, true);
  ASSERT_TRUE(peer.waitForCommands(1));
  // The comparison is exact, and this command is spelled with a small l, unlike the one for
  // loading.
  EXPECT_THAT(peer.commands(), ElementsAre(QStringLiteral("ClIP|ADD")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(table));
}

TEST_F(FormDdeTest, RegressiAbsentSaysItCannotBeStarted) {
  form->SendMemoToRegressi(kHeader, false);
  // The path leads nowhere, so there is no wait for a program to come up, just the pause between
  // the two connection attempts.
  EXPECT_THAT(sleeps, ElementsAre(1000));
  EXPECT_THAT(ui.all, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
  EXPECT_TRUE(ui.errors.isEmpty());
  // The clipboard is filled even though the command could not be delivered.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard(kHeader));
  EXPECT_FALSE(semaphoreExists());
}

TEST_F(FormDdeTest, RegressiAbsentWithRealWaits) {
  // Clearing the function brings the real waits back. The one pause sets the lower bound of 1000
  // ms; the upper one leaves room for a slow machine.
  form->setSleepFunction(nullptr);
  QElapsedTimer timer;
  timer.start();
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  EXPECT_GE(timer.elapsed(), 1000);
  EXPECT_LT(timer.elapsed(), 4000);
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
}

TEST_F(FormDdeTest, TwoTransfersWithRegressiAbsentBothStartIt) {
  const QString log = dir.filePath(QStringLiteral("shell.log"));
  form->setRegressiPath(recordingScript(dir.filePath(QStringLiteral("regressi")), log));
  form->SendMemoToRegressi(kHeader, false);
  form->SendMemoToRegressi(kHeader, false);
  EXPECT_TRUE(waitForLines(log, 2));
  // A start by path that works adds a wait of 2000 ms ahead of the usual 1000 ms. The second
  // transfer repeats both, as the first leaves no semaphore that would make Regressi look as if it
  // were running.
  EXPECT_THAT(sleeps, ElementsAre(2000, 1000, 2000, 1000));
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi"),
                                       QStringLiteral("Impossible de lancer Regressi")));
  EXPECT_FALSE(semaphoreExists());
}

TEST_F(FormDdeTest, CommandLineStartFromTheSearchPathIsTriedAtEachAttempt) {
  const QString log = dir.filePath(QStringLiteral("path.log"));
  recordingScript(dir.filePath(QStringLiteral("bin/Regressi")), log);
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  // Two lines for one command: the program is started by name before the pause and again after it.
  EXPECT_TRUE(waitForLines(log, 2));
  EXPECT_THAT(sleeps, ElementsAre(1000));
  EXPECT_THAT(ui.messages, ElementsAre(QStringLiteral("Impossible de lancer Regressi")));
}

TEST_F(FormDdeTest, StartedFromTheCommandLineItIsReachedAtOnce) {
  std::unique_ptr<PeerThread> peer;
  QStringList started;
  // The peer begins to listen inside the starter, so it is ready when the form tries to connect
  // after the call returns.
  form->setCommandLineStarter([&](const QString& program) {
    started << program;
    peer = std::make_unique<PeerThread>(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
    return true;
  });
  form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  EXPECT_THAT(started, ElementsAre(QStringLiteral("Regressi")));
  // Stops here if the starter was not called, since the lines below use the peer.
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
  // The window remembers this field and gives it the focus back when it becomes active again.
  edit->setFocus();
  const struct {
    const char* request;
    bool focus;
  } cases[] = {
      {"FOCUS", true},    {"focus", true},     {"FOCUS()", true},
      {"FOCUS(1)", true}, {"FOCUS\r\n", true}, {"FOCUS ", false},
      {"(FOCUS)", false}, {"FOCUS)", false},   {"FOCUS\r\nFOCUS", false},
  };
  for (const auto& c : cases) {
    // Each case starts from the other window, so an activation left from the previous case cannot
    // count for this one.
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &other; })) << c.request;
    form->ExecuteMacro(splitMacroLines(QString::fromLatin1(c.request)));
    if (c.focus) {
      EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &mainWindow; }))
          << c.request;
      EXPECT_TRUE(pumpUntil([&] { return edit->hasFocus(); })) << c.request;
    } else {
      // Lets a pending activation take effect before concluding that there was none.
      QCoreApplication::processEvents();
      EXPECT_EQ(QApplication::activeWindow(), &other) << c.request;
    }
  }
}

TEST_F(FormDdeTest, FocusOnAHiddenMainWindowDoesNothing) {
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &other; }));
  // The main window was never shown, and the request must neither show it nor take the activation
  // from the other window.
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
  // Sends one frame and processes events until a complete answer is in, which also lets the form's
  // server do its part. After 2000 ms without one the result is empty and matches no expected
  // kind.
  const auto ask = [&](const QByteArray& frame) -> std::optional<DdeKind> {
    socket.write(frame);
    std::optional<DdeKind> answer;
    pumpUntil(
        [&] {
          if (socket.isOpen()) buffer += socket.readAll();
          const auto r = platform::parseDdeFrame(buffer);
          // A partial frame stays in the buffer and is completed by the next read.
          if (r.status != platform::DdeParseResult::Status::Complete) return false;
          // Removes just the bytes of this frame, leaving what follows for the next question.
          buffer.remove(0, r.consumed);
          answer = r.frame.kind;
          return true;
        },
        2000);
    return answer;
  };
  ASSERT_EQ(
      ask(platform::encodeDdeConnect(QStringLiteral("NorvaTest"), QStringLiteral("serveurdde"))),
      DdeKind::Ack);
  // The acknowledgement says nothing about the effect: unknown, empty and refused requests get it
  // too.
  for (const char* request : {"FOCUS", "FOCUS\r\nFOCUS", "", "nimporte quoi", "(FOCUS)"}) {
    EXPECT_EQ(ask(platform::encodeDdeExecute(request)), DdeKind::Ack) << request;
  }
  EXPECT_EQ(ask(platform::encodeDdeRequest(QStringLiteral("ServeurItem"))), DdeKind::Nack);
  // A window caption is a topic too, whose requests are not processed.
  mainWindow.setWindowTitle(QStringLiteral("Compteur de Radioactivité Naturelle"));
  ASSERT_EQ(ask(platform::encodeDdeConnect(QStringLiteral("norvatest"),
                                           QStringLiteral("Compteur de Radioactivité Naturelle"))),
            DdeKind::Ack);
  EXPECT_EQ(ask(platform::encodeDdeExecute("FOCUS")), DdeKind::Nack);
}

}  // namespace
}  // namespace norva::exporting
