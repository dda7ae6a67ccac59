// The journal with real program processes: a station killed while counting is offered its
// series at the next start and gets every flushed record back; a journal on a full disk does
// not stop the counting, is told once, and resumes with the whole table once there is room.
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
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
  {
    StationOptions options;
    options.stateHome = state.path();
    Station station(options);
    ASSERT_TRUE(station.waitReady(true));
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

}  // namespace
}  // namespace norva::load
