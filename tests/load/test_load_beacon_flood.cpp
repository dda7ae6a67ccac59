// SPDX-License-Identifier: GPL-3.0-or-later
// A flood of datagrams at a client station's beacon port: the station keeps working, and the
// address it would connect to is the last sender's.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUdpSocket>
#include <random>

#include "load/station_process.h"

namespace norva::load {
namespace {

TEST(LoadBeaconFlood, StationKeepsWorkingAndKeepsTheLastSender) {
  StationOptions options;
  options.counter = false;
  Station station(options);
  ASSERT_TRUE(station.waitReady(false));
  const quint16 beaconPort = station.ports().second;
  ASSERT_NE(beaconPort, 0) << "the beacon listener is not active";
  station.send(QStringLiteral("reset-stall"));

  const int total = qEnvironmentVariableIntValue("NORVA_LOAD_DATAGRAMS") > 0
                        ? qEnvironmentVariableIntValue("NORVA_LOAD_DATAGRAMS")
                        : 100000;
  const int seconds = loadSeconds(10);
  constexpr int kRounds = 100;
  QUdpSocket flood;
  ASSERT_TRUE(flood.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
  std::mt19937 rng(11);
  const QHostAddress target(QHostAddress::LocalHost);
  int sent = 0;
  qint64 worstPingMs = 0;
  QElapsedTimer clock;
  clock.start();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < total / kRounds; ++i) {
      // Whatever the content: "OK?", nothing, noise, up to the largest datagram received.
      QByteArray payload;
      switch (rng() % 4) {
        case 0:
          payload = "OK?";
          break;
        case 1:
          break;
        case 2:
          payload = QByteArray(int(rng() % 64), char(rng()));
          break;
        default:
          payload = QByteArray(i % 50 == 0 ? 8192 : int(rng() % 1500), '\xff');
          break;
      }
      if (flood.writeDatagram(payload, target, beaconPort) == payload.size()) ++sent;
    }
    QElapsedTimer ping;
    ping.start();
    ASSERT_TRUE(station.ask(QStringLiteral("ping"), QStringLiteral("pong")))
        << "the station stopped answering during the flood";
    worstPingMs = std::max(worstPingMs, ping.elapsed());
    const qint64 due = qint64(round + 1) * seconds * 1000 / kRounds;
    if (clock.elapsed() < due) pump(int(due - clock.elapsed()));
  }
  EXPECT_GT(sent, total * 9 / 10);

  // After the flood, one beacon from another station: it becomes the server address.
  QUdpSocket last;
  ASSERT_TRUE(last.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
  ASSERT_EQ(last.writeDatagram(QByteArray("OK?"), target, beaconPort), 3);
  QString server;
  ASSERT_TRUE(waitFor([&] {
    server = station.ask(QStringLiteral("server"), QStringLiteral("server")).value_or(QString());
    return server == QStringLiteral("server 127.0.0.2");
  })) << server.toStdString();
  // A datagram over 8192 bytes is not received: it changes nothing.
  QUdpSocket oversized;
  ASSERT_TRUE(oversized.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
  ASSERT_EQ(oversized.writeDatagram(QByteArray(8193, 'x'), target, beaconPort), 8193);
  pump(300);
  EXPECT_EQ(station.ask(QStringLiteral("server"), QStringLiteral("server")).value_or(QString()),
            QStringLiteral("server 127.0.0.2"));

  const auto stats = station.stats();
  std::printf(
      "beacon flood: %d datagrams in %lld ms, worst ping %lld ms, stall max %lld ms "
      "(busy %lld ms), CPU %lld ms\n",
      sent, static_cast<long long>(clock.elapsed()), static_cast<long long>(worstPingMs),
      static_cast<long long>(stats.value(QStringLiteral("stall_max_ms"))),
      static_cast<long long>(stats.value(QStringLiteral("busy_max_ms"))),
      static_cast<long long>(stats.value(QStringLiteral("cpu_ms"))));
  EXPECT_LT(stats.value(QStringLiteral("busy_max_ms")), 100);
  // Only the no-counter notice of the start: the flood itself shows nothing.
  EXPECT_EQ(station.boxes(), QStringList{QStringLiteral("message Aucun appareil trouvé")});
}

}  // namespace
}  // namespace norva::load
