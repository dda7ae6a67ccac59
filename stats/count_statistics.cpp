// SPDX-License-Identifier: GPL-3.0-or-later
#include "stats/count_statistics.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/plot_axes.h"

namespace norva::stats {

namespace {

// Turns the lines of a table of counts into running statistics, a Poisson goodness-of-fit test, an
// envelope of limited size for plotting, and French text. CountSeries::addLine() reads a line
// through parseLine(), moves its time axis on and gives an accepted count to both CountStatistics
// and CountEnvelope; markLastSeveralPeriods() takes that last count back from both. The test
// compares the histogram with the Poisson law and gets its p-value from the incomplete gamma
// functions. Lines must arrive in table order, since each time step is measured from the line
// before.
constexpr QByteArrayView kHeader1{"t\tcoups"};
constexpr QByteArrayView kHeader2{"s\t"};

// Digits only, at most `maxDigits` of them; a leading '-' when `signedValue`.
bool parseWhole(QByteArrayView text, bool signedValue, qint64 limit, qint64& value) {
  bool negative = false;
  if (signedValue && !text.isEmpty() && text.front() == '-') {
    negative = true;
    text = text.sliced(1);
  }
  // Catches an empty field and a lone '-', which would otherwise read as 0.
  if (text.isEmpty()) return false;
  qint64 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before multiplying, so v neither overflows nor passes the limit. With limit 100 and v
    // = 10, a further digit 1 gives (100 - 1) / 10 = 9, and 10 > 9 refuses 101. The bound is on
    // the value, so leading zeros are accepted.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

ParsedLine parseLine(QByteArrayView line, qsizetype index) {
  ParsedLine parsed;
  // Each header counts only at its own index: the same text further down is treated as an ordinary
  // line.
  if ((index == 0 && line == kHeader1) || (index == 1 && line == kHeader2)) {
    parsed.kind = LineKind::Header;
    return parsed;
  }
  const qsizetype tab = line.indexOf('\t');
  if (tab < 0) return parsed;
  qint64 seconds = 0;
  // The time column is a signed 32-bit value written in decimal.
  if (parseWhole(line.first(tab), true, std::numeric_limits<qint32>::max() + qint64{1}, seconds)) {
    parsed.hasSeconds = true;
    parsed.seconds = seconds;
  }
  qint64 count = 0;
  // Everything after the first tab must be digits, so an empty field, a trailing space or a third
  // column leaves the line without a count. hasSeconds stays set in that case, which lets
  // addLine() still move the time on.
  if (parsed.hasSeconds && parseWhole(line.sliced(tab + 1), false, kMaxCount, count)) {
    parsed.kind = LineKind::Count;
    parsed.count = count;
  }
  return parsed;
}

// ---- Laws -----------------------------------------------------------------------------------

double poissonPmf(qint64 k, double m) {
  if (k < 0) return 0.0;
  // log(m) has no finite value here; a law of mean 0 puts all its mass on k = 0.
  if (m <= 0) return k == 0 ? 1.0 : 0.0;
  const double kd = static_cast<double>(k);
  // Worked out in logarithms because m^k and k! would each overflow a double long before their
  // quotient does.
  return std::exp(kd * std::log(m) - m - std::lgamma(kd + 1.0));
}

namespace {

// Series for P(a, x), good for x < a + 1.
double gammaSeries(double a, double x) {
  // The sum is 1/a + x/(a(a+1)) + ..., each term made from the one before. For a = 1 and x = 0.5
  // it runs 1 + 0.25 + 0.0417 + ... = 1.2974, and the factor applied on return, 0.3033, gives
  // 0.3935, which is 1 - exp(-0.5).
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < 1'000'000; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Continued fraction for Q(a, x) (modified Lentz), good for x >= a + 1.
double gammaContinuedFraction(double a, double x) {
  constexpr double kTiny = 1e-300;
  double b = x + 1.0 - a;
  // Stands for an infinite starting value: an / c is then negligible in the first round. For a = 1
  // and x = 3, h starts at 1/3, the first delta is 1 and the result is exp(-3).
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1'000'000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    // A denominator that vanishes is replaced by a tiny number, so that the inversion below and
    // the next an / c stay finite.
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

double regularizedGammaP(double a, double x) {
  if (x <= 0) return 0.0;
  // Each expansion converges quickly only on its own side of a + 1, so the other side is reached
  // through P = 1 - Q. The clamp removes rounding that would leave a probability slightly outside
  // 0 to 1.
  if (x < a + 1.0) return std::clamp(gammaSeries(a, x), 0.0, 1.0);
  return std::clamp(1.0 - gammaContinuedFraction(a, x), 0.0, 1.0);
}

double regularizedGammaQ(double a, double x) {
  if (x <= 0) return 1.0;
  if (x < a + 1.0) return std::clamp(1.0 - gammaSeries(a, x), 0.0, 1.0);
  // Computed directly rather than as 1 - P, which keeps the precision of very small upper tails.
  return std::clamp(gammaContinuedFraction(a, x), 0.0, 1.0);
}

double poissonCdf(qint64 k, double m) {
  if (k < 0) return 0.0;
  if (m <= 0) return 1.0;
  // The sum of the law from 0 to k equals Q(k + 1, m), so no loop over k is needed. For k = 0 this
  // is Q(1, m) = exp(-m).
  return regularizedGammaQ(static_cast<double>(k) + 1.0, m);
}

double chiSquaredPValue(double chi2, int dof) {
  if (dof < 1) return 1.0;
  // The probability of a chi-square at least this large. With 2 degrees of freedom and chi2 = 2 it
  // is Q(1, 1) = exp(-1), about 0.368.
  return regularizedGammaQ(dof / 2.0, chi2 / 2.0);
}

// ---- CountStatistics ------------------------------------------------------------------------

void CountStatistics::clear() {
  *this = CountStatistics();
}

void CountStatistics::add(qint64 count, qint64 seconds) {
  // Small counts go to an array indexed by the count itself; the others, negative ones included,
  // go to the sparse table. frequency(), remove() and histogram() depend on this same split.
  if (count >= 0 && count < kDense)
    ++dense_[static_cast<std::size_t>(count)];
  else
    ++sparse_[count];
  // n_ must still be the number before this record: zero means min_ and max_ hold no real value
  // yet.
  if (n_ == 0 || count < min_) min_ = count;
  if (n_ == 0 || count > max_) max_ = count;
  ++n_;
  total_ += count;
  seconds_ += seconds;
  const double x = static_cast<double>(count);
  const double delta = x - runMean_;
  runMean_ += delta / static_cast<double>(n_);
  // One factor uses the mean before the update and the other the mean after it, which keeps m2_
  // equal to the sum of squared deviations. Counts 2 then 4: delta = 2, the mean becomes 3, and
  // m2_ = 2 * (4 - 3) = 2.
  m2_ += delta * (x - runMean_);
}

void CountStatistics::remove(qint64 count, qint64 seconds) {
  // A count that is not held changes nothing. The seconds cannot be checked, so the caller must
  // give the same value as it gave to add().
  if (frequency(count) == 0) return;
  if (count >= 0 && count < kDense) {
    --dense_[static_cast<std::size_t>(count)];
  } else {
    const auto it = sparse_.find(count);
    // Erased at zero so that histogram() lists no count with an empty frequency.
    if (--it->second == 0) sparse_.erase(it);
  }
  --n_;
  total_ -= count;
  seconds_ -= seconds;
  // The running sums cannot be unwound exactly; the histogram gives them again, at the cost of
  // the distinct counts (a rare event: a counter that missed polls).
  const auto values = histogram();
  // Reset only after histogram() has run, because it scans between the old min_ and max_, which
  // still enclose the remaining counts.
  runMean_ = 0;
  m2_ = 0;
  min_ = max_ = 0;
  if (values.empty()) return;
  min_ = values.front().first;
  max_ = values.back().first;
  runMean_ = mean();
  for (const auto& [k, f] : values) {
    const double d = static_cast<double>(k) - runMean_;
    // Counts 2, 2 and 5 have mean 3 and give 2 * 1 + 1 * 4 = 6.
    m2_ += static_cast<double>(f) * d * d;
  }
}

double CountStatistics::standardDeviation() const {
  if (n_ < 2) return 0.0;
  // Dividing by n - 1 allows for the mean being estimated from the same records. The max() keeps a
  // rounding error below zero from reaching the square root.
  return std::sqrt(std::max(0.0, m2_) / static_cast<double>(n_ - 1));
}

double CountStatistics::meanUncertainty() const {
  if (n_ < 2) return 0.0;
  return standardDeviation() / std::sqrt(static_cast<double>(n_));
}

double CountStatistics::ratePerSecond() const {
  // Also the case of records whose steps are all 0; statisticsText() then prints a dash instead of
  // this 0.
  if (seconds_ <= 0) return 0.0;
  return static_cast<double>(total_) / static_cast<double>(seconds_);
}

qint64 CountStatistics::frequency(qint64 k) const {
  if (k >= 0 && k < kDense) return dense_[static_cast<std::size_t>(k)];
  const auto it = sparse_.find(k);
  return it == sparse_.end() ? 0 : it->second;
}

std::vector<std::pair<qint64, qint64>> CountStatistics::histogram() const {
  std::vector<std::pair<qint64, qint64>> out;
  if (n_ == 0) return out;
  // The scan covers only the stretch of the array between the extremes. The sparse counts follow
  // it, which gives increasing order as long as no count is negative, as is the case for those
  // from addLine(); remove() and chiSquare() rely on that order.
  const qint64 denseEnd = std::min(max_ + 1, kDense);
  for (qint64 k = std::max<qint64>(min_, 0); k < denseEnd; ++k)
    if (const qint64 f = dense_[static_cast<std::size_t>(k)]) out.emplace_back(k, f);
  for (const auto& [k, f] : sparse_) out.emplace_back(k, f);
  return out;
}

ChiSquareTest CountStatistics::chiSquare() const {
  ChiSquareTest test;
  test.enoughRecords = n_ >= ChiSquareTest::kMinRecords;
  if (!test.enoughRecords) return test;
  const double m = mean();
  const double nd = static_cast<double>(n_);
  const double sd = std::sqrt(m);
  // Beyond 12 standard deviations (and 12 counts) the law leaves less than 1e-30 of its mass.
  const qint64 kLo = std::max<qint64>(0, static_cast<qint64>(std::floor(m - 12 * sd - 12)));
  // For m = 1000, sd is about 31.6 and the loop runs from 608 up to, but not including, 1392.
  const qint64 kHi = static_cast<qint64>(std::ceil(m + 12 * sd + 12));
  if (kHi - kLo > 4'000'000) return test;  // no counter gives such counts

  // Classes of consecutive counts, each with an expected number of at least 5; the first one
  // takes every count below it, the last one every count above.
  std::vector<FitClass>& classes = test.classes;
  FitClass current;
  current.low = 0;
  bool open = false;
  // Starting near the bulk of the law matters: for a large mean the value at k = 0 underflows to
  // 0, and the recurrence below would then stay at 0.
  double pmf = poissonPmf(kLo, m);
  double expectedSoFar = 0;
  for (qint64 k = kLo; k < kHi; ++k) {
    if (!open) {
      current = FitClass();
      current.low = classes.empty() ? 0 : k;
      open = true;
    }
    const double e = nd * pmf;
    current.expected += e;
    expectedSoFar += e;
    // With N = 100 and m = 1, the expected numbers for 0, 1, 2 and 3 are 36.8, 36.8, 18.4 and 6.1,
    // so each makes its own class. Those from 4 on total only 1.9 and are folded into the last
    // class, which becomes "3 and above" with 8.0: four classes, 2 degrees of freedom.
    if (current.expected >= ChiSquareTest::kMinExpected) {
      current.high = k;
      classes.push_back(current);
      open = false;
    }
    // Goes from P(k) to P(k + 1) without another exponential: P(k + 1) = P(k) * m / (k + 1).
    pmf *= m / static_cast<double>(k + 1);
  }
  // The rest of the law, up to N in all.
  const double rest = std::max(0.0, nd - expectedSoFar);
  // A class still open at the end of the loop receives the rest; otherwise the rest starts a class
  // of its own at kHi.
  if (!open) {
    current = FitClass();
    current.low = classes.empty() ? 0 : kHi;
  }
  current.expected += rest;
  current.high = FitClass::kOpen;
  // A tail that is too thin joins the class before it. If there is none, it is kept whatever its
  // size, so that classes is not empty when the observed counts are placed.
  if (current.expected >= ChiSquareTest::kMinExpected || classes.empty()) {
    classes.push_back(current);
  } else {
    classes.back().expected += current.expected;
    classes.back().high = FitClass::kOpen;
  }

  // Observed counts per class, from the histogram in increasing order.
  std::size_t c = 0;
  for (const auto& [k, f] : histogram()) {
    while (k > classes[c].high) ++c;
    classes[c].observed += f;
  }

  // One degree is lost because the expected numbers add up to N, the other because m comes from
  // the records themselves. At least three classes are therefore needed.
  test.dof = static_cast<int>(classes.size()) - 2;
  test.testable = test.dof >= 1;
  if (!test.testable) return test;
  for (const FitClass& cls : classes) {
    const double diff = static_cast<double>(cls.observed) - cls.expected;
    // The division is sound here: with three classes or more, each has reached the minimum
    // expected number.
    test.chi2 += diff * diff / cls.expected;
  }
  test.pValue = chiSquaredPValue(test.chi2, test.dof);
  test.compatible = test.pValue >= ChiSquareTest::kThreshold;
  return test;
}

// ---- CountEnvelope ----------------------------------------------------------------------------

void CountEnvelope::clear() {
  *this = CountEnvelope();
}

void CountEnvelope::add(qint64 t, qint64 value) {
  t = std::max<qint64>(t, 0);
  while (t / width_ >= kMaxBins) mergePairs();
  // mergePairs() may have doubled width_, so the index is worked out only once the width is
  // settled.
  const auto index = static_cast<std::size_t>(t / width_);
  if (index >= bins_.size()) bins_.resize(index + 1);
  Bin& bin = bins_[index];
  canUndo_ = true;
  undoIndex_ = index;
  // Copied after any merge and resize, so undoIndex_ refers to the present layout. The copy may be
  // an empty bin, in which case undoLast() makes it empty again.
  undoBin_ = bin;
  undoLastTime_ = lastTime_;
  if (bin.count == 0) {
    bin.min = bin.max = value;
    bin.firstTime = t;
    bin.firstValue = value;
  } else {
    bin.min = std::min(bin.min, value);
    bin.max = std::max(bin.max, value);
  }
  bin.lastTime = t;
  bin.lastValue = value;
  ++bin.count;
  lastTime_ = t;
  ++records_;
}

bool CountEnvelope::undoLast() {
  if (!canUndo_) return false;
  // Only one step is kept, so a second call in a row returns false. A width doubled by the undone
  // record stays doubled.
  canUndo_ = false;
  bins_[undoIndex_] = undoBin_;
  lastTime_ = undoLastTime_;
  --records_;
  return true;
}

void CountEnvelope::mergePairs() {
  // Rounded up so that the last bin of an odd number keeps a place.
  std::vector<Bin> merged((bins_.size() + 1) / 2);
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const Bin& from = bins_[i];
    // An empty bin has no real times or extremes, and merging it would spoil those of its
    // neighbour.
    if (from.count == 0) continue;
    Bin& to = merged[i / 2];
    if (to.count == 0) {
      to = from;
    } else {
      to.count += from.count;
      to.min = std::min(to.min, from.min);
      to.max = std::max(to.max, from.max);
      // The bins are walked in time order, so the later one of the pair supplies the last time and
      // value while the first ones stay.
      to.lastTime = from.lastTime;
      to.lastValue = from.lastValue;
    }
  }
  bins_.swap(merged);
  // Halving the index and doubling the width agree: t = 7 is in bin 3 at width 2, and in bin 1 at
  // width 4.
  width_ *= 2;
}

std::vector<CountEnvelope::Column> CountEnvelope::columns(double t0, double t1, int count) const {
  std::vector<Column> out;
  if (records_ == 0 || count <= 0) return out;
  // The floor avoids a division by zero when t0 and t1 are equal.
  const double span = std::max(t1 - t0, 1e-9);
  const double columnWidth = span / count;
  std::vector<Column> cols(static_cast<std::size_t>(count));
  std::vector<double> firstTimes(static_cast<std::size_t>(count));
  std::vector<double> lastTimes(static_cast<std::size_t>(count));
  for (const Bin& bin : bins_) {
    if (bin.count == 0) continue;
    // A bin goes whole into the column that holds the middle of its records, so it is never split
    // between two columns.
    const double middle = (static_cast<double>(bin.firstTime) + bin.lastTime) / 2.0;
    if (middle < t0 || middle > t1) continue;
    // The clamp takes in the right edge: from 0 to 100 in 10 columns, a middle of 100 gives 10 and
    // is put in column 9.
    const auto index = static_cast<std::size_t>(
        std::clamp<qint64>(static_cast<qint64>((middle - t0) / columnWidth), 0, count - 1));
    Column& col = cols[index];
    if (col.count == 0) {
      col.min = bin.min;
      col.max = bin.max;
      col.firstValue = bin.firstValue;
      firstTimes[index] = static_cast<double>(bin.firstTime);
    } else {
      col.min = std::min(col.min, bin.min);
      col.max = std::max(col.max, bin.max);
    }
    col.count += bin.count;
    col.lastValue = bin.lastValue;
    lastTimes[index] = static_cast<double>(bin.lastTime);
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // Columns without records are dropped, so the result may be shorter than count.
    if (cols[i].count == 0) continue;
    cols[i].time = (firstTimes[i] + lastTimes[i]) / 2.0;
    out.push_back(cols[i]);
  }
  return out;
}

// ---- CountSeries ------------------------------------------------------------------------------

void CountSeries::clear() {
  stats_.clear();
  envelope_.clear();
  lastCounted_ = false;
  hasPrevious_ = false;
  previousSeconds_ = 0;
  seriesTime_ = 0;
}

qint64 CountSeries::stepTo(qint64 seconds) {
  qint64 step = 0;
  // Times 10, 20, 20, 10 give steps 10, 10, 0, 10 and a series time of 30. The axis therefore
  // never goes back, even when the table's own clock does.
  if (!hasPrevious_ || seconds < previousSeconds_)
    step = std::max<qint64>(seconds, 0);  // the first record, or a new acquisition from 0
  else
    step = seconds - previousSeconds_;  // 0 for a reply delivered twice in one period
  hasPrevious_ = true;
  previousSeconds_ = seconds;
  seriesTime_ += step;
  return step;
}

void CountSeries::addLine(QByteArrayView line, qsizetype index, bool severalPeriods) {
  // Cleared before anything else, so that after a header or a left-out line
  // markLastSeveralPeriods() cannot withdraw an older count.
  lastCounted_ = false;
  const ParsedLine parsed = parseLine(line, index);
  if (parsed.kind == LineKind::Header) return;
  // A left-out line still moves the time axis on, but its period does not count in the rate:
  // its pulses are not in the total either.
  const qint64 step = parsed.hasSeconds ? stepTo(parsed.seconds) : 0;
  if (parsed.kind != LineKind::Count) {
    // No count at all: that is the reason it is left out, whatever else it covers.
    stats_.addLeftOut();
  } else if (severalPeriods) {
    stats_.addSeveralPeriods();
  } else {
    stats_.add(parsed.count, step);
    // stepTo() has already moved seriesTime_, so the count is placed at the end of its period.
    envelope_.add(seriesTime_, parsed.count);
    lastCounted_ = true;
    lastCount_ = parsed.count;
    // remove() needs the step as well as the count to take the right time out of the rate.
    lastStep_ = step;
  }
}

void CountSeries::markLastSeveralPeriods() {
  if (!lastCounted_) return;
  // A second call for the same record then does nothing. The series time is left as it is: the
  // period did pass, though its count is withdrawn.
  lastCounted_ = false;
  stats_.remove(lastCount_, lastStep_);
  envelope_.undoLast();
  stats_.addSeveralPeriods();
}

// ---- Text ---------------------------------------------------------------------------------------

QString frenchNumber(double value, int decimals) {
  QLocale french(QLocale::French);
  // The locale's own separators would be counted as digits by the grouping below.
  french.setNumberOptions(QLocale::OmitGroupSeparator);
  QString text = french.toString(value, 'f', decimals);
  // Whole part grouped by three from 10 000 on, as frenchWhole() does.
  const qsizetype start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
  qsizetype end = text.indexOf(QLatin1Char(','));
  // Without decimals there is no comma, and the whole part ends with the text.
  if (end < 0) end = text.size();
  // Spaces go in from the right, which leaves the positions still to come unchanged: 1234,5 stays
  // as it is, 12345,6 becomes 12 345,6 and 1234567 becomes 1 234 567.
  if (end - start > 4)
    for (qsizetype i = end - 3; i > start; i -= 3) text.insert(i, QChar(0x00A0));
  return text;
}

namespace {

QString pValueText(double p) {
  // With three decimals a very small p would print as 0,000, so the bound is given instead.
  if (p < 0.001) return QStringLiteral("p\u00A0<\u00A0") + frenchNumber(0.001, 3);
  return QStringLiteral("p\u00A0=\u00A0") + frenchNumber(p, 3);
}

}  // namespace

QString chiSquareSentence(const CountStatistics& stats, const ChiSquareTest& test) {
  // Checked first because chiSquare() returns before building any class when records are too few;
  // the reader is told how many are needed.
  if (!test.enoughRecords)
    return QStringLiteral("à partir de %1 enregistrements (N = %2 pour l'instant)")
        .arg(ChiSquareTest::kMinRecords)
        .arg(stats.n());
  if (!test.testable)
    return QStringLiteral("trop peu de classes d'effectif attendu ≥ 5 pour conclure");
  // A no-break space keeps "%" with its number when the line wraps.
  if (test.compatible)
    return QStringLiteral("compatible avec une loi de Poisson au seuil de 5\u00A0%");
  return QStringLiteral("non compatible avec une loi de Poisson au seuil de 5\u00A0%");
}

QString severalPeriodsText(qint64 records) {
  if (records == 1)
    return QStringLiteral(
        "1 enregistrement écarté\u00A0: il couvre plusieurs périodes (le compteur n'avait pas "
        "répondu)");
  return QStringLiteral(
             "%1 enregistrements écartés\u00A0: ils couvrent plusieurs périodes (le compteur "
             "n'avait "
             "pas répondu)")
      .arg(frenchWhole(records));
}

QString statisticsText(const CountStatistics& stats) {
  QStringList lines;
  const qint64 n = stats.n();
  lines << QStringLiteral("Nombre d'enregistrements N : %1").arg(frenchWhole(n));
  lines << QStringLiteral("Total des coups : %1").arg(frenchWhole(stats.total()));
  if (n > 0) {
    // A Poisson law has a standard deviation of √m, so s and √m are printed side by side for
    // comparison.
    const double m = stats.mean();
    lines << QStringLiteral("Moyenne m : %1 coups").arg(frenchNumber(m, 3));
    // With one record standardDeviation() returns 0, which would read as a measured spread; a dash
    // is printed instead.
    if (n >= 2)
      lines << QStringLiteral("Écart-type s (n − 1) : %1    √m\u00A0:\u00A0%2")
                   .arg(frenchNumber(stats.standardDeviation(), 3), frenchNumber(std::sqrt(m), 3));
    else
      lines << QStringLiteral("Écart-type s (n − 1) : —    √m\u00A0:\u00A0%1")
                   .arg(frenchNumber(std::sqrt(m), 3));
    if (stats.totalSeconds() > 0)
      lines << QStringLiteral("Taux moyen : %1 coups/s, soit %2 coups/min (sur %3\u00A0s)")
                   .arg(frenchNumber(stats.ratePerSecond(), 4),
                        frenchNumber(stats.ratePerSecond() * 60.0, 2),
                        frenchWhole(stats.totalSeconds()));
    else
      lines << QStringLiteral("Taux moyen : —");
    if (n >= 2)
      lines << QStringLiteral("Incertitude sur la moyenne s/√N : %1")
                   .arg(frenchNumber(stats.meanUncertainty(), 3));
  }
  // Called even when the series is empty, since the reason why there is no result is also printed.
  const ChiSquareTest test = stats.chiSquare();
  if (test.testable) {
    // No-break spaces keep each figure with what it counts when the line wraps.
    lines << QStringLiteral(
                 "Test du χ² : χ²\u00A0=\u00A0%1\u00A0; %2\u00A0classes\u00A0; %3\u00A0; %4")
                 .arg(frenchNumber(test.chi2, 2))
                 .arg(test.classes.size())
                 .arg(test.dof == 1 ? QStringLiteral("1\u00A0degré de liberté")
                                    : QStringLiteral("%1\u00A0degrés de liberté").arg(test.dof))
                 .arg(pValueText(test.pValue));
    lines << QStringLiteral("→ ") + chiSquareSentence(stats, test);
  } else {
    // Said on the test's own line: a bare « Test du χ² : » reads as a fault.
    lines << QStringLiteral("Test du χ² : ") + chiSquareSentence(stats, test);
  }
  lines << QStringLiteral("Enregistrements écartés (texte non entier)\u00A0: %1")
               .arg(frenchWhole(stats.leftOut()));
  // Shown only when there are such records, unlike the line above, which is printed even at 0.
  if (stats.severalPeriods() > 0) lines << severalPeriodsText(stats.severalPeriods());
  return lines.join(QLatin1Char('\n'));
}

}  // namespace norva::stats
