// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the plot's axes: nice steps, whole ticks, French labels, the time axis in seconds
// or minutes fitted to the series, and the histogram's bars and labels.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "stats/plot_axes.h"

namespace norva::stats {
namespace {

// Checks how axis steps, tick positions and labels are chosen, mostly by running tables of cases
// against exact expected values. The step rule is pinned on its own, and the tick, time, count and
// histogram tests then show the same round steps at work. Several tests add bounds, such as no
// more ticks than asked. Two tables write group separators as plain spaces and swap in the
// no-break space before comparing.
const QString kNbsp(QChar(0x00A0));

// A label a student reads at once: digits, grouped by three with a no-break space.
bool isWholeLabel(const QString& label) {
  // Either up to four digits in one run, or groups of three after one to three leading digits:
  // 1500 passes, 10000 without a space and 5E+05 fail. The minus is U+2212, not the ASCII hyphen.
  static const QRegularExpression whole(
      QStringLiteral("^\\x{2212}?[0-9]{1,4}$|^\\x{2212}?[0-9]{1,3}(\\x{00A0}[0-9]{3})+$"));
  return whole.match(label).hasMatch();
}

QStringList labels(const std::vector<AxisTick>& ticks) {
  QStringList out;
  for (const AxisTick& t : ticks) out << t.label;
  return out;
}

TEST(PlotAxes, FrenchWholeNumbers) {
  // Grouping starts at five digits, so 9999 stays in one piece. The smallest qint64 is here
  // because its magnitude does not fit in a qint64, so it cannot simply be negated.
  const struct {
    qint64 value;
    QString text;
  } cases[] = {
      {0, QStringLiteral("0")},
      {7, QStringLiteral("7")},
      {1500, QStringLiteral("1500")},
      {9999, QStringLiteral("9999")},
      {10'000, QStringLiteral("10") + kNbsp + QStringLiteral("000")},
      {500'000, QStringLiteral("500") + kNbsp + QStringLiteral("000")},
      {1'234'567,
       QStringLiteral("1") + kNbsp + QStringLiteral("234") + kNbsp + QStringLiteral("567")},
      {-12'500, QStringLiteral("\u221212") + kNbsp + QStringLiteral("500")},
      {-5, QStringLiteral("\u22125")},
      {std::numeric_limits<qint64>::min(),
       QStringLiteral("\u22129 223 372 036 854 775 808").replace(QLatin1Char(' '), kNbsp)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(frenchWhole(c.value), c.text);
    // Tests the expected text, not the result, so the pattern that the time axis test relies on is
    // itself checked.
    EXPECT_TRUE(isWholeLabel(c.text));
  }
}

TEST(PlotAxes, NiceSteps) {
  // The step is the first of 1, 2 or 5 times a power of ten that is below neither span / intervals
  // nor minStep: 10 / 4 = 2.5 gives 5. A zero or negative span gives minStep.
  const struct {
    double span;
    int intervals;
    double minStep;
    double step;
  } cases[] = {
      {10, 10, 1, 1},       {10, 5, 1, 2},
      {10, 4, 1, 5},        {10, 2, 1, 5},
      {10, 1, 1, 10},       {3, 10, 1, 1},  // never below the smallest step
      {0.3, 3, 0.01, 0.1},  {500'000, 8, 1, 100'000},
      {8333.3, 8, 1, 2000}, {0, 5, 1, 1},
      {-4, 5, 1, 1},        {1e300, 4, 1, 5e299},
      {7, 0, 1, 10},  // no room for an interval: one step over the whole span
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.span << " / " << c.intervals);
    EXPECT_DOUBLE_EQ(niceStep(c.span, c.intervals, c.minStep), c.step);
  }
}

TEST(PlotAxes, WholeTicksInsideTheRangeAndNoMoreThanAsked) {
  // Ticks are multiples of the step inside the range, so an end need not carry one. For 3..17 and
  // four ticks, three gaps of about 4.7 round up to 5 and give 5, 10, 15.
  const struct {
    double lo, hi;
    int maxTicks;
    QStringList labels;
  } cases[] = {
      {0, 5, 10, {"0", "1", "2", "3", "4", "5"}},
      {0, 1.08, 10, {"0", "1"}},
      {0, 50, 8, {"0", "10", "20", "30", "40", "50"}},
      {0, 8333.33, 10, {"0", "1000", "2000", "3000", "4000", "5000", "6000", "7000", "8000"}},
      {0, 8333.33, 6, {"0", "2000", "4000", "6000", "8000"}},
      {3, 17, 4, {"5", "10", "15"}},
      {0, 0.5, 5, {"0"}},
      {0, 60'000, 4, {"0", "20 000", "40 000", "60 000"}},
      {0, 100, 1, {"0", "100"}},  // two ticks at least
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " " << c.maxTicks);
    const auto ticks = wholeTicks(c.lo, c.hi, c.maxTicks);
    QStringList expected = c.labels;
    for (QString& e : expected) e.replace(QLatin1Char(' '), kNbsp);
    EXPECT_EQ(labels(ticks), expected);
    EXPECT_LE(static_cast<int>(ticks.size()), std::max(2, c.maxTicks));
    for (const AxisTick& t : ticks) {
      EXPECT_GE(t.value, c.lo);
      EXPECT_LE(t.value, c.hi);
    }
  }
}

// The time axis ends where the series ends, in whole seconds, or whole minutes for long series.
TEST(PlotAxes, TimeAxisFitsTheSeriesInSecondsOrMinutes) {
  // The rows fix the change of unit: 1200 s stays in seconds, 1205 s turns into about 20.08 min,
  // whose last whole label is 20. A series of length 0 gets an axis 1 s long, so it keeps a width.
  const struct {
    qint64 last;
    const char* title;
    double max;
    QString lastLabel;
  } cases[] = {
      {0, "t (s)", 1, QStringLiteral("1")},
      {5, "t (s)", 5, QStringLiteral("5")},
      {1500 / 3, "t (s)", 500, QStringLiteral("500")},
      {1200, "t (s)", 1200, QStringLiteral("1200")},
      {1205, "t (min)", 1205 / 60.0, QStringLiteral("20")},
      {3000, "t (min)", 50, QStringLiteral("50")},
      {15'000, "t (min)", 250, QStringLiteral("250")},
      // 10^5 records at 5 s: 8333 min, not 5E+05 s rounded up to 10^6.
      {500'000, "t (min)", 500'000 / 60.0, QStringLiteral("8000")},
      {604'800, "t (min)", 10'080, QStringLiteral("10") + kNbsp + QStringLiteral("000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    const Axis axis = timeAxis(c.last, 10);
    EXPECT_EQ(axis.title, QString::fromUtf8(c.title));
    EXPECT_EQ(axis.min, 0);
    EXPECT_DOUBLE_EQ(axis.max, c.max);
    // The scale is the number of seconds in one axis unit, so this product must give back the
    // series length.
    EXPECT_DOUBLE_EQ(axis.max * axis.scale, static_cast<double>(std::max<qint64>(c.last, 1)));
    // Stops on an empty list, where front() and back() below would be undefined.
    ASSERT_FALSE(axis.ticks.empty());
    EXPECT_EQ(axis.ticks.front().label, QStringLiteral("0"));
    EXPECT_EQ(axis.ticks.back().label, c.lastLabel);
    EXPECT_LE(axis.ticks.size(), 10u);
    for (const AxisTick& t : axis.ticks) {
      EXPECT_TRUE(isWholeLabel(t.label)) << t.label.toStdString();
      EXPECT_LE(t.value, axis.max);
    }
  }
  // Whatever the length and the room, every label is a whole number on the axis.
  for (qint64 last = 1; last < 100'000'000; last = last * 3 + 1)
    for (int room : {2, 5, 13}) {
      // The lengths run 1, 4, 13 and on through 1093 and 3280, so both units are covered.
      const Axis axis = timeAxis(last, room);
      EXPECT_LE(static_cast<int>(axis.ticks.size()), room);
      EXPECT_GE(axis.ticks.size(), 1u);
      for (const AxisTick& t : axis.ticks) EXPECT_TRUE(isWholeLabel(t.label));
    }
}

TEST(PlotAxes, CountAxisLeavesALittleRoomAbove) {
  // The top is 8 % above the highest count: 400 * 1.08 = 432. A highest count of 0 is treated as
  // 1, hence 1.08 below.
  const Axis axis = countAxis(400, QStringLiteral("coups"), 6);
  EXPECT_EQ(axis.title, QStringLiteral("coups"));
  EXPECT_DOUBLE_EQ(axis.max, 432);
  EXPECT_EQ(labels(axis.ticks), (QStringList{"0", "100", "200", "300", "400"}));
  EXPECT_DOUBLE_EQ(countAxis(0, QString(), 5).max, 1.08);
}

TEST(PlotAxes, HistogramBarsStartOnRoundCounts) {
  // The group is the first round size that keeps the bars within maxBars, and low is a multiple of
  // it. 0..40 holds 41 counts, one too many for 40 bars, so the group becomes 2 and 21 bars are
  // enough.
  const struct {
    qint64 from, to;
    int maxBars;
    qint64 low, group, bars;
  } cases[] = {
      {0, 10, 40, 0, 1, 11},
      {0, 39, 40, 0, 1, 40},
      {0, 40, 40, 0, 2, 21},
      {3, 120, 40, 0, 5, 25},
      {950, 1050, 40, 950, 5, 21},
      {951, 1049, 40, 950, 5, 20},
      {0, 1'000'000, 40, 0, 50'000, 21},
      {7, 7, 40, 7, 1, 1},
      {-5, 3, 40, 0, 1, 4},  // no count below 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    const HistogramBins bins = histogramBins(c.from, c.to, c.maxBars);
    EXPECT_EQ(bins.low, c.low);
    EXPECT_EQ(bins.group, c.group);
    EXPECT_EQ(bins.bars, c.bars);
    EXPECT_LE(bins.bars, c.maxBars);
    // Clamped to 0 as low is, since the row starting at -5 has no bar for negative counts.
    EXPECT_EQ(bins.barOf(std::max<qint64>(c.from, 0)), 0);
    EXPECT_EQ(bins.barOf(c.to), bins.bars - 1);
  }
}

// Grouped counts are labelled in full on the bar edges, never as cut-short category names.
TEST(PlotAxes, HistogramLabelsAreWholeCountsThatFit) {
  // Positions are in bar numbers, with bar i centred on i. Single counts are labelled at the
  // centre, grouped ones on the left edge at (count - low) / group - 0.5: count 20 in bars of 5
  // sits at 3.5.
  const struct {
    HistogramBins bins;
    int maxLabels;
    QStringList labels;
    std::vector<double> positions;
  } cases[] = {
      {{0, 1, 11},
       20,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{0, 1, 11}, 5, {"0", "5", "10"}, {0, 5, 10}},
      {{3, 1, 5}, 10, {"3", "4", "5", "6", "7"}, {0, 1, 2, 3, 4}},
      // Bars of 5 counts from 0 to 124: labels on every fourth edge.
      {{0, 5, 25},
       10,
       {"0", "20", "40", "60", "80", "100", "120"},
       {-0.5, 3.5, 7.5, 11.5, 15.5, 19.5, 23.5}},
      // Bars of 2 counts: labels on even counts only.
      {{10, 2, 21}, 6, {"10", "20", "30", "40", "50"}, {-0.5, 4.5, 9.5, 14.5, 19.5}},
      {{0, 50'000, 21},
       6,
       {"0", "200 000", "400 000", "600 000", "800 000", "1 000 000"},
       {-0.5, 3.5, 7.5, 11.5, 15.5, 19.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bins.low << " group " << c.bins.group);
    const auto ticks = histogramTicks(c.bins, c.maxLabels);
    QStringList expected = c.labels;
    for (QString& e : expected) e.replace(QLatin1Char(' '), kNbsp);
    EXPECT_EQ(labels(ticks), expected);
    // The loop below indexes positions by tick, so a different size must end the test here.
    ASSERT_EQ(ticks.size(), c.positions.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_DOUBLE_EQ(ticks[i].value, c.positions[i]);
    EXPECT_LE(static_cast<int>(ticks.size()), c.maxLabels);
  }
  EXPECT_TRUE(histogramTicks(HistogramBins{0, 1, 0}, 5).empty());
}

}  // namespace
}  // namespace norva::stats
