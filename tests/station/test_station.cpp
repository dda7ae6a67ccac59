// The station without its window: its states, what the controls show in each, the events that
// move it, and the same driven through a simulated counter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/simulated_counter.h"
#include "platform/errors.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_settings.h"
#include "station/station.h"

namespace norva::test {
namespace {

using app::ControlsView;
using app::FollowedState;
using app::Following;
using app::Station;
using app::StationEvent;
using app::StationState;

constexpr StationState kStarting = StationState::Starting;
constexpr StationState kNoCounter = StationState::NoCounter;
constexpr StationState kReady = StationState::Ready;
constexpr StationState kCounting = StationState::Counting;
constexpr StationState kCountingNoCounter = StationState::CountingNoCounter;

const char* nameOf(StationState s) {
  switch (s) {
    case kStarting:
      return "Starting";
    case kNoCounter:
      return "NoCounter";
    case kReady:
      return "Ready";
    case kCounting:
      return "Counting";
    case kCountingNoCounter:
      return "CountingNoCounter";
  }
  return "?";
}

TEST(StationTable, EveryEventMovesEveryStateAsTheTableSays) {
  const StationEvent events[] = {
      StationEvent::CtsOn,   StationEvent::CtsOff,    StationEvent::Unplug,
      StationEvent::Replug,  StationEvent::BoxClosed, StationEvent::Lancer,
      StationEvent::Arreter, StationEvent::Reply,     StationEvent::PollFailure};
  struct Row {
    StationState from;
    // The next state for each event, in the order above.
    StationState next[9];
  };
  const Row table[] = {
      // CtsOn, CtsOff, Unplug, Replug, BoxClosed, Lancer, Arreter, Reply, PollFailure
      {kStarting,
       {kReady, kNoCounter, kNoCounter, kReady, kStarting, kStarting, kStarting, kStarting,
        kStarting}},
      {kNoCounter,
       {kReady, kNoCounter, kNoCounter, kReady, kNoCounter, kNoCounter, kNoCounter, kNoCounter,
        kNoCounter}},
      {kReady, {kReady, kNoCounter, kNoCounter, kReady, kReady, kCounting, kReady, kReady, kReady}},
      {kCounting,
       {kCounting, kCountingNoCounter, kCountingNoCounter, kCounting, kCounting, kCounting, kReady,
        kCounting, kCounting}},
      {kCountingNoCounter,
       {kCounting, kCountingNoCounter, kCountingNoCounter, kCounting, kCountingNoCounter,
        kCountingNoCounter, kNoCounter, kCountingNoCounter, kCountingNoCounter}},
  };
  for (const Row& row : table) {
    for (size_t i = 0; i < std::size(events); ++i) {
      SCOPED_TRACE(std::string(nameOf(row.from)) + " event " + std::to_string(i));
      EXPECT_STREQ(nameOf(app::nextState(row.from, events[i])), nameOf(row.next[i]));
    }
  }
}

TEST(StationTable, EachStateShowsItsControls) {
  const QString none = QStringLiteral("Aucun appareil trouvé");
  const QString connected = QStringLiteral("Connectée");
  struct Row {
    StationState state;
    ControlsView view;
  };
  // communication, lancer, arreter, periodBar, periodText, manualSend, setupMenus, otherMenus,
  // shareEntries, counterText
  const Row table[] = {
      {kStarting, {false, false, false, true, false, false, true, true, true, {}}},
      {kNoCounter, {false, false, false, false, false, false, false, true, false, none}},
      {kReady, {true, true, false, true, true, true, true, true, true, connected}},
      {kCounting, {true, false, true, false, true, true, false, false, true, connected}},
      // The series waits for its counter: it can still be stopped, then the menus come back.
      {kCountingNoCounter, {true, false, true, false, false, false, false, false, true, none}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(nameOf(row.state));
    const ControlsView v = app::controlsFor(row.state);
    EXPECT_EQ(v.communication, row.view.communication);
    EXPECT_EQ(v.lancer, row.view.lancer);
    EXPECT_EQ(v.arreter, row.view.arreter);
    EXPECT_EQ(v.periodBar, row.view.periodBar);
    EXPECT_EQ(v.periodText, row.view.periodText);
    EXPECT_EQ(v.manualSend, row.view.manualSend);
    EXPECT_EQ(v.setupMenus, row.view.setupMenus);
    EXPECT_EQ(v.otherMenus, row.view.otherMenus);
    EXPECT_EQ(v.shareEntries, row.view.shareEntries);
    EXPECT_EQ(v.counterText, row.view.counterText);
  }
}

TEST(StationTable, TheFollowedStationIsLaidOverTheOwnStateButNeverOverASeries) {
  struct Row {
    StationState own;
    FollowedState followed;
    bool communication;
    bool lancer;
  };
  const Row table[] = {
      {kNoCounter, FollowedState::Unknown, false, false},
      {kNoCounter, FollowedState::Connected, true, true},
      {kNoCounter, FollowedState::Running, true, false},
      {kNoCounter, FollowedState::Stopped, false, false},
      {kNoCounter, FollowedState::Offline, false, false},
      {kReady, FollowedState::Unknown, true, true},
      {kReady, FollowedState::Running, true, false},
      {kReady, FollowedState::Stopped, false, false},
      {kCounting, FollowedState::Stopped, true, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(nameOf(row.own)) + " followed " +
                 std::to_string(static_cast<int>(row.followed)));
    const ControlsView v = app::controlsFor(row.own, row.followed);
    EXPECT_EQ(v.communication, row.communication);
    EXPECT_EQ(v.lancer, row.lancer);
    // What is not about the followed series stays the own state's.
    EXPECT_EQ(v.arreter, app::controlsFor(row.own).arreter);
    EXPECT_EQ(v.otherMenus, app::controlsFor(row.own).otherMenus);
  }
}

// A real station on a simulated counter, with no window.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stateDir.isValid());
    qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
    counter::SimulatedCounter::removeAll();
    sharing::Endpoints endpoints;
    endpoints.beaconAddress = platform::Ipv4Address::localHost();
    endpoints.beaconPort = 0;
    endpoints.tcpPort = 0;
    sharing::setEndpoints(endpoints);
    counter = makeCounter(QStringLiteral("sim:a"));
    station = makeStation(QStringLiteral("poste-a"), QStringLiteral("sim:a"));
  }

  void TearDown() override {
    station.reset();
    other.reset();
    counter::SimulatedCounter::removeAll();
    sharing::resetEndpoints();
  }

  static std::shared_ptr<counter::SimulatedCounter> makeCounter(const QString& name) {
    auto d = counter::SimulatedCounter::create(name);
    d->setReplyDelay(0);
    d->setFixedCount(3);
    return d;
  }

  static std::unique_ptr<Station> makeStation(const QString& name, const QString& port) {
    auto s = std::make_unique<Station>(app::StationConfig{name, {}});
    s->NouvelleAcquisition1Click();
    s->ComPort.setPort(port);
    s->ComPort.Open();
    return s;
  }

  void tick(Station& s) {
    const auto before = s.Records.lineCount();
    s.Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return s.Records.lineCount() > before; }));
  }

  QStringList records(const Station& s) const { return s.Records.lines().mid(2); }

  QTemporaryDir stateDir;
  RecordingUi ui;
  std::shared_ptr<counter::SimulatedCounter> counter;
  std::unique_ptr<Station> station;
  std::unique_ptr<Station> other;
};

TEST_F(StationTest, EventsOnTheCounterMoveTheStationAsTheTableSays) {
  QSignalSpy changes(station.get(), &Station::stateChanged);
  struct Step {
    const char* what;
    std::function<void()> act;
    StationState expected;
    Station::Activity activity;
  };
  const Step steps[] = {
      {"Lancer", [&] { station->Button2Click(); }, kCounting, Station::Activity::Counting},
      {"CTS off", [&] { counter->setCts(false); }, kCountingNoCounter,
       Station::Activity::CounterAbsent},
      {"CTS on", [&] { counter->setCts(true); }, kCounting, Station::Activity::Counting},
      {"pulled", [&] { counter->unplug(); }, kCountingNoCounter, Station::Activity::CounterAbsent},
      {"put back", [&] { counter->plugIn(); }, kCounting, Station::Activity::Counting},
      {"Arrêter", [&] { station->Button3Click(); }, kReady, Station::Activity::Stopped},
      {"CTS off", [&] { counter->setCts(false); }, kNoCounter, Station::Activity::CounterAbsent},
      {"Lancer without a counter", [&] { EXPECT_FALSE(station->controls().lancer); }, kNoCounter,
       Station::Activity::CounterAbsent},
      {"CTS on", [&] { counter->setCts(true); }, kReady, Station::Activity::Stopped},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    changes.clear();
    step.act();
    EXPECT_TRUE(waitFor([&] { return station->state() == step.expected; }, 3000))
        << nameOf(station->state());
    EXPECT_EQ(station->activity(), step.activity);
    EXPECT_EQ(station->Timer1.isActive(), step.activity == Station::Activity::Counting ||
                                              station->state() == kCountingNoCounter);
  }
}

// « Aucun appareil trouvé » open when the counter comes back: the box is withdrawn, so that it
// never says the contrary of the window, whether a series runs or not, whichever way it went.
TEST_F(StationTest, TheNoCounterBoxIsWithdrawnWhenTheCounterComesBack) {
  const QString box = QStringLiteral("Aucun appareil trouvé");
  struct Case {
    const char* what;
    bool counting;
    std::function<void()> away;
    std::function<void()> back;
    StationState after;
  };
  const Case cases[] = {
      {"CTS, counting", true, [&] { counter->setCts(false); }, [&] { counter->setCts(true); },
       kCounting},
      {"cable, counting", true, [&] { counter->unplug(); }, [&] { counter->plugIn(); }, kCounting},
      {"CTS, stopped", false, [&] { counter->setCts(false); }, [&] { counter->setCts(true); },
       kReady},
      {"cable, stopped", false, [&] { counter->unplug(); }, [&] { counter->plugIn(); }, kReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.clear();
    if (c.counting) station->Button2Click();
    bool withdrawnWhileOpen = false;
    // The box stays open until it is withdrawn (or 5 s pass), as a real one would.
    ui.whileBoxOpen = [&](const QString& text) {
      if (text != box) return;
      c.back();
      withdrawnWhileOpen = waitFor([&] { return ui.withdrawn.contains(box); }, 5000);
    };
    c.away();
    ASSERT_TRUE(waitFor([&] { return ui.messages.contains(box); }, 3000));
    ui.whileBoxOpen = nullptr;
    EXPECT_TRUE(withdrawnWhileOpen);
    EXPECT_EQ(ui.withdrawn, QStringList{box});
    EXPECT_EQ(station->state(), c.after) << nameOf(station->state());
    if (c.counting) station->Button3Click();
  }
  // The counter there again with no box open: nothing to withdraw.
  ui.clear();
  counter->setCts(true);
  EXPECT_TRUE(ui.withdrawn.isEmpty());
}

TEST_F(StationTest, APageReadsTheNameTheStateAndTheRecords) {
  EXPECT_EQ(station->name(), QStringLiteral("poste-a"));
  EXPECT_EQ(station->activity(), Station::Activity::Stopped);
  EXPECT_EQ(station->following(), Following::None);
  QSignalSpy changes(station.get(), &Station::stateChanged);
  station->Button2Click();
  EXPECT_GE(changes.count(), 1);
  tick(*station);
  const store::RecordStore& table = station->records();
  EXPECT_EQ(table.lineText(table.lineCount() - 1), QStringLiteral("5\t3"));
}

TEST_F(StationTest, TwoStationsInOneProcessKeepTheirOwnClockAndRelay) {
  auto second = makeCounter(QStringLiteral("sim:b"));
  other = makeStation(QStringLiteral("poste-b"), QStringLiteral("sim:b"));
  station->Activation1Click();
  station->Button2Click();
  tick(*station);
  tick(*station);
  EXPECT_EQ(station->elapsedSeconds(), 10);
  EXPECT_TRUE(station->relayEnabled());
  EXPECT_EQ(other->elapsedSeconds(), 0);
  EXPECT_FALSE(other->relayEnabled());
  other->Button2Click();
  tick(*other);
  EXPECT_EQ(records(*other), QStringList{"5\t3"});
  EXPECT_EQ(records(*station), (QStringList{"5\t3", "10\t3"}));
}

// A loopback port nobody listens on (bound, read, then freed).
quint16 closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The window closed (« Quitter », a logout) while the box about the broker is open: the link
// ends under it, and nothing of the link runs afterwards.
TEST_F(StationTest, ClosingWhileTheBrokerFailureIsShownEndsTheLinkCleanly) {
  sharing::MqttSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = closedLoopbackPort();
  settings.publish = true;
  bool closedInside = false;
  ui.whileBoxOpen = [&](const QString& text) {
    if (!text.startsWith(QStringLiteral("Serveur MQTT")) || closedInside) return;
    closedInside = true;
    station->close();
    EXPECT_EQ(station->Mqtt, nullptr);
  };
  station->startMqtt(settings);
  ASSERT_TRUE(waitFor([&] { return closedInside; }, 10000))
      << ui.all.join(QLatin1Char('|')).toStdString();
  ui.whileBoxOpen = nullptr;
  // Events still on their way (the link's own) find nothing to act on.
  waitFor([] { return false; }, 300);
  EXPECT_EQ(ui.messages.size(), 1);
}

// A station with its own counter that followed another through the broker, then follows no
// more: it can count again, and a reading that comes after the followed series stopped does
// not say that series runs.
TEST_F(StationTest, AFollowerThatStopsFollowingCanCountAgain) {
  ASSERT_EQ(station->state(), kReady);
  station->onMqttState(sharing::mqtt::kSeriesRunning.toByteArray());
  EXPECT_EQ(station->following(), Following::Mqtt);
  EXPECT_FALSE(station->controls().lancer);
  station->onMqttReading("5\t2");
  station->onMqttState(sharing::mqtt::kSeriesStopped.toByteArray());
  EXPECT_EQ(station->info(), QStringLiteral("Arrêt de l'acquisition"));
  EXPECT_FALSE(station->controls().communication);
  // A stray reading of the stopped series: kept, but the series is not said to run.
  station->onMqttReading("10\t4");
  EXPECT_EQ(station->info(), QStringLiteral("Arrêt de l'acquisition"));
  EXPECT_EQ(station->followedState(), FollowedState::Stopped);
  EXPECT_EQ(records(*station), (QStringList{"5\t2", "10\t4"}));
  // « Suivre un poste » unticked: no link any more.
  station->startMqtt(sharing::MqttSettings{});
  EXPECT_EQ(station->following(), Following::None);
  EXPECT_EQ(station->controls(), app::controlsFor(kReady));
  station->Button2Click();
  EXPECT_EQ(station->state(), kCounting);
}

// Whether the station may open a real device is its own setting, not the process's: a station
// set up for simulated ports refuses a device path even where the process would allow it.
TEST(StationDevices, AStationForSimulatedPortsRefusesADevicePath) {
  RecordingUi ui;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0) << "no pseudo-terminal";
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const QString path = QString::fromLocal8Bit(::ptsname(master));
  const QByteArray saved = qgetenv("NORVA_SIMULATED_ONLY");
  qunsetenv("NORVA_SIMULATED_ONLY");
  {
    Station station(app::StationConfig{QStringLiteral("poste"), {}, false});
    station.ComPort.setPort(path);
    try {
      station.ComPort.Open();
      ADD_FAILURE() << "the device was opened";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
    }
    EXPECT_FALSE(station.ComPort.Connected());
  }
  qputenv("NORVA_SIMULATED_ONLY", saved.isEmpty() ? QByteArray("1") : saved);
  ::close(master);
}

}  // namespace
}  // namespace norva::test
