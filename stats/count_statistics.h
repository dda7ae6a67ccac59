// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <map>
#include <vector>

namespace norva::stats {

// ---- Reading the table's lines ------------------------------------------------------------

// What one line of the data table is to the statistics.
enum class LineKind {
  Header,   // "t\tcoups" as line 0 or "s\t" as line 1
  Count,    // "<seconds>\t<count>", both whole numbers
  LeftOut,  // any other line: a manual-mode reply, an empty or garbled reply
};

struct ParsedLine {
  LineKind kind = LineKind::LeftOut;
  bool hasSeconds = false;  // the time column reads as a whole number (even when left out)
  qint64 seconds = 0;
  qint64 count = 0;
};

// Counts above this are no counter's reply: such a line is left out (and the sums cannot
// overflow: 10^6 records of this size stay far below 2^63).
inline constexpr qint64 kMaxCount = 999'999'999'999;

// Classifies line `index` of the table. A count is the text after the first TAB made only of
// the digits 0-9 (no sign, no space); the time before the TAB is a decimal integer.
ParsedLine parseLine(QByteArrayView line, qsizetype index);

// ---- Poisson law and the chi-squared law -------------------------------------------------

// P(X = k) for X following a Poisson law of mean m (m >= 0).
double poissonPmf(qint64 k, double m);
// The regularized lower and upper incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x).
double regularizedGammaP(double a, double x);
double regularizedGammaQ(double a, double x);
// P(X <= k) for the Poisson law of mean m.
double poissonCdf(qint64 k, double m);
// Probability that a chi-squared variable with `dof` degrees of freedom exceeds `chi2`.
double chiSquaredPValue(double chi2, int dof);

// ---- Statistics of a series of counts --------------------------------------------------

// One class of the goodness-of-fit test: the counts low..high (high = kOpen for "and above").
struct FitClass {
  static constexpr qint64 kOpen = INT64_MAX;
  qint64 low = 0;
  qint64 high = 0;
  qint64 observed = 0;
  double expected = 0;
};

struct ChiSquareTest {
  static constexpr qint64 kMinRecords = 20;
  static constexpr double kMinExpected = 5.0;
  static constexpr double kThreshold = 0.05;
  bool enoughRecords = false;  // N >= kMinRecords
  bool testable = false;       // enough records and at least one degree of freedom
  std::vector<FitClass> classes;
  double chi2 = 0;
  int dof = 0;
  double pValue = 0;
  bool compatible = false;  // testable and pValue >= kThreshold
};

// Running sums of the counts of a series: every update costs the same whatever the length of
// the series; the histogram is a count per value.
class CountStatistics {
 public:
  void clear();
  // One counted record (count >= 0); `seconds` is the time it covers (for the mean rate).
  void add(qint64 count, qint64 seconds);
  // Takes back a record given to add() with the same count and seconds (a record found to cover
  // several poll periods after it was counted). Exact: the mean, s, min and max are those of the
  // records that stay.
  void remove(qint64 count, qint64 seconds);
  void addLeftOut() { ++leftOut_; }
  // A record whose reply covers several poll periods (the counter had missed polls): left out.
  void addSeveralPeriods() { ++severalPeriods_; }

  qint64 n() const { return n_; }
  qint64 total() const { return total_; }
  // Lines left out because their text is no whole number.
  qint64 leftOut() const { return leftOut_; }
  // Records left out because they cover several poll periods.
  qint64 severalPeriods() const { return severalPeriods_; }
  qint64 totalSeconds() const { return seconds_; }
  qint64 minCount() const { return min_; }
  qint64 maxCount() const { return max_; }
  double mean() const { return n_ ? static_cast<double>(total_) / static_cast<double>(n_) : 0.0; }
  // Sample standard deviation (n - 1); 0 below two records.
  double standardDeviation() const;
  // Standard deviation of the mean, s / sqrt(N).
  double meanUncertainty() const;
  // Counts per second over the time the counted records cover; 0 when they cover none.
  double ratePerSecond() const;
  // Number of records whose count is k.
  qint64 frequency(qint64 k) const;
  // Distinct counts seen and their frequencies, in increasing order of count.
  std::vector<std::pair<qint64, qint64>> histogram() const;

  // The chi-squared test of the histogram against the Poisson law of the same mean. Costs the
  // number of classes and of distinct counts, not the number of records.
  ChiSquareTest chiSquare() const;

 private:
  // Small counts have a slot each; larger ones (a busy source, a garbled but numeric reply) go
  // to an ordered map.
  static constexpr qint64 kDense = 4096;
  std::vector<qint64> dense_ = std::vector<qint64>(kDense, 0);
  std::map<qint64, qint64> sparse_;
  qint64 n_ = 0;
  qint64 total_ = 0;
  qint64 leftOut_ = 0;
  qint64 severalPeriods_ = 0;
  qint64 seconds_ = 0;
  qint64 min_ = 0;
  qint64 max_ = 0;
  // Welford's running mean and sum of squared deviations (no overflow, no cancellation).
  double runMean_ = 0;
  double m2_ = 0;
};

// ---- The counts against time, at bounded resolution ---------------------------------------

// The counts of a series kept as at most kMaxBins time bins, each with its smallest and largest
// count: the plot draws from these, so its cost does not grow with the series. When the series
// outgrows the bins, neighbouring bins are merged and the bin width doubles.
class CountEnvelope {
 public:
  static constexpr int kMaxBins = 2048;
  struct Bin {
    qint64 count = 0;  // records in the bin; 0 = empty
    qint64 min = 0;
    qint64 max = 0;
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    qint64 firstValue = 0;
    qint64 lastValue = 0;
  };
  void clear();
  // A record at time `t` (seconds, never less than the previous one).
  void add(qint64 t, qint64 value);
  // Takes back the last add() (once; false when there is none to take back).
  bool undoLast();
  qint64 binWidth() const { return width_; }
  const std::vector<Bin>& bins() const { return bins_; }
  qint64 lastTime() const { return lastTime_; }
  bool isEmpty() const { return records_ == 0; }

  // One column of the drawing: the records whose time falls in it.
  struct Column {
    qint64 count = 0;
    double time = 0;  // the record's time when alone, else the middle of the column's records
    qint64 min = 0;
    qint64 max = 0;
    qint64 firstValue = 0;
    qint64 lastValue = 0;
  };
  // The records grouped into `columns` equal columns over [t0, t1]; empty columns left out.
  std::vector<Column> columns(double t0, double t1, int columns) const;

 private:
  void mergePairs();
  std::vector<Bin> bins_;
  qint64 width_ = 1;
  qint64 lastTime_ = 0;
  qint64 records_ = 0;
  // What the last add() changed, to take it back.
  bool canUndo_ = false;
  std::size_t undoIndex_ = 0;
  Bin undoBin_;
  qint64 undoLastTime_ = 0;
};

// ---- The series since the last "Nouvelle Acquisition" -------------------------------------

// Follows the data table line by line: statistics, histogram and plot envelope of the counted
// records, and how many lines were left out. Records of successive acquisitions follow one
// another: when the time column goes back, a new acquisition started from 0, and the series'
// time axis carries on from where the previous one ended.
class CountSeries {
 public:
  void clear();
  // Line `index` of the table, in order; `severalPeriods` when the table marks it as a reply that
  // covers several poll periods (left out, but its time still moves the axis on).
  void addLine(QByteArrayView line, qsizetype index, bool severalPeriods = false);
  // The last line given to addLine() turned out to cover several poll periods: a counted record
  // is taken back out and counted as left out. Nothing for a line already left out.
  void markLastSeveralPeriods();

  const CountStatistics& statistics() const { return stats_; }
  const CountEnvelope& envelope() const { return envelope_; }
  // Time on the series' axis of the last line that had a time.
  qint64 seriesTime() const { return seriesTime_; }

 private:
  // Time the line at `seconds` covers since the previous timed line.
  qint64 stepTo(qint64 seconds);

  CountStatistics stats_;
  CountEnvelope envelope_;
  // The last line, while it can still be taken back.
  bool lastCounted_ = false;
  qint64 lastCount_ = 0;
  qint64 lastStep_ = 0;
  bool hasPrevious_ = false;
  qint64 previousSeconds_ = 0;
  qint64 seriesTime_ = 0;
};

// ---- Text --------------------------------------------------------------------------------

// A number in French form (decimal comma, no group separator).
QString frenchNumber(double value, int decimals);
// The statistics as the window shows them and « Copier » copies them: one fact per line.
QString statisticsText(const CountStatistics& stats);
// The conclusion of the test alone, in one French sentence; when there is none, why.
QString chiSquareSentence(const CountStatistics& stats, const ChiSquareTest& test);
// Why `records` records (at least 1) are left out of a series although they hold a count.
QString severalPeriodsText(qint64 records);

}  // namespace norva::stats
