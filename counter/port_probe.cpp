// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/port_probe.h"

#include "counter/comport.h"
#include "platform/errors.h"

namespace norva::counter {

// Tries serial ports one after the other through a single borrowed TComPort, which must outlive
// the probe. Opening a port reports its CTS state through ctsLampChanged, and search reads the
// resulting ctsLit_ straight after setConnected to decide whether to stop. Failed opens gather in
// failures_, which reopen can extend later and failureReport turns into text.
PortProbe::PortProbe(TComPort& port) : port_(port) {
  // The probe reads the CTS lamp, as the window does: lit by the open's report, put out by a
  // close.
  ctsLamp_ =
      QObject::connect(&port_, &TComPort::ctsLampChanged, [this](bool lit) { ctsLit_ = lit; });
}

PortProbe::~PortProbe() {
  // The connected lambda captures this and has no context object, so the connection must end
  // before the probe does.
  QObject::disconnect(ctsLamp_);
}

void PortProbe::fail(const QString& port, const QString& reason) {
  for (const Failure& f : failures_)
    if (f.port == port) return;  // told once, however often it was tried
  failures_.append({port, reason});
}

void PortProbe::search(const QStringList& names) {
  QString lastOpened;
  for (const QString& name : names) {
    try {
      port_.setPort(name);
      port_.setConnected(true);
    } catch (const Exception& e) {
      if (port_.Connected()) throw;  // a handler's error, not the port's
      fail(name, e.message());
      continue;
    }
    lastOpened = name;
    if (ctsLit_) break;
  }
  // With ports A, B, C where B opens without CTS and C then fails, nothing is open here and
  // lastOpened is B, so B is opened again.
  if (!port_.Connected() && !lastOpened.isEmpty()) {
    port_.setPort(lastOpened);
    try {
      port_.setConnected(true);
    } catch (const Exception& e) {
      if (port_.Connected()) throw;
      fail(lastOpened, e.message());
    }
  }
}

bool PortProbe::portProblem() const {
  return !port_.Connected();
}

std::exception_ptr PortProbe::reopen(const std::function<void()>& arm) {
  port_.setConnected(false);
  arm();
  try {
    port_.setConnected(true);
  } catch (const Exception& e) {
    if (port_.Connected()) return std::current_exception();
    fail(port_.Port(), e.message());
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

QString PortProbe::failureReport() const {
  if (ctsLit_) return {};
  QStringList lines;
  for (const Failure& f : failures_) lines << QStringLiteral("%1 : %2").arg(f.port, f.reason);
  return lines.join(QLatin1Char('\n'));
}

bool PortProbe::listenWithoutPort() const {
  return !port_.Connected();
}

}  // namespace norva::counter
