// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "platform/ipv4_address.h"

namespace norva::sharing {

// Where sharing binds and sends. The program uses the defaults; tests point them at loopback and
// at ports of their own (a port of 0 lets the system choose; the components report the port).
struct Endpoints {
  platform::Ipv4Address beaconAddress = platform::Ipv4Address::broadcast();
  quint16 beaconPort = 2505;
  quint16 tcpPort = 2504;
};

// The endpoints in force: the defaults until setEndpoints() is called (at start-up, from
// NORVA_SHARING_ENDPOINTS: "beacon=127.0.0.1:40001;tcp=40002").
Endpoints endpoints();
void setEndpoints(const Endpoints& value);
// Back to the defaults.
void resetEndpoints();

// Parses the NORVA_SHARING_ENDPOINTS syntax; a malformed text gives the plain defaults.
Endpoints parseEndpoints(const QString& text);

}  // namespace norva::sharing
