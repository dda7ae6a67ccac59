// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/serial_backend.h"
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
using app::Notice;
using app::Question;
using app::Station;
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

  std::unique_ptr<Station> makeStation(const QString& name, const QString& port) {
    app::StationContext context;
    context.name = name;
    context.stateFolder = stateDir.path();
    auto s = std::make_unique<Station>(context);
    // What a window would be given: no box service, the signals.
    Station* made = s.get();
    QObject::connect(made, &Station::notice, made, [this](Notice kind, const QString& text) {
      noticeKinds << kind;
      notices << text;
    });
    QObject::connect(made, &Station::question, made,
                     [this, made](Question id, const QString& text, const QStringList& choices) {
                       questions << text;
                       questionChoices << choices;
                       if (answerAtOnce) made->answer(id, answerChoice);
                     });
    QObject::connect(made, &Station::questionWithdrawn, made,
                     [this](Question id) { withdrawn << id; });
    s->NouvelleAcquisition1Click();
    s->ports().port().setPort(port);
    s->ports().port().Open();
    return s;
  }

  void tick(Station& s) {
    const auto before = s.records().lineCount();
    s.Timer1Timer();
    ASSERT_TRUE(waitFor([&] { return s.records().lineCount() > before; }));
  }

  QStringList records(const Station& s) const { return s.records().lines().mid(2); }

  QTemporaryDir stateDir;
  // The box service stays empty: the station tells and asks through its signals only.
  RecordingUi ui;
  QList<Notice> noticeKinds;
  QStringList notices;
  QStringList questions;
  QList<QStringList> questionChoices;
  QList<Question> withdrawn;
  // A question is answered as it is asked (as a user who closes the box at once), with this
  // choice, unless a test answers it itself.
  bool answerAtOnce = true;
  int answerChoice = 0;
  std::shared_ptr<counter::SimulatedCounter> counter;
  std::unique_ptr<Station> station;
  std::unique_ptr<Station> other;
};

// The state table, driven as a user and a counter drive it: the controls pressed, the counter's
// line dropped or its cable pulled. Each row brings the station to its starting state the same
// way, then plays one more event.
enum class Play { Lancer, Arreter, Poll, CtsOff, CtsOn, Unplug, PlugIn };

struct TableRow {
  std::string name;
  std::vector<Play> before;
  Play event;
  StationState expected;
  bool clockRuns;  // the poll timer
  bool lancer;     // « Lancer » offered
  bool arreter;    // « Arrêter » offered
};

class StationTableTest : public StationTest, public ::testing::WithParamInterface<TableRow> {
 protected:
  void play(Play event) {
    const auto counterSaysGone = [&] {
      return station->state() == kNoCounter || station->state() == kCountingNoCounter;
    };
    const auto counterSaysThere = [&] {
      return station->state() == kReady || station->state() == kCounting;
    };
    switch (event) {
      case Play::Lancer:
        station->Button2Click();
        break;
      case Play::Arreter:
        station->Button3Click();
        break;
      case Play::Poll:
        tick(*station);
        break;
      case Play::CtsOff:
        counter->setCts(false);
        ASSERT_TRUE(waitFor(counterSaysGone));
        break;
      case Play::CtsOn:
        counter->setCts(true);
        ASSERT_TRUE(waitFor(counterSaysThere));
        break;
      case Play::Unplug:
        counter->unplug();
        ASSERT_TRUE(waitFor(counterSaysGone));
        break;
      case Play::PlugIn:
        counter->plugIn();
        ASSERT_TRUE(waitFor(counterSaysThere));
        break;
    }
  }
};

TEST_P(StationTableTest, MovesAsTheTableSays) {
  const TableRow& row = GetParam();
  ASSERT_EQ(station->state(), kReady);
  for (Play event : row.before) ASSERT_NO_FATAL_FAILURE(play(event));
  ASSERT_NO_FATAL_FAILURE(play(row.event));
  EXPECT_STREQ(nameOf(station->state()), nameOf(row.expected));
  EXPECT_EQ(station->seriesRunning(), row.clockRuns);
  EXPECT_EQ(station->controls().lancer, row.lancer);
  EXPECT_EQ(station->controls().arreter, row.arreter);
}

using P = Play;
INSTANTIATE_TEST_SUITE_P(
    Rows, StationTableTest,
    ::testing::Values(
        TableRow{"ReadyLancerCounts", {}, P::Lancer, kCounting, true, false, true},
        TableRow{"ReadyArreterStaysReady", {}, P::Arreter, kReady, false, true, false},
        TableRow{"ReadyCtsOffHasNoCounter", {}, P::CtsOff, kNoCounter, false, false, false},
        TableRow{"ReadyUnplugHasNoCounter", {}, P::Unplug, kNoCounter, false, false, false},
        TableRow{"CountingPollKeepsCounting", {P::Lancer}, P::Poll, kCounting, true, false, true},
        TableRow{"CountingArreterIsReady", {P::Lancer}, P::Arreter, kReady, false, true, false},
        // The series goes on without its counter: its time runs, it can be stopped.
        TableRow{"CountingCtsOffWaitsForTheCounter",
                 {P::Lancer},
                 P::CtsOff,
                 kCountingNoCounter,
                 true,
                 false,
                 true},
        TableRow{"CountingUnplugWaitsForTheCounter",
                 {P::Lancer},
                 P::Unplug,
                 kCountingNoCounter,
                 true,
                 false,
                 true},
        TableRow{"WaitingCtsOnCountsAgain",
                 {P::Lancer, P::CtsOff},
                 P::CtsOn,
                 kCounting,
                 true,
                 false,
                 true},
        TableRow{"WaitingPlugInCountsAgain",
                 {P::Lancer, P::Unplug},
                 P::PlugIn,
                 kCounting,
                 true,
                 false,
                 true},
        TableRow{"WaitingArreterHasNoCounter",
                 {P::Lancer, P::CtsOff},
                 P::Arreter,
                 kNoCounter,
                 false,
                 false,
                 false},
        TableRow{"NoCounterCtsOnIsReady", {P::CtsOff}, P::CtsOn, kReady, false, true, false},
        TableRow{"NoCounterPlugInIsReady", {P::Unplug}, P::PlugIn, kReady, false, true, false},
        // « Lancer » on a port without a counter (offered by a followed station's word): the
        // table says the series waits for its counter, and so does the station.
        TableRow{"NoCounterLancerWaitsForTheCounter",
                 {P::CtsOff},
                 P::Lancer,
                 kCountingNoCounter,
                 true,
                 false,
                 true}),
    [](const auto& row) { return row.param.name; });

// « Aucun appareil trouvé » asked and not answered when the counter comes back: the question is
// withdrawn, so that it never says the contrary of the window, whether a series runs or not,
// whichever way it went; closing it is still its answer.
TEST_F(StationTest, TheNoCounterQuestionIsWithdrawnWhenTheCounterComesBack) {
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
  answerAtOnce = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    questions.clear();
    withdrawn.clear();
    if (c.counting) station->Button2Click();
    c.away();
    ASSERT_TRUE(waitFor([&] { return questions.contains(box); }, 3000));
    EXPECT_EQ(questionChoices.constLast(), QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(station->asking(Question::NoCounter));
    c.back();
    ASSERT_TRUE(waitFor([&] { return !withdrawn.isEmpty(); }, 5000));
    EXPECT_EQ(withdrawn, QList<Question>{Question::NoCounter});
    // The window closes it: that is its answer.
    station->answer(Question::NoCounter, 0);
    EXPECT_FALSE(station->asking(Question::NoCounter));
    EXPECT_EQ(questions, QStringList{box});
    EXPECT_EQ(station->state(), c.after) << nameOf(station->state());
    if (c.counting) station->Button3Click();
  }
  // The counter there again with nothing asked: nothing to withdraw.
  withdrawn.clear();
  counter->setCts(true);
  EXPECT_TRUE(withdrawn.isEmpty());
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
}

// What the station tells goes through its signal, with its kind, never to a box; a repeat is
// told again (showing one of a kind at a time is the window's choice).
TEST_F(StationTest, NoticesAreToldThroughTheSignalWithTheirKind) {
  const QString writeFailed = QStringLiteral("WriteFile function failed (win error code: 1460)");
  station->Button2Click();
  counter->setStalled(true);  // every poll's write times out
  station->Timer1Timer();
  station->Timer1Timer();
  ASSERT_TRUE(waitFor([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices, (QStringList{writeFailed, writeFailed}));
  EXPECT_EQ(noticeKinds, (QList<Notice>{Notice::PollFailure, Notice::PollFailure}));
  EXPECT_TRUE(app::isFailure(Notice::PollFailure));
  EXPECT_EQ(station->elapsedSeconds(), 10);
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
}

// An interrupted series is a question with its choices, « Oui » or « Non »; it waits for
// « Aucun appareil trouvé » to be answered, and an answer after the window closed is not acted
// on (the series is offered again at the next start).
TEST_F(StationTest, AnInterruptedSeriesIsAskedAboutOneQuestionAtATime) {
  const QString folder = station->series().journal().folder();
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto interrupted = [&](const char* name, const QByteArray& lines) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t\tcoups\r\ns\t\r\n" + lines);
  };
  struct Case {
    const char* what;
    bool noCounterFirst;
    int choice;
    bool closeBeforeAnswer;
    QStringList table;
  };
  const Case cases[] = {
      {"Oui", false, 0, false, {"5\t1", "10\t2"}},
      {"Non", false, 1, false, {}},
      {"after the no-counter question", true, 0, false, {"5\t1", "10\t2"}},
      {"answered once closed", false, 0, true, {}},
  };
  answerAtOnce = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The station before ends its series first (a restored one under the same name).
    station.reset();
    for (const QString& name : QDir(folder).entryList(QDir::Files)) QDir(folder).remove(name);
    interrupted("2026-12-01_09-30-15.en-cours.txt", "5\t1\r\n10\t2\r\n");
    questions.clear();
    questionChoices.clear();
    station = makeStation(QStringLiteral("poste-a"), QStringLiteral("sim:a"));
    if (c.noCounterFirst) {
      counter->setCts(false);
      ASSERT_TRUE(waitFor([&] { return station->asking(Question::NoCounter); }));
    }
    station->offerRestore();
    if (c.noCounterFirst) {
      EXPECT_FALSE(station->asking(Question::Restore)) << "asked over the no-counter question";
      counter->setCts(true);
      station->answer(Question::NoCounter, 0);
    }
    ASSERT_TRUE(station->asking(Question::Restore));
    EXPECT_TRUE(questions.constLast().startsWith(
        QStringLiteral("Une série de mesures interrompue a été retrouvée (2 mesures")))
        << questions.constLast().toStdString();
    EXPECT_EQ(questionChoices.constLast(), (QStringList{"Oui", "Non"}));
    if (c.closeBeforeAnswer) station->close();
    station->answer(Question::Restore, c.choice);
    EXPECT_FALSE(station->asking(Question::Restore));
    EXPECT_EQ(records(*station), c.table);
  }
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

// The window closed (« Quitter », a logout) as the broker's failure is told: the link ends under
// it, and nothing of the link runs afterwards.
TEST_F(StationTest, ClosingWhileTheBrokerFailureIsShownEndsTheLinkCleanly) {
  sharing::MqttSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = closedLoopbackPort();
  settings.publish = true;
  bool closedInside = false;
  QObject::connect(
      station.get(), &Station::notice, station.get(), [&](Notice kind, const QString& text) {
        if (kind != Notice::BrokerFailure || closedInside) return;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Serveur MQTT"))) << text.toStdString();
        closedInside = true;
        station->close();
        EXPECT_EQ(station->mqtt(), nullptr);
      });
  station->startMqtt(settings);
  ASSERT_TRUE(waitFor([&] { return closedInside; }, 10000))
      << notices.join(QLatin1Char('|')).toStdString();
  // Events still on their way (the link's own) find nothing to act on.
  waitFor([] { return false; }, 300);
  EXPECT_EQ(notices.size(), 1) << notices.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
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

// « Suivre un poste » unticked while the followed station counts: the followed series ends there
// (its journal closed, under its final name), the information line says the station's own state
// through its own series and after it, and its own readings go to a table and a journal of their
// own.
TEST_F(StationTest, UnfollowingEndsTheFollowedSeriesAndItsInformation) {
  station->onMqttState(sharing::mqtt::kSeriesRunning.toByteArray());
  station->onMqttReading("5\t2");
  station->onMqttReading("10\t2");
  ASSERT_EQ(station->info(), QStringLiteral("Acqusition en cours"));
  station->series().journal().sync();
  const QString followedFile = station->series().journal().currentPath();
  ASSERT_FALSE(followedFile.isEmpty());
  station->startMqtt(sharing::MqttSettings{});
  EXPECT_EQ(station->info(), QStringLiteral("Informations"));
  EXPECT_TRUE(station->series().journal().currentPath().isEmpty())
      << "the followed series is closed";
  EXPECT_FALSE(QFile::exists(followedFile));
  const QDir folder(station->series().journal().folder());
  const QStringList finished = folder.entryList({QStringLiteral("*.txt")}, QDir::Files);
  ASSERT_EQ(finished.size(), 1) << finished.join(QLatin1Char(' ')).toStdString();
  EXPECT_FALSE(finished.first().contains(QStringLiteral("en-cours")));
  QFile followed(folder.filePath(finished.first()));
  ASSERT_TRUE(followed.open(QIODevice::ReadOnly));
  EXPECT_EQ(followed.readAll(), QByteArray("t\tcoups\r\ns\t\r\n5\t2\r\n10\t2\r\n"));

  station->Button2Click();
  tick(*station);
  tick(*station);
  EXPECT_EQ(station->info(), QStringLiteral("Informations"));
  EXPECT_EQ(records(*station), (QStringList{"5\t3", "10\t3"}));
  station->series().journal().sync();
  const QString ownFile = station->series().journal().currentPath();
  ASSERT_FALSE(ownFile.isEmpty());
  EXPECT_NE(ownFile, followedFile);
  QFile own(ownFile);
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), QByteArray("t\tcoups\r\ns\t\r\n5\t3\r\n10\t3\r\n"));
  station->Button3Click();
  EXPECT_EQ(station->info(), QStringLiteral("Informations"));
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
  counter::setRealDevicesAllowed(true);
  {
    app::StationContext context;
    context.name = QStringLiteral("poste");
    context.realDevices = false;
    Station station(context);
    station.ports().port().setPort(path);
    try {
      station.ports().port().Open();
      ADD_FAILURE() << "the device was opened";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
    }
    EXPECT_FALSE(station.ports().port().Connected());
  }
  counter::setRealDevicesAllowed(false);
  ::close(master);
}

}  // namespace
}  // namespace norva::test
