// SPDX-License-Identifier: GPL-3.0-or-later
// This computer's identity, read from a made-up system tree: the machine id and the built-in
// adapters' factory addresses, nothing that comes and goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/recording_ui.h"  // readable Qt strings in failures
#include "platform/machine_identity.h"

namespace norva::test {
namespace {

// Builds a small copy of a system's etc and sys folders under `dir`, whose path is handed to
// machineIdentity as the root to read from, so the real machine plays no part.
class MachineIdentityTest : public ::testing::Test {
 protected:
  void write(const QString& path, const QByteArray& text) {
    const QString full = dir.filePath(path);
    // Opening a file for writing does not create its folders.
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // An adapter whose device is at `device` (under sys/devices), or none when empty.
  void adapter(const QString& name, const QString& device, const QByteArray& assign,
               const QByteArray& address) {
    const QString at = QStringLiteral("sys/class/net/") + name;
    QDir().mkpath(dir.filePath(at));
    // Without a device there is no link, as with lo and docker0 in the test below.
    if (!device.isEmpty()) {
      QDir().mkpath(dir.filePath(QStringLiteral("sys/devices/") + device));
      ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("sys/devices/") + device),
                              dir.filePath(at + QStringLiteral("/device"))));
    }
    // The line end is added here, yet the expected identity has no blank lines, so the reader must
    // strip it.
    write(at + QStringLiteral("/addr_assign_type"), assign + '\n');
    write(at + QStringLiteral("/address"), address + '\n');
  }

  QTemporaryDir dir;
};

TEST_F(MachineIdentityTest, TheMachineIdAndTheBuiltInAdaptersFactoryAddresses) {
  write(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
  adapter(QStringLiteral("lo"), {}, "0", "00:00:00:00:00:00");
  adapter(QStringLiteral("eth1"), QStringLiteral("pci0000:00/0000:00:1c.0"), "0",
          "3c:52:82:00:00:02");
  // Made after eth1 but expected before it: the result does not follow the order of creation.
  adapter(QStringLiteral("eth0"), QStringLiteral("pci0000:00/0000:00:19.0"), "0",
          "3c:52:82:00:00:01");
  // Its assign type is 0 like eth0's; only the usb1 step in its device path sets it apart, and it
  // is left out.
  adapter(QStringLiteral("wlx"), QStringLiteral("pci0000:00/usb1/1-1"), "0", "aa:aa:aa:aa:aa:aa");
  // A PCI device like eth0, left out because its assign type is 1.
  adapter(QStringLiteral("wlan0"), QStringLiteral("pci0000:00/0000:00:14.3"), "1",
          "bb:bb:bb:bb:bb:bb");
  adapter(QStringLiteral("docker0"), {}, "3", "02:42:00:00:00:00");
  EXPECT_EQ(platform::machineIdentity(dir.path()),
            QByteArray("0123456789abcdef0123456789abcdef\n3c:52:82:00:00:01\n3c:52:82:00:00:02"));
}

TEST_F(MachineIdentityTest, WhatCanBeRead) {
  // With nothing to read the result is empty, not a lone line break.
  EXPECT_EQ(platform::machineIdentity(dir.path()), QByteArray());
  adapter(QStringLiteral("eth0"), QStringLiteral("pci0000:00/0000:00:19.0"), "0",
          "3c:52:82:00:00:01");
  // The missing machine id keeps its empty first line, so an address never moves into the id's
  // place.
  EXPECT_EQ(platform::machineIdentity(dir.path()), QByteArray("\n3c:52:82:00:00:01"));
}

}  // namespace
}  // namespace norva::test
