// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer when the analysis program is a Windows one under Wine, without Wine itself: where
// its path comes from, and what a bridge that dies, never comes up or hangs gives. The bridge is
// played by small scripts standing where `wine` would be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/formdde.h"
#include "common/recording_ui.h"
#include "common/wait.h"
#include "platform/dde.h"
#include "platform/registry.h"
#include "platform/wine.h"

namespace norva::app {
namespace {

using namespace exporting;

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return !executable || ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// A created Wine prefix (system.reg, user.reg) and a bridge file, in a folder of the test's own.
class WineRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    platform::setRegistryLocation(
        {dir.filePath(QStringLiteral("machine")), dir.filePath(QStringLiteral("user"))});
    prefix = dir.filePath(QStringLiteral("prefix"));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c")));
    ASSERT_TRUE(writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n"));
    setUserReg("");
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("norva-pont.exe")), "MZ"));
    useWine(QStringLiteral("/bin/true"));
  }
  void TearDown() override {
    platform::setWineSetup(std::nullopt);
    platform::resetRegistryLocation();
  }
  void useWine(const QString& wine) {
    platform::setWineSetup(
        platform::WineSetup{wine, dir.filePath(QStringLiteral("norva-pont.exe")), prefix});
  }
  void setUserReg(const QByteArray& keys) {
    ASSERT_TRUE(
        writeFile(prefix + QStringLiteral("/user.reg"),
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n"
                  "#arch=win64\n\n" +
                      keys));
  }
  void setOwnPath(const QString& path) {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    key.writeString(QStringLiteral("Path"), path);
  }

  QTemporaryDir dir;
  QString prefix;
};

TEST_F(WineRouteTest, ThePrefixRegistryNamesTheProgram) {
  setUserReg(
      "[Software\\\\Regressi\\\\Regressi] 1700000000\n"
      "\"Path\"=\"C:\\\\Program Files (x86)\\\\Regressi\\\\Regressi.exe\"\n");
  bool underWine = false;
  EXPECT_EQ(readRegressiPath(&underWine),
            QStringLiteral("C:\\Program Files (x86)\\Regressi\\Regressi.exe"));
  EXPECT_TRUE(underWine);
  // Our own registry's key is created as always.
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  EXPECT_TRUE(key.keyExists(QStringLiteral("Software\\Regressi")));
}

TEST_F(WineRouteTest, WithoutAnEntryTheDefaultPathIsAWindowsOne) {
  bool underWine = false;
  EXPECT_EQ(readRegressiPath(&underWine), defaultRegressiPath());
  EXPECT_TRUE(underWine);
  // A value that is not text is no path.
  setUserReg("[Software\\\\Regressi\\\\Regressi] 1700000000\n\"Path\"=dword:00000007\n");
  EXPECT_EQ(readRegressiPath(&underWine), defaultRegressiPath());
  EXPECT_TRUE(underWine);
}

TEST_F(WineRouteTest, OurOwnValueWins) {
  setUserReg("[Software\\\\Regressi\\\\Regressi] 1700000000\n\"Path\"=\"C:\\\\r.exe\"\n");
  setOwnPath(QStringLiteral("/opt/regressi/regressi.sh"));
  bool underWine = true;
  EXPECT_EQ(readRegressiPath(&underWine), QStringLiteral("/opt/regressi/regressi.sh"));
  EXPECT_FALSE(underWine);
}

TEST_F(WineRouteTest, WithoutWineNothingChanges) {
  setUserReg("[Software\\\\Regressi\\\\Regressi] 1700000000\n\"Path\"=\"C:\\\\r.exe\"\n");
  bool underWine = true;
  useWine(QString());  // no wine command
  EXPECT_EQ(readRegressiPath(&underWine), defaultRegressiPath());
  EXPECT_FALSE(underWine);
  useWine(QStringLiteral("/bin/true"));
  QFile::remove(prefix + QStringLiteral("/system.reg"));  // a prefix never made
  EXPECT_EQ(readRegressiPath(&underWine), defaultRegressiPath());
  EXPECT_FALSE(underWine);
}

// The transfer with a bridge that misbehaves: the failure texts come, the waits run the event loop.
class BrokenBridgeTest : public WineRouteTest {
 protected:
  void SetUp() override {
    WineRouteTest::SetUp();
    const QString name =
        QStringLiteral("norva-wine-route-%1").arg(QCoreApplication::applicationPid());
    platform::setDdeSocketPrefix(name);
    own = std::make_unique<platform::DdeServer>(name);
    form = std::make_unique<TFormDDE>(&mainWindow, *own);
    form->setRegressiPath(defaultRegressiPath());
    form->setRegressiUnderWine([] { return true; });
    form->setWineTimeouts(500, 500);
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(20);
  }
  void TearDown() override {
    form.reset();
    own.reset();
    platform::setDdeSocketPrefix(QString());
    WineRouteTest::TearDown();
  }
  // `wine` is a shell script: the bridge's whole behaviour.
  void bridgeScript(const QByteArray& body) {
    const QString path = dir.filePath(QStringLiteral("wine"));
    ASSERT_TRUE(writeFile(path, "#!/bin/sh\n" + body, true));
    useWine(path);
  }
  // Sends "CLIP|LOAD"; returns how long it took.
  qint64 send() {
    QElapsedTimer clock;
    clock.start();
    ticks = 0;
    form->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
    return clock.elapsed();
  }

  QWidget mainWindow;
  std::unique_ptr<platform::DdeServer> own;
  std::unique_ptr<TFormDDE> form;
  test::RecordingUi ui;
  QTimer ticker;
  int ticks = 0;
};

TEST_F(BrokenBridgeTest, FailuresGiveTheTextsAfterTheWaitsAndKeepTheLoopRunning) {
  struct Case {
    const char* what;
    QByteArray script;
    QString message;
    qint64 atLeastMs;
  };
  const Case cases[] = {
      {"dies at once", "exit 0\n", QStringLiteral("Impossible de lancer Regressi"), 1000},
      {"never comes up", "exec sleep 600\n", QStringLiteral("Impossible de lancer Regressi"),
       500 + 1000},
      {"finds no program", "echo 'READY 1'\nwhile read l; do echo \"${l%% *} 0\"; done\n",
       QStringLiteral("Impossible de lancer Regressi"), 1000},
      {"hangs on the execute",
       "echo 'READY 1'\nwhile read l; do case $l in EXEC*) exec sleep 600;; esac; "
       "echo \"$l 1\"; done\n",
       QStringLiteral("CLIP|LOAD non exécuté"), 500},
      {"dies on the execute",
       "echo 'READY 1'\nwhile read l; do case $l in EXEC*) exit 1;; esac; echo \"$l 1\"; done\n",
       QStringLiteral("CLIP|LOAD non exécuté"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridgeScript(c.script);
    form = std::make_unique<TFormDDE>(&mainWindow, *own);  // a bridge of the new script
    form->setRegressiPath(defaultRegressiPath());
    form->setRegressiUnderWine([] { return true; });
    form->setWineTimeouts(500, 500);
    ui.clear();
    const qint64 took = send();
    EXPECT_EQ(ui.messages, QStringList{c.message});
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, c.atLeastMs + 8000);
    // The window was served meanwhile (a 20 ms timer kept ticking through the waits).
    if (c.atLeastMs >= 500) {
      EXPECT_GT(ticks, 5);
    }
  }
}

TEST_F(BrokenBridgeTest, AWorkingBridgeIsAskedInOrderAndAClickDuringTheTransferIsIgnored) {
  const QString log = dir.filePath(QStringLiteral("asked.txt"));
  bridgeScript("echo 'READY 1'\nwhile read l; do echo \"$l\" >> '" + QFile::encodeName(log) +
               "'; sleep 0.2; echo \"${l%% *} 1\"; done\n");
  int nested = 0;
  QTimer::singleShot(100, [&] {
    store::RecordStore header;
    header.appendLine(store::kHeaderLine1);
    form->SendMemoToRegressi(header, false);
    ++nested;
  });
  send();
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(ui.all.isEmpty());
  auto asked = [&] {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  // The close is not waited for.
  EXPECT_TRUE(test::waitFor([&] { return asked().endsWith("CLOSE\n"); }));
  // RUNNING 1: no start, no wait; then one conversation, one execute, one close.
  EXPECT_EQ(asked(), QByteArray("RUNNING\nOPEN\nEXEC 434C49507C4C4F4144\nCLOSE\n"));
}

// A conversation that failed leaves the bridge's DDE instance unable to connect again (the program
// died under it): the next attempt goes through a fresh bridge.
TEST_F(BrokenBridgeTest, AFailedConversationRestartsTheBridge) {
  const QString log = dir.filePath(QStringLiteral("asked.txt"));
  const QString failedOnce = dir.filePath(QStringLiteral("failed-once"));
  const QByteArray logFile = QFile::encodeName(log);
  const QByteArray marker = QFile::encodeName(failedOnce);
  // The first OPEN (or EXEC) of the case is refused, every later one granted; every bridge
  // process logs its start.
  const struct {
    const char* what;
    const char* failing;
    QStringList messages;
    QByteArray asked;
  } cases[] = {
      {"the conversation does not open",
       "OPEN",
       {},
       "start\nRUNNING\nOPEN\nstart\nOPEN\nEXEC 434C49507C4C4F4144\nCLOSE\n"},
      {"the execute is refused",
       "EXEC",
       {QStringLiteral("CLIP|LOAD non exécuté")},
       "start\nRUNNING\nOPEN\nEXEC 434C49507C4C4F4144\n"
       "start\nRUNNING\nOPEN\nEXEC 434C49507C4C4F4144\nCLOSE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(log);
    QFile::remove(failedOnce);
    bridgeScript("echo start >> '" + logFile +
                 "'\necho 'READY 1'\nwhile read l; do echo \"$l\" >> '" + logFile +
                 "'\nk=${l%% *}\nif [ \"$k\" = " + c.failing + " ] && [ ! -e '" + marker +
                 "' ]; then touch '" + marker + "'; echo \"$k 0\"; else echo \"$k 1\"; fi\ndone\n");
    form = std::make_unique<TFormDDE>(&mainWindow, *own);
    form->setRegressiPath(defaultRegressiPath());
    form->setRegressiUnderWine([] { return true; });
    form->setWineTimeouts(5000, 5000);
    ui.clear();
    send();
    EXPECT_EQ(ui.messages, c.messages);
    if (!c.messages.isEmpty()) send();  // the next transfer goes through
    EXPECT_EQ(ui.messages, c.messages);
    auto asked = [&] {
      QFile f(log);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(test::waitFor([&] { return asked().endsWith("CLOSE\n"); }));
    EXPECT_EQ(asked(), c.asked);
  }
}

// Wine waits up to 10 s for a dead program while the bridge closes the conversation; the next
// transfer does not queue behind that but goes through a fresh bridge.
TEST_F(BrokenBridgeTest, ABridgeStillClosingIsReplacedAtTheNextTransfer) {
  // Each bridge process logs the requests it read to a file of its own.
  const QByteArray logs = QFile::encodeName(dir.filePath(QStringLiteral("asked-")));
  bridgeScript("echo 'READY 1'\nwhile read l; do echo \"$l\" >> '" + logs +
               "'$$\ncase $l in CLOSE) ;; *) echo \"${l%% *} 1\";; esac\ndone\n");
  send();
  send();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  auto asked = [&] {
    QStringList perBridge;
    const QStringList files =
        QDir(dir.path()).entryList({QStringLiteral("asked-*")}, QDir::Files, QDir::Time);
    for (const QString& name : files) {
      QFile f(dir.filePath(name));
      if (f.open(QIODevice::ReadOnly)) perBridge << QString::fromLatin1(f.readAll());
    }
    return perBridge;
  };
  const QString one = QStringLiteral("RUNNING\nOPEN\nEXEC 434C49507C4C4F4144\nCLOSE\n");
  EXPECT_TRUE(test::waitFor([&] {
    return asked() == QStringList{one, one};
  })) << asked().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace norva::app
