// SPDX-License-Identifier: GPL-3.0-or-later
// The journal with real program processes: a station killed while counting is offered its
// series at the next start and gets every flushed record back; a journal on a full disk does
// not stop the counting, is told once, and resumes with the whole table once there is room; a
// logout or shutdown (SIGTERM, SIGHUP) ends the series as « Quitter » does; of several
// interrupted series one is put back, into one file, and the others are kept and told.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "load/station_process.h"

namespace norva::load {
namespace {

// The data table of a station, line by line.
QStringList table(Station& station) {
  const qsizetype from = station.lines().size();
  station.send(QStringLiteral("table"));
  EXPECT_TRUE(station.waitLine(QStringLiteral("table end"), 15000, from));
  QStringList lines;
  for (qsizetype i = from; i < station.lines().size(); ++i) {
    const QString& line = station.lines()[i];
    if (line == QLatin1String("table end")) break;
    if (line.startsWith(QLatin1String("line "))) lines << line.mid(5);
  }
  return lines;
}

// Records numbered 1, 2, 3... by the station's counter: true when they follow without a gap.
bool consecutive(const QStringList& records) {
  for (qsizetype i = 0; i < records.size(); ++i)
    if (records[i].section(QLatin1Char('\t'), 1) != QString::number(i + 1)) return false;
  return true;
}

TEST(Journal, AStationKilledWhileCountingGetsItsRecordsBackAtTheNextStart) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  QStringList before;
  QDateTime counted;
  {
    StationOptions options;
    options.stateHome = state.path();
    Station station(options);
    ASSERT_TRUE(station.waitReady(true));
    // The counting starts a while after the program.
    pump(1500);
    counted = QDateTime::currentDateTime();
    counted.setTime(QTime(counted.time().hour(), counted.time().minute(), counted.time().second()));
    station.send(QStringLiteral("start"));
    station.send(QStringLiteral("fast 20"));
    ASSERT_TRUE(waitFor([&] { return table(station).size() >= 2 + 30; }, 30000));
    before = table(station);
    // Counting goes on up to the kill.
    pump(100);
    ::kill(pid_t(station.pid()), SIGKILL);
    station.kill();
  }
  ASSERT_GE(before.size(), 32);

  StationOptions options;
  options.stateHome = state.path();
  options.answerYes = true;
  Station station(options);
  ASSERT_TRUE(station.waitReady(true));
  const auto question = station.waitLine(QStringLiteral("question "), 15000);
  ASSERT_TRUE(question);
  EXPECT_TRUE(question->startsWith(
      QStringLiteral("question Une série de mesures interrompue a été retrouvée (")))
      << question->toStdString();
  EXPECT_TRUE(question->endsWith(QStringLiteral("La restaurer ?"))) << question->toStdString();
  // The time told is when the series began, not when its program did.
  const qsizetype at = question->indexOf(QStringLiteral("commencée le "));
  ASSERT_GE(at, 0) << question->toStdString();
  const QDateTime began =
      QDateTime::fromString(question->mid(at + 13, 21), QStringLiteral("dd/MM/yyyy 'à' HH:mm:ss"));
  ASSERT_TRUE(began.isValid()) << question->mid(at + 13, 21).toStdString();
  EXPECT_GE(began, counted) << question->toStdString();
  const QStringList after = table(station);
  // Every record written before the kill is back, in order, without a gap; those flushed after
  // the table was read may follow.
  ASSERT_GE(after.size(), before.size());
  EXPECT_EQ(after.mid(0, before.size()), before);
  EXPECT_TRUE(consecutive(after.mid(2)));
  const QString count = QString::number(after.size() - 2);
  EXPECT_TRUE(question->contains(QStringLiteral("(") + count + QStringLiteral(" mesures")))
      << question->toStdString();
  // A journal cut by the kill says so only if a line was cut.
  for (const QString& box : station.boxes()) ADD_FAILURE() << box.toStdString();
}

// A tmpfs of its own, mounted for the test (root only).
class TinyDisk {
 public:
  TinyDisk() {
    if (::geteuid() != 0) {
      reason_ = "mounting a tmpfs needs root";
      return;
    }
    if (::mount("norva-test", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                "size=256k,mode=0700") != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  QString path() const { return dir_.path(); }

  // Takes every free byte.
  void fill() {
    QFile filler(dir_.filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  void free() { QFile::remove(dir_.filePath(QStringLiteral("filler"))); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(Journal, AFullDiskNeverStopsTheCountingAndIsToldOnce) {
  TinyDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  StationOptions options;
  options.stateHome = disk.path();
  Station station(options);
  ASSERT_TRUE(station.waitReady(true));
  station.send(QStringLiteral("start"));
  station.send(QStringLiteral("fast 5"));
  ASSERT_TRUE(waitFor([&] { return table(station).size() >= 2 + 10; }, 30000));
  disk.fill();
  // Once the journal's last page is full, writing fails; counting goes on.
  ASSERT_TRUE(waitFor([&] { return !station.boxes().isEmpty(); }, 60000));
  const qsizetype failed = table(station).size();
  ASSERT_TRUE(waitFor([&] { return table(station).size() >= failed + 100; }, 60000));
  QStringList boxes = station.boxes();
  ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(boxes[0].startsWith(
      QStringLiteral("message Le journal des mesures ne peut pas être écrit dans le fichier « ")))
      << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("le disque est plein"))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(disk.path())) << boxes[0].toStdString();
  EXPECT_TRUE(consecutive(table(station).mid(2)));

  // Room again: the journal resumes with a new file holding the whole table.
  disk.free();
  station.send(QStringLiteral("fast 0"));
  pump(1200);
  station.send(QStringLiteral("inject 9999"));
  QString path;
  ASSERT_TRUE(waitFor(
      [&] {
        const auto line = station.ask(QStringLiteral("journal"), QStringLiteral("journal"));
        path = line ? line->mid(8) : QString();
        return !path.isEmpty();
      },
      15000));
  // The new file holds the whole table, once the last record is written too.
  QStringList lines;
  QString written;
  EXPECT_TRUE(waitFor([&] {
    lines = table(station);
    QFile file(path);
    written = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    return written == lines.join(QStringLiteral("\r\n")) + "\r\n";
  }));
  EXPECT_EQ(written, lines.join(QStringLiteral("\r\n")) + "\r\n");
  EXPECT_EQ(station.boxes().size(), 1);
  // The file the failure cut short was replaced.
  EXPECT_EQ(QDir(disk.path() + QStringLiteral("/norva")).entryList(QDir::Files).size(), 1);
  station.send(QStringLiteral("quit"));
  station.waitLine(QStringLiteral("closed"), 15000);
}

// ---- The program ending on a logout or a shutdown -------------------------------------------

const QByteArray kHead("t\tcoups\r\ns\t\r\n");

// Lines as one text, one a line (readable when a check fails).
std::string text(const QStringList& lines) {
  return lines.join(QLatin1Char('\n')).toStdString();
}

// The files of the journal folder, in name order.
std::string journalFiles(const QString& stateHome) {
  return text(QDir(stateHome + QStringLiteral("/norva")).entryList(QDir::Files, QDir::Name));
}

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program itself, as a desktop session starts it, on a simulated counter driven through its
// control endpoint.
class Program {
 public:
  explicit Program(const QString& stateHome) {
    EXPECT_TRUE(dir_.isValid());
    EXPECT_TRUE(beaconSink_.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NORVA_SIMULATED_ONLY"), QStringLiteral("1"));
    env.insert(QStringLiteral("NORVA_REGISTRY_ROOT"), dir_.filePath(QStringLiteral("registry")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("NORVA_SHARING_ENDPOINTS"),
               QStringLiteral("beacon=127.0.0.1:%1;tcp=0").arg(beaconSink_.localPort()));
    QProcess reg;
    reg.setProcessEnvironment(env);
    reg.start(QStringLiteral(NORVA_REG_TOOL),
              {QStringLiteral("set"), QStringLiteral("HKLM"),
               QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"), QStringLiteral("Sim"),
               QStringLiteral("sim:compteur")});
    EXPECT_TRUE(reg.waitForFinished(10000));
    EXPECT_EQ(reg.exitCode(), 0);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(NORVA_PROGRAM), {});
    EXPECT_TRUE(process_.waitForStarted(10000));
  }
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

  qint64 pid() const { return process_.processId(); }
  bool finished(int timeoutMs) {
    return waitFor([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
  }
  QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
  int exitCode() const { return process_.exitCode(); }

  // A command to the simulated counter's control endpoint; its answer, or nothing while the
  // endpoint is not there yet.
  std::optional<QString> sim(const QString& command) {
    QLocalSocket socket;
    socket.connectToServer(dir_.filePath(QStringLiteral("norva/sim_compteur")));
    if (!socket.waitForConnected(1000)) return std::nullopt;
    socket.write((command + QLatin1Char('\n')).toUtf8());
    QByteArray answer;
    if (!waitFor(
            [&] {
              answer += socket.readAll();
              return answer.contains('\n');
            },
            5000))
      return std::nullopt;
    return QString::fromUtf8(answer.left(answer.indexOf('\n')));
  }

 private:
  QTemporaryDir dir_;
  QUdpSocket beaconSink_;
  QProcess process_;
};

TEST(Journal, ALogoutOrShutdownEndsTheSeriesAsQuitterDoes) {
  struct Case {
    const char* what;
    int signal;
    bool questionOpen;  // an interrupted series is being offered when the signal comes
  };
  const Case cases[] = {
      {"SIGTERM while counting", SIGTERM, false},
      {"SIGHUP while counting", SIGHUP, false},
      {"SIGTERM with the restore question open", SIGTERM, true},
  };
  const QString older = QStringLiteral("2026-01-02_03-04-05.en-cours.txt");
  const QByteArray olderBytes = kHead + "5\t1\r\n10\t2\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QString folder = state.filePath(QStringLiteral("norva"));
    if (c.questionOpen) {
      ASSERT_TRUE(QDir().mkpath(folder));
      QFile file(QDir(folder).filePath(older));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(olderBytes);
    }
    Program program(state.path());
    // The counter is found and its port open; then it sends two readings.
    ASSERT_TRUE(waitFor(
        [&] {
          const auto status = program.sim(QStringLiteral("status"));
          return status && status->contains(QStringLiteral("open=on"));
        },
        30000));
    ASSERT_EQ(program.sim(QStringLiteral("send L42RC")), QStringLiteral("ok"));
    ASSERT_EQ(program.sim(QStringLiteral("send L43RC")), QStringLiteral("ok"));
    const QByteArray series = kHead + "0\t42\r\n0\t43\r\n";
    QString open;
    ASSERT_TRUE(waitFor(
        [&] {
          for (const QString& name :
               QDir(folder).entryList({QStringLiteral("*.en-cours.txt")}, QDir::Files))
            if (name != older && name.endsWith(QStringLiteral(".en-cours.txt")) &&
                contentsOf(QDir(folder).filePath(name)) == series)
              open = name;
          return !open.isEmpty();
        },
        15000));
    // The question comes once the counter has been looked for: it is up by now.
    if (c.questionOpen) pump(500);

    ASSERT_EQ(::kill(pid_t(program.pid()), c.signal), 0);
    ASSERT_TRUE(program.finished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The series ended normally: under its final name, whole.
    QString finished = open;
    finished.replace(QStringLiteral(".en-cours.txt"), QStringLiteral(".txt"));
    QStringList expected{finished};
    // The series being offered was not answered: it is offered again at the next start.
    if (c.questionOpen) expected.prepend(older);
    EXPECT_EQ(journalFiles(state.path()), text(expected));
    EXPECT_EQ(contentsOf(QDir(folder).filePath(finished)).toStdString(), series.toStdString());
    if (c.questionOpen) {
      EXPECT_EQ(contentsOf(QDir(folder).filePath(older)).toStdString(), olderBytes.toStdString());
    }
  }
}

// ---- Several interrupted series -----------------------------------------------------------

TEST(Journal, OfSeveralInterruptedSeriesEachIsOfferedAndOnlyOneIsPutBackInOneFile) {
  struct Case {
    const char* what;
    bool answerYes;
  };
  const Case cases[] = {{"Oui to the first question", true}, {"Non to each", false}};
  const QString newer = QStringLiteral("2026-03-02_08-00-00");
  const QString older = QStringLiteral("2026-01-02_03-04-05");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QString folder = state.filePath(QStringLiteral("norva"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
      QFile file(QDir(folder).filePath(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    };
    // The newer one was cut in a line, and bytes ending with CR LF followed.
    write(newer + QStringLiteral(".en-cours.txt"),
          kHead + "5\t7\r\n10\t8\r\n15\t9\r\n20\t4\xff\xfe\r\n");
    write(older + QStringLiteral(".en-cours.txt"), kHead + "5\t1\r\n10\t2\r\n");

    StationOptions options;
    options.stateHome = state.path();
    options.answerYes = c.answerYes;
    Station station(options);
    ASSERT_TRUE(station.waitReady(true));
    ASSERT_TRUE(station.waitLine(QStringLiteral("question "), 15000));
    if (!c.answerYes) {
      ASSERT_TRUE(waitFor([&] {
        qsizetype asked = 0;
        for (const QString& line : station.lines())
          if (line.startsWith(QStringLiteral("question "))) ++asked;
        return asked >= 2;
      }));
    }
    const QStringList lines = table(station);
    QStringList questions;
    for (const QString& line : station.lines())
      if (line.startsWith(QStringLiteral("question "))) questions << line;
    const QString newerQuestion = QStringLiteral(
        "question Une série de mesures interrompue a été retrouvée (3 mesures, commencée le "
        "02/03/2026 à 08:00:00). 1 ligne(s) endommagée(s) du fichier ne peuvent pas être "
        "reprise(s). La restaurer ?");
    const QString olderQuestion = QStringLiteral(
        "question Une série de mesures interrompue a été retrouvée (2 mesures, commencée le "
        "02/01/2026 à 03:04:05). La restaurer ?");
    if (c.answerYes) {
      EXPECT_EQ(text(questions), text({newerQuestion}));
      // The line cut and followed by other bytes is no record.
      EXPECT_EQ(text(lines), text({"t\tcoups", "s\t", "5\t7", "10\t8", "15\t9"}));
      // The older one is kept, and the user is told where.
      EXPECT_EQ(text(station.boxes()),
                text({QStringLiteral("message Une autre série de mesures interrompue, plus "
                                     "ancienne, n'a pas été restaurée ; elle est gardée dans le "
                                     "dossier « ") +
                      folder +
                      QStringLiteral(" » : « 2026-01-02_03-04-05.txt » (2 mesures, commencée le "
                                     "02/01/2026 à 03:04:05).")}));
      // One file for the series put back: the station's journal, holding the table.
      EXPECT_EQ(journalFiles(state.path()),
                text({older + QStringLiteral(".txt"), newer + QStringLiteral(".en-cours.txt")}));
      const auto journal = station.ask(QStringLiteral("journal"), QStringLiteral("journal "));
      ASSERT_TRUE(journal);
      EXPECT_EQ(journal->mid(8).toStdString(),
                QDir(folder).filePath(newer + QStringLiteral(".en-cours.txt")).toStdString());
      EXPECT_EQ(
          contentsOf(QDir(folder).filePath(newer + QStringLiteral(".en-cours.txt"))).toStdString(),
          (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1().toStdString());
    } else {
      EXPECT_EQ(text(questions), text({newerQuestion, olderQuestion}));
      EXPECT_EQ(text(lines), text({"t\tcoups", "s\t"}));
      EXPECT_TRUE(station.boxes().isEmpty())
          << station.boxes().join(QLatin1Char('|')).toStdString();
      EXPECT_EQ(journalFiles(state.path()),
                text({older + QStringLiteral(".txt"), newer + QStringLiteral(".txt")}));
    }
    station.send(QStringLiteral("quit"));
    station.waitLine(QStringLiteral("closed"), 15000);
  }
}

}  // namespace
}  // namespace norva::load
