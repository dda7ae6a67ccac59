// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_follow.h"

#include "sharing/mqtt_message.h"
#include "store/record_rules.h"

namespace norva::sharing {

FollowerFilter::Outcome FollowerFilter::reading(const QByteArray& payload, bool retained,
                                                bool oversized) {
  if (oversized) return {Verdict::Refused, {}};
  if (retained) return {Verdict::Retained, {}};
  const auto line = mqtt::decodeReading(payload);
  const auto record = line ? store::parseCountRecord(*line) : std::nullopt;
  // The last reading again: the broker delivers at least once, and sends a reading again when
  // our acknowledgement was lost with the connection (from the session it kept for us).
  if (record && lastElapsed_ && record->elapsedSeconds == *lastElapsed_ && *line == lastLine_)
    return {Verdict::Repeated, {}};
  // Within a series time only goes forward: one reading for each time.
  if (!record || (lastElapsed_ && record->elapsedSeconds <= *lastElapsed_))
    return {Verdict::Refused, {}};
  lastElapsed_ = record->elapsedSeconds;
  lastLine_ = *line;
  return {Verdict::Taken, *line};
}

bool FollowerFilter::state(const QByteArray& payload) {
  if (payload == state_) return false;
  state_ = payload;
  lastElapsed_.reset();
  return true;
}

}  // namespace norva::sharing
