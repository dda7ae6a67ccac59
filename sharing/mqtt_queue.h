// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <deque>
#include <functional>
#include <optional>

namespace norva::sharing {

// A message waiting for the broker.
struct OutgoingMessage {
  QByteArray topic;
  QByteArray payload;
  bool retain = false;
  bool reading = false;
  bool connectState = false;  // the state said on connecting, superseded by the next one
  int mid = 0;  // libmosquitto's id once handed over on the live connection; 0: not yet
};

// What a publishing station has to say, kept in order until the broker acknowledges each
// message, so that a broker going away loses nothing: the messages are handed over again, still
// in order, on the next connection. Bounded: when full the oldest reading not yet handed over
// makes room. No libmosquitto here: whoever hands the messages over is given as a function.
class PublishQueue {
 public:
  // Hands one message over; its id, or nothing when the connection is going.
  using Send = std::function<std::optional<int>(const OutgoingMessage&)>;

  explicit PublishQueue(qsizetype maxPending = kMaxPending, qsizetype window = kHandOverWindow)
      : maxPending_(maxPending), window_(window) {}

  // At the end; false (and counted as dropped) when the queue is full of messages that are not
  // readings, or of messages already handed over.
  bool push(OutgoingMessage message);
  // First of all, in place of the previous connection's state; everything is handed over again.
  void pushConnectState(OutgoingMessage message);
  // Hands over the messages not yet handed, in order, keeping at most `window` with the library.
  void handOver(const Send& send);
  // The broker has the message with this id: it leaves the queue. False for an id not handed.
  bool acknowledge(int mid);
  // The connection went: whatever was handed over is handed again on the next.
  void restart();
  void clear();

  qsizetype size() const { return static_cast<qsizetype>(queue_.size()); }
  qsizetype handed() const { return handed_; }
  quint64 dropped() const { return dropped_; }
  const OutgoingMessage& at(qsizetype i) const { return queue_[static_cast<size_t>(i)]; }

  static constexpr qsizetype kMaxPending = 500000;
  static constexpr qsizetype kHandOverWindow = 1000;

 private:
  qsizetype maxPending_;
  qsizetype window_;
  std::deque<OutgoingMessage> queue_;
  qsizetype handed_ = 0;  // the first handed_ messages are with the library
  quint64 dropped_ = 0;
};

}  // namespace norva::sharing
