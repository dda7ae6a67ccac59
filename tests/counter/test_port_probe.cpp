// SPDX-License-Identifier: GPL-3.0-or-later
// The port probe's decisions on simulated ports: which ports are opened, which one is kept, and
// what the user is told.
#include <gtest/gtest.h>

#include "counter/comport.h"
#include "counter/port_probe.h"
#include "counter/simulated_counter.h"
#include "platform/errors.h"

namespace norva::test {
namespace {

using counter::PortProbe;
using counter::SimulatedCounter;

// Decides turns the kind into CTS and busy flags on a simulated device. Absent needs a name that
// is not simulated, because a device is created for every simulated name whatever its kind.
enum class Kind {
  Open,     // opens, no counter on it
  Counter,  // opens, the counter holds CTS on
  Busy,     // in use by another program
  Absent,   // no such device
};

struct Port {
  const char* name;
  Kind kind;
};

// One row of the table: the ports offered, then what the probe must have done with them. Rows are
// filled by position, so a new field has to be added to every row at the same place.
struct Scenario {
  const char* title;
  QList<Port> ports;  // in list order
  // An attempt on a busy port leaves no entry here; it shows up in the report instead.
  QStringList opens;  // every open, in order, search and reopen
  QString kept;       // the port open at the end ("" : none)
  bool problem;       // "Problème avec le port"
  bool counter;
  QString report;  // the one error box
  bool listen;     // beacon listener without a port
};

// These two strings must stay above kScenarios, which builds its reports from them while
// namespace-scope objects are initialised in file order.
const QString kBusy = QStringLiteral("Unable to open com port (win error code: 5)");
const QString kAbsent = QStringLiteral("Unable to open com port (win error code: 2)");

class PortProbeTest : public ::testing::TestWithParam<Scenario> {
 protected:
  // Devices are kept behind static functions and not in the fixture, so those of an earlier test
  // would otherwise still be there.
  void SetUp() override { SimulatedCounter::removeAll(); }
  void TearDown() override {
    // An error from Close is swallowed so that the devices are still removed, after the port has
    // let go of them.
    try {
      port.Close();
    } catch (const Exception&) {
    }
    SimulatedCounter::removeAll();
  }
  counter::TComPort port;
};

// Runs the probe in its two steps, search and then reopen, and compares the port's final state and
// the probe's answers with the row. The port problem is checked between the steps, so it has to be
// known from the search alone.
TEST_P(PortProbeTest, Decides) {
  const Scenario& s = GetParam();
  QStringList names;
  for (const Port& p : s.ports) {
    names << QString::fromLatin1(p.name);
    // A name that is not simulated gets no device, so opening it fails as an absent port.
    if (!SimulatedCounter::isSimulatedName(names.last())) continue;
    auto device = SimulatedCounter::create(names.last());
    // CTS has to be switched off explicitly, because a newly created device has it on and would
    // pass for a counter.
    device->setCts(p.kind == Kind::Counter);
    device->setBusy(p.kind == Kind::Busy);
  }
  PortProbe probe(port);
  probe.search(names);
  EXPECT_EQ(probe.portProblem(), s.problem);
  bool armed = false;
  // The callback must run even when no port could be opened, as in the rows that keep none. A null
  // result means that no handler threw.
  EXPECT_EQ(probe.reopen([&] { armed = true; }), nullptr);
  EXPECT_TRUE(armed);
  EXPECT_EQ(SimulatedCounter::openLog(), s.opens);
  EXPECT_EQ(port.Connected(), !s.kept.isEmpty());
  if (!s.kept.isEmpty()) {
    EXPECT_EQ(port.Port(), s.kept);
  }
  EXPECT_EQ(probe.counterFound(), s.counter);
  EXPECT_EQ(probe.failureReport(), s.report);
  EXPECT_EQ(probe.listenWithoutPort(), s.listen);
}

// The search stops at the first counter: in the first row sim:c is never opened, and the second
// sim:b is the reopen. Without a counter the last port that opened is kept. If a later port fails,
// the kept one must be opened again before the reopen, hence three entries for sim:b when sim:c is
// busy. Failures are reported only when no counter was found, and an empty list makes the probe
// try COM1.
const Scenario kScenarios[] = {
    {"CounterOnTheSecondOfThree",
     {{"sim:a", Kind::Open}, {"sim:b", Kind::Counter}, {"sim:c", Kind::Open}},
     {"sim:a", "sim:b", "sim:b"},
     "sim:b",
     false,
     true,
     "",
     false},
    {"NoCounterKeepsTheLast",
     {{"sim:a", Kind::Open}, {"sim:b", Kind::Open}},
     {"sim:a", "sim:b", "sim:b"},
     "sim:b",
     false,
     false,
     "",
     false},
    {"BusyPortBeforeTheCounterIsNotTold",
     {{"sim:a", Kind::Busy}, {"sim:b", Kind::Counter}},
     {"sim:b", "sim:b"},
     "sim:b",
     false,
     true,
     "",
     false},
    {"BusyPortsNamedWhenNoCounter",
     {{"sim:a", Kind::Busy}, {"sim:b", Kind::Open}, {"sim:c", Kind::Busy}},
     {"sim:b", "sim:b", "sim:b"},
     "sim:b",
     false,
     false,
     "sim:a : " + kBusy + "\nsim:c : " + kBusy,
     false},
    {"LastPortFailingKeepsTheLastThatOpened",
     {{"sim:a", Kind::Open}, {"sim:b", Kind::Busy}},
     {"sim:a", "sim:a", "sim:a"},
     "sim:a",
     false,
     false,
     "sim:b : " + kBusy,
     false},
    {"OnlyUnopenablePortsEachNamedOnce",
     {{"sim:a", Kind::Busy}, {"/dev/nothing-here", Kind::Absent}, {"sim:b", Kind::Busy}},
     {},
     "",
     true,
     false,
     "/dev/nothing-here : " + kAbsent + "\nsim:a : " + kBusy + "\nsim:b : " + kBusy,
     true},
    {"EmptyListTriesCom1", {}, {}, "", true, false, "COM1 : " + kAbsent, true},
};

// The list is given in the order the port list would give it.
Scenario sorted(Scenario s) {
  // This matters for the row written with sim:a first: '/' sorts before 's', so /dev/nothing-here
  // moves to the front, where the expected report has it.
  std::stable_sort(s.ports.begin(), s.ports.end(), [](const Port& a, const Port& b) {
    return QString::fromLatin1(a.name).compare(QString::fromLatin1(b.name), Qt::CaseInsensitive) <
           0;
  });
  return s;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PortProbeTest, ::testing::ValuesIn([] {
                           std::vector<Scenario> all;
                           for (const Scenario& s : kScenarios) all.push_back(sorted(s));
                           return all;
                         }()),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                           // The title becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(scenario.param.title);
                         });

TEST(PortProbe, AHandlersErrorOnTheReopenIsReturnedNotCountedAsAPortFailure) {
  SimulatedCounter::removeAll();
  SimulatedCounter::create(QStringLiteral("sim:a"))->setCts(false);
  counter::TComPort port;
  bool armed = false;
  // The handler throws only once armed, so the search passes quietly and the error arises during
  // the reopen, after the callback has run.
  port.OnCTSChange = [&](bool) {
    if (armed) throw ESocketError(QStringLiteral("Could not bind socket."));
  };
  PortProbe probe(port);
  probe.search({QStringLiteral("sim:a")});
  const std::exception_ptr error = probe.reopen([&] { armed = true; });
  // The handler's exception comes back as a pointer instead of being thrown. The port itself
  // opened, so it stays connected and no failure is recorded against it.
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(probe.failures().isEmpty());
  EXPECT_FALSE(probe.listenWithoutPort());
  // Disarmed first so that a CTS change during Close cannot throw out of the test.
  armed = false;
  port.Close();
  SimulatedCounter::removeAll();
}

}  // namespace
}  // namespace norva::test
