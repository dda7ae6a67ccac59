// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "counter/line_settings.h"
#include "counter/stable_names.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace norva::counter {
class TComPort;
}

namespace norva::app {

// The port component's setup dialog: the port and its line settings, each picked from a list.
// Every list opens on the port's current value, or with no selection when the value is not in
// it; a list left without selection keeps the current value (see chosenPort / chosenSettings).
// A "Custom" baud rate is typed beside its list (any rate the port's driver can make).
class TComSetupDialog : public QDialog {
  Q_OBJECT
 public:
  // `stable` names follow the port list, each shown with the device it points to now.
  TComSetupDialog(const QStringList& ports, const QString& currentPort,
                  const counter::LineSettings& current, QWidget* parent = nullptr,
                  const QList<counter::StableName>& stable = {});

  QComboBox* portCombo() const { return portCombo_; }
  QComboBox* baudRateCombo() const { return baudRateCombo_; }
  // The rate of "Custom", typed in bits per second; enabled while "Custom" is picked.
  QSpinBox* customBaudRateSpin() const { return customBaudRateSpin_; }
  QComboBox* dataBitsCombo() const { return dataBitsCombo_; }
  QComboBox* stopBitsCombo() const { return stopBitsCombo_; }
  QComboBox* parityCombo() const { return parityCombo_; }
  QComboBox* flowControlCombo() const { return flowControlCombo_; }
  QGroupBox* settingsGroup() const { return group_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // The port picked (a stable name itself, not its device), or `current` when the list has no
  // selection.
  QString chosenPort(const QString& current) const;
  // `current` with the picked line settings; a list without selection leaves its setting.
  counter::LineSettings chosenSettings(const counter::LineSettings& current) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QComboBox* addRow(QGridLayout* grid, const QString& label, const QString& objectName,
                    const QStringList& items, int currentIndex);

  QGroupBox* group_ = nullptr;
  QComboBox* portCombo_ = nullptr;
  QComboBox* baudRateCombo_ = nullptr;
  QSpinBox* customBaudRateSpin_ = nullptr;
  QComboBox* dataBitsCombo_ = nullptr;
  QComboBox* stopBitsCombo_ = nullptr;
  QComboBox* parityCombo_ = nullptr;
  QComboBox* flowControlCombo_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  int row_ = 0;
};

// Shows the setup dialog for `port` (the port list is read first; its "Registry error" goes to
// the caller before anything is shown). On "OK" the six choices are applied in one update of the
// port, in the order port, baud rate, data bits, stop bits, parity, flow control: a new port name
// takes effect at once, the line settings together when the update ends. "Cancel" changes
// nothing. Returns whether "OK" was chosen.
bool showSetupDialog(counter::TComPort& port, QWidget* parent);

}  // namespace norva::app
