// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace norva::platform {

// The time the program's model reads: the date and time of day, and a monotonic count of
// milliseconds. The program uses the system's; a test installs a clock of its own and moves it
// (tests/common/test_clock.h) instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;

  // The local date and time now.
  static QDateTime currentDateTime();
  // Milliseconds since an arbitrary start; never goes back.
  static qint64 monotonicMs();

  // Installs `clock` (not owned; nullptr: the system's again) and returns the one it replaces.
  static Clock* setInstance(Clock* clock);

 protected:
  virtual QDateTime now() const = 0;
  virtual qint64 monotonic() const = 0;
};

}  // namespace norva::platform
