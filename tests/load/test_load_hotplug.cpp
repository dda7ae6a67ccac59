// SPDX-License-Identifier: GPL-3.0-or-later
// The counter at any time, on real program processes: the simulated counter is pulled, put back,
// declared while the station waits, silenced and made to babble from outside, through its control
// endpoint and the norva-sim tool, as a teacher would from a second terminal. Boxes are held open
// as a user who has not clicked "OK" yet would leave them.
#include <QFileInfo>
#include <QRegularExpression>

#include "load/station_process.h"

namespace norva::load {
namespace {

const QString kNoCounterBox = QStringLiteral("message Aucun appareil trouvé");

qsizetype recordCount(const Station& station) {
  qsizetype n = 0;
  for (const QString& line : station.lines())
    n += line.startsWith(QLatin1String("record ")) ? 1 : 0;
  return n;
}

bool stateHas(Station& station, const QStringList& parts) {
  const QString state = station.state();
  for (const QString& part : parts)
    if (!state.contains(part)) return false;
  return true;
}

// Waits until the window's state shows every part.
void expectState(Station& station, const QStringList& parts, int timeoutMs = 10000) {
  const bool reached = waitFor([&] { return stateHas(station, parts); }, timeoutMs);
  EXPECT_TRUE(reached) << "wanted " << parts.join(QLatin1Char(' ')).toStdString() << "\ngot "
                       << station.state().toStdString();
}

// A station that loses its counter binds the beacon port itself: its own beacons go to a port
// nobody holds (they are never sent: sharing stays off here).
StationOptions freeBeaconPort() {
  QUdpSocket probe;
  EXPECT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
  StationOptions options;
  options.beaconPort = probe.localPort();
  return options;
}

void startCounting(Station& station) {
  ASSERT_TRUE(station.waitReady(true));
  station.send(QStringLiteral("boxes hold"));
  station.send(QStringLiteral("echo on"));
  station.send(QStringLiteral("start"));
  station.send(QStringLiteral("fast 200"));
  ASSERT_TRUE(waitFor([&] { return recordCount(station) >= 2; }));
}

TEST(HotPlug, CounterPulledWhileCountingThenPutBack) {
  Station station(freeBeaconPort());
  startCounting(station);

  ASSERT_EQ(station.sim(QStringLiteral("unplug")), QStringLiteral("ok"));
  ASSERT_TRUE(station.waitLine(kNoCounterBox));
  // The box stays open while polls go on ticking: no second box comes on top of it.
  pump(1500);
  EXPECT_EQ(station.boxes(), QStringList{kNoCounterBox});
  expectState(station, {QStringLiteral("depth=1"), QStringLiteral("timer=on")});
  station.send(QStringLiteral("ok"));
  // The series waits for its counter: it can still be stopped.
  expectState(station,
              {QStringLiteral("led3=off"), QStringLiteral("label3=<Aucun appareil trouvé>"),
               QStringLiteral("lancer=off"), QStringLiteral("arreter=on"),
               QStringLiteral("listener=on"), QStringLiteral("depth=0")});
  pump(1000);
  EXPECT_EQ(station.boxes(), QStringList{kNoCounterBox}) << "polls to a pulled adapter are quiet";
  EXPECT_TRUE(station.running());

  // Put back: the series goes on by itself, and the controls say so.
  const qsizetype before = recordCount(station);
  ASSERT_EQ(station.sim(QStringLiteral("replug")), QStringLiteral("ok"));
  expectState(
      station,
      {QStringLiteral("led1=on"), QStringLiteral("led3=on"), QStringLiteral("label1=<Port ouvert>"),
       QStringLiteral("label3=<Connectée>"), QStringLiteral("lancer=off"),
       QStringLiteral("arreter=on"), QStringLiteral("timer=on"), QStringLiteral("listener=on")});
  EXPECT_TRUE(waitFor([&] { return recordCount(station) >= before + 2; }))
      << "counting goes on after the replug";
  // Stopped, a new series starts.
  station.send(QStringLiteral("stop"));
  expectState(station, {QStringLiteral("lancer=on"), QStringLiteral("arreter=off"),
                        QStringLiteral("timer=off")});
  const qsizetype stopped = recordCount(station);
  station.send(QStringLiteral("start"));
  EXPECT_TRUE(waitFor([&] { return recordCount(station) >= stopped + 2; }))
      << "« Lancer » counts again";
  expectState(station, {QStringLiteral("lancer=off"), QStringLiteral("arreter=on")});
  EXPECT_EQ(station.boxes(), QStringList{kNoCounterBox});
}

TEST(HotPlug, CounterDeclaredWhileTheStationWaitsIsFoundWithoutRestart) {
  StationOptions options;
  options.counter = false;
  Station station(options);
  ASSERT_TRUE(station.waitReady(false));
  station.send(QStringLiteral("boxes hold"));
  expectState(station, {QStringLiteral("label3=<Aucun appareil trouvé>"),
                        QStringLiteral("listener=on"), QStringLiteral("port=sim:compteur")});
  EXPECT_EQ(station.boxes(), QStringList{kNoCounterBox});

  // A second counter is plugged in: declared in the machine registry as a driver would.
  ASSERT_TRUE(station.declarePort(QStringLiteral("Second"), QStringLiteral("sim:second")));
  expectState(station, {QStringLiteral("port=sim:second"), QStringLiteral("led1=on"),
                        QStringLiteral("led3=on"), QStringLiteral("label1=<Port ouvert>"),
                        QStringLiteral("label3=<Connectée>"), QStringLiteral("lancer=on"),
                        QStringLiteral("depth=0")});
  EXPECT_EQ(station.boxes(), QStringList{kNoCounterBox}) << "the port given up is closed quietly";
  const auto held = station.sim(QStringLiteral("status"));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->contains(QStringLiteral("open=off"))) << held->toStdString();

  station.send(QStringLiteral("echo on"));
  station.send(QStringLiteral("start"));
  EXPECT_TRUE(waitFor([&] { return recordCount(station) >= 1; }, 15000));

  // While counting, a new port changes nothing.
  ASSERT_TRUE(station.declarePort(QStringLiteral("Third"), QStringLiteral("sim:third")));
  pump(1000);
  expectState(station, {QStringLiteral("port=sim:second"), QStringLiteral("arreter=on")});
  EXPECT_FALSE(QFileInfo::exists(station.runtimeDir() + QStringLiteral("/norva/sim_third")))
      << "never opened";
}

TEST(HotPlug, CounterThatStopsAnsweringGivesOneMessageAndCountingResumes) {
  Station station;
  startCounting(station);

  ASSERT_EQ(station.sim(QStringLiteral("mute")), QStringLiteral("ok"));
  const QString box = QStringLiteral("error WriteFile function failed (win error code: 1460)");
  ASSERT_TRUE(station.waitLine(box));
  pump(1500);  // seven more polls fail meanwhile
  EXPECT_EQ(station.boxes(), QStringList{box});
  const qsizetype during = recordCount(station);

  ASSERT_EQ(station.sim(QStringLiteral("answer")), QStringLiteral("ok"));
  EXPECT_TRUE(waitFor([&] { return recordCount(station) >= during + 2; }))
      << "counting resumes while the box is still open";
  expectState(station, {QStringLiteral("depth=1")});
  station.send(QStringLiteral("ok"));
  expectState(station, {QStringLiteral("depth=0"), QStringLiteral("arreter=on"),
                        QStringLiteral("label3=<Connectée>")});
  pump(600);
  EXPECT_EQ(station.boxes(), QStringList{box});
}

TEST(HotPlug, GarbageRepliesShowNothing) {
  Station station;
  startCounting(station);
  ASSERT_EQ(station.sim(QStringLiteral("garbage")), QStringLiteral("ok"));
  pump(400);  // a reply already on its way may still land
  const qsizetype before = recordCount(station);
  pump(2000);
  EXPECT_EQ(recordCount(station), before) << "ten polls answered with noise";
  ASSERT_EQ(station.sim(QStringLiteral("answer")), QStringLiteral("ok"));
  ASSERT_TRUE(waitFor([&] { return recordCount(station) >= before + 2; }));
  const QRegularExpression record(QStringLiteral("^record \\d+\\t\\d+$"));
  for (const QString& line : station.lines()) {
    if (!line.startsWith(QLatin1String("record "))) continue;
    EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();
  }
  EXPECT_TRUE(station.boxes().isEmpty());
  EXPECT_TRUE(station.running());
}

}  // namespace
}  // namespace norva::load
