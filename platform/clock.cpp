// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock.h"

#include <QElapsedTimer>

namespace norva::platform {
namespace {

// Answers the static time calls from one process-wide pointer: the installed clock if there is
// one, otherwise a system clock held in a function-local static.
class SystemClock : public Clock {
 public:
  // The count starts at the first time call, even one that an installed clock answers.
  SystemClock() { started_.start(); }

 protected:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  qint64 monotonic() const override { return started_.elapsed(); }

 private:
  QElapsedTimer started_;
};

Clock*& installed() {
  static Clock* clock = nullptr;
  return clock;
}

const Clock& current() {
  static const SystemClock system;
  const Clock* clock = installed();
  return clock ? *clock : system;
}

}  // namespace

QDateTime Clock::currentDateTime() {
  return current().now();
}

qint64 Clock::monotonicMs() {
  return current().monotonic();
}

Clock* Clock::setInstance(Clock* clock) {
  Clock* previous = installed();
  installed() = clock;
  return previous;
}

}  // namespace norva::platform
