// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT link's parts that need no broker: the ordered publish queue, the name claim, the
// follower's filter and the French reason tables.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <QList>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/recording_ui.h"  // readable Qt strings in failures
#include "sharing/mqtt_claim.h"
#include "sharing/mqtt_follow.h"
#include "sharing/mqtt_queue.h"
#include "sharing/mqtt_reasons.h"

namespace norva::test {
namespace {

using sharing::FollowerFilter;
using sharing::NameClaim;
using sharing::OutgoingMessage;
using sharing::PublishQueue;

// ---- the publish queue ------------------------------------------------------------------------

OutgoingMessage reading(const char* payload) {
  // The last two flags are the reverse of those in state(). They separate the two kinds for the
  // queue: in the cases below a waiting reading gives up its place when the queue is full, while a
  // state does not.
  return {"r", payload, false, true};
}
OutgoingMessage state(const char* payload) {
  return {"s", payload, true, false};
}

// What the queue holds, in order.
QList<QByteArray> contents(const PublishQueue& q) {
  QList<QByteArray> out;
  // Walks by index and leaves the queue as it is. Messages handed over but not yet acknowledged
  // are included, so the list can start with some that a Sender has already taken.
  for (qsizetype i = 0; i < q.size(); ++i) out.append(q.at(i).payload);
  return out;
}

// Hands over with ids from `next`, recording what went, failing from the `failAt`-th message.
struct Sender {
  // Ids start at 1 in each Sender, so in the test below acknowledge(2) names the reading "2".
  int next = 1;
  // Counted from 0, and negative means no failure: with 1, the first message goes and the second
  // is refused.
  int failAt = -1;
  QList<QByteArray> sent;
  PublishQueue::Send send() {
    // The returned function keeps a pointer to this Sender, so the Sender has to outlive the
    // hand-over that uses it.
    return [this](const OutgoingMessage& m) -> std::optional<int> {
      // A refused message is not added to sent, so its size stays at failAt and later calls are
      // refused too.
      if (failAt >= 0 && sent.size() == failAt) return std::nullopt;
      sent.append(m.payload);
      return next++;
    };
  }
};

TEST(PublishQueue, HandsOverInOrderWithinItsWindowAndAgainAfterAnOutage) {
  // Room for 100 messages, of which at most 3 may be with the library unacknowledged.
  PublishQueue q(100, 3);
  // push() by itself hands nothing over; the readings wait for handOver().
  for (const char* p : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(q.push(reading(p)));
  Sender s;
  q.handOver(s.send());
  EXPECT_EQ(s.sent, (QList<QByteArray>{"1", "2", "3"}));
  EXPECT_EQ(q.handed(), 3);
  // Acknowledged out of order: the window moves on by one.
  EXPECT_TRUE(q.acknowledge(2));
  // An id counts once. A second acknowledgement, or one for an id that was not given out, returns
  // false and must not free a place in the window.
  EXPECT_FALSE(q.acknowledge(2));
  EXPECT_FALSE(q.acknowledge(99));
  // "1" and "3" still hold two of the three places, so just one more message, "4", can go.
  q.handOver(s.send());
  EXPECT_EQ(s.sent, (QList<QByteArray>{"1", "2", "3", "4"}));
  EXPECT_EQ(contents(q), (QList<QByteArray>{"1", "3", "4", "5"}));
  // The connection goes: all that was not acknowledged goes again, in order, with the state
  // said on connecting first.
  q.pushConnectState(state("en ligne"));
  Sender again;
  q.handOver(again.send());
  // The window starts empty on the new connection and the state takes one of its three places. "4"
  // had gone out on the old connection, but now waits with "5".
  EXPECT_EQ(again.sent, (QList<QByteArray>{"en ligne", "1", "3"}));
  // A second connection's state replaces the first's.
  q.pushConnectState(state("acquisition en cours"));
  // The earlier state is replaced even though it had been handed over, so the queue keeps five
  // entries instead of growing by one at each reconnection.
  EXPECT_EQ(contents(q), (QList<QByteArray>{"acquisition en cours", "1", "3", "4", "5"}));
  // A connection that goes in the middle of a hand-over: the rest waits.
  Sender failing;
  failing.failAt = 1;
  q.handOver(failing.send());
  // The state was taken and "1" refused. Only what the library took counts as handed over, so "1"
  // remains next in line.
  EXPECT_EQ(q.handed(), 1);
  q.clear();
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(q.handed(), 0);
}

TEST(PublishQueue, WhenFullTheOldestReadingNotHandedOverMakesRoom) {
  struct Case {
    const char* name;
    std::vector<OutgoingMessage> before;
    // Also used as the window size below, which makes handOver() stop after exactly this many
    // messages.
    int handed;  // of `before`, already with the library
    OutgoingMessage pushed;
    bool taken;
    QList<QByteArray> after;
    // Counts a waiting reading pushed out as well as a new message turned away.
    quint64 dropped;
  };
  // The queue holds four in each case. In the third, "1" is with the library and cannot be
  // withdrawn, so "2" is the oldest reading that may go; a state pushed in makes room in the same
  // way as a reading, which leaves 1, a, 3, b.
  const Case cases[] = {
      {"room left", {reading("1"), reading("2")}, 0, reading("3"), true, {"1", "2", "3"}, 0},
      {"full: the oldest reading goes",
       {state("a"), reading("1"), reading("2"), reading("3")},
       0,
       reading("4"),
       true,
       {"a", "2", "3", "4"},
       1},
      {"full: a reading with the library stays",
       {reading("1"), reading("2"), state("a"), reading("3")},
       1,
       state("b"),
       true,
       {"1", "a", "3", "b"},
       1},
      {"full of states: the new message is dropped",
       {state("a"), state("b"), state("c"), state("d")},
       0,
       reading("1"),
       false,
       {"a", "b", "c", "d"},
       1},
      {"full, all with the library: dropped",
       {reading("1"), reading("2"), reading("3"), reading("4")},
       4,
       reading("5"),
       false,
       {"1", "2", "3", "4"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishQueue q(4, c.handed);
    for (const OutgoingMessage& m : c.before) ASSERT_TRUE(q.push(m));
    Sender s;
    // Must come before the push under test, because what has been handed over decides which
    // reading may be dropped.
    q.handOver(s.send());
    ASSERT_EQ(q.handed(), c.handed);
    EXPECT_EQ(q.push(c.pushed), c.taken);
    EXPECT_EQ(contents(q), c.after);
    EXPECT_EQ(q.dropped(), c.dropped);
  }
}

// ---- the name claim ---------------------------------------------------------------------------

// One thing the broker says on the link's connection.
struct Seen {
  // Selects which NameClaim method the loop below calls. The payload is used for OwnState and
  // Claim, and left empty for the other two.
  enum Kind { Connection, OwnState, Claim, Checked } kind;
  QByteArray payload;
};

TEST(NameClaim, WhoseNameItIs) {
  // A claim is the station's id, a space and a number; the lower number is the older claim. This
  // text must equal what the NameClaim built below produces, which is asserted before each run.
  const QByteArray ours = "norva-0000000000000002 2000";
  const QByteArray older = "norva-0000000000000001 1000";
  const QByteArray newer = "norva-0000000000000003 3000";
  using V = NameClaim::Verdict;
  using S = NameClaim::State;
  const Seen connection{Seen::Connection, {}};
  const Seen checked{Seen::Checked, {}};
  const Seen live{Seen::OwnState, "acquisition en cours"};
  struct Case {
    const char* name;
    std::vector<Seen> seen;
    // connectionStarted() and ownStateSeen() return no verdict, so this list is shorter than seen.
    std::vector<V> verdicts;  // one for each claim seen and each check
    S state;
  };
  // What arrives between Connection and Checked is what the broker had kept, and claimSeen()
  // answers None to it until checked() decides. A foreign claim wins there if a live state came
  // with it, whatever its number. After the check the numbers decide: against our 2000, a claim of
  // 1000 means Lost, while one of 3000 is ignored before we own the name and answered with Repost
  // afterwards.
  const Case cases[] = {
      {"nothing kept: ours once our claim comes back",
       {connection, checked, {Seen::Claim, ours}},
       {V::Post, V::Owned},
       S::Owned},
      {"a live station's claim kept, however new",
       {connection, live, {Seen::Claim, newer}, checked},
       {V::None, V::Lost},
       S::Lost},
      {"a claim left by a station gone",
       {connection,
        {Seen::OwnState, "hors ligne"},
        {Seen::Claim, older},
        checked,
        {Seen::Claim, ours}},
       {V::None, V::Post, V::Owned},
       S::Owned},
      {"a claim with no state known",
       {connection, {Seen::Claim, older}, checked},
       {V::None, V::Post},
       S::Claiming},
      {"our own claim, kept from an earlier connection",
       {connection, live, {Seen::Claim, ours}, checked},
       {V::None, V::Owned},
       S::Owned},
      {"our installation's earlier link",
       {connection, live, {Seen::Claim, "norva-0000000000000002 1"}, checked, {Seen::Claim, ours}},
       {V::None, V::Post, V::Owned},
       S::Owned},
      {"garbage kept on the claim topic",
       {connection, live, {Seen::Claim, "n'importe quoi"}, checked},
       {V::None, V::Post},
       S::Claiming},
      {"posted at once, the other's older",
       {connection, checked, {Seen::Claim, older}, {Seen::Claim, ours}},
       {V::Post, V::Lost, V::None},
       S::Lost},
      {"posted at once, ours older",
       {connection, checked, {Seen::Claim, newer}, {Seen::Claim, ours}},
       {V::Post, V::None, V::Owned},
       S::Owned},
      {"a newer claim over ours is answered",
       {connection, checked, {Seen::Claim, ours}, {Seen::Claim, newer}},
       {V::Post, V::Owned, V::Repost},
       S::Owned},
      {"lost for the life of the link",
       {connection, live, {Seen::Claim, older}, checked, connection, checked, {Seen::Claim, ours}},
       {V::None, V::Lost, V::None, V::None},
       S::Lost},
      {"checked again on each connection",
       {connection, checked, {Seen::Claim, ours}, connection},
       {V::Post, V::Owned},
       S::Checking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since a lost claim stays lost even over a new connection.
    NameClaim claim("norva-0000000000000002", 2000);
    ASSERT_EQ(claim.payload(), ours);
    std::vector<V> verdicts;
    for (const Seen& s : c.seen) {
      switch (s.kind) {
        case Seen::Connection:
          // Returns an owned name to Checking, as the last case shows, so ownership has to be
          // confirmed on each connection.
          claim.connectionStarted();
          break;
        case Seen::OwnState:
          claim.ownStateSeen(s.payload);
          break;
        case Seen::Claim:
          verdicts.push_back(claim.claimSeen(s.payload));
          break;
        case Seen::Checked:
          verdicts.push_back(claim.checked());
          break;
      }
    }
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(claim.state(), c.state);
  }
}

// ---- the follower's filter --------------------------------------------------------------------

QByteArray json(const QByteArray& t, const QByteArray& coups, const QByteArray& texte) {
  // The values go in unescaped. That lets a case pass null or -1 as a number, and lets "3\\r999"
  // reach the parser as a JSON escape that decodes to a carriage return inside the text.
  return "{\"t\":" + t + ",\"coups\":" + coups + ",\"texte\":\"" + texte + "\"}";
}

TEST(FollowerFilter, TakesOnlyCounterRecordsOnceEachInTimeOrder) {
  using V = FollowerFilter::Verdict;
  struct Message {
    QByteArray payload;
    // The defaults describe an ordinary live reading, so most cases give just a payload. The flags
    // are set by position: retained, oversized, isState.
    bool retained = false;
    bool oversized = false;
    bool isState = false;
  };
  struct Case {
    const char* name;
    std::vector<Message> before;  // taken as they come
    Message message;
    V verdict;
    // The time, a tab and the reply's text when the message is taken; empty for the other
    // verdicts.
    QByteArray line;
  };
  const Message five{json("5", "3", "3")};
  // The time last taken sets the rule. After t=5, the same content at 5 is Repeated and a
  // different count at 5 is Refused; after t=10, a reading at 5 is Refused. A changed state
  // forgets the last time, so 5 is taken again after 10, but the same state sent twice forgets
  // nothing.
  const Case cases[] = {
      {"a first reading", {}, five, V::Taken, "5\t3"},
      {"a reply that is not a number",
       {five},
       {json("10", "null", "GADE?")},
       V::Taken,
       "10\tGADE?"},
      {"an empty reply", {five}, {json("10", "null", "")}, V::Taken, "10\t"},
      {"the same reading again", {five}, five, V::Repeated, {}},
      {"another count for the same time", {five}, {json("5", "4", "4")}, V::Refused, {}},
      {"back in time", {five, {json("10", "1", "1")}}, five, V::Refused, {}},
      {"retained by the broker", {}, {five.payload, true}, V::Retained, {}},
      {"oversized", {}, {{}, false, true}, V::Refused, {}},
      {"not JSON", {}, {"pas du JSON"}, V::Refused, {}},
      {"a control character", {}, {json("5", "null", "3\\r999")}, V::Refused, {}},
      {"a count not matching its text", {}, {json("5", "4", "3")}, V::Refused, {}},
      {"a negative time", {}, {json("-1", "3", "3")}, V::Refused, {}},
      {"a new state starts the times again",
       {five, {json("10", "1", "1")}, {"acquisition en cours", false, false, true}},
       five,
       V::Taken,
       "5\t3"},
      {"the same state again does not",
       {{"acquisition en cours", false, false, true},
        five,
        {"acquisition en cours", false, false, true}},
       five,
       V::Repeated,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FollowerFilter filter;
    for (const Message& m : c.before) {
      if (m.isState)
        filter.state(m.payload);
      else
        ASSERT_EQ(filter.reading(m.payload, m.retained, m.oversized).verdict, V::Taken);
    }
    const auto outcome = filter.reading(c.message.payload, c.message.retained, c.message.oversized);
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.line, c.line);
  }
}

TEST(FollowerFilter, AStateIsNewOnlyWhenItChanges) {
  FollowerFilter filter;
  // With no state known yet, the first one counts as new.
  EXPECT_TRUE(filter.state("en ligne"));
  EXPECT_FALSE(filter.state("en ligne"));
  EXPECT_TRUE(filter.state("acquisition en cours"));
  EXPECT_EQ(filter.state(), QByteArray("acquisition en cours"));
}

// ---- the reason tables ------------------------------------------------------------------------

// Every reason the link can give is French: never libmosquitto's English text, nor the system's.
TEST(MqttReason, EveryLibraryResultHasAFrenchReason) {
  mosquitto_lib_init();
  // Starts just above MOSQ_ERR_SUCCESS, so success and the library's negative codes are outside
  // the loop.
  for (int rc = MOSQ_ERR_NOMEM; rc <= MOSQ_ERR_ALREADY_EXISTS; ++rc) {
    // This code stands for a system error whose text depends on errno, the second argument, so the
    // loop below tests it with several errno values.
    if (rc == MOSQ_ERR_ERRNO) continue;
    const QString reason = sharing::mqttReason(rc, 0);
    SCOPED_TRACE(rc);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(reason.contains(QString::fromUtf8(mosquitto_strerror(rc)), Qt::CaseInsensitive))
        << reason.toStdString();
  }
  // 0 stands for a connection that ended without a system error. EIO has no French text of its own
  // and takes the general one with its number.
  for (int err : {0, ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ECONNRESET, EACCES, ENOENT, EIO}) {
    const QString reason = sharing::mqttReason(MOSQ_ERR_ERRNO, err);
    SCOPED_TRACE(err);
    EXPECT_FALSE(reason.contains(QString::fromLocal8Bit(std::strerror(err))))
        << reason.toStdString();
  }
}

TEST(MqttReason, Texts) {
  struct Case {
    const char* name;
    QString reason;
    QString expected;
  };
  // mqttRefusalReason() takes codes of both protocol versions: 5 from MQTT 3.1.1 and 134 from MQTT
  // 5 give the same text. Codes without a text of their own are shown in decimal, so 0xFE appears
  // as 254, and EIO as 5, its value on Linux.
  const Case cases[] = {
      {"refused by the system", sharing::mqttReason(MOSQ_ERR_ERRNO, ECONNREFUSED),
       QStringLiteral("connexion refusée")},
      {"system error without a text", sharing::mqttReason(MOSQ_ERR_ERRNO, EIO),
       QStringLiteral("erreur système (code 5)")},
      {"connection ended without an error", sharing::mqttReason(MOSQ_ERR_ERRNO, 0),
       QStringLiteral("connexion perdue")},
      {"settings refused", sharing::mqttReason(MOSQ_ERR_INVAL, 0),
       QStringLiteral("réglages refusés par la bibliothèque MQTT")},
      {"unknown library result", sharing::mqttReason(9999, 0),
       QStringLiteral("erreur de la bibliothèque MQTT (code 9999)")},
      {"3.1.1 wrong password", sharing::mqttRefusalReason(5),
       QStringLiteral("nom d'utilisateur ou mot de passe refusé")},
      {"5 wrong password", sharing::mqttRefusalReason(134),
       QStringLiteral("nom d'utilisateur ou mot de passe refusé")},
      {"5 unsupported protocol", sharing::mqttRefusalReason(132),
       QStringLiteral("version du protocole refusée")},
      {"banned", sharing::mqttRefusalReason(138), QStringLiteral("poste banni par le serveur")},
      {"unknown refusal", sharing::mqttRefusalReason(159),
       QStringLiteral("connexion refusée (code 159)")},
      {"session taken over", sharing::mqttDisconnectReason(0x8E),
       QStringLiteral("un autre ordinateur utilise la même identité que ce poste et a pris sa "
                      "place ; ce poste ne s'y reconnecte plus")},
      {"broker shutting down", sharing::mqttDisconnectReason(0x8B),
       QStringLiteral("arrêt du serveur")},
      {"unknown disconnection", sharing::mqttDisconnectReason(0xFE),
       QStringLiteral("connexion fermée par le serveur (code 254)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reason, c.expected);
  }
}

}  // namespace
}  // namespace norva::test
