// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "counter/comport.h"
#include "counter/serial_backend.h"

namespace norva::counter {
class DeviceWatcher;
}

namespace norva::app {

// The counter's port: the first search at start-up, a counter plugged in later (hot-plug), and
// changes of its settings (« Paramètres », « Charger »), with its line events held meanwhile.
// How ports are opened and listed is given to it.
class PortSupervisor : public QObject {
  Q_OBJECT
 public:
  using PortLister = std::function<QStringList()>;

  PortSupervisor(counter::SerialBackendFactory backends, PortLister listPorts,
                 QObject* parent = nullptr);
  ~PortSupervisor() override;

  counter::TComPort& port() { return port_; }
  const counter::TComPort& port() const { return port_; }
  // Whether the port's line events are acted on (not while the port is being set up).
  bool armed() const { return armed_; }
  // Whether the counter answers on the port, from the port itself.
  bool counterOnPort();

  // Runs a change of the port's settings with its line events held.
  void runHeld(const std::function<void()>& change);
  // The first search of the counter. Throws what the line handler raised as the port reopened.
  void probe();
  // Watches `deviceDir` (and the machine hive in `machineDir`) for serial devices plugged in.
  void startWatch(const QString& deviceDir, const QString& machineDir);
  // A serial device may have appeared (`created`: device nodes made meanwhile).
  void deviceChange(const QStringList& created);
  // Tries the ports that appeared, unless the counter is there or `busy` says to leave the port.
  void probeNewDevices();
  // No hot-plug before the first activation nor once the station closes.
  void setHotPlugAllowed(bool allowed) { hotPlugAllowed_ = allowed; }
  // Whether the port is in use by a series (nothing is changed then).
  std::function<bool()> inUse;
  // Whether the search must wait (the user is asked something); the change stays pending until
  // probeNewDevices() is called again. It also waits while runHeld() runs a change.
  std::function<bool()> mustWait;
  // The line events ended for good (the station closes).
  void disarm() { armed_ = false; }
  // The counter's lines, called inside the port's own event (what they raise reaches the port,
  // which tells it after the state the open gave): CTS while armed, and every packet.
  std::function<void(bool)> onCts;
  std::function<void(const QByteArray&)> onPacket;

 signals:
  void opened();
  // No port could be opened at start.
  void problem();
  // The first search left the station without a usable port.
  void noUsablePort();
  void message(const QString& text);
  void error(const QString& text);

 private:
  counter::TComPort port_;
  PortLister listPorts_;
  bool armed_ = true;
  bool hotPlugAllowed_ = false;
  std::unique_ptr<counter::DeviceWatcher> watcher_;
  QStringList knownPorts_;
  QStringList createdDevices_;
  bool changePending_ = false;
  int changing_ = 0;
};

}  // namespace norva::app
