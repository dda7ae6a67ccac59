// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_queue.h"

#include <algorithm>

namespace norva::sharing {

bool PublishQueue::push(OutgoingMessage message) {
  if (size() >= maxPending_) {
    // The oldest reading not yet with the library makes room.
    const auto reading = std::find_if(queue_.begin() + handed_, queue_.end(),
                                      [](const OutgoingMessage& m) { return m.reading; });
    if (reading != queue_.end()) {
      queue_.erase(reading);
      ++dropped_;
    }
    if (size() >= maxPending_) {
      ++dropped_;
      return false;
    }
  }
  queue_.push_back(std::move(message));
  return true;
}

void PublishQueue::pushConnectState(OutgoingMessage message) {
  // On connecting: nothing is with the library, and what a follower arriving now should see
  // goes ahead of what waited for the broker.
  restart();
  std::erase_if(queue_, [](const OutgoingMessage& m) { return m.connectState; });
  message.connectState = true;
  queue_.push_front(std::move(message));
}

void PublishQueue::handOver(const Send& send) {
  while (handed_ < size() && handed_ < window_) {
    OutgoingMessage& m = queue_[static_cast<size_t>(handed_)];
    const std::optional<int> mid = send(m);
    if (!mid) return;  // the connection is going; all is handed again later
    m.mid = *mid;
    ++handed_;
  }
}

bool PublishQueue::acknowledge(int mid) {
  for (qsizetype i = 0; i < handed_; ++i) {
    if (queue_[static_cast<size_t>(i)].mid == mid) {
      queue_.erase(queue_.begin() + i);
      --handed_;
      return true;
    }
  }
  return false;
}

void PublishQueue::restart() {
  handed_ = 0;
  for (OutgoingMessage& m : queue_) m.mid = 0;
}

void PublishQueue::clear() {
  queue_.clear();
  handed_ = 0;
}

}  // namespace norva::sharing
