// SPDX-License-Identifier: GPL-3.0-or-later
// What a station loads to show its window and to share its counter: none of the libraries that
// only later features need (the plot window's charts, the MQTT client and its TLS, Qt's network
// module and the Kerberos and proxy libraries behind it). Each costs start-up time on every
// launch, in a lab where the program is started on every station at the start of each lesson.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <string>

#include "load/station_process.h"

namespace norva::load {
namespace {

// The shared libraries mapped into process `pid`.
QStringList mappedLibraries(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!maps.open(QIODevice::ReadOnly)) return {};
  QStringList libraries;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    if (line.contains('/') && path.contains(QLatin1String(".so")) && !libraries.contains(path))
      libraries << path;
  }
  return libraries;
}

// Those of them mapped into process `pid`, one per line; empty when none is.
std::string unwanted(qint64 pid) {
  static const QRegularExpression later(QStringLiteral(
      "lib(Qt6Network|Qt6Charts|Qt6Svg|Qt6OpenGL|mosquitto|ssl|crypto|gssapi_krb5|krb5|proxy)\\b"));
  QStringList found;
  for (const QString& library : mappedLibraries(pid))
    if (later.match(library).hasMatch()) found << library;
  return found.join(QLatin1Char('\n')).toStdString();
}

TEST(LoadStartupLibraries, ASharingStationCountingLoadsOnlyWhatItUses) {
  Station station;
  const quint16 port = startSharing(station, 50);
  ASSERT_FALSE(mappedLibraries(station.pid()).isEmpty());
  EXPECT_EQ(unwanted(station.pid()), "");

  // A client connected and served: still none of them.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(waitFor([&] { return client.waitForReadyRead(50) || client.canReadLine(); }, 10000));
  EXPECT_EQ(unwanted(station.pid()), "");
}

TEST(LoadStartupLibraries, AStationWithoutCounterListeningForBeaconsLoadsNoneOfThem) {
  StationOptions options;
  options.counter = false;
  options.port = QStringLiteral("/dev/nothing-here");
  Station station(options);
  ASSERT_TRUE(station.waitReady(false));
  ASSERT_FALSE(mappedLibraries(station.pid()).isEmpty());
  EXPECT_EQ(unwanted(station.pid()), "");
}

}  // namespace
}  // namespace norva::load
