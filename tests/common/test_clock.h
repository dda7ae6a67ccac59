// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include "platform/clock.h"

namespace norva::test {

// A clock the test moves: installed while it lives, it stands still until advance().
class TestClock : public platform::Clock {
 public:
  explicit TestClock(QDateTime start = QDateTime(QDate(2026, 5, 14), QTime(9, 0, 0)))
      : start_(std::move(start)), previous_(setInstance(this)) {}
  ~TestClock() override { setInstance(previous_); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void advance(qint64 ms) { elapsedMs_ += ms; }

 protected:
  QDateTime now() const override { return start_.addMSecs(elapsedMs_); }
  qint64 monotonic() const override { return elapsedMs_; }

 private:
  QDateTime start_;
  qint64 elapsedMs_ = 0;
  Clock* previous_;
};

}  // namespace norva::test
