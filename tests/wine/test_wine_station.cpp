// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer to the analysis program under Wine in a whole program process: « Quitter » in the
// middle of a transfer, and the window never frozen by the transfer. The faults here lie in the
// program's waits, not in Wine: a script standing where `wine` would be plays the bridge, so each
// case is exact and quick.
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "load/station_process.h"
#include "platform/wine.h"

namespace norva::load {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return !executable || ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

struct QuitCase;

// A made Wine prefix and a `wine` first on the search path, for the stations this test starts
// (they inherit its environment).
class WineStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo(QStringLiteral(NORVA_TEST_BRIDGE)).isFile())
      GTEST_SKIP() << "norva-pont.exe was not built (x86_64-w64-mingw32-g++ missing at configure "
                      "time): the program never takes the Wine route without it";
    ASSERT_TRUE(dir.isValid());
    prefix = dir.filePath(QStringLiteral("prefix"));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c")));
    ASSERT_TRUE(writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    log = dir.filePath(QStringLiteral("bridge.log"));
    savedPath = qgetenv("PATH");
    savedPrefix = qgetenv("WINEPREFIX");
    hadPrefix = qEnvironmentVariableIsSet("WINEPREFIX");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + savedPath);
    qputenv("WINEPREFIX", QFile::encodeName(prefix));
    // As the program's start-up gives it (read there from WINEPREFIX).
    platform::setDefaultWinePrefix(prefix);
  }
  void TearDown() override {
    // A bridge a failing case left behind.
    for (qint64 pid : bridgePids())
      if (platform::processAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (!savedPath.isNull()) qputenv("PATH", savedPath);
    if (hadPrefix)
      qputenv("WINEPREFIX", savedPrefix);
    else
      qunsetenv("WINEPREFIX");
  }

  // `wine` is a shell script: the bridge's whole behaviour; it logs its process and each request.
  void bridgeScript(const QByteArray& body) {
    const QByteArray logFile = QFile::encodeName(log);
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("bin/wine")),
                          "#!/bin/sh\necho \"pid $$\" >> '" + logFile + "'\necho 'READY 1'\n" +
                              "while read l; do echo \"$l\" >> '" + logFile + "'\n" + body +
                              "done\n",
                          true));
  }
  QByteArray logged() const {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QList<qint64> bridgePids() const {
    QList<qint64> pids;
    for (const QByteArray& line : logged().split('\n'))
      if (line.startsWith("pid ")) pids << line.mid(4).toLongLong();
    return pids;
  }
  void quitDuring(const QuitCase& c);
  bool anyBridgeAlive() const {
    for (qint64 pid : bridgePids())
      if (platform::processAlive(pid)) return true;
    return false;
  }

  QTemporaryDir dir;
  QString prefix;
  QString log;
  QByteArray savedPath;
  QByteArray savedPrefix;
  bool hadPrefix = false;
};

// « Quitter » while the transfer waits for the bridge: before, every event loop the transfer
// started returned at once from then on and it spun at 100 % of a core, hidden, forever.
struct QuitCase {
  const char* what;
  QByteArray script;
  QByteArray waitsAfter;  // the request the transfer is waiting on when « Quitter » comes
};

void WineStationTest::quitDuring(const QuitCase& c) {
  SCOPED_TRACE(c.what);
  QFile::remove(log);
  bridgeScript(c.script);
  Station station;
  ASSERT_TRUE(station.waitLine(QStringLiteral("shown")));
  station.send(QStringLiteral("regressi"));
  ASSERT_TRUE(waitFor([&] { return logged().contains(c.waitsAfter); })) << logged().toStdString();
  station.send(QStringLiteral("quit"));
  EXPECT_TRUE(waitFor([&] { return !station.running(); }, 5000))
      << "the program did not end after « Quitter »: "
      << station.lines().join(QLatin1Char('|')).toStdString()
      << " / bridge: " << logged().toStdString();
  EXPECT_TRUE(station.waitLine(QStringLiteral("closed"), 0));
  EXPECT_TRUE(waitFor([&] { return !anyBridgeAlive(); }, 2000)) << "the bridge outlived it";
  // Nothing was said on the way out.
  EXPECT_EQ(station.boxes(), QStringList{});
}

TEST_F(WineStationTest, QuittingDuringATransferEndsTheProgramAndItsBridge) {
  const QuitCase cases[] = {
      {"the bridge hangs on the conversation",
       "case $l in RUNNING) echo 'RUNNING 1';; OPEN) exec sleep 600;; esac\n", "OPEN\n"},
      {"the bridge hangs while the program is looked for",
       "case $l in RUNNING) exec sleep 600;; esac\n", "RUNNING\n"},
  };
  for (const QuitCase& c : cases) quitDuring(c);
}

// The first conversation fails, the bridge is replaced after a pause, the second never answers.
// Before, « Quitter » there was often not acted on: the quit request, an event posted for later,
// was dropped by the next local event loop the transfer entered (the bridge's answer woke the
// loop first), so the transfer went on and the program never ended. « Quitter » is sent once the
// first conversation failed (it lands in the pause or as the second bridge starts), then once
// the second bridge has started.
TEST_F(WineStationTest, QuittingAroundTheSecondAttemptEndsTheProgramAndItsBridge) {
  const QByteArray second =
      "case $l in RUNNING) echo 'RUNNING 1';; OPEN) [ -e \"$0.second\" ] && exec sleep 600; : > "
      "\"$0.second\"; echo 'OPEN 0';; esac\n";
  const struct {
    const char* what;
    QByteArray waitsAfter;
  } cases[] = {
      {"as the first conversation fails", "OPEN\n"},
      {"while the second bridge is asked", "OPEN\npid"},
  };
  for (const auto& c : cases) {
    QFile::remove(dir.filePath(QStringLiteral("bin/wine.second")));
    quitDuring({c.what, second, c.waitsAfter});
  }
}

// The window goes on being served while the transfer waits and while a hung bridge is ended
// (before, 1 s on the window's thread each time).
TEST_F(WineStationTest, TheWindowIsNeverFrozenByATransfer) {
  const struct {
    const char* what;
    bool missingPrefix;
    QByteArray script;
    QString message;
  } cases[] = {
      {"WINEPREFIX names a missing folder: the program's own route and its waits", true, "exit 0\n",
       QStringLiteral("message Impossible de lancer Regressi")},
      {"a hung bridge is ended without waiting for it", false,
       "case $l in RUNNING) echo 'RUNNING 1';; OPEN) echo 'OPEN 1';; "
       "EXEC*) trap '' HUP TERM; exec sleep 600;; esac\n",
       QStringLiteral("message CLIP|LOAD non exécuté")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(log);
    bridgeScript(c.script);
    if (c.missingPrefix)
      qputenv("WINEPREFIX", QFile::encodeName(dir.filePath(QStringLiteral("no-such-prefix"))));
    else
      qputenv("WINEPREFIX", QFile::encodeName(prefix));
    Station station;
    ASSERT_TRUE(station.waitLine(QStringLiteral("shown")));
    ASSERT_TRUE(station.ask(QStringLiteral("ping"), QStringLiteral("pong")));
    station.send(QStringLiteral("reset-stall"));
    station.send(QStringLiteral("regressi"));
    ASSERT_TRUE(station.waitLine(c.message, 30000)) << station.lines().join('|').toStdString();
    const QHash<QString, qint64> stats = station.stats();
    ASSERT_TRUE(stats.contains(QStringLiteral("stall_max_ms")));
    EXPECT_LT(stats.value(QStringLiteral("stall_max_ms")), 700);
    EXPECT_EQ(station.boxes(), QStringList{c.message});
  }
}

}  // namespace
}  // namespace norva::load
