// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace norva::app {

// What the station's own counter and series are doing.
enum class StationState {
  Starting,           // no port has given a counter yet (before the probe, or no usable port)
  NoCounter,          // a port is open but no counter answers on it (CTS off, adapter pulled)
  Ready,              // the counter is there; no series runs
  Counting,           // a series runs: one poll every period
  CountingNoCounter,  // a series runs but the counter has gone: the time goes on, polls are
                      // written when the line takes them, and counting goes on when it is back
};

// Whose readings the table shows besides the station's own.
enum class Following { None, Lan, Mqtt };
// The link to an MQTT broker: none set up, set up but not connected, connected, connected but
// what this station publishes is refused.
enum class MqttStatus { None, Down, Up, Refused };

// What the followed station last told (through the sharing connection or the broker).
enum class FollowedState { Unknown, Connected, Running, Stopped, Offline };

// What happens to the station. A pulled adapter or a dropped line both reach the station as CTS
// off (the port says so as it closes), and a counter plugged back as CTS on.
enum class StationEvent {
  CtsOn,
  CtsOff,
  BoxClosed,  // the user closed the « Aucun appareil trouvé » box
  Lancer,
  Arreter,
  Reply,
  PollFailure,
};

// The station's own state after an event (the following state is apart: see followView()).
StationState nextState(StationState state, StationEvent event);

// What the main window's controls show. Fields name the controls they drive.
struct ControlsView {
  bool communication = false;  // GroupBox4 (« Lancer », « Arrêter », the period bar)
  bool lancer = false;         // Button2
  bool arreter = false;        // Button3
  bool periodBar = false;      // ScrollBar1
  bool periodText = false;     // Label2 shown
  bool manualSend = false;     // GroupBox2 and Button_Send
  bool setupMenus = false;     // « Mode Manuel », « Nouvelle Acquisition », « Configuration »
  bool otherMenus = true;      // « Partage », « Recherche partage », « Quitter », « ? »
  bool shareEntries = true;    // « Activation » and « Désactivation » shown
  QString counterText;         // Label3; empty: left as it is
  bool operator==(const ControlsView&) const = default;
};

// The controls of the station's own state.
ControlsView controlsFor(StationState state);
// The same once the following state is laid over it.
ControlsView controlsFor(StationState state, FollowedState followed);

// A state in which a series runs (with its counter or waiting for it).
bool counting(StationState state);

}  // namespace norva::app
