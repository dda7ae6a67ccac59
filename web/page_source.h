// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

namespace norva::store {
class RecordStore;
}

namespace norva::web {

// What the station is doing, as the class page tells it.
enum class StationState {
  Counting,       // an acquisition is running
  Stopped,        // the counter is there, no acquisition runs
  CounterAbsent,  // no counter answers on the serial port
  Following,      // the table follows another station (LAN sharing or MQTT)
};

// The French words the page shows for a state.
QString stateText(StationState state);
// The state's key in the page's live stream ("comptage", "arret", "absent", "suivi").
const char* stateKey(StationState state);

// What the class page reads from the station: its data table, its name and its state. The station
// implements it (widget-free); the page's library only reads it. Readings and a new acquisition
// reach the page through the store's lineAppended and cleared signals; a change of name or state
// through stateChanged().
//
// This part is linked into the program itself (the page's library is loaded later and binds to
// it), so it stays small: the page's code lives in libnorva_web.so.
class PageSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~PageSource() override;

  virtual const store::RecordStore& records() const = 0;
  virtual QString stationName() const = 0;
  virtual StationState state() const = 0;

 signals:
  // The name or the state may have changed.
  void stateChanged();
};

}  // namespace norva::web
