// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

namespace norva::counter {

// Cuts the counter's byte stream into replies: a reply starts with "L" and ends with "RC" or
// after 10 characters, whichever comes first; the framing is removed from the delivered text.
class ComDataPacket {
 public:
  static constexpr char kStartString = 'L';
  static constexpr const char* kStopString = "RC";
  static constexpr int kSize = 10;
  static constexpr int kBufferLimit = 1024;

  std::function<void(const QByteArray& text)> onPacket;

  // Appends a received chunk and delivers every packet it completes, in order.
  void handleChunk(QByteArrayView chunk);
  void reset();

  const QByteArray& buffer() const { return buffer_; }
  bool inPacket() const { return inPacket_; }

 private:
  QByteArray buffer_;
  bool inPacket_ = false;
};

}  // namespace norva::counter
