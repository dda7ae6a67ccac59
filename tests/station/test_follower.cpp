// SPDX-License-Identifier: GPL-3.0-or-later
// The follower's one set of rules, whichever way the followed station speaks (the sharing
// connection's lines or the broker's states): what is followed, what the information line says,
// what goes into the table.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "common/recording_ui.h"
#include "sharing/mqtt_message.h"
#include "station/follower.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace norva::test {
namespace {

using app::FollowedState;
using app::Following;

// What the followed station says: a sharing line, a broker state or a broker reading.
struct Word {
  // Selects the follower's entry point in say(): a sharing line still carries its prefix, while a
  // broker reading is the bare text.
  enum Kind { Line, State, Reading } kind;
  QByteArray text;
};

Word line(const char* text) {
  return {Word::Line, text};
}
// Takes a view so that the broker's state constants can be passed directly; toByteArray() copies
// the bytes, so the Word owns its text.
Word state(QByteArrayView text) {
  return {Word::State, text.toByteArray()};
}
Word reading(const char* text) {
  return {Word::Reading, text};
}

// One conversation and what must hold once all its words have been said. Nothing is checked
// between words, so an intermediate state needs a row of its own, as MqttRunningThenReadings and
// MqttStrayReadingAfterStopIsKeptButDoesNotRun do for the same opening word.
struct Row {
  std::string name;
  std::vector<Word> words;
  Following following;
  FollowedState followed;
  QString info;
  QStringList table;  // after the two header lines
};

// Shared by the table-driven tests and by the plain TEST_F cases below; each test gets a new
// folder, table, journal and follower.
class FollowerFixture : public ::testing::Test {
 protected:
  // The two header lines must go in before any word is said: the tests skip exactly two lines to
  // reach the readings. A missing temporary folder ends the test here, before the journal is
  // pointed at it.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    journal.setFolder(dir.path());
    records.appendLine(store::kHeaderLine1);
    records.appendLine(store::kHeaderLine2);
  }
  void say(const Word& word) {
    switch (word.kind) {
      case Word::Line:
        follower.onClientLine(word.text);
        break;
      case Word::State:
        follower.onMqttState(word.text);
        break;
      case Word::Reading:
        follower.onMqttReading(word.text);
        break;
    }
  }

  // The order of these members matters. The journal is built on records and the follower on both,
  // so they must come after what they use; destruction runs the other way, and the folder goes
  // last, after the journal.
  QTemporaryDir dir;
  RecordingUi ui;
  store::RecordStore records;
  store::Journal journal{records};
  app::Follower follower{records, journal};
};

class FollowerTest : public FollowerFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(FollowerTest, FollowsAsTheFollowedStationSays) {
  const Row& row = GetParam();
  // Starts with a text that no row expects, so a follower that emits nothing fails the check. Each
  // signal overwrites it, which leaves only the last text to compare.
  QString info = QStringLiteral("Informations");
  QObject::connect(&follower, &app::Follower::info, [&](const QString& text) { info = text; });
  for (const Word& word : row.words) say(word);
  EXPECT_EQ(follower.following(), row.following);
  EXPECT_EQ(follower.followed(), row.followed);
  EXPECT_EQ(info, row.info);
  // mid(2) drops the header lines added in SetUp().
  EXPECT_EQ(records.lines().mid(2), row.table);
  EXPECT_TRUE(ui.all.isEmpty());
}

using sharing::mqtt::kOffline;
using sharing::mqtt::kOnline;
using sharing::mqtt::kSeriesRunning;
using sharing::mqtt::kSeriesStopped;
// Compared character by character with what the follower emits, so a change of wording there has
// to be made here too.
const QString kRunning = QStringLiteral("Acqusition en cours");
const QString kStopped = QStringLiteral("Arrêt de l'acquisition");

// The two channels differ at the end of a series: "ARR-" on the sharing connection drops following
// to None while followed stays Stopped, but a stop from the broker leaves following at Mqtt.
// Readings reach the table without their prefix, "DON-5\t3" as "5\t3". One that comes after the
// broker's stop is still added, "15\t1", without turning the state back to Running. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, FollowerTest,
    ::testing::Values(Row{"LanAnswerIsConnected",
                          {line("OK")},
                          Following::Lan,
                          FollowedState::Connected,
                          QStringLiteral("connecté"),
                          {}},
                      Row{"LanReadingRuns",
                          {line("DON-5\t3")},
                          Following::Lan,
                          FollowedState::Running,
                          kRunning,
                          {"5\t3"}},
                      Row{"LanStopEndsFollowingButKeepsItsWord",
                          {line("DON-5\t3"), line("ARR-")},
                          Following::None,
                          FollowedState::Stopped,
                          kStopped + QStringLiteral("\n\rDéconnecté du serveur"),
                          {"5\t3"}},
                      Row{"MqttOnlineIsFound",
                          {state(kOnline)},
                          Following::None,
                          FollowedState::Unknown,
                          QStringLiteral("Serveur trouvé"),
                          {}},
                      Row{"MqttRunningThenReadings",
                          {state(kSeriesRunning), reading("5\t2"), reading("10\t2")},
                          Following::Mqtt,
                          FollowedState::Running,
                          kRunning,
                          {"5\t2", "10\t2"}},
                      Row{"MqttReadingAloneRuns",
                          {reading("5\t2")},
                          Following::Mqtt,
                          FollowedState::Running,
                          kRunning,
                          {"5\t2"}},
                      Row{"MqttStrayReadingAfterStopIsKeptButDoesNotRun",
                          {state(kSeriesRunning), state(kSeriesStopped), reading("15\t1")},
                          Following::Mqtt,
                          FollowedState::Stopped,
                          kStopped,
                          {"15\t1"}},
                      Row{"MqttOffline",
                          {state(kSeriesRunning), state(kOffline)},
                          Following::Mqtt,
                          FollowedState::Offline,
                          QStringLiteral("Poste suivi hors ligne"),
                          {}}),
    [](const auto& row) { return row.param.name; });

// Follows a series through the broker until the journal has a file, then stops and expects the
// path to be empty and the information line to be back at its resting text.
TEST_F(FollowerFixture, StoppingToFollowThroughTheBrokerClosesTheFollowedSeries) {
  QSignalSpy infos(&follower, &app::Follower::info);
  follower.onMqttState(kSeriesRunning.toByteArray());
  follower.onMqttReading("5\t2");
  ASSERT_TRUE(follower.tableHoldsFollowed());
  journal.sync();
  // Without this check, the empty path expected after stopFollowing() could also mean that no file
  // had ever been opened.
  ASSERT_FALSE(journal.currentPath().isEmpty());
  follower.stopFollowing();
  EXPECT_EQ(follower.following(), Following::None);
  EXPECT_TRUE(journal.currentPath().isEmpty());
  EXPECT_EQ(infos.last().at(0).toString(), QStringLiteral("Informations"));
  // Not following through the broker: nothing to stop.
  const auto told = infos.count();
  follower.stopFollowing();
  EXPECT_EQ(infos.count(), told);
}

// The offer is withdrawn before the spy is attached, so that step is not counted. The beacon then
// sets both the offer and the address, yet changed is expected just once.
TEST_F(FollowerFixture, ABeaconOffersTheSearchAndTellsWhereTheSharingStationIs) {
  follower.setSharingOffered(false);
  QSignalSpy changes(&follower, &app::Follower::changed);
  follower.onBeacon(QStringLiteral("127.0.0.9"));
  EXPECT_TRUE(follower.sharingOffered());
  EXPECT_EQ(follower.serverAddress(), QStringLiteral("127.0.0.9"));
  EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace norva::test
