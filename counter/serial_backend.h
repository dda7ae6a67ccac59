// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "counter/line_settings.h"

namespace norva::counter {

// One open serial device. Operations throw EComPort with the port layer's texts.
class SerialBackend : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~SerialBackend() override = default;

  // Opens the device for exclusive use and applies the settings.
  virtual void open(const QString& name, const LineSettings& settings) = 0;
  virtual void applySettings(const LineSettings& settings) = 0;
  // Discards what is queued and releases the device. Never throws.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Blocking write of every byte; returns the count written.
  virtual qint64 write(QByteArrayView bytes) = 0;
  // Every byte queued now (NUL bytes already dropped).
  virtual QByteArray readAll() = 0;
  virtual bool cts() = 0;

 signals:
  void readyRead();
  // Bytes arrived, announced from a handler of the backend's own on the main thread that has
  // nothing left to do afterwards: the port reads them at once rather than an event-loop pass
  // later.
  void readyReadNow();
  // A modem line may have changed; the port reads CTS again.
  void modemLinesChanged();
  // The device went away while open (adapter pulled).
  void deviceLost();
};

// The backend for a port name: the simulated counter for simulated port names, the real
// device otherwise when real devices are allowed (refused until start-up allows them, and
// always under NORVA_SIMULATED_ONLY, as under CTest).
std::unique_ptr<SerialBackend> createSerialBackend(const QString& name);
void setRealDevicesAllowed(bool allowed);

// Makes the backend of a port; a port is given one by whoever owns it (the station).
using SerialBackendFactory = std::function<std::unique_ptr<SerialBackend>(const QString& name)>;
// The simulated counter for simulated port names; for other names the real device when
// `realDevices`, else a backend that refuses to open ("Unable to open com port").
SerialBackendFactory serialBackendFactory(bool realDevices);

}  // namespace norva::counter
