// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/port_supervisor.h"

#include <QTimer>
#include <utility>

#include "counter/device_watcher.h"
#include "counter/hotplug.h"
#include "counter/port_probe.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace norva::app {

namespace {

// Holds the line events while it lives.
struct Held {
  bool& armed;
  explicit Held(bool& a) : armed(a) { armed = false; }
  ~Held() { armed = true; }
};
}  // namespace

PortSupervisor::PortSupervisor(counter::SerialBackendFactory backends, PortLister listPorts,
                               QObject* parent)
    : QObject(parent), listPorts_(std::move(listPorts)) {
  port_.setBackendFactory(std::move(backends));
  port_.OnAfterOpen = [this] { emit opened(); };
  port_.OnCTSChange = [this](bool on) {
    if (armed_ && onCts) onCts(on);
  };
  port_.OnPacket = [this](const QByteArray& text) {
    if (onPacket) onPacket(text);
  };
}

PortSupervisor::~PortSupervisor() = default;

bool PortSupervisor::counterOnPort() {
  if (!port_.Connected() || port_.deviceLost()) return false;
  try {
    return port_.CTS();
  } catch (const Exception&) {
    return false;
  }
}

void PortSupervisor::runHeld(const std::function<void()>& change) {
  {
    // A counter plugged in meanwhile is not opened under the change (the setup dialog).
    struct Changing {
      int& depth;
      ~Changing() { --depth; }
    } changing{++changing_};
    Held held(armed_);
    change();
  }
  // One that came meanwhile is looked at once the change has been taken in.
  if (changing_ == 0 && changePending_)
    QTimer::singleShot(0, this, [this] { platform::runGuarded([this] { probeNewDevices(); }); });
}

void PortSupervisor::probe() {
  armed_ = false;
  const QStringList ports = listPorts_();
  knownPorts_ = ports;
  counter::PortProbe probe(port_);
  probe.search(ports);
  if (!port_.Connected()) {
    emit problem();
    emit message(QStringLiteral("Problème avec le port"));
  }
  const std::exception_ptr handlerError = probe.reopen([this] { armed_ = true; });
  // One box for every port that could not be opened, after the state the last open gave.
  if (const QString report = probe.failureReport(); !report.isEmpty()) emit error(report);
  if (probe.listenWithoutPort()) emit noUsablePort();
  if (handlerError) std::rethrow_exception(handlerError);
}

void PortSupervisor::startWatch(const QString& deviceDir, const QString& machineDir) {
  watcher_ = std::make_unique<counter::DeviceWatcher>(
      deviceDir, machineDir, QString::fromLatin1(platform::kMachineHiveFileName));
  connect(
      watcher_.get(), &counter::DeviceWatcher::devicesChanged, this,
      [this](const QStringList& created) { platform::runGuarded([&] { deviceChange(created); }); });
}

void PortSupervisor::deviceChange(const QStringList& created) {
  for (const QString& path : created)
    if (!createdDevices_.contains(path)) createdDevices_.append(path);
  changePending_ = true;
  probeNewDevices();
}

void PortSupervisor::probeNewDevices() {
  if (!changePending_ || !hotPlugAllowed_) return;
  // Kept pending: whoever asked to wait calls again once it no longer does.
  if (changing_ > 0 || (mustWait && mustWait())) return;
  changePending_ = false;
  const QStringList created = std::exchange(createdDevices_, {});
  QStringList current;
  try {
    current = listPorts_();
  } catch (const Exception&) {
    return;  // the list cannot be read now; the next change tries again
  }
  QStringList candidates = counter::portsToProbe(knownPorts_, current, created);
  knownPorts_ = current;
  // Nothing changes while the counter is there or a series runs.
  if (counterOnPort() || (inUse && inUse())) return;
  if (port_.Connected()) candidates.removeAll(port_.Port());
  const QString found = counter::findCounter(candidates, port_.settings());
  if (found.isEmpty()) return;
  // As the first activation ends: the port held for the no-counter state is closed quietly, then
  // the counter's port opened with the line events armed.
  {
    Held held(armed_);
    port_.setConnected(false);
    port_.setPort(found);
  }
  port_.setConnected(true);
}

}  // namespace norva::app
