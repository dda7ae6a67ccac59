// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/hotplug.h"

#include "counter/serial_backend.h"
#include "platform/errors.h"

namespace norva::counter {

QStringList portsToProbe(const QStringList& known, const QStringList& current,
                         const QStringList& created) {
  QStringList result;
  // With A and B known, A, B and C current, and A created again, the result is A, C.
  for (const QString& name : current)
    if (!known.contains(name) || created.contains(name)) result.append(name);
  return result;
}

QString findCounter(const QStringList& candidates, const LineSettings& settings) {
  for (const QString& name : candidates) {
    auto backend = createSerialBackend(name);
    try {
      backend->open(name, settings);
      // A failing cts() leaves the port open, which is why the handler below closes it too.
      // Success returns at once, so later candidates are not opened.
      const bool counter = backend->cts();
      backend->close();
      if (counter) return name;
    } catch (const Exception&) {
      backend->close();
    }
  }
  return {};
}

}  // namespace norva::counter
