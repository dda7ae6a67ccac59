// SPDX-License-Identifier: GPL-3.0-or-later
// The port supervisor with the ports it is given (simulated counters, a list of the test's
// own): the first search, a counter plugged in later, and its line events held while the port
// is set up.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/serial_backend.h"
#include "counter/simulated_counter.h"
#include "station/port_supervisor.h"

namespace norva::test {
namespace {

class PortSupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override { counter::SimulatedCounter::removeAll(); }
  void TearDown() override {
    supervisor.reset();
    counter::SimulatedCounter::removeAll();
  }

  void make() {
    supervisor = std::make_unique<app::PortSupervisor>(counter::serialBackendFactory(false),
                                                       [this] { return ports; });
    supervisor->onCts = [this](bool on) { ctsSeen << on; };
  }

  std::shared_ptr<counter::SimulatedCounter> device(const QString& name, bool cts) {
    auto d = counter::SimulatedCounter::create(name);
    d->setCts(cts);
    d->setReplyDelay(0);
    return d;
  }

  RecordingUi ui;
  QStringList ports;
  QList<bool> ctsSeen;
  std::unique_ptr<app::PortSupervisor> supervisor;
};

TEST_F(PortSupervisorTest, TheFirstSearchKeepsThePortWhereTheCounterAnswers) {
  auto empty = device(QStringLiteral("sim:a"), false);
  auto counter = device(QStringLiteral("sim:b"), true);
  ports = {QStringLiteral("sim:a"), QStringLiteral("sim:b")};
  make();
  QSignalSpy problems(supervisor.get(), &app::PortSupervisor::problem);
  supervisor->probe();
  EXPECT_EQ(supervisor->port().Port(), QStringLiteral("sim:b"));
  EXPECT_TRUE(supervisor->counterOnPort());
  EXPECT_TRUE(supervisor->armed());
  EXPECT_EQ(problems.count(), 0);
  EXPECT_EQ(ctsSeen, QList<bool>{true}) << "the state the last open gave reaches the station";
}

TEST_F(PortSupervisorTest, NoPortAtAllIsAProblemAndTheStationListensWithoutOne) {
  make();
  QSignalSpy problems(supervisor.get(), &app::PortSupervisor::problem);
  QSignalSpy messages(supervisor.get(), &app::PortSupervisor::message);
  QSignalSpy noPort(supervisor.get(), &app::PortSupervisor::noUsablePort);
  supervisor->probe();
  EXPECT_EQ(problems.count(), 1);
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("Problème avec le port"));
  EXPECT_EQ(noPort.count(), 1);
}

TEST_F(PortSupervisorTest, LineEventsAreHeldWhileThePortIsSetUp) {
  auto counter = device(QStringLiteral("sim:a"), true);
  ports = {QStringLiteral("sim:a")};
  make();
  supervisor->probe();
  ctsSeen.clear();
  supervisor->runHeld([&] {
    EXPECT_FALSE(supervisor->armed());
    counter->setCts(false);
    ASSERT_TRUE(waitFor([&] { return !supervisor->counterOnPort(); }));
  });
  EXPECT_TRUE(supervisor->armed());
  EXPECT_TRUE(ctsSeen.isEmpty());
}

// A counter plugged in after start: opened when hot-plug is allowed and the port is free,
// left alone while a series uses the port, and the search waits while the station asks it to.
TEST_F(PortSupervisorTest, ACounterPluggedInLaterIsOpenedWhenThePortIsFree) {
  struct Case {
    const char* what;
    bool allowed;
    bool inUse;
    bool opened;
  };
  const Case cases[] = {
      {"free", true, false, true},
      {"before the first activation", false, false, false},
      {"a series runs", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counter::SimulatedCounter::removeAll();
    ports = {};
    make();
    supervisor->probe();
    supervisor->setHotPlugAllowed(c.allowed);
    supervisor->inUse = [&] { return c.inUse; };
    auto plugged = device(QStringLiteral("sim:new"), true);
    ports = {QStringLiteral("sim:new")};
    supervisor->deviceChange({});
    EXPECT_EQ(supervisor->port().Connected() && supervisor->port().Port() == "sim:new", c.opened);
  }
}

TEST_F(PortSupervisorTest, TheSearchWaitsWhileTheStationAsksItTo) {
  make();
  supervisor->probe();
  supervisor->setHotPlugAllowed(true);
  bool wait = true;
  supervisor->mustWait = [&] { return wait; };
  auto plugged = device(QStringLiteral("sim:new"), true);
  ports = {QStringLiteral("sim:new")};
  supervisor->deviceChange({});
  EXPECT_FALSE(supervisor->port().Connected());
  wait = false;
  supervisor->probeNewDevices();
  EXPECT_EQ(supervisor->port().Port(), QStringLiteral("sim:new"));
  EXPECT_TRUE(supervisor->port().Connected());
}

// A counter plugged in while « Paramètres » or « Charger » change the port is not opened under
// the change, but as soon as it has been taken in, with nobody asking again.
TEST_F(PortSupervisorTest, ACounterPluggedInDuringAPortChangeIsOpenedOnceItEnds) {
  make();
  supervisor->probe();
  supervisor->setHotPlugAllowed(true);
  auto plugged = device(QStringLiteral("sim:new"), true);
  supervisor->runHeld([&] {
    ports = {QStringLiteral("sim:new")};
    supervisor->deviceChange({});
    EXPECT_FALSE(supervisor->port().Connected()) << "opened under the change";
  });
  EXPECT_TRUE(waitFor(
      [&] { return supervisor->port().Connected() && supervisor->port().Port() == "sim:new"; }));
}

}  // namespace
}  // namespace norva::test
