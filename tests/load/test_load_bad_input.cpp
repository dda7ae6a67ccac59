// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile or broken clients at a sharing station: a line far over the limit, binary garbage, half a
// line then silence. The station handles each as the protocol says and keeps serving the others.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "load/load_client.h"
#include "load/station_process.h"

namespace norva::load {
namespace {

TEST(LoadBadInput, HostileClientsAreHandledAndOthersServed) {
  Station station;
  const quint16 port = startSharing(station, 0);
  ASSERT_NE(port, 0);

  Reader good, huge, garbage, half;
  for (Reader* r : {&good, &huge, &garbage, &half}) r->connectTo(port);
  ASSERT_TRUE(waitFor([&] { return station.stats().value(QStringLiteral("clients")) == 4; }));
  station.send(QStringLiteral("fast 50"));
  ASSERT_TRUE(waitFor([&] { return good.last >= 3; }));

  good.send("CON\r\n");
  // A 1 MiB line: over the 16384-byte limit, the connection is dropped without a word.
  huge.send(QByteArray(1 << 20, 'x') + "\r\n");
  // Binary garbage, NUL bytes and lone CRs included, cut into lines well under the limit: every
  // line other than "CON" is answered with "ARR-".
  std::mt19937 rng(7);
  QByteArray noise;
  int noiseLines = 0;
  for (int line = 0; line < 500; ++line) {
    const int length = int(rng() % 200);
    for (int i = 0; i < length; ++i) {
      char c = char(rng() % 256);
      if (c == '\n') c = '\0';
      noise.append(c);
    }
    noise.append('\n');
    ++noiseLines;
  }
  garbage.send(noise);
  // Half a line, then nothing: the station keeps waiting for its end and keeps sending readings.
  half.send("CO");

  ASSERT_TRUE(waitFor([&] { return huge.closed; })) << "the 1 MiB line did not drop its client";
  ASSERT_TRUE(waitFor([&] { return garbage.stops == noiseLines; }))
      << garbage.stops << " replies to " << noiseLines << " garbage lines";
  const qint64 goodBefore = good.last;
  const qint64 halfBefore = half.last;
  const qint64 garbageBefore = garbage.last;
  ASSERT_TRUE(waitFor([&] {
    return good.last >= goodBefore + 5 && half.last >= halfBefore + 5 &&
           garbage.last >= garbageBefore + 5;
  })) << "clients stopped receiving readings";
  EXPECT_EQ(station.stats().value(QStringLiteral("clients")), 3);
  for (Reader* r : {&good, &garbage, &half}) {
    EXPECT_EQ(r->gaps, 0);
    EXPECT_FALSE(r->closed);
  }
  EXPECT_EQ(good.stops, 0);
  EXPECT_EQ(half.stops, 0);

  // The same 1 MiB again, this time without any LF: dropped as soon as the limit is passed.
  Reader endless;
  endless.connectTo(port);
  ASSERT_TRUE(waitFor([&] { return station.stats().value(QStringLiteral("clients")) == 4; }));
  endless.send(QByteArray(1 << 20, '\x01'));
  ASSERT_TRUE(waitFor([&] { return endless.closed; }));
  ASSERT_TRUE(waitFor([&] { return station.stats().value(QStringLiteral("clients")) == 3; }));

  // The half line completed later still counts as the announcement: no reply.
  half.send("N\r\n");
  station.send(QStringLiteral("fast 0"));
  const qint64 lastSeq = station.stats().value(QStringLiteral("seq"));
  ASSERT_TRUE(waitFor([&] { return good.last == lastSeq && half.last == lastSeq; }));
  EXPECT_EQ(half.stops, 0);
  EXPECT_TRUE(station.boxes().isEmpty()) << station.boxes().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace norva::load
