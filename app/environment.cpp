// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/environment.h"

#include <QFile>

#include "counter/serial_backend.h"
#include "counter/sim_control.h"
#include "counter/stable_names.h"
#include "platform/machine_identity.h"
#include "platform/station.h"
#include "platform/wine.h"
#include "store/journal.h"

namespace norva::app {

// Carries the process's settings from the environment to the layers that use them: this function
// gathers them in a StationContext, installContext hands them to each layer's setter, and
// installedContext builds a context again later, with the registry and endpoints the layers hold
// by then.
StationContext stationContextFromEnvironment() {
  StationContext context;
  context.name = platform::GetLocalComputerName();
  // Tests and the demo see simulated ports only: no device folder of the machine is watched.
  const bool simulatedOnly = qEnvironmentVariableIsSet("NORVA_SIMULATED_ONLY");
  // The variable counts as soon as it exists, whatever its value: NORVA_SIMULATED_ONLY=0 also
  // turns the real devices off.
  context.deviceDir = simulatedOnly ? QString() : QStringLiteral("/dev");
  context.realDevices = !simulatedOnly;
  context.machineIdentity = platform::machineIdentity();
  const QByteArray registryRoot = qgetenv("NORVA_REGISTRY_ROOT");
  // Unset and set but empty both lead to the default location. The bytes are decoded as a file
  // name, not as plain text.
  context.registry = registryRoot.isEmpty()
                         ? platform::defaultRegistryLocation()
                         : platform::registryLocationUnder(QFile::decodeName(registryRoot));
  context.endpoints = sharing::parseEndpoints(qEnvironmentVariable("NORVA_SHARING_ENDPOINTS"));
  context.stateFolder = qEnvironmentVariable("XDG_STATE_HOME");
  context.serialByIdFolder = qEnvironmentVariable("NORVA_SERIAL_BY_ID");
  context.runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  context.winePrefix = qEnvironmentVariable("WINEPREFIX");
  return context;
}

StationContext installedContext() {
  StationContext context = stationContextFromEnvironment();
  // Replaces what was just read from the environment; the other fields keep the environment's
  // values.
  context.registry = platform::registryLocation();
  context.endpoints = sharing::endpoints();
  return context;
}

// The name, device folder and machine identity are not handed on here: they are found in the
// context only.
void installContext(const StationContext& context) {
  platform::setRegistryLocation(context.registry);
  sharing::setEndpoints(context.endpoints);
  store::setStateFolder(context.stateFolder);
  counter::setSerialByIdDir(context.serialByIdFolder);
  counter::setRuntimeFolder(context.runtimeFolder);
  counter::setRealDevicesAllowed(context.realDevices);
  platform::setDefaultWinePrefix(context.winePrefix);
}

}  // namespace norva::app
