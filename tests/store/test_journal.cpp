// SPDX-License-Identifier: GPL-3.0-or-later
// The journal: what it writes, how a series ends, what is found after an unclean end, what the
// reader restores from a cut or garbled file, and how a failure to write is told and overcome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>

#include "common/test_clock.h"
#include "common/wait.h"
#include "store/journal.h"

namespace norva::store {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

void header(RecordStore& store) {
  store.clear();
  store.appendLine(kHeaderLine1);
  store.appendLine(kHeaderLine2);
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString folder() const { return dir.filePath(QStringLiteral("norva")); }
  QStringList files(const QString& pattern = QStringLiteral("*.txt")) const {
    return QDir(folder()).entryList({pattern}, QDir::Files, QDir::Name);
  }
  QTemporaryDir dir;
};

// ---- The reader ---------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  QByteArray file;
  std::vector<QByteArray> records;
  qsizetype skipped;
};

class JournalReaderCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JournalReaderCases, RestoresWhatIsWhole) {
  const JournalContents got = readJournal(GetParam().file);
  EXPECT_EQ(got.records, GetParam().records);
  EXPECT_EQ(got.skippedLines, GetParam().skipped);
}

const QByteArray kHead("t\tcoups\r\ns\t\r\n");

INSTANTIATE_TEST_SUITE_P(
    Files, JournalReaderCases,
    ::testing::Values(
        ReadCase{"header_only", kHead, {}, 0}, ReadCase{"empty", "", {}, 0},
        ReadCase{"whole", kHead + "5\t12\r\n10\t\r\n0\t~ !\r\n", {"5\t12", "10\t", "0\t~ !"}, 0},
        // A power cut in the middle of the last line.
        ReadCase{"cut_line", kHead + "5\t12\r\n10\t7", {"5\t12"}, 1},
        ReadCase{"cut_after_cr", kHead + "5\t12\r\n10\t7\r", {"5\t12"}, 1},
        ReadCase{"zeros_at_the_end", kHead + "5\t12\r\n" + QByteArray(4096, '\0'), {"5\t12"}, 1},
        // Garbage: lines that are no count record are skipped, every whole record is kept.
        ReadCase{"garbage_lines",
                 kHead + "5\t1\r\n\xff\xfe garbage\r\nabc\t2\r\n" + QByteArray("10\t\0x\r\n", 7) +
                     "99999999999\t3\r\n2147483648\t4\r\n15\t5\r\n",
                 {"5\t1", "15\t5"},
                 5},
        // A line cut by a power cut, then bytes that happen to end with CR LF: no record.
        ReadCase{
            "cut_line_then_bytes_and_crlf", kHead + "5\t12\r\n20\t4\xff\xfe\r\n", {"5\t12"}, 1},
        ReadCase{"cut_line_then_zeros_and_a_whole_line",
                 kHead + "5\t12\r\n20\t4" + QByteArray(8, '\0') + "\r\n25\t3\r\n",
                 {"5\t12", "25\t3"},
                 1},
        ReadCase{"cut_line_then_the_next_record",
                 kHead + "5\t12\r\n20\t425\t3\r\n30\t1\r\n",
                 {"5\t12", "30\t1"},
                 1},
        // What no counter produces: control characters, 8-bit bytes, a negative, padded or
        // too long time, a text longer than a reply.
        ReadCase{"not_a_counter_record",
                 kHead + "5\ta\rb\nc\r\n5\t\xe9\x80\r\n-5\t3\r\n05\t3\r\n5\t1234567890\r\n" +
                     "5\t\x1b[2J\r\n6\t123456789\r\n",
                 {"6\t123456789"},
                 6},
        ReadCase{"bad_header", "t\tcoupz\r\ns\t\r\n5\t1\r\n", {"5\t1"}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Writing ------------------------------------------------------------------------------

TEST_F(JournalTest, WritesTheSeriesAsASavedFileAndFinishesIt) {
  RecordStore store;
  auto journal = std::make_unique<Journal>(store);
  journal->setFolder(folder());
  header(store);
  // No file for a table that holds its header only.
  EXPECT_TRUE(files().isEmpty());
  store.appendLine(QByteArrayView("5\t12"));
  ASSERT_FALSE(journal->currentPath().isEmpty());
  const QString open = journal->currentPath();
  EXPECT_TRUE(open.endsWith(QStringLiteral(".en-cours.txt")));
  store.appendLine(QByteArrayView("10\ta\nb"));
  journal->sync();
  EXPECT_EQ(readFile(open), store.fileBytes());
  // Held locked while written: not an interrupted series.
  EXPECT_TRUE(findInterruptedJournals(folder()).empty());

  // "Nouvelle Acquisition": the series is finished, the next record begins another file.
  const QByteArray first = store.fileBytes();
  header(store);
  EXPECT_TRUE(journal->currentPath().isEmpty());
  ASSERT_EQ(files().size(), 1);
  EXPECT_FALSE(files()[0].contains(QStringLiteral("en-cours")));
  EXPECT_EQ(readFile(QDir(folder()).filePath(files()[0])), first);
  store.appendLine(QByteArrayView("5\t3"));
  journal.reset();
  EXPECT_EQ(files(QStringLiteral("*.en-cours.txt")), QStringList());
  EXPECT_EQ(files().size(), 2);
}

TEST_F(JournalTest, FlushesOnItsOwnOnceTheEventLoopIsFree) {
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  header(store);
  store.appendLine(QByteArrayView("5\t1"));
  store.appendLine(QByteArrayView("10\t2"));
  // The write is done at once; the flush follows in the same turn of the event loop (a zero
  // timer), run here with the journal still alive.
  EXPECT_EQ(readFile(journal.currentPath()), store.fileBytes());
  test::settle();
}

TEST_F(JournalTest, AnUnlockedOpenJournalIsAnInterruptedSeries) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  const QString older = QDir(folder()).filePath(QStringLiteral("2026-01-02_03-04-05.en-cours.txt"));
  const QString newer = QDir(folder()).filePath(QStringLiteral("2026-03-02_03-04-05.en-cours.txt"));
  const QString held = QDir(folder()).filePath(QStringLiteral("2026-04-02_03-04-05.en-cours.txt"));
  writeFile(older, kHead + "5\t1\r\n");
  writeFile(newer, kHead + "5\t1\r\n10\t2\r\n15\t");
  writeFile(held, kHead + "5\t1\r\n");
  writeFile(QDir(folder()).filePath(QStringLiteral("2026-05-02_03-04-05.txt")), kHead);
  writeFile(QDir(folder()).filePath(QStringLiteral("notes.en-cours.txt")), kHead);
  // Another program is writing this one.
  const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto found = findInterruptedJournals(folder());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->path(), newer);
  EXPECT_EQ(found[1]->path(), older);
  EXPECT_EQ(found[0]->started(), QDateTime(QDate(2026, 3, 2), QTime(3, 4, 5)));
  const JournalContents contents = found[0]->read();
  EXPECT_EQ(contents.records, (std::vector<QByteArray>{"5\t1", "10\t2"}));
  EXPECT_EQ(contents.skippedLines, 1);
  // While one program holds them, another does not find them.
  EXPECT_TRUE(findInterruptedJournals(folder()).empty());
  found[0]->markFinished();
  found.clear();
  EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("2026-03-02_03-04-05.txt"))));
  ASSERT_EQ(findInterruptedJournals(folder()).size(), 1u);
  ::close(fd);
}

TEST_F(JournalTest, TheSeriesBeginsWithItsFirstRecordNotWithTheProgram) {
  test::TestClock clock(QDateTime(QDate(2026, 5, 14), QTime(9, 0, 0)));
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  header(store);
  EXPECT_FALSE(journal.seriesStart().isValid());
  // The program waits a while before the counting starts.
  clock.advance(3600 * 1000 + 1500);
  store.appendLine(QByteArrayView("5\t1"));
  journal.sync();
  EXPECT_EQ(journal.seriesStart(), QDateTime(QDate(2026, 5, 14), QTime(10, 0, 1, 500)));
  // The file is named by it: after a crash, the next start tells when the counting began.
  EXPECT_EQ(QFileInfo(journal.currentPath()).fileName().left(19),
            QStringLiteral("2026-05-14_10-00-01"));
}

// ---- Interrupted series offered at start --------------------------------------------------

TEST_F(JournalTest, InterruptedSeriesAreOfferedNewestFirstAndOnlyOneIsPutBack) {
  struct Case {
    const char* what;
    std::vector<bool> answers;  // to the questions, in order
    int restored;               // index (newest first) of the series put back, or -1
    QStringList offered;        // start times of the series asked about
    QStringList keptAfter;      // final names of those kept without being asked
  };
  const Case cases[] = {
      {"yes to the newest",
       {true},
       0,
       {"2026-03-02 08:00"},
       {"2026-02-02_03-04-05.txt", "2026-01-02_03-04-05.txt"}},
      {"no, then yes to the second",
       {false, true},
       1,
       {"2026-03-02 08:00", "2026-02-02 03:04"},
       {"2026-01-02_03-04-05.txt"}},
      {"no to each",
       {false, false, false},
       -1,
       {"2026-03-02 08:00", "2026-02-02 03:04", "2026-01-02 03:04"},
       {}},
  };
  const QString names[] = {QStringLiteral("2026-03-02_08-00-00"),
                           QStringLiteral("2026-02-02_03-04-05"),
                           QStringLiteral("2026-01-02_03-04-05")};
  const QByteArray contents[] = {kHead + "5\t7\r\n10\t8\r\n15\t9\r\n20\t4\xff\xfe\r\n",
                                 kHead + "5\t1\r\n10\t2\r\n", kHead + "5\t3\r\n"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    for (int i = 0; i < 3; ++i)
      writeFile(QDir(folder()).filePath(names[i] + QStringLiteral(".en-cours.txt")), contents[i]);
    // Nothing to put back: kept, never asked about.
    writeFile(QDir(folder()).filePath(QStringLiteral("2026-04-02_03-04-05.en-cours.txt")), kHead);

    RecordStore store;
    Journal journal(store);
    journal.setFolder(folder());
    header(store);
    QStringList offered;
    std::vector<QByteArray> restoredRecords;
    {
      InterruptedSeries found(folder());
      std::size_t asked = 0;
      while (const InterruptedSeries::Series* series = found.next()) {
        offered << series->started.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        ASSERT_LT(asked, c.answers.size());
        if (c.answers[asked++]) {
          restoredRecords = series->contents.records;
          found.restore(store, journal);
        } else {
          found.decline();
        }
      }
      EXPECT_EQ(asked, c.answers.size());
      QStringList kept;
      for (const auto& series : found.keptAfter())
        kept << QFileInfo(series.journal->path()).fileName();
      EXPECT_EQ(kept, c.keptAfter);
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("2026-04-02_03-04-05.txt"))));
    QStringList expectedFiles{QStringLiteral("2026-04-02_03-04-05.txt")};
    for (int i = 0; i < 3; ++i)
      expectedFiles << names[i] + (i == c.restored ? QStringLiteral(".en-cours.txt")
                                                   : QStringLiteral(".txt"));
    std::sort(expectedFiles.begin(), expectedFiles.end());
    // One file per series: the one put back is the journal's own now, holding the table.
    EXPECT_EQ(files(), expectedFiles);
    if (c.restored < 0) {
      EXPECT_EQ(store.lineCount(), 2);
      EXPECT_TRUE(journal.currentPath().isEmpty());
      continue;
    }
    EXPECT_EQ(store.lineCount(), 2 + qsizetype(restoredRecords.size()));
    const QString path =
        QDir(folder()).filePath(names[c.restored] + QStringLiteral(".en-cours.txt"));
    EXPECT_EQ(journal.currentPath(), path);
    EXPECT_EQ(readFile(path), store.fileBytes());
    // Held: not offered to another program; counting goes on in the same file, then it ends.
    EXPECT_TRUE(findInterruptedJournals(folder()).empty());
    store.appendLine(QByteArrayView("25\t5"));
    journal.finishSeries();
    EXPECT_EQ(readFile(QDir(folder()).filePath(names[c.restored] + QStringLiteral(".txt"))),
              store.fileBytes());
    EXPECT_EQ(files(QStringLiteral("*.en-cours.txt")), QStringList());
  }
}

TEST_F(JournalTest, ARestoreAfterRecordsOfThisRunKeepsOneFileWithBothUnderThisRunsStart) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  writeFile(QDir(folder()).filePath(QStringLiteral("2026-03-02_08-00-00.en-cours.txt")),
            kHead + "5\t7\r\n10\t8\r\n");
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  header(store);
  // The counter answered before the question did.
  store.appendLine(QByteArrayView("0\t42"));
  const QDateTime started = journal.seriesStart();
  ASSERT_TRUE(started.isValid());
  InterruptedSeries found(folder());
  ASSERT_NE(found.next(), nullptr);
  found.restore(store, journal);
  EXPECT_EQ(journal.seriesStart(), started);
  EXPECT_EQ(files(), QStringList{QFileInfo(journal.currentPath()).fileName()});
  EXPECT_EQ(readFile(journal.currentPath()), kHead + "0\t42\r\n5\t7\r\n10\t8\r\n");
}

TEST_F(JournalTest, ARestoreThatCannotBeJournaledKeepsTheOldFile) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  const QString old = QDir(folder()).filePath(QStringLiteral("2026-03-02_08-00-00.en-cours.txt"));
  writeFile(old, kHead + "5\t7\r\n");
  RecordStore store;
  Journal journal(store);
  // The journal's own folder cannot be made: a file is in its way.
  const QString blocked = dir.filePath(QStringLiteral("blocked"));
  writeFile(blocked, "in the way");
  journal.setFolder(blocked + QStringLiteral("/norva"));
  header(store);
  InterruptedSeries found(folder());
  ASSERT_NE(found.next(), nullptr);
  found.restore(store, journal);
  EXPECT_TRUE(journal.failing());
  EXPECT_EQ(store.lineCount(), 3);
  EXPECT_EQ(files(), QStringList{QStringLiteral("2026-03-02_08-00-00.txt")});
  EXPECT_EQ(readFile(QDir(folder()).filePath(files()[0])), kHead + "5\t7\r\n");
}

TEST_F(JournalTest, KeepsTheFiftyNewest) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  for (int day = 1; day <= 28; ++day)
    for (int hour : {1, 2})
      writeFile(QDir(folder()).filePath(QStringLiteral("2026-01-%1_%2-00-00.txt")
                                            .arg(day, 2, 10, QLatin1Char('0'))
                                            .arg(hour, 2, 10, QLatin1Char('0'))),
                kHead);
  writeFile(QDir(folder()).filePath(QStringLiteral("mine.txt")), "keep");
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  header(store);
  store.appendLine(QByteArrayView("5\t1"));
  QStringList journals = files(QStringLiteral("20*.txt"));
  EXPECT_EQ(journals.size(), Journal::kKept);
  // The oldest went; the user's own file stays.
  EXPECT_FALSE(journals.contains(QStringLiteral("2026-01-01_01-00-00.txt")));
  EXPECT_TRUE(journals.contains(QFileInfo(journal.currentPath()).fileName()));
  EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("mine.txt"))));
}

TEST_F(JournalTest, AFailureIsToldOnceAndWritingResumesWithTheWholeTable) {
  // The folder's place is taken by a file: nothing can be written.
  writeFile(folder(), "in the way");
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  journal.setRetryDelayMs(0);
  QSignalSpy failed(&journal, &Journal::failed);
  header(store);
  for (int i = 1; i <= 5; ++i) store.appendLine(QByteArray::number(5 * i) + "\t1");
  ASSERT_EQ(failed.size(), 1);
  const QString message = failed[0].at(0).toString();
  EXPECT_TRUE(message.startsWith(QStringLiteral("Le journal des mesures ne peut pas être écrit")))
      << message.toStdString();
  EXPECT_TRUE(message.contains(QDir::toNativeSeparators(folder()))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("le dossier n'existe plus")))
      << message.toStdString();
  EXPECT_TRUE(journal.failing());
  EXPECT_EQ(store.lineCount(), 7);

  // Writing works again: the next record starts a new file holding the whole table.
  ASSERT_TRUE(QFile::remove(folder()));
  store.appendLine(QByteArrayView("30\t2"));
  EXPECT_FALSE(journal.failing());
  ASSERT_FALSE(journal.currentPath().isEmpty());
  EXPECT_EQ(readFile(journal.currentPath()), store.fileBytes());
  EXPECT_EQ(failed.size(), 1);
}

TEST_F(JournalTest, ATableWithoutItsHeaderStillGivesAFileWithIt) {
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  store.appendLine(QByteArrayView("5\t1"));
  journal.sync();
  EXPECT_EQ(readFile(journal.currentPath()), kHead + "5\t1\r\n");
}

}  // namespace
}  // namespace norva::store
