// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

#include "platform/ipv4_address.h"

namespace norva::platform {

// The station's computer name: the host name as gethostname gives it (at most 256 characters).
QString GetLocalComputerName();

// The IPv4 address other stations reach this one at, in dotted form; "unknown" when the station
// has no IPv4 address at all.
QString GetLocalIPAddress();

// One IPv4 address of an interface that is up (a null address stands for one of another
// family, which the choice skips).
struct InterfaceAddress {
  QString interfaceName;
  Ipv4Address address;
};

// The choice GetLocalIPAddress makes: loopback addresses are skipped; the first IPv4 address of
// the interface that holds the default route wins, else the first other one; only when there is
// none, the first loopback one; "unknown" for an empty list. (The host name alone would often
// give 127.0.1.1: Debian maps it there in /etc/hosts.)
QString chooseStationAddress(const QList<InterfaceAddress>& addresses,
                             const QString& defaultRouteInterface);

// The interface of the IPv4 default route with the lowest metric, read from the kernel's route
// table in the text form of /proc/net/route; empty when there is none.
QString defaultRouteInterface(QByteArrayView routeTable);

// Replaces the host name GetLocalComputerName gives (nullopt: the system's again).
void setHostNameForTests(std::optional<QString> hostName);

}  // namespace norva::platform
