// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/page_content.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "stats/count_statistics.h"
#include "store/record_store.h"

namespace norva::web {
namespace {

// Turns the station's table and its statistics into bytes for the class page: a CSV export and a
// JSON object. csvBytes passes each stored line to csvLine, which splits it at tabs and hands the
// pieces to appendField for conversion and quoting. seriesJson assembles its object by hand, with
// appendJsonString for texts and appendNumber for doubles. Nothing is kept between calls.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "12.5" or "-0.25": a decimal number written with a point.
bool isPointDecimal(QByteArrayView field) {
  qsizetype i = 0;
  if (i < field.size() && field[i] == '-') ++i;
  const qsizetype intStart = i;
  while (i < field.size() && isDigit(field[i])) ++i;
  // Digits are needed on both sides of the point: ".5" stops here, "5." and "1.2.3" fail at the
  // return.
  if (i == intStart || i >= field.size() || field[i] != '.') return false;
  const qsizetype fracStart = ++i;
  while (i < field.size() && isDigit(field[i])) ++i;
  return i == field.size() && i > fracStart;
}

// Lets appendField leave "-12" as a number while "-x", or a lone "-", gets the apostrophe.
bool isNumber(QByteArrayView field) {
  qsizetype i = 0;
  if (i < field.size() && field[i] == '-') ++i;
  if (i == field.size()) return false;
  for (; i < field.size(); ++i)
    if (!isDigit(field[i])) return false;
  return true;
}

void appendField(QByteArray& out, QByteArrayView field) {
  QByteArray text = QString::fromLatin1(field.data(), field.size()).toUtf8();
  if (isPointDecimal(field)) {
    text.replace('.', ',');
  } else if (!field.isEmpty() && !isNumber(field) &&
             (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
              field[0] == '\t' || field[0] == '\r')) {
    // A spreadsheet would run it as a formula: it is kept as text.
    text.prepend('\'');
  }
  // Decided on the converted text. The comma put in for a decimal point needs no quotes, since
  // columns are split by ';'.
  const bool quote =
      text.contains(';') || text.contains('"') || text.contains('\n') || text.contains('\r');
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  out += text.replace("\"", "\"\"");
  out += '"';
}

void appendNumber(QByteArray& out, double value) {
  // JSON has no notation for NaN or infinity; either one would make the whole object unreadable.
  if (!std::isfinite(value)) value = 0;
  out += QByteArray::number(value, 'g', 15);
}

}  // namespace

QByteArray csvLine(QByteArrayView line) {
  QByteArray out;
  qsizetype start = 0;
  for (;;) {
    const qsizetype tab = line.indexOf('\t', start);
    // The last field has no tab after it and runs to the end, so "12\t0.5" gives "12;0,5" and an
    // empty line gives one empty field.
    appendField(out, line.sliced(start, (tab < 0 ? line.size() : tab) - start));
    if (tab < 0) break;
    out += ';';
    start = tab + 1;
  }
  out += "\r\n";
  return out;
}

QByteArray csvBytes(const store::RecordStore& records) {
  QByteArray out("\xEF\xBB\xBF");
  // A quarter more than the table's size leaves room for quotes and two-byte characters; it is
  // only a reservation, and the array still grows if needed.
  out.reserve(qsizetype(records.fileSize() + records.fileSize() / 4 + 16));
  for (qsizetype i = 0; i < records.lineCount(); ++i) out += csvLine(records.line(i));
  return out;
}

namespace {
const char kHex[] = "0123456789abcdef";

void appendEscaped(QByteArray& out, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}
}  // namespace

void appendJsonString(QByteArray& out, const QString& text) {
  out += '"';
  for (const char ch : text.toUtf8()) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      appendEscaped(out, ch);
    } else {
      out += ch;
    }
  }
  out += '"';
}

void appendJsonString(QByteArray& out, QByteArrayView latin1) {
  out += '"';
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      appendEscaped(out, ch);
    } else if (c < 0x80) {
      out += ch;
    } else {
      // Latin-1 to UTF-8.
      out += static_cast<char>(0xC0 | (c >> 6));
      // For example 0xE9 (é) becomes 0xC3 0xA9: the top two bits go in the first byte, the low six
      // in the second.
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

QByteArray seriesJson(const stats::CountSeries& series, int columns) {
  const stats::CountStatistics& st = series.statistics();
  QByteArray out("{\"n\":");
  out += QByteArray::number(st.n());
  out += ",\"text\":";
  appendJsonString(out, stats::statisticsText(st));
  out += ",\"mean\":";
  appendNumber(out, st.mean());
  out += ",\"sd\":";
  appendNumber(out, st.standardDeviation());

  // The histogram as the plot window groups it: the observed counts and most of the law's mass.
  out += ",\"bars\":[";
  if (st.n() > 0) {
    const double m = st.mean();
    const double nd = static_cast<double>(st.n());
    // The Poisson law's own deviation, the root of its mean, not the measured one sent as "sd".
    const double sd = std::sqrt(m);
    const qint64 low =
        std::max<qint64>(0, std::min(st.minCount(), static_cast<qint64>(std::floor(m - 3 * sd))));
    const qint64 high = std::max(st.maxCount(), static_cast<qint64>(std::ceil(m + 3 * sd)));
    const qint64 span = high - low + 1;
    // Both divisions round up. With a mean of 100 and counts inside 70 to 130, span is 61, group 2
    // and bars 31; the last bar, 130 to 131, goes past high.
    const qint64 group = (span + kMaxBars - 1) / kMaxBars;
    const qint64 bars = (span + group - 1) / group;
    std::vector<qint64> observed(static_cast<std::size_t>(bars), 0);
    for (const auto& [k, f] : st.histogram())
      observed[static_cast<std::size_t>((k - low) / group)] += f;
    const double lawLow = m - 12 * sd - 12;
    const double lawHigh = m + 12 * sd + 12;
    for (qint64 b = 0; b < bars; ++b) {
      const qint64 a = low + b * group;
      const qint64 z = a + group - 1;
      // Bars beyond 12 deviations (plus 12) keep an expected count of zero without evaluating the
      // law. A grouped bar takes the cumulative difference from a - 1, so that a itself is
      // counted.
      double expected = 0;
      if (static_cast<double>(z) >= lawLow && static_cast<double>(a) <= lawHigh)
        expected = group == 1 ? nd * stats::poissonPmf(a, m)
                              : nd * (stats::poissonCdf(z, m) - stats::poissonCdf(a - 1, m));
      if (b) out += ',';
      out += "[\"";
      out += group == 1 ? QByteArray::number(a)
                        : QByteArray::number(a) + "\xE2\x80\x93" + QByteArray::number(z);
      out += "\",";
      out += QByteArray::number(observed[static_cast<std::size_t>(b)]);
      out += ',';
      appendNumber(out, expected);
      out += ']';
    }
  }
  out += "],\"columns\":[";
  // The counts against time: [time, smallest, largest] per column of the series' time axis.
  const stats::CountEnvelope& envelope = series.envelope();
  if (!envelope.isEmpty()) {
    // At least 1, so the time axis keeps a width when the only count is at time 0.
    const double tEnd = std::max<double>(1.0, static_cast<double>(envelope.lastTime()));
    bool first = true;
    for (const auto& c : envelope.columns(0, tEnd, columns)) {
      if (!first) out += ',';
      first = false;
      out += '[';
      appendNumber(out, c.time);
      out += ',';
      out += QByteArray::number(c.min);
      out += ',';
      out += QByteArray::number(c.max);
      out += ']';
    }
  }
  out += "]}";
  return out;
}

}  // namespace norva::web
