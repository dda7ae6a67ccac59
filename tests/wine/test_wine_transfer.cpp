// SPDX-License-Identifier: GPL-3.0-or-later
// The « Regressi » button reaching a Windows analysis program under Wine, on the real window: a
// peer built for Windows plays the program in a Wine prefix of the tests' own (one for the whole
// binary: making one takes 10-20 s), the bridge norva-pont.exe carries the DDE conversation, and
// the clipboard text travels through the X server this binary started.
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <iostream>
#include <memory>

#include "app/formdde.h"
#include "app/window_fixture.h"
#include "platform/dde.h"
#include "platform/wine.h"
#include "platform/wine_bridge.h"
#include "xvfb_main.h"

namespace norva::test {
namespace {

// Where the peer lives in the prefix, spelt as the registry names it (the folder on disk is in
// lower case: the look-up ignores case, as Windows does).
const QString kPeerWindowsPath = QStringLiteral("C:\\Norva-Test\\Regressi.exe");

QString findWineserver(const QString& wine) {
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
  if (!onPath.isEmpty()) return onPath;
  const QString beside = QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
  if (QFileInfo(beside).isExecutable()) return beside;
  const QString debian = QStringLiteral("/usr/lib/wine/wineserver");
  return QFileInfo(debian).isExecutable() ? debian : QString();
}

// The prefix shared by every test of the binary, made at the first test that needs it.
class WineWorld {
 public:
  static WineWorld& get() {
    if (!instance()) instance().reset(new WineWorld);
    return *instance();
  }
  // At the end of the binary, while the X server still runs: the prefix and its processes go.
  static void release() { instance().reset(); }

  QString skipReason;
  QString wine;
  QString wineserver;
  QString prefix;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No offer to install Mono or Gecko while the prefix is made: the tests need neither.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    return env;
  }

  bool runWineserver(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(wineserver, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit;
  }

  // Ends every process of the prefix and its server, which then saves the registry to its files.
  void stopServer() const {
    runWineserver({QStringLiteral("-k")});
    runWineserver({QStringLiteral("-w")});
  }

  // Ends the peer (started by a test or by Norva) by its process: it is a process of this prefix
  // whose command line names the peer's file.
  void killPeers() const {
    const QByteArray ownPrefix = "WINEPREFIX=" + QFile::encodeName(prefix);
    for (int round = 0; round < 50; ++round) {
      bool found = false;
      const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
      for (const QString& pid : pids) {
        bool number = false;
        const int value = pid.toInt(&number);
        if (!number) continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly) || !env.open(QIODevice::ReadOnly)) continue;
        if (!cmd.readAll().toLower().contains("\\regressi.exe")) continue;
        if (!env.readAll().split('\0').contains(ownPrefix)) continue;
        ::kill(value, SIGKILL);
        found = true;
      }
      if (!found) return;
      QThread::msleep(100);
    }
  }

  // Names the peer as the installed program in the prefix's registry, or removes the name.
  bool setRegistryPath(bool installed) {
    stopServer();
    QFile reg(prefix + QStringLiteral("/user.reg"));
    if (!reg.open(QIODevice::ReadWrite)) return false;
    if (userReg_.isEmpty()) userReg_ = reg.readAll();
    QByteArray text = userReg_;
    if (installed)
      text +=
          "\n[Software\\\\Regressi\\\\Regressi] 1700000000\n"
          "\"Path\"=\"C:\\\\Norva-Test\\\\Regressi.exe\"\n";
    reg.resize(0);
    reg.seek(0);
    return reg.write(text) == text.size();
  }

  ~WineWorld() {
    if (!prefix.isEmpty()) {
      killPeers();
      stopServer();
    }
  }

 private:
  WineWorld() {
    if (!g_noDisplayReason.empty()) {
      skipReason = QString::fromStdString(g_noDisplayReason);
      return;
    }
    wine = platform::findWineCommand();
    if (wine.isEmpty()) {
      skipReason =
          QStringLiteral("Wine is not installed (no wine, wine64 or /usr/lib/wine/wine64)");
      return;
    }
    wineserver = findWineserver(wine);
    if (wineserver.isEmpty()) {
      skipReason = QStringLiteral("wineserver not found beside %1").arg(wine);
      return;
    }
    if (!QFileInfo(QStringLiteral(NORVA_TEST_BRIDGE)).isFile() ||
        !QFileInfo(QStringLiteral(NORVA_TEST_PEER)).isFile()) {
      skipReason = QStringLiteral(
          "the Windows programs were not built (x86_64-w64-mingw32-g++ missing at configure time)");
      return;
    }
    if (!dir_.isValid()) {
      skipReason = QStringLiteral("no temporary folder");
      return;
    }
    prefix = dir_.filePath(QStringLiteral("prefix"));
    QProcess boot;
    boot.setProcessEnvironment(environment());
    boot.setStandardOutputFile(QProcess::nullDevice());
    boot.setStandardErrorFile(QProcess::nullDevice());
    boot.start(wine, {QStringLiteral("wineboot"), QStringLiteral("-i")});
    // The server writes the registry files when it ends, shortly after the last process.
    const bool booted = boot.waitForFinished(180000) && runWineserver({QStringLiteral("-w")});
    if (!booted || !QFileInfo(prefix + QStringLiteral("/system.reg")).isFile()) {
      skipReason = QStringLiteral("wineboot could not make a prefix in %1").arg(prefix);
      stopServer();  // before the folder goes, or the server writes into it again
      prefix.clear();
      return;
    }
    const QString folder = prefix + QStringLiteral("/drive_c/norva-test");
    if (!QDir().mkpath(folder) ||
        !QFile::copy(QStringLiteral(NORVA_TEST_PEER), folder + QStringLiteral("/regressi.exe"))) {
      skipReason = QStringLiteral("could not put the peer into the prefix");
      return;
    }
  }

  static std::unique_ptr<WineWorld>& instance() {
    static std::unique_ptr<WineWorld> world;
    return world;
  }

  QTemporaryDir dir_;
  QByteArray userReg_;
};

class WineCleanup : public ::testing::Environment {
 public:
  void TearDown() override { WineWorld::release(); }
};
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new WineCleanup);

// Wine's processes on `prefix`, its server included ("<pid> <command line>").
QStringList wineProcessesOn(const QString& prefix) {
  QStringList found;
  for (const platform::WineServerProcess& server : platform::findWineservers(prefix))
    found << QStringLiteral("%1 wineserver").arg(server.pid);
  const QByteArray ownPrefix = "WINEPREFIX=" + QFile::encodeName(prefix);
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString& pid : pids) {
    bool number = false;
    const qint64 value = pid.toLongLong(&number);
    if (!number || !platform::processAlive(value)) continue;
    const QString exe =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!exe.startsWith(QLatin1String("wine")) || !cmd.open(QIODevice::ReadOnly) ||
        !env.open(QIODevice::ReadOnly) || !env.readAll().split('\0').contains(ownPrefix))
      continue;
    found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmd.readAll().replace('\0', ' '));
  }
  return found;
}

// One line of what the peer saw: a key and its payload (hexadecimal bytes for most keys).
struct PeerEvent {
  QByteArray key;
  QByteArray payload;
};

class WineTransferTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WineWorld& world = WineWorld::get();
    if (!world.skipReason.isEmpty()) GTEST_SKIP() << world.skipReason.toStdString();
    ASSERT_TRUE(files.isValid());
    platform::setWineSetup(
        platform::WineSetup{world.wine, QStringLiteral(NORVA_TEST_BRIDGE), world.prefix});
    recordPath = files.filePath(QStringLiteral("peer.txt"));
    qputenv("NORVA_PEER_RECORD", QFile::encodeName(recordPath));
    qunsetenv("NORVA_PEER_FOCUS");
    qunsetenv("NORVA_PEER_DIE");
    static int serial = 0;
    const QString name = QStringLiteral("norva-wine-test-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(++serial);
    platform::setDdeSocketPrefix(name);
    server = std::make_unique<platform::DdeServer>(name);
    // A reading of its own in every test: Wine keeps the last clipboard text after its owner
    // goes, so an old text must never pass for the new one.
    count = 100 + serial * 7;
    counter = device(QStringLiteral("sim:a"));
    counter->setFixedCount(count);
    declarePorts({QStringLiteral("sim:a")});
  }

  void TearDown() override {
    if (form) form->FormDDE = nullptr;
    formDDE.reset();
    server.reset();
    WineWorld& world = WineWorld::get();
    if (world.skipReason.isEmpty()) world.killPeers();
    platform::setWineSetup(std::nullopt);
    platform::setDdeSocketPrefix(QString());
    qunsetenv("NORVA_PEER_RECORD");
    qunsetenv("NORVA_PEER_FOCUS");
    qunsetenv("NORVA_PEER_DIE");
    WindowTest::TearDown();
  }

  // The real window with one reading in its table and the transfer wired as at start-up.
  void makeWindow() {
    startWindow();
    formDDE = std::make_unique<app::TFormDDE>(form.get(), *server);
    formDDE->setRegressiPath([this] { return form->RegressiPath; });
    formDDE->setRegressiUnderWine([this] { return form->RegressiUnderWine; });
    form->FormDDE = formDDE.get();
    formDDE->prepareWine();
    form->Button2->click();
    pump(20);
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 3; }));
  }

  // The first line is our own path as the Windows program reads paths: through Wine's drive Z:.
  QString expectedClipboard() const {
    const QString path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QStringLiteral("\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n5\t%1\r\n").arg(count);
  }

  std::vector<PeerEvent> events() const {
    std::vector<PeerEvent> out;
    QFile f(recordPath);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      const qsizetype space = line.indexOf(' ');
      out.push_back(
          {space < 0 ? line : line.left(space), space < 0 ? QByteArray() : line.mid(space + 1)});
    }
    return out;
  }

  QList<QByteArray> payloads(const QByteArray& key) const {
    QList<QByteArray> out;
    for (const PeerEvent& e : events())
      if (e.key == key) out << QByteArray::fromHex(e.payload);
    return out;
  }

  int eventsOf(const QByteArray& key) const {
    int n = 0;
    for (const PeerEvent& e : events()) n += e.key == key;
    return n;
  }

  bool waitForEvent(const QByteArray& key, int timeoutMs) {
    return waitFor(
        [&] {
          for (const PeerEvent& e : events())
            if (e.key == key) return true;
          return false;
        },
        timeoutMs);
  }

  // Starts the peer as a user would, and waits until it serves (`tmpDir`: the TMPDIR of the
  // session it was started from).
  void startPeer(const QString& tmpDir = QString()) {
    WineWorld& world = WineWorld::get();
    const int readyBefore = eventsOf("READY");
    QProcess peer;
    QProcessEnvironment env = world.environment();
    if (!tmpDir.isEmpty()) env.insert(QStringLiteral("TMPDIR"), tmpDir);
    peer.setProcessEnvironment(env);
    peer.setProgram(world.wine);
    peer.setArguments({kPeerWindowsPath});
    peer.setStandardOutputFile(QProcess::nullDevice());
    peer.setStandardErrorFile(QProcess::nullDevice());
    ASSERT_TRUE(peer.startDetached());
    ASSERT_TRUE(waitFor([&] { return eventsOf("READY") > readyBefore; }, 60000))
        << "the peer did not come up under Wine";
  }

  // The text the peer read from the clipboard, as Windows gives it in both text formats.
  void expectClipboardSeenByThePeer() {
    // The peer reads the clipboard after recording the request; Wine asks the X server for it.
    waitFor([&] { return !payloads("ANSI").isEmpty() || waitForEvent("CLIPBOARD-CLOSED", 0); },
            15000);
    const QList<QByteArray> unicode = payloads("UNICODE");
    const QList<QByteArray> ansi = payloads("ANSI");
    QByteArray seen;
    for (const PeerEvent& e : events()) seen += e.key + ' ';
    SCOPED_TRACE("the peer saw: " + seen.toStdString());
    ASSERT_EQ(unicode.size(), 1);
    ASSERT_EQ(ansi.size(), 1);
    const QByteArray& utf16 = unicode.first();
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
    EXPECT_EQ(text, expectedClipboard());
    // CF_TEXT in the Western code page: "é" is one byte 0xE9.
    EXPECT_EQ(ansi.first(), expectedClipboard().toLatin1());
    EXPECT_TRUE(ansi.first().contains("Radioactivit\xe9\r\n"));
  }

  QTemporaryDir files;
  QString recordPath;
  int count = 0;
  std::shared_ptr<counter::SimulatedCounter> counter;
  std::unique_ptr<platform::DdeServer> server;
  std::unique_ptr<app::TFormDDE> formDDE;
};

TEST_F(WineTransferTest, RunningProgramGetsOneLoadAndTheExactClipboardText) {
  startPeer();
  makeWindow();
  EXPECT_TRUE(form->RegressiUnderWine);
  form->BitBtn1->click();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(waitForEvent("EXEC", 10000));
  pump(500);  // a second request would have come by now
  EXPECT_EQ(payloads("EXEC"), QList<QByteArray>{"CLIP|LOAD"});
  expectClipboardSeenByThePeer();
  // Norva's own side of the clipboard holds the same text.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard());
}

TEST_F(WineTransferTest, NothingInstalledCannotBeLaunched) {
  makeWindow();
  EXPECT_TRUE(form->RegressiUnderWine);
  EXPECT_EQ(form->RegressiPath, exporting::defaultRegressiPath());
  QElapsedTimer clock;
  clock.start();
  form->BitBtn1->click();
  EXPECT_EQ(ui.messages, QStringList{QStringLiteral("Impossible de lancer Regressi")});
  // The second attempt waited a second after the first.
  EXPECT_GE(clock.elapsed(), 1000);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expectedClipboard());
  EXPECT_TRUE(events().empty());
}

TEST_F(WineTransferTest, FocusFromTheProgramRaisesTheWindow) {
  qputenv("NORVA_PEER_FOCUS", server->service().toUtf8());
  startPeer();
  makeWindow();
  form->show();
  QWidget other;
  other.setWindowTitle(QStringLiteral("autre"));
  other.show();
  ASSERT_TRUE(waitFor([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
  other.activateWindow();
  if (!waitFor([&] { return QApplication::activeWindow() == &other; }, 5000))
    GTEST_SKIP() << "this X server gives no window the focus";
  form->BitBtn1->click();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(waitForEvent("FOCUS", 20000));
  bool acknowledged = false;
  for (const PeerEvent& e : events())
    if (e.key == "FOCUS") acknowledged = e.payload == "1";
  EXPECT_TRUE(acknowledged);
  EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == form.get(); }, 5000));
}

TEST_F(WineTransferTest, ProgramAtTheDefaultPathIsFoundWhateverTheCaseAndStarted) {
  const QString folder =
      WineWorld::get().prefix + QStringLiteral("/drive_c/Program Files/Evariste/Regressi");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(NORVA_TEST_PEER), folder + QStringLiteral("/Regressi.EXE")));
  makeWindow();
  EXPECT_TRUE(form->RegressiUnderWine);
  EXPECT_EQ(form->RegressiPath, exporting::defaultRegressiPath());
  form->BitBtn1->click();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(waitForEvent("EXEC", 10000));
  EXPECT_EQ(payloads("EXEC"), QList<QByteArray>{"CLIP|LOAD"});
  expectClipboardSeenByThePeer();
  WineWorld::get().killPeers();
  EXPECT_TRUE(QDir(WineWorld::get().prefix + QStringLiteral("/drive_c/Program Files/Evariste"))
                  .removeRecursively());
}

// The program died in the middle of a conversation, and the user started it again: the next
// transfer reaches it (the bridge that carried the broken conversation connects no more).
TEST_F(WineTransferTest, AfterTheProgramDiedInAConversationTheNextTransferReachesItAgain) {
  for (const char* death : {"hang", "exit"}) {
    SCOPED_TRACE(death);
    qputenv("NORVA_PEER_DIE", death);
    startPeer();
    qunsetenv("NORVA_PEER_DIE");
    if (!form) makeWindow();
    const int before = eventsOf("EXEC");
    ui.clear();
    form->BitBtn1->click();
    ASSERT_TRUE(waitFor([&] { return eventsOf("EXEC") > before; }, 10000));
    pump(500);
    WineWorld::get().killPeers();  // killed while it hangs (or gone already)
    startPeer();
    ui.clear();
    QElapsedTimer clock;
    clock.start();
    form->BitBtn1->click();
    std::cout << death << ": second transfer took " << clock.elapsed() << " ms\n";
    EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(waitFor([&] { return eventsOf("EXEC") == before + 2; }, 10000));
    WineWorld::get().killPeers();
  }
  EXPECT_EQ(payloads("EXEC"), QList<QByteArray>(4, "CLIP|LOAD"));
}

// The analysis program was started from a session with another TMPDIR: Debian's Wine keeps the
// server's socket below it, and a bridge started with ours would start a second server on the
// same prefix, where the program is not.
TEST_F(WineTransferTest, TheProgramStartedWithAnotherTmpdirIsReached) {
  WineWorld& world = WineWorld::get();
  world.stopServer();
  const QString otherTmp = files.filePath(QStringLiteral("other-tmp"));
  ASSERT_TRUE(QDir().mkpath(otherTmp));
  startPeer(otherTmp);
  const QList<platform::WineServerProcess> servers = platform::findWineservers(world.prefix);
  ASSERT_EQ(servers.size(), 1);
  const bool serverBelowIt = servers.first().tmpRoot == QFileInfo(otherTmp).canonicalFilePath();
  makeWindow();
  form->BitBtn1->click();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(waitForEvent("EXEC", 10000));
  EXPECT_EQ(payloads("EXEC"), QList<QByteArray>{"CLIP|LOAD"});
  // One server for the prefix, the program's.
  EXPECT_EQ(platform::findWineservers(world.prefix).size(), 1);
  if (!serverBelowIt) std::cout << "note: this Wine keeps its server outside TMPDIR\n";
}

// The prefix's wineserver dies (every Windows program of the prefix with it): the transfer says so
// at once instead of waiting out the bridge's silence.
TEST_F(WineTransferTest, ADeadWineserverIsToldAtOnce) {
  const struct {
    const char* what;
    int pauseMs;  // between the server's death and the click
  } cases[] = {{"clicked at once", 0}, {"clicked once its processes went", 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startPeer();
    if (!form) makeWindow();
    const int before = eventsOf("EXEC");
    form->BitBtn1->click();
    ASSERT_TRUE(waitFor([&] { return eventsOf("EXEC") > before; }, 10000));
    const QList<platform::WineServerProcess> servers =
        platform::findWineservers(WineWorld::get().prefix);
    ASSERT_EQ(servers.size(), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(servers.first().pid), SIGKILL), 0);
    // kill() returns before the server is gone; "at once" is from the moment it is.
    ASSERT_TRUE(waitFor([&] { return !platform::processAlive(servers.first().pid); }, 5000));
    pump(c.pauseMs);
    ui.clear();
    QElapsedTimer clock;
    clock.start();
    form->BitBtn1->click();
    std::cout << c.what << ": told after " << clock.elapsed() << " ms\n";
    EXPECT_EQ(ui.messages,
              QStringList{QStringLiteral(
                  "Le serveur de Wine (wineserver) s'est arrêté : Regressi ne peut plus être "
                  "joint. Cliquez de nouveau sur «\u00a0Regressi\u00a0» pour le relancer.")});
    WineWorld::get().killPeers();
  }
}

// The program stops answering as the conversation is asked for (for 14 s): the box comes at the
// 10 s answer limit, not when the program answers again, and nothing is sent to it afterwards.
TEST_F(WineTransferTest, AProgramThatStopsAnsweringIsGivenUpAtTheAnswerLimit) {
  qputenv("NORVA_PEER_STALL", "14000");
  startPeer();
  qunsetenv("NORVA_PEER_STALL");
  makeWindow();
  QElapsedTimer clock;
  clock.start();
  // When the program stopped answering, as seen from here (the transfer turns the event loop).
  qint64 stalledAt = -1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (stalledAt < 0 && eventsOf("STALL") > 0) stalledAt = clock.elapsed();
  });
  watch.start(50);
  form->BitBtn1->click();
  const qint64 took = clock.elapsed();
  watch.stop();
  std::cout << "the program stopped answering after " << stalledAt << " ms, the box came after "
            << took << " ms\n";
  EXPECT_EQ(ui.messages, QStringList{QStringLiteral("Impossible de lancer Regressi")});
  ASSERT_GE(stalledAt, 0);
  // Before, a second attempt followed (a pause, a fresh bridge waiting on the program): 12-14 s.
  EXPECT_GT(took - stalledAt, platform::WineBridge::kAnswerTimeoutMs - 1000);
  EXPECT_LT(took - stalledAt, platform::WineBridge::kAnswerTimeoutMs + 1000);
  // Past the program's return: no request reaches it.
  pump(16000 - static_cast<int>(clock.elapsed()));
  EXPECT_EQ(eventsOf("EXEC"), 0);
  WineWorld::get().killPeers();
}

// When the program ends, the Wine processes the transfer started end too: the bridge, and the
// prefix's wineserver and Wine's service programs when a bridge started them. Before, a server
// whose first process was killed while starting stayed on with nothing to serve, and one killed
// while the session came up kept its service programs for many seconds. A program of the user's
// keeps the server.
TEST_F(WineTransferTest, NothingStartedForTheTransferOutlivesTheProgram) {
  WineWorld& world = WineWorld::get();
  const struct {
    const char* what;
    int lifeMs;  // from the bridge's start to the program's end
  } cases[] = {
      {"the bridge just started", 50},
      {"the session coming up", 1500},
      {"the bridge serving", 0},
  };
  // Named at start-up, so that the bridge starts with the program; gone by the transfer, which
  // then finds nothing.
  QString path = kPeerWindowsPath;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.stopServer();
    // Left by the cases before (the service programs of a server killed on purpose).
    const QStringList before = wineProcessesOn(world.prefix);
    const auto left = [&] {
      QStringList now = wineProcessesOn(world.prefix);
      now.removeIf([&](const QString& p) { return before.contains(p); });
      return now;
    };
    path = kPeerWindowsPath;
    formDDE = std::make_unique<app::TFormDDE>(nullptr, *server);
    formDDE->setRegressiPath([&path] { return path; });
    formDDE->setRegressiUnderWine([] { return true; });
    formDDE->prepareWine();
    if (c.lifeMs > 0) {
      pump(c.lifeMs);
    } else {
      path = QStringLiteral("C:\\Norva-Test\\absent.exe");
      formDDE->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
      EXPECT_EQ(ui.messages, QStringList{QStringLiteral("Impossible de lancer Regressi")});
      ui.clear();
    }
    formDDE.reset();
    EXPECT_TRUE(waitFor([&] { return left().isEmpty(); }, 4000))
        << "left running: " << left().join(' ').toStdString();
  }
  // The analysis program, started by the transfer on the server the bridge started, stays.
  world.stopServer();
  path = kPeerWindowsPath;
  formDDE = std::make_unique<app::TFormDDE>(nullptr, *server);
  formDDE->setRegressiPath([&path] { return path; });
  formDDE->setRegressiUnderWine([] { return true; });
  formDDE->SendRegressiCommand(QStringLiteral("CLIP|LOAD"));
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(waitForEvent("EXEC", 10000));
  formDDE.reset();
  pump(1000);
  EXPECT_FALSE(platform::windowsProgramsOn(world.prefix).isEmpty());
  EXPECT_EQ(platform::findWineservers(world.prefix).size(), 1);
  world.killPeers();
}

// Last: it changes the prefix's registry (and restores it).
TEST_F(WineTransferTest, InstalledProgramIsStartedThroughWine) {
  WineWorld& world = WineWorld::get();
  ASSERT_TRUE(world.setRegistryPath(true));
  makeWindow();
  EXPECT_TRUE(form->RegressiUnderWine);
  EXPECT_EQ(form->RegressiPath, kPeerWindowsPath);
  form->BitBtn1->click();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(waitForEvent("READY", 1000));  // started by Norva, inheriting the record's name
  ASSERT_TRUE(waitForEvent("EXEC", 10000));
  EXPECT_EQ(payloads("EXEC"), QList<QByteArray>{"CLIP|LOAD"});
  expectClipboardSeenByThePeer();
  world.killPeers();
  formDDE.reset();
  form->FormDDE = nullptr;
  EXPECT_TRUE(world.setRegistryPath(false));
}

}  // namespace
}  // namespace norva::test
