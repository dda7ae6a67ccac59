// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace norva::stats {

// The rules of the plot's axes, without widgets: where the ticks go and what their labels say.
// Every label is a whole number written the French way, so a student reads "12 500", never
// "1,25E+04" nor a label cut short.

// A whole number in French form: digits grouped by three with a no-break space from 10 000 on
// ("1500", "12 500"), a minus sign (U+2212) before a negative one.
QString frenchWhole(qint64 value);

// The smallest of 1, 2, 5 × 10^k, at least `minStep`, that splits `span` into at most
// `maxIntervals` steps.
double niceStep(double span, int maxIntervals, double minStep = 1.0);

struct AxisTick {
  double value = 0;  // where the tick is, in the axis' own unit
  QString label;
};

// Ticks at whole multiples of a nice step (at least 1) inside [lo, hi], at most `maxTicks` of
// them (2 at least), each labelled with its value.
std::vector<AxisTick> wholeTicks(double lo, double hi, int maxTicks);

// One axis of a chart: its range, its title and its ticks, in the axis' unit.
struct Axis {
  double min = 0;
  double max = 1;
  // Data units per axis unit: a time in seconds is drawn at seconds / scale.
  double scale = 1;
  QString title;
  std::vector<AxisTick> ticks;
};

// Up to this many seconds the time axis counts seconds; beyond, whole minutes.
inline constexpr qint64 kSecondsAxisUpTo = 1200;

// The time axis of the counts: from 0 to the last record's time exactly (at least 1 s), in
// seconds or, for longer series, minutes; at most `maxTicks` ticks.
Axis timeAxis(qint64 lastSeconds, int maxTicks);

// A count axis from 0 to just above `top` (at least 1), at most `maxTicks` ticks.
Axis countAxis(double top, const QString& title, int maxTicks);

// The bars of the histogram: bar b holds the counts low + b·group to low + b·group + group − 1.
// The group is 1, 2, 5 × 10^k and `low` a multiple of it, so that bar edges fall on round counts.
struct HistogramBins {
  qint64 low = 0;
  qint64 group = 1;
  qint64 bars = 0;
  qint64 barOf(qint64 count) const { return (count - low) / group; }
};

// Bars covering the counts from `from` to `to` (0 <= from <= to), at most `maxBars` of them.
HistogramBins histogramBins(qint64 from, qint64 to, int maxBars);

// The histogram's count axis, drawn in bars (bar b is centred on b, from b − 0.5 to b + 0.5): at
// most `maxLabels` labels, on round counts. Ungrouped bars are labelled at their middle, grouped
// ones at their edges (a label k where the bar starting at count k begins).
std::vector<AxisTick> histogramTicks(const HistogramBins& bins, int maxLabels);

}  // namespace norva::stats
