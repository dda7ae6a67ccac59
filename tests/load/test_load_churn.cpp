// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing under churn: a roomful of clients connecting, reading and going away while an
// acquisition runs and readings come fast. Every client must get every reading taken while it is
// connected, in order; the station must stay responsive and give its memory back.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <random>
#include <vector>

#include "load/load_client.h"
#include "load/station_process.h"

namespace norva::load {
namespace {

TEST(LoadChurn, EveryConnectedClientGetsEveryReadingInOrder) {
  const int seconds = loadSeconds(10);
  const int clientCount = qEnvironmentVariableIntValue("NORVA_LOAD_CLIENTS") > 0
                              ? qEnvironmentVariableIntValue("NORVA_LOAD_CLIENTS")
                              : 1000;
  constexpr int kSteady = 20;
  constexpr int kPollMs = 50;

  Station station;
  const quint16 port = startSharing(station, 0);
  ASSERT_NE(port, 0);
  pump(500);
  const auto before = station.stats();
  ASSERT_TRUE(before.contains(QStringLiteral("rss_kb")));

  // Clients that stay for the whole run must see every reading from the first one on.
  std::vector<std::unique_ptr<Reader>> steady;
  for (int i = 0; i < kSteady; ++i) {
    steady.push_back(std::make_unique<Reader>());
    steady.back()->connectTo(port);
  }
  ASSERT_TRUE(waitFor([&] {
    for (auto& r : steady)
      if (!r->connected()) return false;
    return station.stats().value(QStringLiteral("clients")) == kSteady;
  }));
  station.send(QStringLiteral("reset-stall"));
  station.send(QStringLiteral("fast %1").arg(kPollMs));

  std::mt19937 rng(20240501);
  std::uniform_int_distribution<int> stay(500, 3000);
  std::uniform_int_distribution<int> away(0, 300);
  struct Slot {
    std::unique_ptr<Reader> reader = std::make_unique<Reader>();
    qint64 next = 0;          // when it connects or leaves
    qint64 connectedAt = -1;  // when the connection was seen established
    bool in = false;
  };
  std::vector<Slot> churn(static_cast<size_t>(clientCount));
  for (auto& slot : churn) slot.next = away(rng);
  qint64 sessions = 0;
  qint64 served = 0;  // sessions established long enough to have been accepted and fed
  qint64 servedWithReadings = 0;
  int gaps = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < seconds * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 now = clock.elapsed();
    for (size_t i = 0; i < churn.size(); ++i) {
      Slot& slot = churn[i];
      Reader& r = *slot.reader;
      if (slot.in && slot.connectedAt < 0 && r.connected()) slot.connectedAt = now;
      if (now < slot.next) continue;
      if (!slot.in) {
        r.restart();
        r.connectTo(port);
        slot.in = true;
        slot.connectedAt = -1;
        slot.next = now + stay(rng);
      } else {
        r.read();
        ++sessions;
        if (slot.connectedAt >= 0 && now - slot.connectedAt >= 10 * kPollMs) {
          ++served;
          if (r.first >= 0) ++servedWithReadings;
        }
        // Most leave abruptly (reset), some with an orderly close.
        if (i % 10 == 0)
          r.socket.disconnectFromHost();
        else
          r.socket.abort();
        slot.in = false;
        slot.next = now + away(rng);
      }
    }
  }
  station.send(QStringLiteral("fast 0"));
  for (auto& slot : churn) {
    slot.reader->read();
    gaps += slot.reader->gaps;
    slot.reader->socket.abort();
  }
  const auto during = station.stats();
  const qint64 lastSeq = during.value(QStringLiteral("seq"));
  ASSERT_GT(lastSeq, seconds * 1000 / kPollMs / 4) << "polling ran far too slowly";
  ASSERT_TRUE(waitFor([&] {
    for (auto& r : steady)
      if (r->last != lastSeq) return false;
    return true;
  })) << "steady clients did not receive the last reading "
      << lastSeq;
  for (auto& r : steady) {
    EXPECT_EQ(r->first, 1);
    EXPECT_EQ(r->gaps, 0);
  }
  EXPECT_EQ(gaps, 0) << "readings out of order or missing at churning clients";
  EXPECT_GT(sessions, clientCount / 2);
  // Order and completeness are what the gaps check; this only makes sure readings reached the
  // churning clients at all. At hundreds of connections a second the listen queue of 15
  // overflows now and then, and such a client waits for the SYN-ACK to be sent again (1 s)
  // before the station sees it, though its own side looks established.
  EXPECT_GT(served, sessions / 4);
  EXPECT_GE(servedWithReadings, served / 2) << servedWithReadings << " of " << served;

  // "Arrêter": the stop notice reaches the steady clients.
  station.send(QStringLiteral("stop"));
  ASSERT_TRUE(waitFor([&] {
    for (auto& r : steady)
      if (r->stops != 1) return false;
    return true;
  }));
  ASSERT_TRUE(
      waitFor([&] { return station.stats().value(QStringLiteral("clients")) == kSteady; }, 20000));
  steady.clear();
  ASSERT_TRUE(
      waitFor([&] { return station.stats().value(QStringLiteral("clients")) == 0; }, 20000));
  pump(1500);
  const auto after = station.stats();
  const qint64 rssBefore = before.value(QStringLiteral("rss_kb"));
  const qint64 rssPeak = during.value(QStringLiteral("rss_kb"));
  const qint64 rssAfter = after.value(QStringLiteral("rss_kb"));
  std::printf(
      "churn: %d s, %d clients, %lld sessions (%lld served, %lld fed), %lld readings, stall max "
      "%lld ms (busy %lld ms), "
      "RSS %lld -> %lld -> %lld KiB, CPU %lld ms\n",
      seconds, clientCount, static_cast<long long>(sessions), static_cast<long long>(served),
      static_cast<long long>(servedWithReadings), static_cast<long long>(lastSeq),
      static_cast<long long>(after.value(QStringLiteral("stall_max_ms"))),
      static_cast<long long>(after.value(QStringLiteral("busy_max_ms"))),
      static_cast<long long>(rssBefore), static_cast<long long>(rssPeak),
      static_cast<long long>(rssAfter),
      static_cast<long long>(after.value(QStringLiteral("cpu_ms")) -
                             before.value(QStringLiteral("cpu_ms"))));
  EXPECT_LT(rssAfter, rssBefore + 16 * 1024) << "the station kept the churn's memory";
  // The station's own work between two turns of its event loop; the wall-clock lateness, which
  // includes the time other processes of a shared machine took, is printed above.
  EXPECT_LT(after.value(QStringLiteral("busy_max_ms")), 100);
  EXPECT_TRUE(station.boxes().isEmpty()) << station.boxes().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace norva::load
