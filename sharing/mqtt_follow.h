// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <optional>

namespace norva::sharing {

// What a follower takes of the followed station's messages: only records a counter can produce,
// one for each time, times going forward within a series; never a reading kept by the broker
// (retained), which was taken when it was new. Pure: the link feeds it the messages.
class FollowerFilter {
 public:
  enum class Verdict {
    Taken,     // a new reading: shown and journaled
    Repeated,  // the last reading delivered again (at least once delivery): ignored
    Retained,  // the broker's stored copy: ignored
    Refused,   // not a record a counter produces, or not after the series' last
  };
  struct Outcome {
    Verdict verdict;
    QByteArray line;  // the data-table line, when taken
  };

  // A message on the followed station's readings topic (`oversized`: its payload was dropped).
  Outcome reading(const QByteArray& payload, bool retained, bool oversized = false);
  // A state text of the followed station; true when it is new. A new state is a new series (or
  // its end): its times start again.
  bool state(const QByteArray& payload);
  const QByteArray& state() const { return state_; }

 private:
  QByteArray state_;
  std::optional<qint32> lastElapsed_;  // of the series' last reading
  QByteArray lastLine_;                // that reading
};

}  // namespace norva::sharing
