// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/machine_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>

namespace norva::platform {

namespace {

// Gives the line without surrounding whitespace, from at most 256 bytes. A file that is missing,
// unreadable or blank gives an empty result, which machineIdentity() takes as not known.
QByteArray firstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readLine(256).trimmed();
}

}  // namespace

QByteArray machineIdentity(const QString& root) {
  const QDir base(root);
  QList<QByteArray> parts;
  parts.append(firstLine(base.filePath(QStringLiteral("etc/machine-id"))));
  const QDir net(base.filePath(QStringLiteral("sys/class/net")));
  QList<QByteArray> addresses;
  for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    const QDir adapter(net.filePath(name));
    // Virtual adapters (loopback, bridges, containers) have no device.
    const QFileInfo device(adapter.filePath(QStringLiteral("device")));
    if (!device.exists()) continue;
    // The device link resolves to the adapter's real place in the device tree, where a USB bus
    // shows as a component such as /usb1.
    if (device.canonicalFilePath().contains(QLatin1String("/usb"))) continue;
    // 0: the address the adapter came with, not one chosen at random or set by software.
    if (firstLine(adapter.filePath(QStringLiteral("addr_assign_type"))) != "0") continue;
    const QByteArray address = firstLine(adapter.filePath(QStringLiteral("address")));
    if (address.isEmpty() || address == "00:00:00:00:00:00") continue;
    addresses.append(address);
  }
  // The order of the listing must not affect the identity, so the addresses are sorted.
  std::sort(addresses.begin(), addresses.end());
  parts.append(addresses);
  // An empty machine id keeps its slot when addresses follow, so the result then starts with a
  // newline.
  if (parts.size() == 1 && parts.front().isEmpty()) return {};
  return parts.join('\n');
}

}  // namespace norva::platform
