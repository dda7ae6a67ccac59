// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "station/context.h"

namespace norva::app {

// Every environment variable the program reads, read here once at start-up and nowhere else
// (the README lists them): the station's context.
StationContext stationContextFromEnvironment();

// Gives the layers below the station the parts of the context they keep for the whole process:
// the registry's hives, the sharing endpoints, the state, by-id and runtime folders, the Wine
// prefix and whether real serial devices may be opened. Called once, before anything uses them.
void installContext(const StationContext& context);

// The context of a window made without one: the station's own part from the environment, and
// the parts the layers keep for the process as they are now (a test may have moved the registry
// or the endpoints since start-up).
StationContext installedContext();

}  // namespace norva::app
