// SPDX-License-Identifier: GPL-3.0-or-later
// Counters plugged in after start: stable names, the device watcher, the choice of ports to try,
// and the simulated counter's control endpoint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "common/wait.h"
#include "counter/device_watcher.h"
#include "counter/hotplug.h"
#include "counter/sim_control.h"
#include "counter/simulated_counter.h"
#include "counter/stable_names.h"
#include "platform/errors.h"

namespace norva::test {
namespace {

using counter::SimulatedCounter;

// Opening for writing creates the file empty, and the QFile closes it again on return, so a
// watched folder gets a finished, zero-length node. The parent folder must exist already, or the
// open fails and false comes back.
bool makeFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly);
}

// ---- Stable names ------------------------------------------------------------------------

TEST(StableNames, ResolvedAtOpenTimeToTheDeviceTheLinkLeadsToNow) {
  QTemporaryDir dev;
  ASSERT_TRUE(dev.isValid());
  const QString byId = dev.filePath(QStringLiteral("serial/by-id"));
  ASSERT_TRUE(QDir().mkpath(byId));
  ASSERT_TRUE(makeFile(dev.filePath(QStringLiteral("ttyUSB0"))));
  ASSERT_TRUE(makeFile(dev.filePath(QStringLiteral("ttyUSB1"))));
  // The temporary folder may itself be reached through a link, so the expected devices are taken
  // in canonical form. Both files have to exist by now, because canonicalFilePath() returns an
  // empty string for a missing one.
  const QString usb0 = QFileInfo(dev.filePath(QStringLiteral("ttyUSB0"))).canonicalFilePath();
  const QString usb1 = QFileInfo(dev.filePath(QStringLiteral("ttyUSB1"))).canonicalFilePath();
  // symlink() stores the target text as given, without checking it. A relative target is therefore
  // read from serial/by-id, where "../../ttyUSB0" climbs two levels back to the dev folder, and a
  // link to the absent ttyUSB7 can be made at all. EXPECT is used because ASSERT needs a function
  // that returns nothing.
  const auto link = [&](const char* name, const QString& target) {
    const QString path = byId + QLatin1Char('/') + QLatin1String(name);
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
              0);
    return path;
  };
  const QString present = link("usb-FTDI_A1-if00-port0", QStringLiteral("../../ttyUSB0"));
  const QString dangling = link("usb-FTDI_B2-if00-port0", QStringLiteral("../../ttyUSB7"));
  const QString moved = link("usb-CH340_C3-if00-port0", QStringLiteral("../../ttyUSB0"));
  // The adapter came back under another number: udev points the same name elsewhere.
  ASSERT_TRUE(QFile::remove(moved));
  // symlink() refuses a name that is already taken, hence the removal just before, which deletes
  // the link and not the device it led to. The path returned here equals the one kept in moved, so
  // it is not stored again.
  link("usb-CH340_C3-if00-port0", QStringLiteral("../../ttyUSB1"));
  const QString chain = link("usb-chain", present);
  ASSERT_TRUE(makeFile(byId + QStringLiteral("/plain-file")));

  struct Case {
    const char* what;
    QString name;
    QString expected;
  };
  // A name that cannot be resolved comes back unchanged, never empty, so the later open reports
  // the failure under the name the user chose. The relative name matches a link in the folder but
  // is still left alone: only a full path inside the folder counts.
  const Case cases[] = {
      {"link present", present, usb0},
      {"dangling link: the name itself, its open fails as a missing device", dangling, dangling},
      {"link pointing elsewhere since", moved, usb1},
      {"link to a link", chain, usb0},
      {"not a link", byId + QStringLiteral("/plain-file"), byId + QStringLiteral("/plain-file")},
      {"a device path outside the folder", usb1, usb1},
      {"a link of another folder", dev.filePath(QStringLiteral("ttyUSB0")),
       dev.filePath(QStringLiteral("ttyUSB0"))},
      {"a simulated port", QStringLiteral("sim:compteur"), QStringLiteral("sim:compteur")},
      {"a relative name", QStringLiteral("usb-FTDI_A1-if00-port0"),
       QStringLiteral("usb-FTDI_A1-if00-port0")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(counter::resolvePortName(c.name, byId), c.expected) << c.what;

  // The list offers the links that lead somewhere, with their devices, by name.
  const auto names = counter::stablePortNames(byId);
  // The folder holds five entries, and the dangling link and the plain file are left out. The
  // order is case-sensitive: "usb-CH340" and "usb-FTDI" come before "usb-chain", since capitals
  // sort before small letters.
  ASSERT_EQ(names.size(), 3);
  EXPECT_EQ(names[0].path, moved);
  EXPECT_EQ(names[0].device, usb1);
  EXPECT_EQ(names[1].path, present);
  EXPECT_EQ(names[1].device, usb0);
  EXPECT_EQ(names[2].path, chain);
  EXPECT_TRUE(counter::stablePortNames(dev.filePath(QStringLiteral("none"))).isEmpty());
}

// ---- Which ports are tried -----------------------------------------------------------------

TEST(HotPlug, PortsToProbeAreTheNewOnesAndThoseMadeAgainInListOrder) {
  const QStringList known{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
  struct Case {
    const char* what;
    QStringList current;
    QStringList created;
    QStringList expected;
  };
  // A port is tried when it is in the current list and is either absent from the known one or
  // among the created nodes. Comparing the lists alone would miss an adapter put back under its
  // old name: ttyUSB0 is in both, and only its entry in created brings it out. A created node that
  // is not in the current list, such as ttyUSB3, gives nothing.
  const Case cases[] = {
      {"nothing new", known, {}, {}},
      {"a new adapter",
       {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS0"),
        QStringLiteral("/dev/ttyUSB0")},
       {QStringLiteral("/dev/ttyACM0")},
       {QStringLiteral("/dev/ttyACM0")}},
      {"pulled and put back under the same name",
       known,
       {QStringLiteral("/dev/ttyUSB0")},
       {QStringLiteral("/dev/ttyUSB0")}},
      {"a node the port list leaves out (ports declared in the registry)",
       known,
       {QStringLiteral("/dev/ttyUSB3")},
       {}},
      {"a port declared in the registry",
       {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("sim:b")},
       {},
       {QStringLiteral("sim:b")}},
      {"one gone, none new", {QStringLiteral("/dev/ttyS0")}, {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(counter::portsToProbe(known, c.current, c.created), c.expected) << c.what;
}

// Simulated counters are found by name in a register that outlives the pointers held by a test.
// Without this removal, the ports of one test would still be there for the next.
class SimulatedPorts : public ::testing::Test {
 protected:
  void TearDown() override { SimulatedCounter::removeAll(); }
};

// The three ports ahead of the right one fail in different ways: CTS off, busy, and unplugged.
// None of these failures may end the search or escape as an exception.
TEST_F(SimulatedPorts, FindCounterTakesTheFirstPortHoldingCtsAndLeavesEveryPortClosed) {
  auto off = SimulatedCounter::create(QStringLiteral("sim:off"));
  off->setCts(false);
  auto busy = SimulatedCounter::create(QStringLiteral("sim:busy"));
  busy->setBusy(true);
  auto gone = SimulatedCounter::create(QStringLiteral("sim:gone"));
  gone->unplug();
  auto on = SimulatedCounter::create(QStringLiteral("sim:on"));
  auto after = SimulatedCounter::create(QStringLiteral("sim:after"));
  const QStringList ports{QStringLiteral("sim:off"), QStringLiteral("sim:busy"),
                          QStringLiteral("sim:gone"), QStringLiteral("sim:on"),
                          QStringLiteral("sim:after")};
  EXPECT_EQ(counter::findCounter(ports, {}), QStringLiteral("sim:on"));
  EXPECT_EQ(after->openCount(), 0);  // the ports after the counter are never opened
  // The port that was found is closed as well. The search only returns its name, and whoever wants
  // to use the counter opens it afresh.
  for (const auto& device : {off, busy, gone, on}) EXPECT_FALSE(device->isOpen());
  EXPECT_EQ(counter::findCounter({QStringLiteral("sim:off")}, {}), QString());
  EXPECT_EQ(counter::findCounter({}, {}), QString());
}

// ---- The device watcher --------------------------------------------------------------------

TEST(DeviceWatcher, TellsOfNewAdapterNodesAndOfAChangedMachineHiveOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString dev = dir.filePath(QStringLiteral("dev"));
  // The registry folder does not exist yet: it is watched once it is made.
  const QString machine = dir.filePath(QStringLiteral("registry/machine"));
  ASSERT_TRUE(QDir().mkpath(dev));
  counter::DeviceWatcher watcher(dev, machine, QStringLiteral("HKEY_LOCAL_MACHINE.hive"));
  // The device folder exists at this point and the registry folder does not, yet the watcher must
  // already count as watching: a missing registry folder is no failure.
  ASSERT_TRUE(watcher.watching());
  // Each element is one signal, holding the nodes it named. An empty inner list is therefore still
  // news, which is different from told being empty.
  QList<QStringList> told;
  QObject::connect(&watcher, &counter::DeviceWatcher::devicesChanged,
                   [&](const QStringList& created) { told.append(created); });

  // Not serial adapters: the adapters made after them are told alone, and first.
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/ttyS4")));
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/sda1")));
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/ttyUSB1")));
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/ttyACM0")));
  ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
  // Nodes are told in the order they were made, not by name, or ttyACM0 would come first. Both
  // arrive in one signal because no event loop runs between the makeFile calls, so their events
  // are handled together in the wait.
  EXPECT_EQ(told[0],
            (QStringList{dev + QStringLiteral("/ttyUSB1"), dev + QStringLiteral("/ttyACM0")}));
  // Events close together are told once: a node made after the news is told next, alone.
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/ttyUSB2")));
  ASSERT_TRUE(waitFor([&] { return told.size() >= 2; }));
  // Comparing the whole list, not just its second element, also shows that no extra signal came in
  // between and that ttyUSB1 and ttyACM0 were not told again.
  EXPECT_EQ(told, (QList<QStringList>{
                      {dev + QStringLiteral("/ttyUSB1"), dev + QStringLiteral("/ttyACM0")},
                      {dev + QStringLiteral("/ttyUSB2")}}));

  // The registry folder once made may already hold the hive: that is told.
  told.clear();
  // Two nested folders are made here, registry and then machine. How many signals this causes is
  // left open; the wait below asks for at least one.
  ASSERT_TRUE(QDir().mkpath(machine));
  ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
  // A node made now is told after whatever the folder's making started: nothing of it is left.
  ASSERT_TRUE(makeFile(dev + QStringLiteral("/ttyUSB3")));
  // last() must not be called on an empty list. The wait before this one has made sure that told
  // holds something, and nothing clears it until the marker has been seen.
  ASSERT_TRUE(
      waitFor([&] { return told.last() == QStringList{dev + QStringLiteral("/ttyUSB3")}; }));
  told.clear();
  ASSERT_TRUE(makeFile(machine + QStringLiteral("/other.tmp")));
  // News of it would be told as a hive's is (no nodes) and would merge with a marker's made
  // within the settling time: waited out, twice that time.
  pump(2 * counter::DeviceWatcher::kSettleMs + 100);
  EXPECT_TRUE(told.isEmpty()) << "another file of the registry folder";
  // The hive is put in place as a whole: written under a temporary name, then renamed. The
  // temporary name is not the watched one, so the news has to come from a rename and not only from
  // a file being created or written.
  ASSERT_TRUE(makeFile(machine + QStringLiteral("/HKEY_LOCAL_MACHINE.hive.tmp")));
  ASSERT_TRUE(QFile::rename(machine + QStringLiteral("/HKEY_LOCAL_MACHINE.hive.tmp"),
                            machine + QStringLiteral("/HKEY_LOCAL_MACHINE.hive")));
  ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
  // A hive change names no nodes. portsToProbe() can still find a port declared in the registry
  // from such an empty list, by comparing the current ports with the known ones.
  EXPECT_TRUE(told.last().isEmpty());
}

// ---- The control endpoint ------------------------------------------------------------------

TEST_F(SimulatedPorts, ControlCommandsPlayTheCounterAndItsCable) {
  auto device = SimulatedCounter::create(QStringLiteral("sim:c"));
  device->setReplyDelay(0);
  struct Case {
    const char* line;
    const char* answer;  // prefix
    std::function<bool()> holds;
  };
  // The rows share one device and run in order, so each starts from the state left by those before
  // it. After an "error" row the check is that the earlier value still stands: "count -1" must
  // leave 42. "answer" appears twice because it ends both muteness and garbage. "nan" reads as a
  // number in many parsers, so it has to be refused explicitly. A plain "source 12.5" also sets
  // the half-life left by "source decay" back to 0.
  const Case cases[] = {
      {"cts off", "ok", [&] { return !device->cts(); }},
      {"  CTS   On ", "ok", [&] { return device->cts(); }},
      {"cts maybe", "error", [&] { return device->cts(); }},
      {"unplug", "ok", [&] { return !device->present(); }},
      {"replug", "ok", [&] { return device->present(); }},
      {"mute", "ok", [&] { return device->stalled(); }},
      {"answer", "ok", [&] { return !device->stalled(); }},
      {"garbage", "ok", [&] { return device->garbage(); }},
      {"answer", "ok", [&] { return !device->garbage(); }},
      {"count 42", "ok", [&] { return device->fixedCount() == 42; }},
      {"count -1", "error", [&] { return device->fixedCount() == 42; }},
      {"count 9999999999", "error", [&] { return device->fixedCount() == 42; }},
      {"count random", "ok", [&] { return !device->fixedCount(); }},
      {"rate 2.5", "ok", [&] { return device->rate() == 2.5; }},
      {"rate nan", "error", [&] { return device->rate() == 2.5; }},
      {"rate -1", "error", [&] { return device->rate() == 2.5; }},
      {"status", "status cts=on present=on open=off answering=on garbage=off count=random rate=2.5",
       [] { return true; }},
      // What the counter counts: known truth for the experiments.
      {"background 0,5", "ok", [&] { return device->rate() == 0.5; }},
      {"background -1", "error", [&] { return device->rate() == 0.5; }},
      {"source decay 153 50", "ok",
       [&] { return device->model().halfLife() == 153 && device->model().sourceRate() == 50; }},
      {"source decay 0 50", "error", [&] { return device->model().halfLife() == 153; }},
      {"source decay 153", "error", [&] { return device->model().halfLife() == 153; }},
      {"source 12.5", "ok",
       [&] { return device->model().halfLife() == 0 && device->model().sourceRate() == 12.5; }},
      {"screen 0.2 3", "ok",
       [&] { return device->model().mu() == 0.2 && device->model().thickness() == 3; }},
      {"screen 0.2 -3", "error", [&] { return device->model().thickness() == 3; }},
      {"distance 5", "ok", [&] { return device->model().distance() == 5; }},
      {"distance nan", "error", [&] { return device->model().distance() == 5; }},
      {"seed 42", "ok", [] { return true; }},
      {"seed -1", "error", [] { return true; }},
      {"status",
       "status cts=on present=on open=off answering=on garbage=off count=random rate=0.5 "
       "source=12.5 screen=0.2:3 distance=5",
       [] { return true; }},
      {"source off", "ok", [&] { return !device->model().hasSource(); }},
      {"screen off", "ok", [&] { return !device->model().hasScreen(); }},
      {"distance off", "ok", [&] { return !device->model().hasDistance(); }},
      {"status", "status cts=on present=on open=off answering=on garbage=off count=random rate=0.5",
       [] { return true; }},
      {"", "error", [] { return true; }},
      {"rm -rf /", "error", [] { return true; }},
  };
  for (const Case& c : cases) {
    // The command runs once here, before its effect is checked below. Only the start of the answer
    // is compared, which leaves the wording after "error" free. The second command, "status", is
    // part of the failure message and runs only when the comparison fails.
    EXPECT_TRUE(counter::runControlCommand(*device, c.line).startsWith(QLatin1String(c.answer)))
        << c.line << " -> " << counter::runControlCommand(*device, "status").toStdString();
    EXPECT_TRUE(c.holds()) << c.line;
  }
}

TEST_F(SimulatedPorts, AStalledCounterTimesOutAndGarbageNeverFormsAPacket) {
  auto device = SimulatedCounter::create(QStringLiteral("sim:s"));
  device->setReplyDelay(0);
  auto backend = counter::createSerialBackend(QStringLiteral("sim:s"));
  // The port is opened while the counter still answers, so the failure that follows belongs to the
  // write and not to the open.
  backend->open(QStringLiteral("sim:s"), {});
  device->setStalled(true);
  try {
    backend->write("L");
    ADD_FAILURE() << "a stalled counter took a byte";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), QStringLiteral("WriteFile function failed (win error code: 1460)"));
  }
  // The stall has to be lifted first, or the writes below would throw in the same way.
  device->setStalled(false);
  device->setGarbage(true);
  device->setFixedCount(123);
  QByteArray received;
  // A simulated counter hands its replies over at once (readyReadNow), a real line through the
  // event loop (readyRead): either way the bytes are read.
  const auto read = [&] { received += backend->readAll(); };
  QObject::connect(backend.get(), &counter::SerialBackend::readyRead, read);
  QObject::connect(backend.get(), &counter::SerialBackend::readyReadNow, read);
  for (int i = 0; i < 50; ++i) {
    backend->write("L");
    backend->write("R");
    backend->write("C");
  }
  // Each of the 50 rounds of L, R and C is one request, and at least 8 bytes are expected for
  // each, 400 in all. Stopping at the first bytes would check only a small sample of the garbage.
  ASSERT_TRUE(waitFor([&] { return received.size() >= 50 * 8; }));
  // A packet starts only at an "L". As long as none appears in the garbage, the assembler has
  // nothing to deliver, whatever else is received.
  EXPECT_FALSE(received.contains('L'));
  backend->close();
}

TEST_F(SimulatedPorts, EndpointIsAUserOnlySocketNamedAfterThePortAndAnswersLineByLine) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  // The runtime folder is a setting of the whole process. It is set before the control object
  // exists, so the sockets land in the temporary folder, and it is cleared again at the end for
  // the tests that follow.
  counter::setRuntimeFolder(runtime.path());
  {
    // This counter is created before the control object and gets no endpoint. The one created
    // while the control object exists gets its own without a further call.
    auto before = SimulatedCounter::create(QStringLiteral("sim:before"));
    counter::SimulatedControl control;
    auto device = SimulatedCounter::create(QStringLiteral("sim:bench/1"));
    const QString path = counter::controlSocketPath(QStringLiteral("sim:bench/1"));
    // The colon and the slash both become underscores, so "sim:bench/1" gives "sim_bench_1". A
    // slash left in place would name a subfolder.
    EXPECT_EQ(path, runtime.path() + QStringLiteral("/norva/sim_bench_1"));
    EXPECT_FALSE(QFileInfo::exists(counter::controlSocketPath(QStringLiteral("sim:before"))));
    const QFileInfo folder(runtime.path() + QStringLiteral("/norva"));
    // On a folder, the execute bit is the right to reach what is inside. With it withheld from the
    // group and from others, they cannot connect to the socket, whatever the socket's own mode is.
    EXPECT_EQ(folder.permissions() &
                  (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    ASSERT_TRUE(QFileInfo::exists(path));

    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(3000));
    // One write carries a complete line and the first half of another. Only the complete one may
    // be answered; "stat" has to be kept until "us" and the line end arrive.
    socket.write("cts off\nstat");
    QByteArray answers;
    ASSERT_TRUE(waitFor([&] {
      answers += socket.readAll();
      return answers.count('\n') >= 1;
    }));
    EXPECT_EQ(answers, "ok\n");
    EXPECT_FALSE(device->cts());
    socket.write("us\n");
    ASSERT_TRUE(waitFor([&] {
      answers += socket.readAll();
      return answers.count('\n') >= 2;
    }));
    // CTS is still off from the first command, and rate=0.3 is what a new counter reports, since
    // nothing here sets a rate.
    EXPECT_TRUE(
        answers.endsWith("status cts=off present=on open=off answering=on garbage=off "
                         "count=random rate=0.3\n"));
    // A line that never ends is cut off.
    socket.write(QByteArray(5000, 'x'));
    // The endpoint may hang up right after its message. Reading comes before the test of the
    // state, so text that arrived together with the hang-up is still collected.
    ASSERT_TRUE(waitFor([&] {
      answers += socket.readAll();
      return socket.state() == QLocalSocket::UnconnectedState || answers.contains("too long");
    }));
    EXPECT_TRUE(answers.contains("error line too long"));

    // A second program instance with the same simulated port leaves the live endpoint alone.
    SimulatedCounter other(QStringLiteral("sim:bench/1"));
    // This counter is built directly and not through create(), so the register does not know it.
    // Both counters have CTS off now, which makes the later "cts on" show which of them is behind
    // the socket.
    other.setCts(false);
    // Attaching finds the path already served. Replacing the socket file would cut the first
    // instance off from its clients, so this call has to give way quietly.
    counter::SimulatedControl::attach(other);
    QLocalSocket again;
    again.connectToServer(path);
    ASSERT_TRUE(again.waitForConnected(3000));
    again.write("cts on\n");
    ASSERT_TRUE(waitFor([&] { return device->cts(); }));
    EXPECT_FALSE(other.cts());
  }
  // The inner block has already ended the control object, the connections and the local pointers.
  // This drops the last hold on the counters, and the socket file must be gone after it.
  SimulatedCounter::removeAll();
  EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/norva/sim_bench_1")))
      << "the endpoint goes with the program";
  counter::setRuntimeFolder({});
}

}  // namespace
}  // namespace norva::test
