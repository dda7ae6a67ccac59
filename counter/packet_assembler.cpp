// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/packet_assembler.h"

#include <QList>

namespace norva::counter {

void ComDataPacket::handleChunk(QByteArrayView chunk) {
  buffer_.append(chunk.data(), chunk.size());
  // Consumed bytes are cut off once, and packets delivered after the buffer is settled, so a
  // large chunk holding many packets costs linear time and a throwing handler leaves the
  // assembler consistent.
  qsizetype pos = 0;
  QList<QByteArray> packets;
  for (;;) {
    if (!inPacket_) {
      const auto start = buffer_.indexOf(kStartString, pos);
      if (start < 0) break;
      pos = start;
      inPacket_ = true;
    }
    const qsizetype available = buffer_.size() - pos;
    qsizetype length = -1;
    // The size is tested before the stop string.
    if (available >= kSize) {
      length = kSize;
    } else {
      const auto stop = buffer_.indexOf(kStopString, pos + 1);
      if (stop >= 0) length = stop + 2 - pos;
    }
    if (length < 0) break;
    QByteArray text = buffer_.mid(pos + 1, length - 1);
    pos += length;
    inPacket_ = false;
    const auto stop = text.indexOf(kStopString);
    if (stop >= 0 && stop == text.size() - 2) text.chop(2);
    packets.append(text);
  }
  buffer_.remove(0, pos);
  if (buffer_.size() >= kBufferLimit) {
    buffer_.clear();
    inPacket_ = false;
  }
  if (!onPacket) return;
  for (const auto& text : packets) onPacket(text);
}

void ComDataPacket::reset() {
  buffer_.clear();
  inPacket_ = false;
}

}  // namespace norva::counter
