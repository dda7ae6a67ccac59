// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/web_source.h"

#include "station/station.h"

namespace norva::app {

// Condenses a station's condition into the single state shown on a page. The constructor reads it
// once; after that, each stateChanged() of the station leads to refresh(), which reads again and
// passes a signal on only if the condensed value differs.
StationPageSource::StationPageSource(const Station& station, QObject* parent)
    : web::PageSource(parent), station_(station) {
  state_ = readState();
  connect(&station_, &Station::stateChanged, this, &StationPageSource::refresh);
}

const store::RecordStore& StationPageSource::records() const {
  return station_.records();
}

QString StationPageSource::stationName() const {
  return station_.name();
}

web::StationState StationPageSource::readState() const {
  // Following is tested first, so it hides whatever the local counter is doing, even
  // CounterAbsent.
  if (station_.following() != Following::None) return web::StationState::Following;
  switch (station_.activity()) {
    case Station::Activity::Counting:
      return web::StationState::Counting;
    case Station::Activity::CounterAbsent:
      return web::StationState::CounterAbsent;
    case Station::Activity::Stopped:
      break;
  }
  return web::StationState::Stopped;
}

void StationPageSource::refresh() {
  const web::StationState state = readState();
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

}  // namespace norva::app
