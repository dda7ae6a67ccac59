// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/setup_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cerrno>
#include <limits>
#include <optional>

#include "counter/comport.h"
#include "counter/port_list.h"
#include "platform/errors.h"
#include "platform/ui.h"

namespace norva::app {

// The dialog shows the port component's own settings and words.
using namespace counter;

namespace {

template <typename Enum>
std::optional<Enum> pickedValue(const QComboBox* combo) {
  const int index = combo->currentIndex();
  if (index < 0) return std::nullopt;
  return static_cast<Enum>(index);
}

}  // namespace

TComSetupDialog::TComSetupDialog(const QStringList& ports, const QString& currentPort,
                                 const LineSettings& current, QWidget* parent,
                                 const QList<StableName>& stable)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Setup"));
  // A fixed dialog frame: no resizing, no minimise or maximise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);

  group_ = new QGroupBox(QStringLiteral(" Settings "), this);
  auto* grid = new QGridLayout(group_);

  // The lists hold the words in their order, so a list index is the setting's enum value.
  portCombo_ = addRow(grid, QStringLiteral("Port"), QStringLiteral("PortCombo"), ports,
                      static_cast<int>(ports.indexOf(currentPort)));
  // Every item carries the name that is stored; a stable name reads "<link> (<device>)".
  for (int i = 0; i < portCombo_->count(); ++i) portCombo_->setItemData(i, ports[i]);
  for (const StableName& name : stable) {
    portCombo_->addItem(QStringLiteral("%1 (%2)").arg(name.path, name.device), name.path);
    if (name.path == currentPort && portCombo_->currentIndex() < 0)
      portCombo_->setCurrentIndex(portCombo_->count() - 1);
  }
  if (!stable.isEmpty()) {
    // Stable names are long: the dialog keeps its width and the open list shows them whole.
    portCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    portCombo_->setMinimumContentsLength(12);
    portCombo_->view()->setMinimumWidth(portCombo_->view()->sizeHintForColumn(0) + 24);
    portCombo_->setToolTip(portCombo_->currentText());
    connect(portCombo_, &QComboBox::currentTextChanged, portCombo_, &QComboBox::setToolTip);
  }
  baudRateCombo_ = addRow(grid, QStringLiteral("Baud rate"), QStringLiteral("BaudRateCombo"),
                          baudRateWords(), static_cast<int>(current.baudRate));
  // "Custom" is a rate of the user's own: shown and typed here, never a hidden default.
  customBaudRateSpin_ = new QSpinBox(group_);
  customBaudRateSpin_->setObjectName(QStringLiteral("CustomBaudRateSpin"));
  // From 0: a typed 0 stays 0 and is refused with the port's words (see showSetupDialog), never
  // silently turned back into the rate shown before.
  customBaudRateSpin_->setRange(0, std::numeric_limits<qint32>::max());
  customBaudRateSpin_->setValue(current.customBaudRate > 0 ? current.customBaudRate : 9600);
  customBaudRateSpin_->setAccessibleName(QStringLiteral("Custom baud rate"));
  customBaudRateSpin_->setEnabled(current.baudRate == BaudRate::Custom);
  grid->addWidget(customBaudRateSpin_, row_ - 1, 2);
  connect(baudRateCombo_, &QComboBox::currentIndexChanged, customBaudRateSpin_, [this](int index) {
    const bool custom = index == static_cast<int>(BaudRate::Custom);
    customBaudRateSpin_->setEnabled(custom);
    if (custom) customBaudRateSpin_->setFocus();
  });
  dataBitsCombo_ = addRow(grid, QStringLiteral("Data bits"), QStringLiteral("DataBitsCombo"),
                          dataBitsWords(), static_cast<int>(current.dataBits));
  stopBitsCombo_ = addRow(grid, QStringLiteral("Stop bits"), QStringLiteral("StopBitsCombo"),
                          stopBitsWords(), static_cast<int>(current.stopBits));
  parityCombo_ = addRow(grid, QStringLiteral("Parity"), QStringLiteral("ParityCombo"),
                        parityWords(), static_cast<int>(current.parity));
  flowControlCombo_ =
      addRow(grid, QStringLiteral("Flow control"), QStringLiteral("FlowControlCombo"),
             flowControlWords(), static_cast<int>(classifyFlow(current.flow)));
  grid->setColumnStretch(1, 1);

  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setObjectName(QStringLiteral("OkButton"));
  okButton_->setDefault(true);
  okButton_->setAutoDefault(true);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("CancelButton"));
  cancelButton_->setAutoDefault(false);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QComboBox* TComSetupDialog::addRow(QGridLayout* grid, const QString& label,
                                   const QString& objectName, const QStringList& items,
                                   int currentIndex) {
  auto* text = new QLabel(label, group_);
  auto* combo = new QComboBox(group_);
  combo->setObjectName(objectName);
  combo->setEditable(false);  // pick only, no typing
  combo->addItems(items);
  combo->setCurrentIndex(currentIndex >= 0 && currentIndex < items.size() ? currentIndex : -1);
  text->setBuddy(combo);
  grid->addWidget(text, row_, 0);
  grid->addWidget(combo, row_, 1);
  ++row_;
  return combo;
}

QString TComSetupDialog::chosenPort(const QString& current) const {
  return portCombo_->currentIndex() < 0 ? current : portCombo_->currentData().toString();
}

LineSettings TComSetupDialog::chosenSettings(const LineSettings& current) const {
  LineSettings s = current;
  if (auto v = pickedValue<BaudRate>(baudRateCombo_)) s.baudRate = *v;
  if (s.baudRate == BaudRate::Custom) s.customBaudRate = customBaudRateSpin_->value();
  if (auto v = pickedValue<DataBits>(dataBitsCombo_)) s.dataBits = *v;
  if (auto v = pickedValue<StopBits>(stopBitsCombo_)) s.stopBits = *v;
  if (auto v = pickedValue<Parity>(parityCombo_)) s.parity = *v;
  if (auto v = pickedValue<FlowControlWord>(flowControlCombo_)) applyFlowWord(s.flow, *v);
  return s;
}

void TComSetupDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen, whatever window opened it.
  if (QScreen* where = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
  }
}

bool showSetupDialog(TComPort& port, QWidget* parent) {
  // Read when the dialog opens; an unreadable list stops here, before anything is shown.
  const QStringList ports = enumComPorts();
  TComSetupDialog dialog(ports, port.Port(), port.settings(), parent, stablePortNames());
  if (platform::ui().execDialog(dialog) != QDialog::Accepted) return false;
  // A rate no line can run at is refused as the port refuses a rate it cannot make, before
  // anything changes.
  if (dialog.chosenSettings(port.settings()).bitsPerSecond() <= 0)
    throw EComPort(QStringLiteral("SetCommState function failed"), winErrorFromErrno(EINVAL));

  // One update: the port name takes effect at once, the line settings when the update ends.
  port.BeginUpdate();
  try {
    port.setPort(dialog.chosenPort(port.Port()));
    port.setSettings(dialog.chosenSettings(port.settings()));
  } catch (...) {
    try {
      port.EndUpdate();
    } catch (const Exception&) {
    }
    throw;
  }
  port.EndUpdate();
  return true;
}

}  // namespace norva::app
