// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/station.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <limits>

namespace norva::platform {

namespace {

// Gives the station's host name and the IPv4 address to show for it. The address takes three
// steps: the kernel's route table names the interface of the default route, getifaddrs lists the
// addresses of the interfaces that are up, and a choice that itself asks the system nothing picks
// one from the two. The name comes from gethostname unless the override held here is set.
std::optional<QString>& hostNameOverride() {
  static std::optional<QString> name;
  return name;
}

QByteArray hostNameBytes() {
  // The optional is tested, not its text, so an override set to an empty name still wins.
  if (hostNameOverride()) return hostNameOverride()->toLocal8Bit();
  // Room for 256 characters and the terminating NUL, which gethostname may leave out when the
  // name fills the buffer.
  std::array<char, 257> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  buffer.back() = '\0';
  return QByteArray(buffer.data());
}

// The IPv4 addresses of the interfaces that are up, in the system's order.
QList<InterfaceAddress> interfaceAddresses() {
  QList<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  // A failure gives an empty list, which the choice turns into "unknown".
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before its family
    // is read.
    if (!(entry->ifa_flags & IFF_UP) || !entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // An address with a label ("eth0:1") belongs to the interface before the colon.
    const QString name = QString::fromLocal8Bit(entry->ifa_name).section(u':', 0, 0);
    result.append({name, Ipv4Address(ntohl(ipv4->sin_addr.s_addr))});
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace

QString GetLocalComputerName() {
  return QString::fromLocal8Bit(hostNameBytes());
}

QString chooseStationAddress(const QList<InterfaceAddress>& addresses,
                             const QString& defaultRouteInterface) {
  const InterfaceAddress* firstOther = nullptr;
  const InterfaceAddress* firstLoopback = nullptr;
  for (const InterfaceAddress& a : addresses) {
    if (a.address.isNull()) continue;
    if (a.address.isLoopback()) {
      if (!firstLoopback) firstLoopback = &a;
      continue;
    }
    // An empty name means that no default route was found, and must not match an entry.
    if (!defaultRouteInterface.isEmpty() && a.interfaceName == defaultRouteInterface)
      return a.address.toString();
    if (!firstOther) firstOther = &a;
  }
  if (firstOther) return firstOther->address.toString();
  if (firstLoopback) return firstLoopback->address.toString();
  return QStringLiteral("unknown");
}

QString defaultRouteInterface(QByteArrayView routeTable) {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT.
  constexpr uint kRouteUp = 0x1;
  QString best;
  uint bestMetric = std::numeric_limits<uint>::max();
  const QList<QByteArray> lines = routeTable.toByteArray().split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].simplified().split(' ');
    if (fields.size() < 8) continue;
    bool ok = false;
    const uint destination = fields[1].toUInt(&ok, 16);
    if (!ok || destination != 0) continue;
    const uint mask = fields[7].toUInt(&ok, 16);
    if (!ok || mask != 0) continue;
    const uint flags = fields[3].toUInt(&ok, 16);
    if (!ok || !(flags & kRouteUp)) continue;
    const uint metric = fields[6].toUInt(&ok, 10);
    // On equal metrics the earlier line stays: of 600, 100, 100 the second wins.
    if (!ok || (!best.isEmpty() && metric >= bestMetric)) continue;
    best = QString::fromLocal8Bit(fields[0]);
    bestMetric = metric;
  }
  return best;
}

QString GetLocalIPAddress() {
  QFile routes(QStringLiteral("/proc/net/route"));
  QByteArray table;
  // If the table cannot be read it stays empty, and the first non-loopback address is taken.
  if (routes.open(QIODevice::ReadOnly)) table = routes.readAll();
  return chooseStationAddress(interfaceAddresses(), defaultRouteInterface(table));
}

void setHostNameForTests(std::optional<QString> hostName) {
  hostNameOverride() = std::move(hostName);
}

}  // namespace norva::platform
