// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace norva::store {

// What a counter can produce, for records that reach the table from outside this station (a
// sharing station's « DON- » lines, a followed MQTT station, a journal read back): a record is
// `t` in canonical decimal (0 to 2^31 - 1, no sign, no leading zero), one TAB, then the reply
// text as the packet assembler delivers it: at most 9 characters (a packet is 10 with its "L"),
// each a printable ASCII character. Anything else (control characters such as CR, NUL, ESC or a
// second TAB, bytes above 0x7E, a negative, huge or malformed `t`) is refused.
inline constexpr qsizetype kMaxReplyTextSize = 9;

struct CountRecord {
  qint32 elapsedSeconds = 0;
  QByteArray text;
};

// Whether `text` could be a reply text of the counter.
bool isCounterText(QByteArrayView text);
// Whether `t` is a canonical elapsed time, and its value.
std::optional<qint32> parseElapsedSeconds(QByteArrayView t);
// The record in `line` ("<t>\t<text>"), or nothing when a counter could not have produced it.
std::optional<CountRecord> parseCountRecord(QByteArrayView line);

}  // namespace norva::store
