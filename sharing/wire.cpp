// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/wire.h"

#include <cstdio>
#include <cstring>

#include "platform/errors.h"

namespace norva::sharing {

QByteArray frameLine(QByteArrayView text) {
  QByteArray line;
  line.reserve(text.size() + 2);
  line.append(text.data(), text.size());
  line.append("\r\n", 2);
  return line;
}

QByteArray frameReading(qint32 elapsedSeconds, QByteArrayView text) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", int(elapsedSeconds));
  QByteArray line;
  line.reserve(kReadingPrefix.size() + 1 + length + 1 + text.size() + 2);
  line.append(kReadingPrefix.data(), kReadingPrefix.size());
  line.append('-');
  line.append(digits, length);
  line.append('\t');
  line.append(text.data(), text.size());
  line.append("\r\n", 2);
  return line;
}

Message splitMessage(const QByteArray& line) {
  const qsizetype dash = line.indexOf('-');
  if (dash < 0) return {QByteArray(), line};
  return {line.left(dash), line.mid(dash + 1)};
}

bool isConnectLine(const QByteArray& line) {
  return QByteArrayView(line) == kConnectLine;
}

void LineReader::append(QByteArrayView bytes) {
  // A failed reader never returns another line: keep nothing, so a hostile peer cannot grow it.
  if (failed_ || bytes.isEmpty()) return;
  // Compact only when the consumed part dominates, so appends stay linear overall.
  if (head_ > 0 && head_ >= buffer_.size() / 2) {
    buffer_.remove(0, head_);
    head_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

std::optional<QByteArray> LineReader::nextLine() {
  if (failed_) fail();
  const qsizetype available = buffer_.size() - head_;
  const char* base = buffer_.constData() + head_;
  // Only the bytes not seen before are searched for the LF.
  const void* found = available > scanned_
                          ? std::memchr(base + scanned_, '\n', size_t(available - scanned_))
                          : nullptr;
  if (!found) {
    scanned_ = available;
    if (available > kMaxLineLength) fail();
    return std::nullopt;
  }
  const qsizetype textLength = static_cast<const char*>(found) - base;
  if (textLength > kMaxLineLength) fail();
  qsizetype lineLength = textLength;
  if (lineLength > 0 && base[lineLength - 1] == '\r') --lineLength;
  QByteArray line(base, lineLength);
  head_ += textLength + 1;
  scanned_ = 0;
  if (head_ == buffer_.size()) {
    buffer_.resize(0);  // keeps the allocation for the next lines
    head_ = 0;
  }
  return line;
}

void LineReader::clear() {
  buffer_.clear();
  head_ = 0;
  scanned_ = 0;
  failed_ = false;
}

void LineReader::fail() {
  failed_ = true;
  buffer_.clear();
  head_ = 0;
  scanned_ = 0;
  throw ESocketError(QStringLiteral("Max line length exceeded."));
}

}  // namespace norva::sharing
