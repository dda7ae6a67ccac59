// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace norva::test {

// How long a test waits for something before it fails. Generous, because the machine running
// the suite may be loaded; only a failing test ever waits it out.
inline constexpr int kWaitMs = 10000;

// Runs the event loop until `done` holds or `timeoutMs` has passed; true when `done` holds.
// Objects deleted later are deleted on the way, as in a running event loop. Returns as soon as
// `done` first holds: a check may consume what it found (a reply read off a socket).
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    QThread::usleep(200);
  }
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
  waitFor([] { return false; }, ms);
}

// Lets the events already queued run, and those they queue in turn, a few rounds deep.
inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace norva::test
