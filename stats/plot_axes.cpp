// SPDX-License-Identifier: GPL-3.0-or-later
#include "stats/plot_axes.h"

#include <algorithm>
#include <cmath>

namespace norva::stats {

namespace {

// Works out ranges, tick positions, labels and bar grouping for chart axes, keeping no state
// between calls. The time and count axes fix their range, then pass it to wholeTicks, which spaces
// ticks by niceStep. Histograms take two calls: histogramBins chooses the bars, and histogramTicks
// needs that result to place its labels. Both try sizes from nextNice until the count fits, and
// frenchWhole writes the labels.
constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kMinus(0x2212);

// 1, 2, 5, 10, 20, 50… in turn.
qint64 nextNice(qint64 v) {
  qint64 power = 1;
  while (power * 10 <= v) power *= 10;
  // The leading digit, for v of at least 1: 20 gives power 10 and mantissa 2, hence 50; 50 gives
  // 100.
  const qint64 mantissa = v / power;
  if (mantissa < 2) return 2 * power;
  if (mantissa < 5) return 5 * power;
  return 10 * power;
}

// Multiples of `step` in [lo, hi].
qint64 multiplesIn(qint64 lo, qint64 hi, qint64 step) {
  // Integer division truncates towards zero, so an inexact negative quotient is lowered by one.
  // With lo = 0 and step 5, (lo - 1) / 5 must be -1, or the multiple 0 would not be counted.
  const auto floorDiv = [](qint64 a, qint64 b) { return a / b - ((a % b != 0) && (a < 0)); };
  return floorDiv(hi, step) - (floorDiv(lo - 1, step) + 1) + 1;
}

}  // namespace

QString frenchWhole(qint64 value) {
  const bool negative = value < 0;
  // The magnitude as unsigned, so that the smallest qint64 has one too.
  const quint64 magnitude =
      negative ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
  const QString digits = QString::number(magnitude);
  QString out;
  if (digits.size() <= 4) {
    out = digits;
  } else {
    for (qsizetype i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += kNoBreakSpace;
      out += digits[i];
    }
  }
  return negative ? kMinus + out : out;
}

double niceStep(double span, int maxIntervals, double minStep) {
  // An unusable span counts as 0, which leaves minStep to decide.
  const double wanted =
      std::max(minStep, std::isfinite(span) && span > 0 ? span / std::max(1, maxIntervals) : 0.0);
  if (!(wanted > 0)) return 1.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
  // For a span of 1080 in 9 intervals, wanted is 120 and magnitude 100: 100 is too small, 200 is
  // returned.
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    const double step = m * magnitude;
    // A hair of tolerance: 0.3 / 0.1 must give 3 intervals of 0.1, not 0.2.
    if (step >= wanted * (1 - 1e-9)) return step;
  }
  return 10.0 * magnitude;
}

std::vector<AxisTick> wholeTicks(double lo, double hi, int maxTicks) {
  std::vector<AxisTick> ticks;
  // Written as a negation so that a NaN bound also gives no ticks.
  if (!(hi >= lo)) return ticks;
  const int most = std::max(2, maxTicks);
  const double step = niceStep(hi - lo, most - 1, 1.0);
  const double tolerance = step * 1e-9;
  // The tolerance keeps a tick at lo when the division lands a hair above a whole number.
  const double first = std::ceil(lo / step - 1e-9);
  for (int i = 0; i < most; ++i) {
    const double value = (first + i) * step;
    if (value > hi + tolerance) break;
    ticks.push_back({value, frenchWhole(std::llround(value))});
  }
  return ticks;
}

Axis timeAxis(qint64 lastSeconds, int maxTicks) {
  Axis axis;
  const qint64 last = std::max<qint64>(lastSeconds, 1);
  if (last <= kSecondsAxisUpTo) {
    axis.scale = 1;
    axis.title = QStringLiteral("t (s)");
  } else {
    axis.scale = 60;
    axis.title = QStringLiteral("t (min)");
  }
  axis.min = 0;
  axis.max = static_cast<double>(last) / axis.scale;
  axis.ticks = wholeTicks(axis.min, axis.max, maxTicks);
  return axis;
}

Axis countAxis(double top, const QString& title, int maxTicks) {
  Axis axis;
  axis.title = title;
  axis.min = 0;
  // A little room above the highest point, so that it does not sit on the frame.
  axis.max = std::max(1.0, std::isfinite(top) ? top : 1.0) * 1.08;
  axis.ticks = wholeTicks(axis.min, axis.max, maxTicks);
  return axis;
}

HistogramBins histogramBins(qint64 from, qint64 to, int maxBars) {
  HistogramBins bins;
  from = std::max<qint64>(from, 0);
  to = std::max(to, from);
  const qint64 most = std::max(1, maxBars);
  qint64 group = 1;
  for (;;) {
    bins.group = group;
    bins.low = from - from % group;
    // Recomputed for each group because low moves with it. Counts 7 to 23 in groups of 5 start at
    // 5 and need 18 / 5 + 1 = 4 bars.
    bins.bars = (to - bins.low) / group + 1;
    if (bins.bars <= most) return bins;
    group = nextNice(group);
  }
}

std::vector<AxisTick> histogramTicks(const HistogramBins& bins, int maxLabels) {
  std::vector<AxisTick> ticks;
  if (bins.bars <= 0) return ticks;
  const qint64 most = std::max(1, maxLabels);
  const bool grouped = bins.group > 1;
  // Ungrouped: every count drawn; grouped: every bar edge.
  const qint64 lo = bins.low;
  const qint64 hi = grouped ? bins.low + bins.bars * bins.group : bins.low + bins.bars - 1;
  // The step must be a multiple of the group for labels to fall on bar edges: with groups of 20,
  // 50 is passed over for 100.
  qint64 step = 1;
  while (step % bins.group != 0 || multiplesIn(lo, hi, step) > most) step = nextNice(step);
  for (qint64 k = (lo + step - 1) / step * step; k <= hi; k += step) {
    // Bar 0 is centred on 0, so its left edge, k = lo, sits at -0.5.
    const double position =
        grouped ? static_cast<double>(k - lo) / bins.group - 0.5 : static_cast<double>(k - lo);
    ticks.push_back({position, frenchWhole(k)});
  }
  return ticks;
}

}  // namespace norva::stats
