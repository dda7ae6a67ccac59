// SPDX-License-Identifier: GPL-3.0-or-later
// A sharing station that runs out of descriptors: the newest connection waits, the connected
// clients go on being served, and the station does not spin while clients keep knocking.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "load/load_client.h"
#include "load/station_process.h"

namespace norva::load {
namespace {

TEST(LoadFdLimit, OutOfDescriptorsPausesAcceptingWithoutSpinning) {
  StationOptions options;
  // Room for the program's own descriptors and a few dozen clients.
  options.openFileLimit = 64;
  Station station(options);
  const quint16 port = startSharing(station, 100);
  ASSERT_NE(port, 0);

  // More clients than descriptors left: the surplus waits in the listen queue.
  std::vector<std::unique_ptr<Reader>> clients;
  for (int i = 0; i < 80; ++i) {
    clients.push_back(std::make_unique<Reader>());
    clients.back()->connectTo(port);
  }
  // Connections the full listen queue turned away come again after 1 s and 3 s: the count is
  // settled once it has not moved for more than that.
  qint64 accepted = 0;
  int steadyChecks = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        pump(500);
        const qint64 now = station.stats().value(QStringLiteral("clients"));
        steadyChecks = now > 0 && now == accepted ? steadyChecks + 1 : 0;
        accepted = now;
        return steadyChecks >= 8;
      },
      30000));
  ASSERT_GT(accepted, 20);
  ASSERT_LT(accepted, 80) << "the limit did not bite";
  const auto fed = [&] {
    int n = 0;
    for (auto& c : clients) n += c->first >= 0 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return fed() == accepted; }));

  // Clients knock again and again while no descriptor is free: the station must stay idle apart
  // from serving the accepted ones.
  const auto before = station.stats();
  std::vector<qint64> lastBefore;
  for (auto& c : clients) lastBefore.push_back(c->last);
  QElapsedTimer clock;
  clock.start();
  std::vector<std::unique_ptr<Reader>> knockers;
  while (clock.elapsed() < 3000) {
    for (int i = 0; i < 5; ++i) {
      knockers.push_back(std::make_unique<Reader>());
      knockers.back()->connectTo(port);
    }
    pump(50);
    for (auto& k : knockers) k->socket.abort();
    knockers.clear();
  }
  const auto after = station.stats();
  const qint64 cpu = after.value(QStringLiteral("cpu_ms")) - before.value(QStringLiteral("cpu_ms"));
  std::printf("descriptors: %lld clients accepted under a limit of 64, %lld ms CPU in %lld ms\n",
              static_cast<long long>(accepted), static_cast<long long>(cpu),
              static_cast<long long>(clock.elapsed()));
  EXPECT_LT(cpu, clock.elapsed() / 4) << "the station spins while out of descriptors";
  // Every accepted client went on receiving readings, in order.
  int served = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (lastBefore[i] < 0) continue;
    EXPECT_GT(clients[i]->last, lastBefore[i] + 5);
    EXPECT_EQ(clients[i]->gaps, 0);
    ++served;
  }
  EXPECT_EQ(served, accepted);

  // Descriptors freed: waiting clients are accepted and served.
  int leaving = 0;
  for (auto& c : clients) {
    if (c->first >= 0 && leaving < 10) {
      c->socket.abort();
      ++leaving;
    }
  }
  ASSERT_TRUE(waitFor([&] { return fed() >= accepted - 10 + 5; }, 20000))
      << "no waiting client was accepted after descriptors were freed";
  EXPECT_TRUE(station.running());
}

}  // namespace
}  // namespace norva::load
