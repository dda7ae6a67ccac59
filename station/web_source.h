// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/page_source.h"

namespace norva::app {

class Station;

// The class page's view of the station: its table, its name and what it is doing, as the
// station announces them (never read from the window's controls).
class StationPageSource : public web::PageSource {
  Q_OBJECT
 public:
  explicit StationPageSource(const Station& station, QObject* parent = nullptr);

  const store::RecordStore& records() const override;
  QString stationName() const override;
  web::StationState state() const override { return state_; }

 private:
  web::StationState readState() const;
  void refresh();

  const Station& station_;
  web::StationState state_ = web::StationState::Stopped;
};

}  // namespace norva::app
