// SPDX-License-Identifier: GPL-3.0-or-later
// Runs: where each acquisition starts in the table, what the user says it measured, how both
// are kept beside the journal and come back with a series put back, the saved file unchanged.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/wait.h"
#include "store/journal.h"
#include "store/record_store.h"
#include "store/runs.h"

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

RunLabel label(RunKind kind, double thicknessMm = 0, const QString& material = {},
               double distanceCm = 0) {
  RunLabel l;
  l.kind = kind;
  l.thicknessMm = thicknessMm;
  l.material = material;
  l.distanceCm = distanceCm;
  return l;
}

using store::Run;  // gtest's Test::Run would hide it in a test's body
const RunLabel kBackground = label(RunKind::Background);
const RunLabel kSource = label(RunKind::Source);
const RunLabel kLead = label(RunKind::Screen, 2.5, QStringLiteral("plomb"));
const RunLabel kAt10 = label(RunKind::Distance, 0, {}, 10);

// ---- Where runs start ------------------------------------------------------------------------

// A step: a record line, or "|" for « Lancer » (beginRun).
struct RunCase {
  const char* name;
  std::vector<const char*> steps;
  std::vector<qsizetype> starts;  // first lines of the runs (headers are lines 0 and 1)
};

class RunStarts : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunStarts, FollowTheAcquisitions) {
  RecordStore store;
  header(store);
  for (const char* step : GetParam().steps) {
    if (QByteArrayView(step) == "|")
      store.beginRun();
    else
      store.appendLine(QByteArrayView(step));
  }
  std::vector<qsizetype> starts;
  for (const store::Run& run : store.runs()) starts.push_back(run.firstLine);
  EXPECT_EQ(starts, GetParam().starts);
  // The table itself is what it always was.
  QByteArray expected("t\tcoups\r\ns\t\r\n");
  for (const char* step : GetParam().steps)
    if (QByteArrayView(step) != "|") expected += QByteArray(step) + "\r\n";
  EXPECT_EQ(store.fileBytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RunStarts,
    ::testing::Values(
        RunCase{"header_only", {}, {}},
        RunCase{"one_acquisition", {"|", "5\t3", "10\t4", "15\t2"}, {2}},
        RunCase{"two_acquisitions", {"|", "5\t3", "10\t4", "|", "5\t9", "10\t8"}, {2, 4}},
        // Read back or followed: no « Lancer » is seen, the time going back tells.
        RunCase{"time_goes_back", {"5\t3", "10\t4", "5\t9", "10\t8", "5\t1"}, {2, 4, 6}},
        // A reply delivered twice in one period is no new run.
        RunCase{"same_time_twice", {"|", "5\t3", "5\t4", "10\t1"}, {2}},
        // Runs of one record each, at the same time: only « Lancer » can tell them apart.
        RunCase{"one_record_runs", {"|", "5\t3", "|", "5\t4", "|", "5\t1"}, {2, 3, 4}},
        // « Lancer » then « Arrêter » without a reply opens no empty run.
        RunCase{"start_without_reply", {"|", "|", "5\t3", "10\t4"}, {2}},
        // A line that is no record belongs to the run it falls in.
        RunCase{"odd_line", {"|", "5\t3", "GADE?", "10\t4"}, {2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RunLabels, LabelsGoToTheRunTheyNameAndSignalOnce) {
  RecordStore store;
  header(store);
  QSignalSpy changed(&store, &RecordStore::runsChanged);
  // Labelled before it starts: the run about to start takes it.
  store.setRunLabel(0, kBackground);
  store.beginRun(store.nextRunLabel());
  store.appendLine(QByteArrayView("5\t1"));
  store.appendLine(QByteArrayView("10\t0"));
  store.beginRun();
  store.appendLine(QByteArrayView("5\t40"));
  ASSERT_EQ(store.runs().size(), 2u);
  EXPECT_EQ(store.runs()[0].label, kBackground);
  EXPECT_EQ(store.runs()[1].label, RunLabel{});
  const int before = changed.count();
  store.setRunLabel(1, kLead);
  store.setRunLabel(1, kLead);    // the same again: no change
  store.setRunLabel(7, kSource);  // no such run
  EXPECT_EQ(changed.count(), before + 1);
  EXPECT_EQ(store.runs()[1].label, kLead);
  EXPECT_EQ(store.runOf(0), -1);
  EXPECT_EQ(store.runOf(3), 0);
  EXPECT_EQ(store.runOf(4), 1);
  EXPECT_EQ(store.runEnd(0), 4);
  EXPECT_EQ(store.runEnd(1), 5);
  // A followed station tells the kinds of its last runs.
  store.labelLastRuns({kSource, kAt10, kSource});
  EXPECT_EQ(store.runs()[0].label, kAt10);
  EXPECT_EQ(store.runs()[1].label, kSource);
  // « Nouvelle Acquisition »: no run left.
  header(store);
  EXPECT_TRUE(store.runs().empty());
}

// ---- Labels and their text -------------------------------------------------------------------

struct LabelCase {
  const char* name;
  RunLabel label;
  const char* text;     // runLabelText, or "" when refused
  const char* problem;  // runLabelProblem's start, or ""
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, AreToldInFrenchOrRefusedWithAReason) {
  const LabelCase& c = GetParam();
  const auto problem = runLabelProblem(c.label);
  if (*c.problem) {
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->startsWith(QString::fromUtf8(c.problem))) << problem->toStdString();
  } else {
    EXPECT_FALSE(problem.has_value());
    EXPECT_EQ(runLabelText(c.label), QString::fromUtf8(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Labels,
    ::testing::Values(
        LabelCase{"background", kBackground, "Bruit de fond", ""},
        LabelCase{"source", kSource, "Source", ""},
        LabelCase{"screen_decimal_comma", kLead, "Écran 2,5 mm (plomb)", ""},
        LabelCase{"screen_no_material", label(RunKind::Screen, 0), "Écran 0 mm", ""},
        LabelCase{"distance", kAt10, "Distance 10 cm", ""},
        LabelCase{"negative_thickness", label(RunKind::Screen, -1), "", "L'épaisseur ne peut"},
        LabelCase{"negative_distance", label(RunKind::Distance, 0, {}, -3), "",
                  "La distance ne peut"},
        LabelCase{"not_a_number", label(RunKind::Screen, std::numeric_limits<double>::quiet_NaN()),
                  "", "L'épaisseur et la distance"},
        LabelCase{"material_too_long", label(RunKind::Screen, 1, QString(41, QLatin1Char('x'))), "",
                  "Le nom du matériau est trop long"},
        LabelCase{"material_with_newline", label(RunKind::Screen, 1, QStringLiteral("a\nb")), "",
                  "Le nom du matériau ne peut"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Their file form -------------------------------------------------------------------------

TEST(RunsFile, KeepsEveryLabelAndRefusesWhatIsNotOurs) {
  const std::vector<store::Run> runs{
      {2, kBackground}, {10, kSource}, {20, kLead}, {30, kAt10}, {40, {}}};
  const auto back = decodeRuns(encodeRuns(runs));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, runs);
  const auto shifted = decodeRuns(encodeRuns(runs, 2));
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ((*shifted)[0].firstLine, 4);

  struct Bad {
    const char* what;
    const char* json;
  };
  for (const Bad& bad : {Bad{"not json", "runs"}, Bad{"no list", R"({"runs":3})"},
                         Bad{"negative line", R"({"runs":[{"line":-1}]})"},
                         Bad{"fractional line", R"({"runs":[{"line":2.5}]})"},
                         Bad{"lines not increasing", R"({"runs":[{"line":4},{"line":4}]})"}}) {
    SCOPED_TRACE(bad.what);
    EXPECT_FALSE(decodeRuns(QByteArrayView(bad.json)).has_value());
  }
  // A label that cannot be kept leaves its run in place, unlabelled.
  const auto odd =
      decodeRuns(QByteArrayView(R"({"runs":[{"line":2,"kind":"screen","thickness_mm":-2}]})"));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(*odd, (std::vector<store::Run>{{2, {}}}));
}

// The dead time τ in a side file: absent in files written before it, and anything that is not a
// time a counter can have, reads as none; the runs are read all the same.
struct DeadTimeCase {
  const char* name;
  const char* json;
  double expected;
};

class DeadTimeInTheRunsFile : public ::testing::TestWithParam<DeadTimeCase> {};

TEST_P(DeadTimeInTheRunsFile, ReadsAsNoneUnlessATimeACounterCanHave) {
  EXPECT_EQ(decodeDeadTime(QByteArrayView(GetParam().json)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadTimeInTheRunsFile,
    ::testing::Values(DeadTimeCase{"absent", R"({"runs":[{"line":2,"kind":"source"}]})", 0},
                      DeadTimeCase{"valid", R"({"runs":[],"dead_time_us":250})", 250},
                      DeadTimeCase{"fractional", R"({"runs":[],"dead_time_us":12.5})", 12.5},
                      DeadTimeCase{"zero", R"({"runs":[],"dead_time_us":0})", 0},
                      DeadTimeCase{"the longest", R"({"runs":[],"dead_time_us":10000})", 10000},
                      DeadTimeCase{"beyond the longest", R"({"runs":[],"dead_time_us":10000.5})",
                                   0},
                      DeadTimeCase{"negative", R"({"runs":[],"dead_time_us":-250})", 0},
                      DeadTimeCase{"text", R"({"runs":[],"dead_time_us":"250"})", 0},
                      DeadTimeCase{"null", R"({"runs":[],"dead_time_us":null})", 0},
                      DeadTimeCase{"beyond a double", R"({"runs":[],"dead_time_us":1e400})", 0},
                      DeadTimeCase{"not json", "dead_time_us 250", 0},
                      DeadTimeCase{"not an object", "[250]", 0}),
    [](const auto& p) {
      std::string name = p.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(RunsFile, CarriesTheDeadTimeBesideTheRunsWhichReadAsBefore) {
  const std::vector<store::Run> runs{{2, kBackground}, {10, kLead}};
  for (const double tau : {0.0, 250.0, 12.5}) {
    SCOPED_TRACE(tau);
    const QByteArray file = encodeRunsFile(runs, 2, tau);
    EXPECT_EQ(decodeDeadTime(file), tau);
    const auto back = decodeRuns(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (std::vector<store::Run>{{4, kBackground}, {12, kLead}}));
  }
  // Messages to followers carry the runs only.
  EXPECT_FALSE(encodeRuns(runs).contains("dead_time_us"));
  // A dead time that is not one does not cost the runs.
  const auto runsKept =
      decodeRuns(QByteArrayView(R"({"runs":[{"line":2,"kind":"source"}],"dead_time_us":"x"})"));
  ASSERT_TRUE(runsKept.has_value());
  EXPECT_EQ(*runsKept, (std::vector<store::Run>{{2, kSource}}));
}

// ---- Beside the journal ----------------------------------------------------------------------

class RunsJournal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString folder() const { return dir.filePath(QStringLiteral("norva")); }
  QStringList files(const QString& pattern) const {
    return QDir(folder()).entryList({pattern}, QDir::Files, QDir::Name);
  }
  QTemporaryDir dir;
};

TEST_F(RunsJournal, KeepsTheRunsBesideTheJournalWhichStaysASavedTableFile) {
  RecordStore store;
  auto journal = std::make_unique<Journal>(store);
  journal->setFolder(folder());
  header(store);
  store.beginRun(kBackground);
  store.appendLine(QByteArrayView("5\t1"));
  store.appendLine(QByteArrayView("10\t0"));
  store.beginRun();
  store.appendLine(QByteArrayView("5\t50"));
  store.setRunLabel(1, kLead);
  journal->sync();
  const QString open = journal->currentPath();
  EXPECT_EQ(readFile(open), store.fileBytes());
  const auto runs = decodeRuns(readFile(runsFileFor(open)));
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(*runs, (std::vector<store::Run>{{2, kBackground}, {4, kLead}}));
  // A label changed while nothing is counted reaches the side file by itself.
  store.setRunLabel(1, kAt10);
  ASSERT_TRUE(norva::test::waitFor([&] {
    return decodeRuns(readFile(runsFileFor(open))) ==
           std::vector<store::Run>{{2, kBackground}, {4, kAt10}};
  }));
  // The series ends: the side file takes its journal's final name.
  journal.reset();
  ASSERT_EQ(files(QStringLiteral("*.txt")).size(), 1);
  const QString final = QDir(folder()).filePath(files(QStringLiteral("*.txt"))[0]);
  EXPECT_EQ(files(QStringLiteral("*.essais.json")),
            QStringList{QFileInfo(runsFileFor(final)).fileName()});
}

TEST_F(RunsJournal, WritesASideFileOnlyForWhatTheTimesDoNotTell) {
  struct Case {
    const char* what;
    std::vector<std::pair<bool, QByteArray>> records;  // (« Lancer » before it, the record)
    bool sideFile;
  };
  const Case cases[] = {
      {"one unlabelled run", {{true, "5\t1"}, {false, "10\t2"}}, false},
      {"a second run where the time goes back",
       {{true, "5\t1"}, {false, "10\t2"}, {true, "5\t3"}},
       false},
      {"a second run at the same time as the last record", {{true, "5\t1"}, {true, "5\t3"}}, true},
      {"a second run later in time", {{true, "5\t1"}, {true, "10\t3"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder()).removeRecursively();
    RecordStore store;
    Journal journal(store);
    journal.setFolder(folder());
    header(store);
    for (const auto& [lancer, record] : c.records) {
      if (lancer) store.beginRun();
      store.appendLine(QByteArrayView(record));
    }
    journal.sync();
    EXPECT_EQ(QFile::exists(runsFileFor(journal.currentPath())), c.sideFile);
    // A label is never left to the times.
    store.setRunLabel(0, kBackground);
    journal.sync();
    EXPECT_TRUE(QFile::exists(runsFileFor(journal.currentPath())));
  }
}

TEST_F(RunsJournal, ADeadTimeIsKeptBesideTheJournalEvenWhenTheTimesShowTheRuns) {
  RecordStore store;
  Journal journal(store);
  journal.setFolder(folder());
  header(store);
  store.beginRun();
  store.appendLine(QByteArrayView("5\t1"));
  store.appendLine(QByteArrayView("10\t2"));
  journal.sync();
  const QString open = journal.currentPath();
  EXPECT_FALSE(QFile::exists(runsFileFor(open)));
  // Set while nothing is counted: it reaches the side file by itself.
  store.setDeadTimeMicroseconds(250);
  ASSERT_TRUE(norva::test::waitFor([&] { return QFile::exists(runsFileFor(open)); }));
  EXPECT_EQ(decodeDeadTime(readFile(runsFileFor(open))), 250);
  EXPECT_EQ(decodeRuns(readFile(runsFileFor(open))), (std::vector<store::Run>{{2, {}}}));
  // Back to none: the folder is again as a class that uses neither leaves it.
  store.setDeadTimeMicroseconds(0);
  journal.sync();
  EXPECT_FALSE(QFile::exists(runsFileFor(open)));
  // A dead time that no counter has is refused, and nothing is written.
  for (const double bad : {-1.0, kMaxDeadTimeMicroseconds + 1, std::nan("")}) {
    store.setDeadTimeMicroseconds(bad);
    EXPECT_EQ(store.deadTimeMicroseconds(), 0) << bad;
  }
  journal.sync();
  EXPECT_FALSE(QFile::exists(runsFileFor(open)));
}

TEST_F(RunsJournal, ASeriesPutBackBringsItsDeadTimeAndAnUnreadableOneStopsNothing) {
  struct Case {
    const char* what;
    QByteArray runs;  // side file
    double expected;  // τ after the restore
  };
  const QByteArray labelled(
      R"({"runs":[{"line":2,"kind":"background"},{"line":4,"kind":"source"})");
  const Case cases[] = {
      {"absent: a file written before the dead time was kept", labelled + "]}", 0},
      {"valid", labelled + R"(],"dead_time_us":250})", 250},
      {"negative", labelled + R"(],"dead_time_us":-250})", 0},
      {"text", labelled + R"(],"dead_time_us":"250 µs"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString old = QDir(folder()).filePath(QStringLiteral("2026-03-02_08-00-00.en-cours.txt"));
    writeFile(old, "t\tcoups\r\ns\t\r\n5\t1\r\n10\t0\r\n5\t50\r\n5\t40\r\n");
    writeFile(runsFileFor(old), c.runs);

    RecordStore store;
    Journal journal(store);
    journal.setFolder(folder());
    header(store);
    InterruptedSeries found(folder());
    ASSERT_NE(found.next(), nullptr);
    EXPECT_EQ(found.next()->contents.deadTimeMicroseconds, c.expected);
    found.restore(store, journal);
    EXPECT_EQ(store.deadTimeMicroseconds(), c.expected);
    EXPECT_EQ(store.lineCount(), 6);
    EXPECT_EQ(store.runs(), (std::vector<store::Run>{{2, kBackground}, {4, kSource}}));
    // The series' side file, written again, keeps what the table now holds.
    journal.sync();
    ASSERT_EQ(journal.currentPath(), old);
    EXPECT_EQ(decodeDeadTime(readFile(runsFileFor(old))), c.expected);
  }
}

TEST_F(RunsJournal, ASeriesPutBackKeepsItsRunsAndLabels) {
  struct Case {
    const char* what;
    QByteArray journal;
    QByteArray runs;  // side file; empty: none
    std::vector<store::Run> expected;
  };
  const QByteArray head("t\tcoups\r\ns\t\r\n");
  const Case cases[] = {
      {"side file",
       head + "5\t1\r\n10\t0\r\n5\t50\r\n5\t40\r\n",
       encodeRuns({{2, kBackground}, {4, kSource}, {5, kLead}}),
       {{2, kBackground}, {4, kSource}, {5, kLead}}},
      {"no side file: the times tell",
       head + "5\t1\r\n10\t0\r\n5\t50\r\n5\t40\r\n",
       {},
       {{2, {}}, {4, {}}}},
      {"side file not ours: the times tell",
       head + "5\t1\r\n10\t0\r\n5\t50\r\n",
       "garbage",
       {{2, {}}, {4, {}}}},
      {"first line of a run damaged: the next record starts it",
       head + "5\t1\r\n10\t0\r\n5\t\x01\r\n10\t40\r\n",
       encodeRuns({{2, kBackground}, {4, kSource}}),
       {{2, kBackground}, {4, kSource}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString old = QDir(folder()).filePath(QStringLiteral("2026-03-02_08-00-00.en-cours.txt"));
    writeFile(old, c.journal);
    if (!c.runs.isEmpty()) writeFile(runsFileFor(old), c.runs);

    RecordStore store;
    Journal journal(store);
    journal.setFolder(folder());
    header(store);
    InterruptedSeries found(folder());
    ASSERT_NE(found.next(), nullptr);
    found.restore(store, journal);
    EXPECT_EQ(store.runs(), c.expected);
    // One file for the series, under its old name, and its runs beside it when they carry
    // labels; runs the times show and nobody labelled leave no side file.
    journal.sync();
    EXPECT_EQ(journal.currentPath(), old);
    const bool labelled = std::any_of(c.expected.begin(), c.expected.end(),
                                      [](const store::Run& r) { return r.label != RunLabel{}; });
    if (labelled) {
      const auto kept = decodeRuns(readFile(runsFileFor(old)));
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(*kept, c.expected);
    } else {
      EXPECT_FALSE(QFile::exists(runsFileFor(old)));
    }
    // Counting goes on in the series put back: a new run after them.
    store.beginRun(kAt10);
    store.appendLine(QByteArrayView("5\t7"));
    EXPECT_EQ(store.runs().back(), (store::Run{store.lineCount() - 1, kAt10}));
  }
}

}  // namespace
}  // namespace norva::store
