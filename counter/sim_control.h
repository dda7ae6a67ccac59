// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

namespace norva::counter {

class SimulatedCounter;

// Control endpoints of the simulated counters: while an object of this class lives, every
// simulated port has a local socket of the user's own, named after the port, on which a second
// program (tests, the demo, a teacher rehearsing the lesson's incidents with `norva-sim`) plays
// what a real counter and its cable do. Text commands, one a line, each answered with one line:
//
//   cts on | cts off          the counter holds CTS on / lets it drop
//   unplug | replug           the adapter is pulled out / put back
//   mute                      the counter stops answering: it takes no bytes, writes time out
//   garbage                   replies become line noise with no start character
//   answer                    answers normally again (ends mute and garbage)
//   count <n> | count random  every poll answered with <n> / with the natural background
//   rate <pulses per second>  the background's rate (0 to 100000); `background` is the same
//   background <pulses/s>
//   source <pulses/s>         a steady source beside the tube (its rate at 0 cm, unscreened)
//   source decay <T½ s> <A>   a source decaying from A pulses/s now, half-life T½ seconds
//   source off                the source taken away
//   screen <μ /mm> <mm>       a screen between source and tube: rate × e^(-μ·thickness)
//   screen off
//   distance <cm>             the source at <cm>: rate × d0² / (d + d0)², d0 = 1 cm
//   distance off
//   seed <n>                  the Poisson draws start again from seed n (reproducible runs)
//   send <text>               <text> arrives from the counter once, as it is
//   status                    "status cts=.. present=.. open=.. answering=.. count=.. rate=.."
//                             then what is set of "source=.. screen=.. distance=.."
//
// Answers: "ok", "status ...", or "error <why>". Real devices never get an endpoint.
class SimulatedControl {
 public:
  SimulatedControl();
  ~SimulatedControl();
  SimulatedControl(const SimulatedControl&) = delete;
  SimulatedControl& operator=(const SimulatedControl&) = delete;

  // Gives `device` its endpoint when endpoints are on (called as each simulated port is made).
  static void attach(SimulatedCounter& device);
};

// The folder of the endpoints: <runtime folder>/norva, or <temp>/norva-<uid> without one.
QString controlDirectory();
// The user's runtime folder (XDG_RUNTIME_DIR, read at start-up); empty: none.
void setRuntimeFolder(const QString& folder);
// The endpoint of a simulated port: its name with every character other than a letter, a digit,
// ".", "-" or "_" made "_" (so "sim:compteur" is "sim_compteur").
QString controlSocketPath(const QString& portName);

// Runs one command line on `device`; returns the answer line (without line end).
QString runControlCommand(SimulatedCounter& device, QByteArrayView line);

}  // namespace norva::counter
