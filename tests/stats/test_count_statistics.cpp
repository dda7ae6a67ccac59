// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <map>
#include <vector>

#include "common/recording_ui.h"
#include "stats/count_statistics.h"

// Reference values below were computed independently with Python 3 and mpmath 1.3 (30 digits):
// Poisson expectations N·e^(−m)·m^k/k!, classes merged left to right until their expected
// count reaches 5 (the rest of the law joining the last class), χ² = Σ(O − E)²/E and
// p = gammainc(dof/2, χ²/2, inf, regularized=True); mean and s with Python's statistics module.

namespace norva::stats {
namespace {

using Histogram = std::map<qint64, qint64>;

// A series whose records come every 5 s, one per count of the histogram, in increasing order.
CountStatistics fromHistogram(const Histogram& histogram) {
  CountStatistics stats;
  for (const auto& [k, f] : histogram)
    for (qint64 i = 0; i < f; ++i) stats.add(k, 5);
  return stats;
}

TEST(ParseLine, TellsCountsFromLinesLeftOut) {
  struct Case {
    QByteArray line;
    qsizetype index;
    LineKind kind;
    qint64 seconds;
    qint64 count;
  };
  const std::vector<Case> cases = {
      {"t\tcoups", 0, LineKind::Header, 0, 0},
      {"s\t", 1, LineKind::Header, 0, 0},
      {"5\t12", 2, LineKind::Count, 5, 12},
      {"0\t0", 7, LineKind::Count, 0, 0},
      {"600\t007", 3, LineKind::Count, 600, 7},
      {"-5\t3", 3, LineKind::Count, -5, 3},
      {"5\t999999999999", 3, LineKind::Count, 5, kMaxCount},
      // The header's texts further down the table are no header.
      {"t\tcoups", 5, LineKind::LeftOut, 0, 0},
      {"s\t", 0, LineKind::LeftOut, 0, 0},
      {"5\t", 2, LineKind::LeftOut, 5, 0},               // empty reply
      {"5\tOK", 2, LineKind::LeftOut, 5, 0},             // manual-mode reply
      {"5\t12 ", 2, LineKind::LeftOut, 5, 0},            // trailing space
      {"5\t 12", 2, LineKind::LeftOut, 5, 0},            // leading space
      {"5\t+12", 2, LineKind::LeftOut, 5, 0},            // sign
      {"5\t-12", 2, LineKind::LeftOut, 5, 0},            // no count is negative
      {"5\t1.5", 2, LineKind::LeftOut, 5, 0},            // not whole
      {"5\t12\t3", 2, LineKind::LeftOut, 5, 0},          // second TAB
      {"5\t1000000000000", 2, LineKind::LeftOut, 5, 0},  // beyond any counter
      {"5\t99999999999999999999999", 2, LineKind::LeftOut, 5, 0},
      {QByteArray("5\t1\0"
                  "2",
                  5),
       2, LineKind::LeftOut, 5, 0},
      {"5\t\xe9", 2, LineKind::LeftOut, 5, 0},
      {"12", 2, LineKind::LeftOut, 0, 0},  // no TAB
      {"", 2, LineKind::LeftOut, 0, 0},
      {"x\t12", 2, LineKind::LeftOut, 0, 0},  // garbled time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const ParsedLine parsed = parseLine(c.line, c.index);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind == LineKind::Count) {
      EXPECT_EQ(parsed.count, c.count);
    }
    if (c.kind != LineKind::Header && c.seconds != 0) {
      EXPECT_TRUE(parsed.hasSeconds);
      EXPECT_EQ(parsed.seconds, c.seconds);
    }
  }
}

TEST(PoissonLaw, RegularizedGammaMatchesReference) {
  struct Case {
    double a, x, q;
  };
  const std::vector<Case> cases = {
      {0.5, 0.1, 0.654720846018577}, {1.5, 2.0, 0.261464129949111}, {3, 10, 0.00276939571551158},
      {10, 3, 0.998897511869885},    {50, 60, 0.0844066810936918},  {100.5, 80, 0.984973706188021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " x=" << c.x);
    EXPECT_NEAR(regularizedGammaQ(c.a, c.x), c.q, 1e-12 + 1e-10 * c.q);
    EXPECT_NEAR(regularizedGammaP(c.a, c.x), 1 - c.q, 1e-12);
  }
  EXPECT_DOUBLE_EQ(regularizedGammaQ(2, 0), 1.0);
  // P(X <= k) of the Poisson law is Q(k + 1, m); e^-2 (1 + 2 + 2) for k = 2, m = 2.
  EXPECT_NEAR(poissonCdf(2, 2.0), 5 * std::exp(-2.0), 1e-14);
  EXPECT_NEAR(poissonPmf(3, 1.5), std::exp(-1.5) * 1.5 * 1.5 * 1.5 / 6, 1e-15);
  EXPECT_DOUBLE_EQ(poissonPmf(0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(poissonPmf(1, 0.0), 0.0);
}

TEST(CountStatistics, HandCheckedSeries) {
  CountStatistics stats;
  for (qint64 c : {2, 4, 4, 4, 5, 5, 7, 9}) stats.add(c, 5);
  EXPECT_EQ(stats.n(), 8);
  EXPECT_EQ(stats.total(), 40);
  EXPECT_EQ(stats.totalSeconds(), 40);
  EXPECT_DOUBLE_EQ(stats.mean(), 5.0);
  EXPECT_NEAR(stats.standardDeviation(), 2.138089935299395, 1e-12);
  EXPECT_NEAR(stats.meanUncertainty(), 0.7559289460184544, 1e-12);
  EXPECT_DOUBLE_EQ(stats.ratePerSecond(), 1.0);
  EXPECT_EQ(stats.frequency(4), 3);
  EXPECT_EQ(stats.frequency(3), 0);
  EXPECT_EQ(stats.minCount(), 2);
  EXPECT_EQ(stats.maxCount(), 9);
  const auto histogram = stats.histogram();
  ASSERT_EQ(histogram.size(), 5u);
  EXPECT_EQ(histogram.front(), (std::pair<qint64, qint64>{2, 1}));
  EXPECT_EQ(histogram.back(), (std::pair<qint64, qint64>{9, 1}));
  // Below 20 records there is no test.
  const ChiSquareTest test = stats.chiSquare();
  EXPECT_FALSE(test.enoughRecords);
  EXPECT_FALSE(test.testable);
}

TEST(CountStatistics, EdgeSeries) {
  CountStatistics none;
  EXPECT_EQ(none.n(), 0);
  EXPECT_EQ(none.mean(), 0.0);
  EXPECT_EQ(none.standardDeviation(), 0.0);
  EXPECT_EQ(none.ratePerSecond(), 0.0);
  EXPECT_TRUE(none.histogram().empty());

  CountStatistics one;
  one.add(7, 0);  // a record at time 0 covers no time
  EXPECT_EQ(one.standardDeviation(), 0.0);
  EXPECT_EQ(one.ratePerSecond(), 0.0);

  // Large counts go past the dense slots and stay exact.
  CountStatistics large;
  large.add(1'000'000, 10);
  large.add(kMaxCount, 10);
  large.add(3, 10);
  EXPECT_EQ(large.frequency(kMaxCount), 1);
  EXPECT_EQ(large.total(), kMaxCount + 1'000'003);
  const auto histogram = large.histogram();
  ASSERT_EQ(histogram.size(), 3u);
  EXPECT_EQ(histogram[0].first, 3);
  EXPECT_EQ(histogram[2].first, kMaxCount);

  // Only zeros: the law has one class, nothing to test.
  CountStatistics zeros;
  for (int i = 0; i < 50; ++i) zeros.add(0, 5);
  const ChiSquareTest test = zeros.chiSquare();
  EXPECT_TRUE(test.enoughRecords);
  EXPECT_FALSE(test.testable);
  EXPECT_FALSE(test.compatible);
}

TEST(CountStatistics, ChiSquareAgainstReference) {
  struct Class {
    qint64 low, high, observed;
    double expected;
  };
  struct Case {
    const char* name;
    Histogram histogram;
    double mean;
    std::vector<Class> classes;
    double chi2;
    int dof;
    double p;
    bool compatible;
  };
  constexpr qint64 open = FitClass::kOpen;
  const std::vector<Case> cases = {
      {"hand-made, m = 1.47",
       {{0, 22}, {1, 35}, {2, 25}, {3, 12}, {4, 4}, {5, 2}},
       1.47,
       {{0, 0, 22, 22.992549},
        {1, 1, 35, 33.799046},
        {2, 2, 25, 24.842299},
        {3, 3, 12, 12.172727},
        {4, open, 6, 6.1933796}},
       0.0950091299976,
       3,
       0.992429546687,
       true},
      // 500 draws of a Poisson law of mean 4 (Python's random.Random(20261216), Knuth's method).
      {"seeded Poisson sample, mean 4",
       {{0, 7},
        {1, 35},
        {2, 78},
        {3, 101},
        {4, 101},
        {5, 71},
        {6, 54},
        {7, 29},
        {8, 15},
        {9, 6},
        {10, 3}},
       3.968,
       {{0, 0, 7, 9.4556089},
        {1, 1, 35, 37.519856},
        {2, 2, 78, 74.439394},
        {3, 3, 101, 98.458506},
        {4, 4, 101, 97.670838},
        {5, 5, 71, 77.511577},
        {6, 6, 54, 51.260989},
        {7, 7, 29, 29.057658},
        {8, 8, 15, 14.412598},
        {9, open, 9, 10.212975}},
       2.0178377247,
       8,
       0.98046011436,
       true},
      {"half 0, half 10",
       {{0, 15}, {10, 15}},
       5.0,
       {{0, 3, 15, 7.9507775}, {4, 4, 0, 5.2640211}, {5, 5, 0, 5.2640211}, {6, open, 15, 11.52118}},
       17.8283683268,
       2,
       0.000134468019104,
       false},
      {"twenty times 1",
       {{1, 20}},
       1.0,
       {{0, 0, 0, 7.3575888}, {1, 1, 20, 7.3575888}, {2, open, 0, 5.2848224}},
       34.3656365692,
       1,
       4.56716239248e-9,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CountStatistics stats = fromHistogram(c.histogram);
    EXPECT_NEAR(stats.mean(), c.mean, 1e-12);
    const ChiSquareTest test = stats.chiSquare();
    ASSERT_TRUE(test.testable);
    ASSERT_EQ(test.classes.size(), c.classes.size());
    for (std::size_t i = 0; i < c.classes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "class " << i);
      EXPECT_EQ(test.classes[i].low, c.classes[i].low);
      EXPECT_EQ(test.classes[i].high, c.classes[i].high);
      EXPECT_EQ(test.classes[i].observed, c.classes[i].observed);
      EXPECT_NEAR(test.classes[i].expected, c.classes[i].expected, 1e-6);
    }
    EXPECT_NEAR(test.chi2, c.chi2, 1e-9 * std::max(1.0, c.chi2));
    EXPECT_EQ(test.dof, c.dof);
    EXPECT_NEAR(test.pValue, c.p, 1e-9 * std::max(1e-3, c.p));
    EXPECT_EQ(test.compatible, c.compatible);
    EXPECT_EQ(chiSquareSentence(stats, test),
              c.compatible
                  ? QStringLiteral("compatible avec une loi de Poisson au seuil de 5\u00A0%")
                  : QStringLiteral("non compatible avec une loi de Poisson au seuil de 5\u00A0%"));
  }
}

TEST(CountStatistics, LargeMeanKeepsEveryRecordInOneClass) {
  // Counts around 10^4: the classes cover the law's whole range and every record lands in one.
  CountStatistics stats;
  for (qint64 i = 0; i < 400; ++i) stats.add(10'000 + (i % 41) * 5 - 100, 5);
  const ChiSquareTest test = stats.chiSquare();
  ASSERT_TRUE(test.testable);
  qint64 observed = 0;
  double expected = 0;
  for (const FitClass& c : test.classes) {
    observed += c.observed;
    expected += c.expected;
    EXPECT_GE(c.expected, ChiSquareTest::kMinExpected);
  }
  EXPECT_EQ(observed, 400);
  EXPECT_NEAR(expected, 400.0, 1e-6);
  EXPECT_EQ(test.classes.front().low, 0);
  EXPECT_EQ(test.classes.back().high, FitClass::kOpen);
}

TEST(CountSeries, FollowsTheTableAndCountsLinesLeftOut) {
  CountSeries series;
  const std::vector<QByteArray> lines = {
      "t\tcoups", "s\t",     "5\t2", "10\t",  // empty reply: left out, its period not in the rate
      "15\t4",    "15\t1",                    // a reply delivered twice in one period
      "20\tOK",                               // manual reply
      "25\t3",
      "5\t6",  // a new acquisition: time starts again from 0
      "10\t0",    "garbled",
  };
  for (qsizetype i = 0; i < static_cast<qsizetype>(lines.size()); ++i) series.addLine(lines[i], i);
  const CountStatistics& stats = series.statistics();
  EXPECT_EQ(stats.n(), 6);
  EXPECT_EQ(stats.total(), 2 + 4 + 1 + 3 + 6 + 0);
  EXPECT_EQ(stats.leftOut(), 3);
  // Counted periods: 5 (to 5), 5 (10 to 15), 0 (the repeat), 5 (20 to 25), 5, 5.
  EXPECT_EQ(stats.totalSeconds(), 25);
  // The time axis runs on across the acquisitions: 25, then 30 and 35.
  EXPECT_EQ(series.seriesTime(), 35);
  EXPECT_EQ(series.envelope().lastTime(), 35);

  series.clear();
  EXPECT_EQ(series.statistics().n(), 0);
  EXPECT_EQ(series.statistics().leftOut(), 0);
  EXPECT_TRUE(series.envelope().isEmpty());
  series.addLine("5\t1", 0);  // a table without its header (its creation failed)
  EXPECT_EQ(series.statistics().n(), 1);
}

TEST(CountEnvelope, StaysBoundedAndKeepsExtremes) {
  CountEnvelope envelope;
  qint64 t = 0;
  qint64 globalMax = 0;
  for (int i = 0; i < 200'000; ++i) {
    t += 5;
    const qint64 v = (i * 7919) % 23 + (i == 123'456 ? 1000 : 0);
    globalMax = std::max(globalMax, v);
    envelope.add(t, v);
  }
  EXPECT_LE(envelope.bins().size(), static_cast<std::size_t>(CountEnvelope::kMaxBins));
  qint64 records = 0, maxSeen = 0;
  for (const auto& bin : envelope.bins()) {
    records += bin.count;
    if (bin.count) maxSeen = std::max(maxSeen, bin.max);
  }
  EXPECT_EQ(records, 200'000);
  EXPECT_GE(globalMax, 1000);
  EXPECT_EQ(maxSeen, globalMax);  // the one spike survives every merge

  const auto columns = envelope.columns(0, static_cast<double>(t), 600);
  EXPECT_LE(columns.size(), 600u);
  qint64 inColumns = 0, columnMax = 0;
  for (const auto& c : columns) {
    inColumns += c.count;
    columnMax = std::max(columnMax, c.max);
  }
  EXPECT_EQ(inColumns, 200'000);
  EXPECT_EQ(columnMax, globalMax);
}

TEST(CountEnvelope, FewRecordsKeepTheirOwnTimes) {
  CountEnvelope envelope;
  envelope.add(5, 1);
  envelope.add(10, 4);
  envelope.add(15, 2);
  const auto columns = envelope.columns(0, 15, 300);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_DOUBLE_EQ(columns[0].time, 5);
  EXPECT_EQ(columns[1].min, 4);
  EXPECT_DOUBLE_EQ(columns[2].time, 15);
}

TEST(StatisticsText, FrenchAndComplete) {
  CountStatistics stats;
  for (qint64 c : {2, 4, 4, 4, 5, 5, 7, 9}) stats.add(c, 5);
  stats.addLeftOut();
  const QString text = statisticsText(stats);
  EXPECT_TRUE(text.contains(QStringLiteral("Nombre d'enregistrements N : 8")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Total des coups : 40"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Moyenne m : 5,000 coups"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Écart-type s (n − 1) : 2,138    √m\u00A0:\u00A02,236")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("1,0000 coups/s, soit 60,00 coups/min")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("s/√N : 0,756"))) << text.toStdString();
  EXPECT_TRUE(text.contains(
      QStringLiteral("\nTest du χ² : à partir de 20 enregistrements (N = 8 pour l'instant)\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Enregistrements écartés (texte non entier)\u00A0: 1")))
      << text.toStdString();
  EXPECT_EQ(frenchNumber(1234.5, 1), QStringLiteral("1234,5"));
}

// Taking a record back leaves exactly the statistics of the records that stay.
TEST(CountStatistics, RemovingARecordGivesTheStatisticsOfTheOthers) {
  const struct {
    const char* name;
    std::vector<qint64> counts;
    qint64 removed;
  } cases[] = {
      {"the largest", {2, 4, 4, 5, 15}, 15},
      {"the smallest", {0, 3, 3, 7}, 0},
      {"one in the middle", {2, 4, 6}, 4},
      {"a large count", {3, 5, 1'000'000}, 1'000'000},
      {"the only one", {9}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountStatistics all;
    CountStatistics others;
    bool skipped = false;
    for (qint64 k : c.counts) {
      all.add(k, 5);
      if (k == c.removed && !skipped)
        skipped = true;
      else
        others.add(k, 5);
    }
    all.remove(c.removed, 5);
    EXPECT_EQ(all.n(), others.n());
    EXPECT_EQ(all.total(), others.total());
    EXPECT_EQ(all.totalSeconds(), others.totalSeconds());
    EXPECT_EQ(all.minCount(), others.minCount());
    EXPECT_EQ(all.maxCount(), others.maxCount());
    EXPECT_DOUBLE_EQ(all.mean(), others.mean());
    EXPECT_NEAR(all.standardDeviation(), others.standardDeviation(), 1e-9);
    EXPECT_EQ(all.histogram(), others.histogram());
    EXPECT_EQ(all.frequency(c.removed), others.frequency(c.removed));
  }
  // A count that was never added: nothing changes.
  CountStatistics stats;
  stats.add(3, 5);
  stats.remove(4, 5);
  EXPECT_EQ(stats.n(), 1);
  EXPECT_EQ(stats.total(), 3);
}

// A reply covering several poll periods (the counter had missed polls) is left out of the
// statistics and the plot, whether the table marks it before the series reads it or just after.
TEST(CountSeries, RecordsCoveringSeveralPeriodsAreLeftOutInEitherOrder) {
  const std::vector<QByteArray> lines = {"t\tcoups", "s\t",   "5\t2",  "10\t4",
                                         "45\t15",   "50\t3", "55\tx", "60\t1"};
  const qsizetype marked = 4;  // 45 s: 35 s of pulses in one row
  CountSeries before;
  CountSeries after;
  for (qsizetype i = 0; i < static_cast<qsizetype>(lines.size()); ++i) {
    before.addLine(lines[i], i, i == marked);
    after.addLine(lines[i], i);
    if (i == marked) after.markLastSeveralPeriods();
  }
  for (const CountSeries* series : {&before, &after}) {
    SCOPED_TRACE(series == &before ? "marked before" : "marked after");
    const CountStatistics& st = series->statistics();
    EXPECT_EQ(st.n(), 4);
    EXPECT_EQ(st.total(), 2 + 4 + 3 + 1);
    EXPECT_EQ(st.maxCount(), 4);
    EXPECT_DOUBLE_EQ(st.mean(), 2.5);
    EXPECT_NEAR(st.standardDeviation(), 1.2909944487358056, 1e-12);
    EXPECT_EQ(st.severalPeriods(), 1);
    EXPECT_EQ(st.leftOut(), 1);  // "x"
    // The rate leaves out its pulses and its 35 s: 10 counts over 5 + 5 + 5 + 5 s.
    EXPECT_EQ(st.totalSeconds(), 20);
    // Its time still moves the axis on; the plot has no point at 45 s.
    EXPECT_EQ(series->seriesTime(), 60);
    qint64 plotted = 0;
    for (const auto& column : series->envelope().columns(0, 60, 60)) {
      plotted += column.count;
      EXPECT_NE(column.time, 45.0);
      EXPECT_LE(column.max, 4);
    }
    EXPECT_EQ(plotted, 4);
  }
  // A mark for a line that was left out anyway changes nothing; a second mark neither.
  CountSeries series;
  series.addLine("5\tERR", 2);
  series.markLastSeveralPeriods();
  series.addLine("10\t7", 3);
  series.markLastSeveralPeriods();
  series.markLastSeveralPeriods();
  EXPECT_EQ(series.statistics().leftOut(), 1);
  EXPECT_EQ(series.statistics().severalPeriods(), 1);
  EXPECT_EQ(series.statistics().n(), 0);
  EXPECT_TRUE(series.envelope().isEmpty());
}

TEST(CountEnvelope, UndoingTheLastRecordAcrossAMerge) {
  CountEnvelope envelope;
  // One bin per second, all of them used.
  const qint64 t = CountEnvelope::kMaxBins - 1;
  for (qint64 i = 0; i <= t; ++i) envelope.add(i, 3);
  const qint64 widthBefore = envelope.binWidth();
  envelope.add(t + 1, 99);  // makes the bins merge
  EXPECT_GT(envelope.binWidth(), widthBefore);
  EXPECT_TRUE(envelope.undoLast());
  EXPECT_FALSE(envelope.undoLast());
  EXPECT_EQ(envelope.lastTime(), t);
  qint64 records = 0, top = 0;
  for (const auto& bin : envelope.bins()) {
    records += bin.count;
    if (bin.count) top = std::max(top, bin.max);
  }
  EXPECT_EQ(records, CountEnvelope::kMaxBins);
  EXPECT_EQ(top, 3);
}

// What the window says, in French, in the singular for one and with each figure kept with what
// it counts when a line wraps.
TEST(StatisticsText, SingularPluralAndWhyThingsAreLeftOut) {
  const QString nbsp(QChar(0x00A0));
  const struct {
    const char* name;
    std::vector<qint64> counts;
    qint64 severalPeriods;
    QStringList present;
    QStringList absent;
  } cases[] = {
      {"no record",
       {},
       0,
       {QStringLiteral("Nombre d'enregistrements N : 0"),
        QStringLiteral("Test du χ² : à partir de 20 enregistrements (N = 0 pour l'instant)")},
       {QStringLiteral("→"), QStringLiteral("plusieurs périodes")}},
      {"one record, one left out",
       {7},
       1,
       {QStringLiteral("Nombre d'enregistrements N : 1"),
        QStringLiteral("Test du χ² : à partir de 20 enregistrements (N = 1 pour l'instant)"),
        QStringLiteral("1 enregistrement écarté") + nbsp +
            QStringLiteral(": il couvre plusieurs périodes (le compteur n'avait pas répondu)")},
       {QStringLiteral("mesures"),
        QStringLiteral("enregistrements écartés") + nbsp + QStringLiteral(": il")}},
      {"several left out",
       {3, 4},
       3,
       {QStringLiteral("3 enregistrements écartés") + nbsp +
        QStringLiteral(": ils couvrent plusieurs périodes (le compteur n'avait pas répondu)")},
       {}},
      {"a long series",
       std::vector<qint64>(12'000, 4),
       0,
       {QStringLiteral("Nombre d'enregistrements N : 12") + nbsp + QStringLiteral("000"),
        QStringLiteral("Total des coups : 48") + nbsp + QStringLiteral("000"),
        QStringLiteral("(sur 60") + nbsp + QStringLiteral("000") + nbsp + QStringLiteral("s)")},
       {QStringLiteral("Test du χ² :\n"), QStringLiteral("5 %")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountStatistics stats;
    for (qint64 k : c.counts) stats.add(k, 5);
    for (qint64 i = 0; i < c.severalPeriods; ++i) stats.addSeveralPeriods();
    const QString text = statisticsText(stats);
    for (const QString& p : c.present) EXPECT_TRUE(text.contains(p)) << text.toStdString();
    for (const QString& a : c.absent) EXPECT_FALSE(text.contains(a)) << text.toStdString();
    // Never a bare title: every line says something after its colon.
    for (const QString& line : text.split(QLatin1Char('\n')))
      EXPECT_FALSE(line.trimmed().endsWith(QLatin1Char(':'))) << line.toStdString();
  }
  EXPECT_EQ(frenchNumber(12345.678, 2), QStringLiteral("12") + nbsp + QStringLiteral("345,68"));
  EXPECT_EQ(frenchNumber(-2994.05, 2), QStringLiteral("-2994,05"));
}

}  // namespace
}  // namespace norva::stats
