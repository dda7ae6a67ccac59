// SPDX-License-Identifier: GPL-3.0-or-later
// The beacon listener in this process, flooded faster than it reads: it must go on hearing
// beacons once the flood is over.
#include <gtest/gtest.h>

#include <QUdpSocket>

#include "load/station_process.h"
#include "sharing/beacon.h"
#include "sharing/endpoints.h"

namespace norva::load {
namespace {

TEST(LoadBeaconListener, HearsBeaconsAgainAfterItsQueueOverflowed) {
  sharing::Endpoints loopback;
  loopback.beaconAddress = platform::Ipv4Address::localHost();
  loopback.beaconPort = 0;
  loopback.tcpPort = 0;
  sharing::setEndpoints(loopback);
  sharing::BeaconListener listener;
  listener.activate(sharing::endpoints());
  ASSERT_TRUE(listener.active());
  QString lastSender;
  int heard = 0;
  QObject::connect(&listener, &sharing::BeaconListener::beacon, [&](const QString& sender) {
    lastSender = sender;
    ++heard;
  });
  const QHostAddress target(QHostAddress::LocalHost);
  QUdpSocket flood;
  ASSERT_TRUE(flood.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
  for (int round = 0; round < 20; ++round) {
    // More than the socket's receive queue holds before the listener gets a turn.
    for (int i = 0; i < 2000; ++i) flood.writeDatagram(QByteArray("OK?"), target, listener.port());
    pump(20);
  }
  ASSERT_TRUE(waitFor([&] { return heard > 0; }));
  QUdpSocket last;
  ASSERT_TRUE(last.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  ASSERT_EQ(last.writeDatagram(QByteArray("OK?"), target, listener.port()), 3);
  EXPECT_TRUE(waitFor([&] { return lastSender == QStringLiteral("127.0.0.2"); }, 3000))
      << "the listener went deaf after the flood; last sender " << lastSender.toStdString() << ", "
      << heard << " heard";
  sharing::resetEndpoints();
}

}  // namespace
}  // namespace norva::load
