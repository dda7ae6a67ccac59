// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/state_table.h"

namespace norva::app {

namespace {
const QString kNoCounter = QStringLiteral("Aucun appareil trouvé");
const QString kConnected = QStringLiteral("Connectée");
}  // namespace

bool counting(StationState state) {
  return state == StationState::Counting || state == StationState::CountingNoCounter;
}

StationState nextState(StationState state, StationEvent event) {
  using S = StationState;
  using E = StationEvent;
  switch (event) {
    case E::CtsOn:
      return counting(state) ? S::Counting : S::Ready;
    case E::CtsOff:
      return counting(state) ? S::CountingNoCounter : S::NoCounter;
    case E::Lancer:
      // With the counter there the series counts; on a port without one (« Lancer » offered by
      // a followed station's word) it waits for the counter, its time going on. Before any port
      // has been opened, the start command has already failed and nothing starts.
      if (state == S::Ready) return S::Counting;
      if (state == S::NoCounter) return S::CountingNoCounter;
      return state;
    case E::Arreter:
      if (state == S::Counting) return S::Ready;
      if (state == S::CountingNoCounter) return S::NoCounter;
      return state;
    case E::BoxClosed:
    case E::Reply:
    case E::PollFailure:
      return state;
  }
  return state;
}

ControlsView controlsFor(StationState state) {
  ControlsView v;
  switch (state) {
    case StationState::Starting:
      // As the window was designed: nothing to count with yet, every menu there.
      v.periodBar = true;
      v.setupMenus = true;
      break;
    case StationState::NoCounter:
      v.shareEntries = false;  // nothing to share; « Serveur MQTT… » stays
      v.counterText = kNoCounter;
      break;
    case StationState::Ready:
      v.communication = true;
      v.lancer = true;
      v.periodBar = true;
      v.periodText = true;
      v.manualSend = true;
      v.setupMenus = true;
      v.counterText = kConnected;
      break;
    case StationState::Counting:
      v.communication = true;
      v.arreter = true;
      v.periodText = true;
      v.manualSend = true;
      v.otherMenus = false;
      v.counterText = kConnected;
      break;
    case StationState::CountingNoCounter:
      // The series goes on: it can be stopped, and stopped it can be left.
      v.communication = true;
      v.arreter = true;
      v.otherMenus = false;
      v.counterText = kNoCounter;
      break;
  }
  return v;
}

ControlsView controlsFor(StationState state, FollowedState followed) {
  ControlsView v = controlsFor(state);
  // A series of the station's own is never mixed with a followed one.
  if (counting(state)) return v;
  switch (followed) {
    case FollowedState::Unknown:
      break;
    case FollowedState::Connected:
      v.communication = true;
      v.lancer = true;
      break;
    case FollowedState::Running:
      v.communication = true;
      v.lancer = false;
      break;
    case FollowedState::Stopped:
    case FollowedState::Offline:
      v.communication = false;
      v.lancer = false;
      break;
  }
  return v;
}

}  // namespace norva::app
