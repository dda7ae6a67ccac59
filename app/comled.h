// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QWidget>

namespace norva::app {

enum TLedState { lsOff, lsOn };
enum TLedSignal { lsConn, lsCTS };

// A lamp bound to one of the port's signals: red for the open state, green for CTS.
class TComLed : public QWidget {
  Q_OBJECT
 public:
  TComLed(TLedSignal signal, QColor litColor, QWidget* parent = nullptr);
  TLedState state() const { return state_; }
  void setState(TLedState state);
  void setLit(bool lit) { setState(lit ? lsOn : lsOff); }
  TLedSignal LedSignal() const { return signal_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TLedSignal signal_;
  QColor lit_;
  TLedState state_ = lsOff;
};

}  // namespace norva::app
