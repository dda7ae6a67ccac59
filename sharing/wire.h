// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace norva::sharing {

// The beacon datagram: exactly these three bytes, no terminator.
inline constexpr QByteArrayView kBeaconPayload = "OK?";
// Longest text a line may carry before its LF (a trailing CR counted).
constexpr int kMaxLineLength = 16384;

// Protocol words.
inline constexpr QByteArrayView kConnectLine = "CON";
inline constexpr QByteArrayView kReadingPrefix = "DON";
inline constexpr QByteArrayView kStopPrefix = "ARR";
inline constexpr QByteArrayView kStopNotice = "ARR-";

// The text followed by CR LF, ready to go out in one write.
QByteArray frameLine(QByteArrayView text);

// The framed reading line of one count record: "DON-", the seconds in decimal, TAB, the reply
// text (8-bit, as delivered), CR LF.
QByteArray frameReading(qint32 elapsedSeconds, QByteArrayView text);

// A received line cut at its first "-"; without "-" the prefix is empty and the rest is the line.
struct Message {
  QByteArray prefix;
  QByteArray rest;
};
Message splitMessage(const QByteArray& line);

// True only for the exact, case-sensitive announcement "CON".
bool isConnectLine(const QByteArray& line);

// Cuts a byte stream into lines: up to each LF, the LF removed and then one CR if the text ends
// with one. Lines longer than kMaxLineLength, or as many bytes without any LF, make nextLine()
// throw ESocketError("Max line length exceeded."); the reader stays failed afterwards.
class LineReader {
 public:
  void append(QByteArrayView bytes);
  // The next complete line, or nullopt when no full line is buffered yet.
  std::optional<QByteArray> nextLine();
  bool failed() const { return failed_; }
  // Bytes received and not yet returned as a line.
  qsizetype buffered() const { return buffer_.size() - head_; }
  void clear();

 private:
  [[noreturn]] void fail();

  QByteArray buffer_;
  qsizetype head_ = 0;     // start of the first unread line in buffer_
  qsizetype scanned_ = 0;  // bytes from head_ on already known to hold no LF
  bool failed_ = false;
};

}  // namespace norva::sharing
