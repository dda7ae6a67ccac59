// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing hub on loopback: the server and its beacon go on and off together, readings reach
// the clients only once sharing was activated, the count line says how many are connected.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpSocket>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "sharing/endpoints.h"
#include "station/sharing_hub.h"

namespace norva::test {
namespace {

class SharingHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sharing::Endpoints endpoints;
    endpoints.beaconAddress = platform::Ipv4Address::localHost();
    endpoints.beaconPort = 0;
    endpoints.tcpPort = 0;
    sharing::setEndpoints(endpoints);
  }
  void TearDown() override { sharing::resetEndpoints(); }

  std::unique_ptr<QTcpSocket> connectClient() {
    auto socket = std::make_unique<QTcpSocket>();
    const int before = hub.clients().count();
    socket->connectToHost(QHostAddress::LocalHost, hub.server().port());
    EXPECT_TRUE(socket->waitForConnected(2000));
    EXPECT_TRUE(waitFor([&] { return hub.clients().count() == before + 1; }));
    return socket;
  }

  RecordingUi ui;
  app::SharingHub hub;
};

TEST_F(SharingHubTest, ActivationStartsTheServerAndTheBeaconAndDeactivationStopsBoth) {
  QSignalSpy changes(&hub, &app::SharingHub::activeChanged);
  EXPECT_FALSE(hub.relayEnabled());
  hub.activate();
  EXPECT_TRUE(hub.active());
  EXPECT_TRUE(hub.beaconTimer().isActive());
  EXPECT_TRUE(hub.relayEnabled());
  hub.deactivate();
  EXPECT_FALSE(hub.active());
  EXPECT_FALSE(hub.beaconTimer().isActive());
  ASSERT_EQ(changes.count(), 2);
  EXPECT_TRUE(changes.at(0).at(0).toBool());
  EXPECT_FALSE(changes.at(1).at(0).toBool());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(SharingHubTest, TheCountLineSaysHowManyClientsAreConnected) {
  EXPECT_EQ(hub.clientCountText(), QStringLiteral("Aucun poste \"client\" connecté"));
  hub.activate();
  auto first = connectClient();
  auto second = connectClient();
  EXPECT_EQ(hub.clientCountText(), QStringLiteral("2 poste(s) \"client\" connecté(s)"));
  // Already shown: no tick is needed; otherwise one comes within the second.
  hub.refreshCountLater(hub.clientCountText());
  EXPECT_FALSE(hub.countTimer().isActive());
  hub.refreshCountLater(QStringLiteral("Informations"));
  EXPECT_TRUE(hub.countTimer().isActive());
  // The interval it was given, not remainingTime(): a coarse timer may fire a few ms late.
  EXPECT_GT(hub.countTimer().interval(), 0);
  EXPECT_LE(hub.countTimer().interval(), 1000);
}

TEST_F(SharingHubTest, ReadingsAndNoticesReachEveryClient) {
  hub.activate();
  auto client = connectClient();
  hub.relay(5, "3");
  hub.broadcast(QStringLiteral("ARR-"));
  QByteArray received;
  ASSERT_TRUE(waitFor([&] {
    received += client->readAll();
    return received.contains("ARR-");
  }));
  EXPECT_TRUE(received.startsWith("DON")) << received.toStdString();
  EXPECT_TRUE(received.contains("5\t3"));
}

}  // namespace
}  // namespace norva::test
