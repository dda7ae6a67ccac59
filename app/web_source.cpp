/*
 * Presents the main window to the page server as a name and a state, both cached and compared with
 * fresh readings every 500 ms. The constructor fills the cache before the timer starts, so only
 * later changes are signalled.
 */
#include "app/web_source.h"

#include "app/form1.h"
#include "platform/station.h"
#include "sharing/mqtt_link.h"
#include "sharing/sharing_client.h"

namespace norva::app {

TFormPageSource::TFormPageSource(TForm1& form, QObject* parent)
    : web::PageSource(parent), form_(form) {
  name_ = platform::GetLocalComputerName();
  state_ = readState();
  poll_.setInterval(500);
  connect(&poll_, &QTimer::timeout, this, &TFormPageSource::refresh);
  poll_.start();
}

const store::RecordStore& TFormPageSource::records() const {
  return form_.Records;
}

// The order sets the priority: following another station hides a running count, and the lamp
// matters only when the timer is idle.
web::StationState TFormPageSource::readState() const {
  if ((form_.IdTCPClient1 && form_.IdTCPClient1->isConnected()) ||
      (form_.Mqtt && !form_.Mqtt->settings().follow.isEmpty()))
    return web::StationState::Following;
  if (form_.Timer1.isActive()) return web::StationState::Counting;
  if (form_.ComLed3 && form_.ComLed3->state() != lsOn) return web::StationState::CounterAbsent;
  return web::StationState::Stopped;
}

void TFormPageSource::refresh() {
  const QString name = platform::GetLocalComputerName();
  const web::StationState state = readState();
  if (name == name_ && state == state_) return;
  // The cache is updated before the signal, so that slots calling state() or stationName() get the
  // new values.
  name_ = name;
  state_ = state;
  emit stateChanged();
}

}  // namespace norva::app
