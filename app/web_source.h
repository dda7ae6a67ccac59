#pragma once

#include <QTimer>

#include "web/page_source.h"

namespace norva::app {

class TForm1;

// The class page's view of the main window: its table, the computer's name, and its state read
// from the window's own components (the acquisition's timer, the CTS lamp, the LAN client and
// the MQTT link), looked at twice a second since the window does not announce them.
class TFormPageSource : public web::PageSource {
  Q_OBJECT
 public:
  explicit TFormPageSource(TForm1& form, QObject* parent = nullptr);

  const store::RecordStore& records() const override;
  QString stationName() const override { return name_; }
  web::StationState state() const override { return state_; }

  // Reads the window again now; emits stateChanged() when something changed.
  void refresh();

 private:
  web::StationState readState() const;

  TForm1& form_;
  QString name_;
  web::StationState state_ = web::StationState::Stopped;
  QTimer poll_;
};

}  // namespace norva::app
