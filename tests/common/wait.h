#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace norva::test {

// Runs the event loop until `done` holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) QThread::usleep(200);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
  waitFor([] { return false; }, ms);
}

}  // namespace norva::test
