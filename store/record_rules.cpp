// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/record_rules.h"

#include <limits>

namespace norva::store {

// Checks whether bytes could have come from a counter and parses them. parseCountRecord cuts a
// line at its first TAB, gives the left part to parseElapsedSeconds and the right to
// isCounterText, and needs both to accept.
bool isCounterText(QByteArrayView text) {
  if (text.size() > kMaxReplyTextSize) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

std::optional<qint32> parseElapsedSeconds(QByteArrayView t) {
  // At most ten digits keep the sum well inside qint64, so the qint32 limit can wait until after
  // the loop.
  if (t.isEmpty() || t.size() > 10) return std::nullopt;
  if (t.size() > 1 && t.front() == '0') return std::nullopt;
  qint64 value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<qint32>::max()) return std::nullopt;
  return static_cast<qint32>(value);
}

std::optional<CountRecord> parseCountRecord(QByteArrayView line) {
  const qsizetype tab = line.indexOf('\t');
  if (tab < 0) return std::nullopt;
  const auto t = parseElapsedSeconds(line.first(tab));
  const QByteArrayView text = line.sliced(tab + 1);
  if (!t || !isCounterText(text)) return std::nullopt;
  return CountRecord{*t, text.toByteArray()};
}

}  // namespace norva::store
