// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>

namespace norva::app {

// What the station tells the user, by where it comes from. The window shows each one without
// waiting for it to be closed, and keeps one of a kind on screen: a repeat while one is shown
// says nothing new.
enum class Notice {
  PortProblem,       // no port could be opened at the first search
  PortFailure,       // the ports that could not be opened (error)
  PollFailure,       // a poll could not be written (error)
  JournalFailure,    // the series' journal cannot be written
  SharingFailure,    // the sharing server did not start
  BeaconFailure,     // the beacon could not be sent (error)
  FollowingLost,     // the followed sharing station cannot be reached
  FollowingFailure,  // the connection to the followed station failed (error)
  BrokerFailure,     // the MQTT broker is out of reach
  SeriesKept,        // where the interrupted series not offered are kept
};

// Whether the notice is a failure, shown in the standard error box rather than as a notice.
constexpr bool isFailure(Notice kind) {
  return kind == Notice::PortFailure || kind == Notice::PollFailure ||
         kind == Notice::BeaconFailure || kind == Notice::FollowingFailure;
}

// What the station asks, and waits for the answer of (Station::answer).
enum class Question {
  NoCounter,  // « Aucun appareil trouvé », one choice: closing it is the answer
  Restore,    // an interrupted series to put back: « Oui » (0) or « Non » (1)
};

}  // namespace norva::app

Q_DECLARE_METATYPE(norva::app::Notice)
Q_DECLARE_METATYPE(norva::app::Question)
