// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/registry.h"
#include "sharing/endpoints.h"

namespace norva::platform {
class UiService;
}

namespace norva::app {

// What a station is given rather than looks up: built once at start-up from the environment
// (app/environment.h), given whole by tests. Where several stations run in one process (tests),
// each has its own. The layers below the station keep the parts they need for the whole process
// (registry, endpoints, folders), installed from the same context at start-up.
struct StationContext {
  // The name other stations and the broker know this one by.
  QString name;
  // The folder watched for serial devices plugged in after start; empty: none (simulated ports
  // only).
  QString deviceDir;
  // Whether the counter's port may be a real serial device (false: simulated ports only).
  bool realDevices = false;
  // What tells this computer from another (platform::machineIdentity()): binds the MQTT client id.
  QByteArray machineIdentity{};
  // Where the registry's hives are (the port list and the settings).
  platform::RegistryLocation registry = platform::registryLocation();
  // Where sharing binds and sends.
  sharing::Endpoints endpoints = sharing::endpoints();
  // The user's state folder, under which the series' journals go (empty: ~/.local/state).
  QString stateFolder;
  // Where stable names of serial adapters are (empty: /dev/serial/by-id).
  QString serialByIdFolder;
  // The user's runtime folder, where simulated counters take commands (empty: none).
  QString runtimeFolder;
  // The Wine prefix the analysis program is looked for in (empty: ~/.wine).
  QString winePrefix;
  // The boxes the station's notices and questions go to (null: the one installed for the
  // program, platform::ui()).
  platform::UiService* boxes = nullptr;
};

}  // namespace norva::app
