// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics of the series over any table lines: the input, cut at each LF, is the table.
// The counts, the lines left out and the histogram must agree with a plain reading of the lines;
// the test and its text must come out for any series without a crash or a class count mismatch.
// Every fifth line is marked as covering several poll periods, before it is read or right after.
#include <QByteArrayView>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stats/count_statistics.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norva::stats;
  const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  CountSeries series;
  qint64 counted = 0;
  qint64 headers = 0;
  qint64 lines = 0;
  qint64 total = 0;
  qint64 severalPeriods = 0;
  qsizetype start = 0;
  while (start <= input.size()) {
    qsizetype end = input.indexOf('\n', start);
    if (end < 0) end = input.size();
    const QByteArrayView line = input.sliced(start, end - start);
    const ParsedLine parsed = parseLine(line, lines);
    const bool marked = lines % 5 == 4;
    if (parsed.kind == LineKind::Count && marked) {
      ++severalPeriods;
    } else if (parsed.kind == LineKind::Count) {
      ++counted;
      total += parsed.count;
      check(parsed.count >= 0 && parsed.count <= kMaxCount);
    } else if (parsed.kind == LineKind::Header) {
      ++headers;
    }
    const bool markedBefore = marked && lines % 10 == 4;
    series.addLine(line, lines, markedBefore);
    if (marked && !markedBefore) series.markLastSeveralPeriods();
    ++lines;
    start = end + 1;
  }
  const CountStatistics& stats = series.statistics();
  check(stats.n() == counted);
  check(stats.total() == total);
  check(stats.severalPeriods() == severalPeriods);
  check(stats.leftOut() == lines - counted - headers - severalPeriods);
  qint64 inHistogram = 0;
  for (const auto& [k, f] : stats.histogram()) inHistogram += f;
  check(inHistogram == counted);
  const ChiSquareTest test = stats.chiSquare();
  if (test.testable) {
    qint64 observed = 0;
    for (const FitClass& c : test.classes) observed += c.observed;
    check(observed == counted);
    check(test.pValue >= 0 && test.pValue <= 1 && !std::isnan(test.chi2));
  }
  check(!statisticsText(stats).isEmpty());
  qint64 inColumns = 0;
  for (const auto& c : series.envelope().columns(0, double(series.envelope().lastTime()), 97))
    inColumns += c.count;
  check(inColumns == counted);
  return 0;
}
