// SPDX-License-Identifier: GPL-3.0-or-later
// A classroom station without a usable serial port still follows a sharing station: two real
// program processes, sharing over loopback.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "load/station_process.h"

namespace norva::load {
namespace {

// "listening": whether the station's beacon listener runs and "Recherche partage" shows.
QString listening(Station& station) {
  return station.ask(QStringLiteral("listening"), QStringLiteral("listening "))
      .value_or(QString())
      .mid(10);
}

QStringList records(const Station& station) {
  QStringList result;
  for (const QString& line : station.lines())
    if (line.startsWith(QLatin1String("record "))) result << line.mid(7);
  return result;
}

TEST(LoadNoPort, StationWithoutAPortFindsTheSharingStationAndReceivesItsRecords) {
  // Both stations meet on one TCP port: a free one.
  quint16 tcp = 0;
  {
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    tcp = free.serverPort();
  }
  StationOptions clientOptions;
  clientOptions.counter = false;
  clientOptions.port = QStringLiteral("/dev/nothing-here");
  clientOptions.tcpPort = tcp;
  Station client(clientOptions);
  ASSERT_TRUE(client.waitReady(false));
  EXPECT_EQ(client.boxes(),
            (QStringList{"message Problème avec le port",
                         "error /dev/nothing-here : Unable to open com port (win error code: 2)"}));
  const quint16 beaconPort = client.ports().second;
  ASSERT_NE(beaconPort, 0) << "the station without a port does not listen for beacons";
  EXPECT_EQ(listening(client), QStringLiteral("on recherche=hidden"));
  client.send(QStringLiteral("echo on"));

  StationOptions serverOptions;
  serverOptions.beaconPort = beaconPort;
  serverOptions.tcpPort = tcp;
  Station server(serverOptions);
  ASSERT_TRUE(server.waitReady(true));
  server.send(QStringLiteral("echo on"));
  EXPECT_EQ(startSharing(server, 200), tcp);

  // The first beacon leaves 2 s after the activation.
  bool offered = false;
  for (QDeadlineTimer deadline(15000); !offered && !deadline.hasExpired(); pump(200))
    offered = listening(client) == QStringLiteral("on recherche=visible");
  ASSERT_TRUE(offered) << "no beacon heard";
  EXPECT_EQ(client.ask(QStringLiteral("server"), QStringLiteral("server ")),
            QStringLiteral("server 127.0.0.1"));

  client.send(QStringLiteral("search"));
  ASSERT_TRUE(waitFor([&] { return records(client).size() >= 3; }, 15000))
      << "no readings reached the station without a port";
  EXPECT_EQ(client.ask(QStringLiteral("label5"), QStringLiteral("label5 ")),
            QStringLiteral("label5 Acqusition en cours"));
  // Each record is the one the sharing station added to its own table.
  // (The sharing station prints its own lines on its next tick, after relaying them.)
  const QStringList received = records(client);
  const auto missing = [&] {
    QStringList result;
    for (const QString& record : received)
      if (!records(server).contains(record)) result << record;
    return result;
  };
  EXPECT_TRUE(waitFor([&] { return missing().isEmpty(); }, 5000))
      << missing().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(client.boxes().size(), 2);
}

TEST(LoadStartup, TheTestStationStartsAsTheProgramDoes) {
  Station station;
  ASSERT_TRUE(station.waitReady(true));
  EXPECT_EQ(station.ask(QStringLiteral("look"), QStringLiteral("look ")),
            QStringLiteral("look title=NORVA style=windows font=MS Sans Serif/11"));
}

}  // namespace
}  // namespace norva::load
