// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include "platform/errors.h"
#include "sharing/beacon.h"
#include "sharing/wire.h"
#include "sharing_test_util.h"

namespace norva::sharing {
namespace {

using norva::test::waitFor;

// Checks the UDP beacon by which one station makes its address known to another: what BeaconSender
// puts on the wire, and how BeaconListener turns datagrams into beacon signals carrying the
// sender's address. Everything runs on loopback with ports chosen by the system. SetUp therefore
// starts the listener first, then writes its real port into the shared endpoints, where a sender
// finds it. Tests create their signal spies before sending, then wait on the event loop.
class BeaconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener.activate(endpoints());
    ASSERT_TRUE(listener.active());
    ASSERT_NE(listener.port(), 0);
    Endpoints e = endpoints();
    e.beaconPort = listener.port();
    setEndpoints(e);
  }

  // Declared before the listener so that it is built first and destroyed last: the default
  // endpoints come back only after the listener is gone.
  test::LoopbackEndpoints loopback;
  BeaconListener listener;
};

TEST_F(BeaconTest, SenderReachesListener) {
  QSignalSpy heard(&listener, &BeaconListener::beacon);
  BeaconSender sender;
  sender.send(endpoints());
  ASSERT_TRUE(waitFor([&] { return heard.count() == 1; }));
  EXPECT_EQ(heard.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
}

TEST_F(BeaconTest, PayloadIsExactlyOkQuestionMark) {
  // A plain socket in place of the listener sees the bytes themselves.
  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
  // Points the sender at this socket instead of the fixture's listener.
  Endpoints e = endpoints();
  e.beaconPort = receiver.localPort();
  setEndpoints(e);
  BeaconSender sender;
  sender.send(endpoints());
  sender.send(endpoints());
  ASSERT_TRUE(waitFor([&] { return receiver.hasPendingDatagrams(); }));
  const QByteArray payload = receiver.receiveDatagram().data();
  EXPECT_EQ(payload, QByteArray("OK?"));
}

TEST_F(BeaconTest, AnyContentCounts) {
  QSignalSpy heard(&listener, &BeaconListener::beacon);
  QUdpSocket other;
  // From an empty datagram, which UDP allows, up to 8192 bytes, the longest that still counts; the
  // next test sends one byte more.
  const QByteArray contents[] = {QByteArray(), QByteArray("OK?"), QByteArray("anything at all"),
                                 QByteArray(8192, 'b')};
  for (const QByteArray& content : contents) {
    other.writeDatagram(content, QHostAddress(QHostAddress::LocalHost), listener.port());
  }
  ASSERT_TRUE(waitFor([&] { return heard.count() == 4; }));
  for (const auto& args : heard) EXPECT_EQ(args.at(0).toString(), QStringLiteral("127.0.0.1"));
}

TEST_F(BeaconTest, OversizedDatagramIsIgnored) {
  QSignalSpy heard(&listener, &BeaconListener::beacon);
  QUdpSocket other;
  other.writeDatagram(QByteArray(8193, 'x'), QHostAddress(QHostAddress::LocalHost),
                      listener.port());
  // A normal one behind it, from another address, shows the big one has been dealt with.
  QUdpSocket marker;
  ASSERT_TRUE(marker.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  marker.writeDatagram("OK?", QHostAddress(QHostAddress::LocalHost), listener.port());
  ASSERT_TRUE(waitFor([&] {
    return !heard.isEmpty() && heard.last().at(0).toString() == QStringLiteral("127.0.0.2");
  }));
  // The marker's signal is the only one, so the 8193 bytes before it raised none.
  EXPECT_EQ(heard.count(), 1);
}

TEST_F(BeaconTest, LastSenderWins) {
  QUdpSocket one;
  QUdpSocket two;
  ASSERT_TRUE(one.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
  ASSERT_TRUE(two.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  QString serverAddress;
  QObject::connect(&listener, &BeaconListener::beacon,
                   [&](const QString& address) { serverAddress = address; });
  QSignalSpy heard(&listener, &BeaconListener::beacon);
  one.writeDatagram("OK?", QHostAddress(QHostAddress::LocalHost), listener.port());
  // Waiting for the first signal before the second send fixes the order in which the two are
  // heard.
  ASSERT_TRUE(waitFor([&] { return heard.count() == 1; }));
  EXPECT_EQ(serverAddress, QStringLiteral("127.0.0.1"));
  two.writeDatagram("OK?", QHostAddress(QHostAddress::LocalHost), listener.port());
  ASSERT_TRUE(waitFor([&] { return heard.count() == 2; }));
  EXPECT_EQ(serverAddress, QStringLiteral("127.0.0.2"));
}

TEST_F(BeaconTest, FloodIsHandledInTurns) {
  QSignalSpy heard(&listener, &BeaconListener::beacon);
  QUdpSocket other;
  // Few enough that the system's receive buffer keeps them all.
  constexpr int kCount = 150;
  for (int i = 0; i < kCount; ++i) {
    other.writeDatagram("OK?", QHostAddress(QHostAddress::LocalHost), listener.port());
  }
  // Another event source keeps running while the datagrams are worked through.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // A zero interval makes the timer fire on each pass of the event loop, so ticks counts the
  // passes.
  ticker.start(0);
  ASSERT_TRUE(waitFor([&] { return heard.count() == kCount; }));
  // Draining the socket in one go would leave the timer next to no ticks. Were a turn 50
  // datagrams, 150 would take 3 turns with 2 gaps between them, hence the minus one.
  EXPECT_GE(ticks, kCount / BeaconListener::kDatagramsPerTurn - 1);
}

TEST_F(BeaconTest, ActivateTwiceChangesNothing) {
  const quint16 port = listener.port();
  // The endpoints now name the very port the listener holds, so a second bind in earnest would
  // meet a port in use.
  listener.activate(endpoints());
  EXPECT_EQ(listener.port(), port);
}

TEST_F(BeaconTest, PortTakenGivesTheNetworkText) {
  BeaconListener second;
  try {
    // The fixture's listener holds this port, so activate must throw; going on to the next line is
    // the failure.
    second.activate(endpoints());
    ADD_FAILURE() << "bound a port already held";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.message(),
              QStringLiteral("Could not bind socket. Address and port are already in use."));
  }
  EXPECT_FALSE(second.active());
}

TEST(Beacon, DottedIPv4MapsIPv6MappedAddresses) {
  EXPECT_EQ(dottedIPv4(platform::Ipv4Address(QStringLiteral("::ffff:192.168.1.7"))),
            QStringLiteral("192.168.1.7"));
  EXPECT_EQ(dottedIPv4(platform::Ipv4Address(QStringLiteral("10.0.0.2"))),
            QStringLiteral("10.0.0.2"));
}

}  // namespace
}  // namespace norva::sharing
