// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT link against a real mosquitto broker on loopback: what it publishes, what it
// follows, and how it behaves when the broker refuses it, is away, or goes away, or when
// libmosquitto cannot be loaded.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/aedes_broker.h"
#include "common/mqtt_broker.h"
#include "common/wait.h"
#include "sharing/mosquitto_api.h"
#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"

namespace norva::test {
namespace {

using sharing::MqttLink;
using sharing::MqttSettings;

class MqttLinkTest : public ::testing::Test {
 protected:
  void startBroker() { startBroker(Broker::Options()); }
  void startBroker(Broker::Options options) {
    broker = std::make_unique<Broker>(std::move(options));
    if (!broker->missing().isEmpty()) GTEST_SKIP() << broker->missing().toStdString();
    ASSERT_TRUE(broker->start());
  }

  MqttSettings settings(bool publish, const QString& follow = {}) const {
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = broker->port;
    s.publish = publish;
    s.follow = follow;
    s.retryMinMs = 100;
    s.retryMaxMs = 400;
    return s;
  }

  std::unique_ptr<MqttLink> link(const MqttSettings& s, const QString& station,
                                 const QString& clientId = {}) {
    return std::make_unique<MqttLink>(
        s, station, clientId.isEmpty() ? QStringLiteral("norva-") + station : clientId);
  }

  // Readings whose JSON "texte" is the record number, in the order they came.
  static QList<int> numbers(const QList<QByteArray>& payloads) {
    QList<int> out;
    for (const QByteArray& p : payloads) {
      const auto line = sharing::mqtt::decodeReading(p);
      out.append(line ? line->split('\t').value(1).toInt() : -1);
    }
    return out;
  }

  std::unique_ptr<Broker> broker;
};

TEST_F(MqttLinkTest, PublishesReadingsInOrderAndItsStateRetained) {
  startBroker();
  TestClient watcher(QStringLiteral("watcher"), broker->port, QStringLiteral("norva/#"));
  ASSERT_TRUE(waitFor([&] { return watcher.subscribed(); }));
  auto a = link(settings(true), QStringLiteral("poste-a"));
  ASSERT_TRUE(waitFor([&] { return a->isConnected(); }));
  a->publishSeries(true);
  for (int i = 1; i <= 50; ++i) a->publishReading(5 * i, QByteArray::number(i));
  a->publishReading(255, "GADE?");
  a->publishSeries(false);
  ASSERT_TRUE(waitFor([&] { return watcher.payloads("norva/poste-a/mesures").size() == 51; }));
  const QList<QByteArray> readings = watcher.payloads("norva/poste-a/mesures");
  for (int i = 1; i <= 50; ++i) {
    const QByteArray expected =
        QStringLiteral("{\"t\":%1,\"coups\":%2,\"texte\":\"%2\",\"date\":\"")
            .arg(5 * i)
            .arg(i)
            .toUtf8();
    EXPECT_TRUE(readings[i - 1].startsWith(expected)) << readings[i - 1].toStdString();
    EXPECT_TRUE(readings[i - 1].endsWith("Z\"}"));
  }
  EXPECT_TRUE(readings[50].startsWith("{\"t\":255,\"coups\":null,\"texte\":\"GADE?\""));
  ASSERT_TRUE(waitFor([&] { return watcher.payloads("norva/poste-a/etat").size() == 3; }));
  EXPECT_EQ(watcher.payloads("norva/poste-a/etat"),
            (QList<QByteArray>{"en ligne", "acquisition en cours", "acquisition arrêtée"}));
  EXPECT_TRUE(waitFor([&] { return a->pendingCount() == 0; }));

  // The state stays with the broker for whoever comes later; the last will says when the
  // station has gone.
  TestClient late(QStringLiteral("late"), broker->port, QStringLiteral("norva/+/etat"));
  ASSERT_TRUE(waitFor([&] { return late.payloads("norva/poste-a/etat").size() == 1; }));
  EXPECT_EQ(late.payloads("norva/poste-a/etat").front(), QByteArray("acquisition arrêtée"));
  EXPECT_TRUE(late.messages().front().retained);
  a.reset();
  ASSERT_TRUE(waitFor([&] { return late.payloads("norva/poste-a/etat").size() == 2; }));
  EXPECT_EQ(late.payloads("norva/poste-a/etat").back(), QByteArray("hors ligne"));
}

TEST_F(MqttLinkTest, FollowsAStationAndListsTheStationsTheBrokerKnows) {
  startBroker();
  auto a = link(settings(true), QStringLiteral("poste-a"));
  auto c = link(settings(true), QStringLiteral("poste-c"));
  ASSERT_TRUE(waitFor([&] { return a->isConnected() && c->isConnected(); }));
  auto b = link(settings(false, QStringLiteral("poste-a")), QStringLiteral("poste-b"));
  QSignalSpy readings(b.get(), &MqttLink::readingReceived);
  QSignalSpy states(b.get(), &MqttLink::followedStateChanged);
  ASSERT_TRUE(waitFor([&] { return b->stations().size() == 2; }));
  EXPECT_EQ(b->stations().keys(), (QStringList{"poste-a", "poste-c"}));
  EXPECT_EQ(b->stations().value(QStringLiteral("poste-a")), QStringLiteral("en ligne"));

  a->publishSeries(true);
  a->publishReading(5, "3");
  a->publishReading(10, "");
  c->publishReading(5, "99");  // not followed
  ASSERT_TRUE(waitFor([&] { return readings.size() == 2; }));
  EXPECT_EQ(readings[0][0].toByteArray(), QByteArray("5\t3"));
  EXPECT_EQ(readings[1][0].toByteArray(), QByteArray("10\t"));
  EXPECT_EQ(states.last()[0].toByteArray(), QByteArray("acquisition en cours"));
  // Once the broker acknowledged c's reading it has passed it to whoever subscribed; a reading
  // of a's sent after that reaches b behind it, had it been passed to b.
  ASSERT_TRUE(waitFor([&] { return c->pendingCount() == 0; }));
  a->publishReading(15, "4");
  ASSERT_TRUE(waitFor([&] { return readings.size() >= 3; }));
  EXPECT_EQ(readings.size(), 3);
  EXPECT_EQ(readings[2][0].toByteArray(), QByteArray("15\t4"));
}

TEST_F(MqttLinkTest, MalformedAndOversizedMessagesAreIgnoredAndCounted) {
  startBroker();
  auto b = link(settings(false, QStringLiteral("poste-a")), QStringLiteral("poste-b"));
  ASSERT_TRUE(waitFor([&] { return b->isSubscribed(); }));
  QSignalSpy readings(b.get(), &MqttLink::readingReceived);
  QSignalSpy states(b.get(), &MqttLink::followedStateChanged);
  TestClient rogue(QStringLiteral("rogue"), broker->port);
  rogue.publish("norva/poste-a/mesures", "pas du JSON");
  rogue.publish("norva/poste-a/mesures", "{\"t\":5,\"texte\":\"" + QByteArray(100000, '7') + "\"}");
  rogue.publish("norva/poste-a/mesures", QByteArray("\x00\xff{", 3));
  rogue.publish("norva/poste-a/etat", "n'importe quoi");
  rogue.publish("norva/poste-a/mesures",
                R"({"t":5,"coups":3,"texte":"3","date":"2026-12-16T10:00:05Z"})");
  ASSERT_TRUE(waitFor([&] { return readings.size() == 1; }));
  EXPECT_EQ(readings[0][0].toByteArray(), QByteArray("5\t3"));
  EXPECT_TRUE(states.isEmpty());
  EXPECT_EQ(b->ignoredCount(), 4u);
}

TEST_F(MqttLinkTest, ReadingsWaitForABrokerThatIsNotThereYetAndArriveInOrder) {
  startBroker();
  broker->stop();
  auto a = link(settings(true), QStringLiteral("poste-a"));
  QSignalSpy failures(a.get(), &MqttLink::failed);
  for (int i = 1; i <= 200; ++i) a->publishReading(5 * i, QByteArray::number(i));
  ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
  EXPECT_EQ(failures[0][0].toString(),
            QStringLiteral("Serveur MQTT 127.0.0.1:%1 : connexion refusée").arg(broker->port));
  // Several attempts, still one message.
  const quint64 tried = a->connectionAttempts();
  ASSERT_TRUE(waitFor([&] { return a->connectionAttempts() >= tried + 3; }));
  settle();
  EXPECT_EQ(failures.size(), 1);
  EXPECT_EQ(a->pendingCount(), 200);

  ASSERT_TRUE(broker->start());
  // A subscriber that was there before the readings would get them all; one arriving now gets
  // those still to come, so the check is the publisher's queue draining in order.
  TestClient watcher(QStringLiteral("watcher"), broker->port, QStringLiteral("norva/#"));
  ASSERT_TRUE(waitFor([&] { return a->isConnected(); }, 10000));
  ASSERT_TRUE(waitFor([&] { return a->pendingCount() == 0; }, 10000));
  EXPECT_EQ(failures.size(), 1);
}

TEST_F(MqttLinkTest, BrokerRestartedMidSeriesLosesAndRepeatsNothingForAPersistentSubscriber) {
  startBroker();
  {
    // The subscriber's session (QoS 1) is made once, then kept by the broker.
    TestClient first(QStringLiteral("suivi"), broker->port,
                     QStringLiteral("norva/poste-a/mesures"));
    ASSERT_TRUE(waitFor([&] { return first.subscribed(); }));
  }
  TestClient follower(QStringLiteral("suivi"), broker->port);
  auto a = link(settings(true), QStringLiteral("poste-a"));
  ASSERT_TRUE(waitFor([&] { return a->isConnected(); }));
  const int total = 300;
  for (int i = 1; i <= total; ++i) {
    a->publishReading(i, QByteArray::number(i));
    pump(5);  // the scenario: readings spread over the broker's outage, as a series' are
    if (i == 100) broker->stop();
    if (i == 200) {
      ASSERT_TRUE(broker->start());
    }
  }
  ASSERT_TRUE(waitFor([&] { return a->pendingCount() == 0; }, 20000));
  ASSERT_TRUE(
      waitFor([&] { return follower.payloads("norva/poste-a/mesures").size() >= total; }, 20000));
  // One more reading, published after all of them: whatever came twice came before it.
  a->publishReading(total + 1, QByteArray::number(total + 1));
  ASSERT_TRUE(waitFor([&] {
    const QList<int> got = numbers(follower.payloads("norva/poste-a/mesures"));
    return !got.isEmpty() && got.last() == total + 1;
  }));
  QList<int> expected;
  for (int i = 1; i <= total + 1; ++i) expected.append(i);
  EXPECT_EQ(numbers(follower.payloads("norva/poste-a/mesures")), expected);
}

TEST_F(MqttLinkTest, WrongPasswordGivesOneClearMessage) {
  startBroker({false, QStringLiteral("eleve"), QStringLiteral("bon-mot")});
  MqttSettings s = settings(true);
  s.user = QStringLiteral("eleve");
  s.password = QStringLiteral("mauvais");
  auto a = link(s, QStringLiteral("poste-a"));
  QSignalSpy failures(a.get(), &MqttLink::failed);
  ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
  // Refused again at each attempt, still one message.
  const quint64 tried = a->connectionAttempts();
  ASSERT_TRUE(waitFor([&] { return a->connectionAttempts() >= tried + 2; }));
  settle();
  ASSERT_EQ(failures.size(), 1);
  EXPECT_EQ(failures[0][0].toString(),
            QStringLiteral("Serveur MQTT 127.0.0.1:%1 : nom d'utilisateur ou mot de passe refusé")
                .arg(broker->port));
  EXPECT_FALSE(a->isConnected());

  s.password = QStringLiteral("bon-mot");
  auto good = link(s, QStringLiteral("poste-b"));
  EXPECT_TRUE(waitFor([&] { return good->isConnected(); }));
}

TEST_F(MqttLinkTest, TlsWithTheSchoolsCertificateAuthority) {
  startBroker({true, {}, {}});
  TestClient watcher(QStringLiteral("watcher"), broker->port, QStringLiteral("norva/#"));
  ASSERT_TRUE(waitFor([&] { return watcher.subscribed(); }));
  MqttSettings s = settings(true);
  s.host = QStringLiteral("localhost");
  s.port = broker->tlsPort;
  s.tls = true;
  s.caFile = broker->caFile();
  auto a = link(s, QStringLiteral("poste-a"));
  ASSERT_TRUE(waitFor([&] { return a->isConnected(); }, 10000));
  a->publishReading(5, "3");
  ASSERT_TRUE(waitFor([&] { return watcher.payloads("norva/poste-a/mesures").size() == 1; }));

  // The system's authorities do not know the test's: refused, and said once.
  s.caFile.clear();
  auto b = link(s, QStringLiteral("poste-b"));
  QSignalSpy failures(b.get(), &MqttLink::failed);
  ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }, 10000));
  EXPECT_EQ(failures[0][0].toString(),
            QStringLiteral("Serveur MQTT localhost:%1 : échec de la connexion chiffrée (TLS)")
                .arg(broker->tlsPort));
  EXPECT_FALSE(b->isConnected());
}

// Whatever the failure, refused before or after the connection is open, the delay between
// attempts doubles from the first to the last: with 50 ms to 800 ms, the fifth attempt comes
// 0.75 s after the first at the earliest (at 0, 0.05, 0.15, 0.35, 0.75 s), and by the time the
// slowest link has made five, none has made more than eight, where starting again from 50 ms
// after each refusal made dozens. Each failure is said once, in French.
TEST_F(MqttLinkTest, RetriesDoubleWhateverTheFailure) {
  startBroker({true, QStringLiteral("eleve"), QStringLiteral("bon-mot")});
  const quint16 nothing = freeLoopbackPort();
  struct Case {
    const char* name;
    std::function<void(MqttSettings&)> set;
    QString reason;
  };
  const Case cases[] = {
      {"wrong password",
       [](MqttSettings& s) {
         s.user = QStringLiteral("eleve");
         s.password = QStringLiteral("mauvais");
       },
       QStringLiteral("127.0.0.1:%1 : nom d'utilisateur ou mot de passe refusé").arg(broker->port)},
      {"unknown certificate authority",
       [&](MqttSettings& s) {
         s.host = QStringLiteral("localhost");
         s.port = broker->tlsPort;
         s.tls = true;
       },
       QStringLiteral("localhost:%1 : échec de la connexion chiffrée (TLS)").arg(broker->tlsPort)},
      {"plain MQTT on the TLS port", [&](MqttSettings& s) { s.port = broker->tlsPort; }, {}},
      {"missing certificate authority file",
       [&](MqttSettings& s) {
         s.port = broker->tlsPort;
         s.tls = true;
         s.caFile = broker->path(QStringLiteral("absent.pem"));
       },
       QStringLiteral("127.0.0.1:%1 : fichier des autorités de certification %2 introuvable ou "
                      "illisible")
           .arg(broker->tlsPort)
           .arg(broker->path(QStringLiteral("absent.pem")))},
      {"nothing listening", [&](MqttSettings& s) { s.port = nothing; },
       QStringLiteral("127.0.0.1:%1 : connexion refusée").arg(nothing)},
  };
  std::vector<std::unique_ptr<MqttLink>> links;
  std::vector<std::unique_ptr<QSignalSpy>> failures;
  QElapsedTimer clock;
  clock.start();
  for (const Case& c : cases) {
    MqttSettings s = settings(true);
    s.retryMinMs = 50;
    s.retryMaxMs = 800;
    c.set(s);
    links.push_back(link(s, QStringLiteral("poste-a"), QStringLiteral("norva-") + c.name));
    failures.push_back(std::make_unique<QSignalSpy>(links.back().get(), &MqttLink::failed));
  }
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(links.begin(), links.end(),
                       [](const auto& l) { return l->connectionAttempts() >= 5; });
  }));
  EXPECT_GE(clock.elapsed(), 750);
  settle();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(links[i]->isConnected());
    EXPECT_LE(links[i]->connectionAttempts(), 8u);
    ASSERT_EQ(failures[i]->size(), 1);
    const QString message = failures[i]->at(0).at(0).toString();
    if (!cases[i].reason.isEmpty()) {
      EXPECT_EQ(message, QStringLiteral("Serveur MQTT ") + cases[i].reason);
    }
    // Never libmosquitto's English.
    EXPECT_FALSE(message.contains(QLatin1String("Invalid"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("error"))) << message.toStdString();
  }
}

// Two computers under one client id (cloned with the user's store, on identical hardware): each
// connection takes the other's session. One of them says once, in French, that another computer
// uses its identity and stops taking the session back, so the other keeps it; they used to
// push each other off in a loop, « connexion perdue » after « connexion perdue ».
TEST_F(MqttLinkTest, ASessionTakenOverByAnotherComputerIsSaidOnceAndNotTakenBack) {
  startBroker();
  MqttSettings s = settings(false, QStringLiteral("poste-a"));
  s.retryMinMs = 50;
  s.retryMaxMs = 800;
  s.lastingSessionMs = 2000;
  std::unique_ptr<MqttLink> links[2];
  std::unique_ptr<QSignalSpy> failures[2];
  for (int i = 0; i < 2; ++i) {
    links[i] = link(s, QStringLiteral("poste-b"), QStringLiteral("norva-clone"));
    failures[i] = std::make_unique<QSignalSpy>(links[i].get(), &MqttLink::failed);
  }
  const QString takenOver =
      QStringLiteral(
          "Serveur MQTT 127.0.0.1:%1 : un autre ordinateur utilise la même identité "
          "que ce poste et a pris sa place ; ce poste ne s'y reconnecte plus")
          .arg(broker->port);
  auto saidBy = [&](int i) {
    int n = 0;
    for (const auto& f : *failures[i]) n += f[0].toString() == takenOver;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return saidBy(0) + saidBy(1) == 1; }));
  const int gaveUp = saidBy(0) == 1 ? 0 : 1;
  MqttLink& other = *links[1 - gaveUp];
  ASSERT_TRUE(waitFor([&] { return other.isConnected(); }));
  const quint64 attempts = links[0]->connectionAttempts() + links[1]->connectionAttempts();
  const qsizetype said = failures[0]->size() + failures[1]->size();
  // Nothing to wait for: the point is that no attempt comes. One would have come within the
  // longest delay between attempts; twice that is the bound.
  pump(2 * s.retryMaxMs);
  EXPECT_EQ(saidBy(gaveUp), 1);
  EXPECT_EQ(saidBy(1 - gaveUp), 0);
  EXPECT_EQ(failures[gaveUp]->last()[0].toString(), takenOver);
  EXPECT_FALSE(links[gaveUp]->isConnected());
  EXPECT_TRUE(other.isConnected());
  // Nothing more: no attempt, no word.
  EXPECT_EQ(links[0]->connectionAttempts() + links[1]->connectionAttempts(), attempts);
  EXPECT_EQ(failures[0]->size() + failures[1]->size(), said);
  EXPECT_LE(attempts, 10u);
}

// A session the broker accepted and kept starts the delays again from the first.
TEST_F(MqttLinkTest, ASessionThatLastedStartsTheDelaysAgain) {
  startBroker();
  broker->stop();
  MqttSettings s = settings(true);
  s.retryMinMs = 50;
  s.retryMaxMs = 6400;
  s.lastingSessionMs = 300;
  auto a = link(s, QStringLiteral("poste-a"));
  // Refused at 0, 0.05, 0.15, 0.35, 0.75, 1.55 s: the next delay is 1.6 s.
  ASSERT_TRUE(waitFor([&] { return a->connectionAttempts() >= 6; }));
  ASSERT_TRUE(broker->start());
  ASSERT_TRUE(waitFor([&] { return a->isConnected(); }, 10000));
  // The session has to last; nothing outside the link shows when it has, so it is waited out.
  pump(s.lastingSessionMs + 200);
  broker->stop();
  ASSERT_TRUE(waitFor([&] { return !a->isConnected(); }));
  const quint64 before = a->connectionAttempts();
  // 50, 100, 200 ms again, where the grown delay (1.6 s or more) would have allowed none in
  // 1.5 s.
  EXPECT_TRUE(waitFor([&] { return a->connectionAttempts() - before >= 3; }, 1500));
}

// A follower shows and journals only what a counter can produce; a reading kept by the broker
// (retained) is not taken again at each reconnection.
TEST_F(MqttLinkTest, AFollowerTakesOnlyCounterRecordsOnceEach) {
  startBroker();
  MqttSettings s = settings(false, QStringLiteral("poste-a"));
  s.retryMinMs = 50;
  auto b = link(s, QStringLiteral("poste-b"));
  ASSERT_TRUE(waitFor([&] { return b->isSubscribed(); }));
  QSignalSpy readings(b.get(), &MqttLink::readingReceived);
  TestClient rogue(QStringLiteral("rogue"), broker->port);
  auto reading = [](const QByteArray& t, const QByteArray& coups, const QByteArray& texte) {
    return "{\"t\":" + t + ",\"coups\":" + coups + ",\"texte\":\"" + texte + "\"}";
  };
  const QByteArray sent[] = {
      reading("5", "3", "3"),
      reading("10", "null", "3\\r999"),
      reading("10", "null", "3\\u0000"),
      reading("10", "null", "\\u001b[2J"),
      reading("10", "null", "3\\t4"),
      reading("10", "-1", "3"),
      reading("10", "1e300", "3"),
      reading("-1", "3", "3"),
      reading("10", "null", QByteArray(19000, '7')),
      reading("10", "4", "3"),
      reading("10", "7", "7"),
      reading("5", "2", "2"),  // back in time
      reading("15", "null", "GADE?"),
  };
  for (const QByteArray& p : sent) rogue.publish("norva/poste-a/mesures", p);
  // The last one sent is taken: all those before it have been dealt with.
  ASSERT_TRUE(waitFor([&] { return readings.size() == 3; }));
  QList<QByteArray> lines;
  for (const auto& r : readings) lines.append(r[0].toByteArray());
  EXPECT_EQ(lines, (QList<QByteArray>{"5\t3", "10\t7", "15\tGADE?"}));
  EXPECT_EQ(b->refusedCount(), 10u);

  // A new series (a new state) starts its times again.
  rogue.publish("norva/poste-a/etat", "acquisition en cours");
  rogue.publish("norva/poste-a/mesures", reading("5", "4", "4"));
  ASSERT_TRUE(waitFor([&] { return readings.size() == 4; }));
  EXPECT_EQ(readings.last()[0].toByteArray(), QByteArray("5\t4"));
  // The same reading delivered again (at least once: a lost acknowledgement) is taken once; a
  // second count for the same time is refused.
  rogue.publish("norva/poste-a/mesures", reading("5", "4", "4"));
  rogue.publish("norva/poste-a/mesures", reading("5", "6", "6"));

  // Retained by the broker: taken when it came, not again when the follower comes back. Sent
  // behind the two above, it shows they have been dealt with.
  rogue.publish("norva/poste-a/mesures", reading("20", "9", "9"), true);
  ASSERT_TRUE(waitFor([&] { return readings.size() >= 5; }));
  EXPECT_EQ(readings.size(), 5);
  EXPECT_EQ(readings[4][0].toByteArray(), QByteArray("20\t9"));
  EXPECT_EQ(b->refusedCount(), 11u);
  // The follower's acknowledgements have to reach the broker, which gives again what it has not
  // seen acknowledged; nothing shows when they have: waited out.
  pump(300);
  for (int i = 0; i < 2; ++i) {
    broker->stop();
    ASSERT_TRUE(waitFor([&] { return !b->isConnected(); }));
    ASSERT_TRUE(broker->start());
    ASSERT_TRUE(waitFor([&] { return b->isConnected(); }, 10000));
    // What the broker gives again on a resumed session (its retained readings, what it had not
    // seen acknowledged) is ordered with nothing a test can send: waited out.
    pump(300);
  }
  EXPECT_EQ(readings.size(), 5);
  EXPECT_EQ(b->refusedCount(), 11u);
}

// The broker sends a follower nothing larger than it accepts: a huge message costs it nothing.
TEST_F(MqttLinkTest, AHugeMessageNeverReachesTheFollower) {
  startBroker();
  auto b = link(settings(false, QStringLiteral("poste-a")), QStringLiteral("poste-b"));
  ASSERT_TRUE(waitFor([&] { return b->isSubscribed(); }));
  QSignalSpy readings(b.get(), &MqttLink::readingReceived);
  TestClient rogue(QStringLiteral("rogue"), broker->port);
  rogue.publish("norva/poste-a/mesures", QByteArray(1024 * 1024, '7'));
  rogue.publish("norva/poste-a/mesures", R"({"t":5,"coups":3,"texte":"3"})");
  ASSERT_TRUE(waitFor([&] { return readings.size() == 1; }));
  EXPECT_EQ(b->ignoredCount(), 0u);
  EXPECT_TRUE(b->isConnected());
}

// Two PCs with one host name publish under one station name: the one that claimed it first keeps
// it; the other says so once and publishes nothing, so a follower never gets two counters
// interleaved. Whether the second comes later or both start together.
TEST_F(MqttLinkTest, ASecondStationUnderTheSameNameStandsAside) {
  startBroker();
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "together" : "one after the other");
    const QByteArray prefix = together ? "ensemble" : "norva";
    TestClient watcher(QStringLiteral("watcher-") + QString::fromLatin1(prefix), broker->port,
                       QString::fromLatin1(prefix) + QStringLiteral("/#"));
    ASSERT_TRUE(waitFor([&] { return watcher.subscribed(); }));
    MqttSettings s = settings(true);
    s.prefix = QString::fromLatin1(prefix);
    auto first = link(s, QStringLiteral("salle-a"), QStringLiteral("norva-0000000000000001"));
    if (!together) {
      ASSERT_TRUE(waitFor([&] { return watcher.payloads(prefix + "/salle-a/etat").size() == 1; }));
    }
    auto second = link(s, QStringLiteral("salle-a"), QStringLiteral("norva-0000000000000002"));
    QSignalSpy firstFailures(first.get(), &MqttLink::failed);
    QSignalSpy secondFailures(second.get(), &MqttLink::failed);
    ASSERT_TRUE(waitFor([&] { return firstFailures.size() + secondFailures.size() == 1; }));
    const bool firstKept = secondFailures.size() == 1;
    if (!together) {
      EXPECT_TRUE(firstKept);
    }
    MqttLink& kept = firstKept ? *first : *second;
    MqttLink& aside = firstKept ? *second : *first;
    const QString message = (firstKept ? secondFailures : firstFailures)[0][0].toString();
    EXPECT_EQ(message,
              QStringLiteral("Serveur MQTT 127.0.0.1:%1 : un autre poste publie déjà sous le nom "
                             "« salle-a » ; les mesures de ce poste n'y sont pas publiées. "
                             "Donnez un autre nom à l'un des deux ordinateurs.")
                  .arg(broker->port));
    EXPECT_TRUE(kept.publishesUnderItsName());
    EXPECT_FALSE(aside.publishesUnderItsName());
    kept.publishSeries(true);
    aside.publishSeries(true);
    for (int i = 1; i <= 5; ++i) {
      kept.publishReading(5 * i, "1");
      aside.publishReading(5 * i, "2");
    }
    const QByteArray readingsTopic = prefix + "/salle-a/mesures";
    ASSERT_TRUE(waitFor([&] { return watcher.payloads(readingsTopic).size() == 5; }));
    // The one that kept the name published: it never gave way too.
    EXPECT_EQ(firstFailures.size() + secondFailures.size(), 1);
    // Whatever the one standing aside leaves behind, a follower arriving now sees the state of
    // the station that kept the name.
    (firstKept ? second : first).reset();
    // Whatever it leaves is published by the broker once it sees the connection closed, which
    // no message of another client's is ordered with: waited out.
    pump(700);
    TestClient late(QStringLiteral("late-") + QString::fromLatin1(prefix), broker->port,
                    QString::fromLatin1(prefix) + QStringLiteral("/+/etat"));
    ASSERT_TRUE(waitFor([&] { return !late.payloads(prefix + "/salle-a/etat").isEmpty(); }));
    pump(100);  // a second retained state would come at once: a short bound
    EXPECT_EQ(late.payloads(prefix + "/salle-a/etat"), QList<QByteArray>{"acquisition en cours"});
    second.reset();
    first.reset();
    ASSERT_TRUE(
        waitFor([&] { return watcher.payloads(prefix + "/salle-a/etat").endsWith("hors ligne"); }));
    EXPECT_EQ(watcher.payloads(readingsTopic).size(), 5);
    for (const QByteArray& p : watcher.payloads(readingsTopic))
      EXPECT_TRUE(p.contains("\"texte\":\"1\"")) << p.toStdString();
    EXPECT_EQ(watcher.payloads(prefix + "/salle-a/etat").last(), QByteArray("hors ligne"));
  }
}

// A station arriving under a name another live station holds claims nothing there and leaves
// no last will there, however soon it goes (at once, while it reads the name's claim, after it
// gave way): the holder's claim and state stay as they are, arrival after arrival.
TEST_F(MqttLinkTest, ASecondStationUnderATakenNameLeavesNothingUnderIt) {
  startBroker();
  TestClient watcher(QStringLiteral("watcher"), broker->port, QStringLiteral("norva/salle-a/#"));
  ASSERT_TRUE(waitFor([&] { return watcher.subscribed(); }));
  auto holder = link(settings(true), QStringLiteral("salle-a"), QStringLiteral("norva-holder"));
  ASSERT_TRUE(waitFor([&] { return !watcher.payloads("norva/salle-a/etat").isEmpty(); }));
  holder->publishSeries(true);
  ASSERT_TRUE(waitFor(
      [&] { return watcher.payloads("norva/salle-a/etat").endsWith("acquisition en cours"); }));
  const QList<QByteArray> claims = watcher.payloads("norva/salle-a/poste");
  ASSERT_FALSE(claims.isEmpty());
  const QByteArray holderClaim = claims.last();
  ASSERT_TRUE(holderClaim.startsWith("norva-holder "));
  // Milliseconds each arrival stays; -1: until it has said that it gives way.
  const int stays[] = {0, 2, 5, 10, 15, 20, 30, 45, 60, 80, 120, 200, -1, -1, -1, -1};
  int arrival = 0;
  for (const int stay : stays) {
    SCOPED_TRACE(stay);
    auto second = link(settings(true), QStringLiteral("salle-a"),
                       QStringLiteral("norva-second-%1").arg(++arrival));
    QSignalSpy failures(second.get(), &MqttLink::failed);
    if (stay >= 0) {
      pump(stay);
    } else {
      ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
      EXPECT_FALSE(second->publishesUnderItsName());
      second->publishSeries(false);
      second->publishReading(5, "2");
    }
    second.reset();  // without a DISCONNECT: the broker publishes whatever will it was given
  }
  // A will is published once the broker sees a connection closed, which no message of another
  // client's is ordered with: waited out.
  pump(500);
  for (const QByteArray& claim : watcher.payloads("norva/salle-a/poste"))
    EXPECT_EQ(claim, holderClaim);
  EXPECT_EQ(watcher.payloads("norva/salle-a/etat"),
            (QList<QByteArray>{"en ligne", "acquisition en cours"}));
  EXPECT_TRUE(watcher.payloads("norva/salle-a/mesures").isEmpty());
  TestClient late(QStringLiteral("late"), broker->port, QStringLiteral("norva/salle-a/#"));
  ASSERT_TRUE(waitFor([&] { return late.messages().size() == 2; }));
  EXPECT_EQ(late.payloads("norva/salle-a/etat"), QList<QByteArray>{"acquisition en cours"});
  EXPECT_EQ(late.payloads("norva/salle-a/poste"), QList<QByteArray>{holderClaim});
  EXPECT_TRUE(holder->publishesUnderItsName());
}

// A broker whose rules let this station's user read but not publish (all of it, or only the
// readings): said once, in French; the link stays connected, says that its publishing is
// refused (the window shows it), and does not send the refused messages again.
TEST_F(MqttLinkTest, ABrokerThatRefusesPublishingIsToldOnce) {
  struct Case {
    const char* name;
    const char* acl;
  };
  const Case cases[] = {
      {"reading only", "user eleve\ntopic read norva/#\n"},
      {"its name and state but no readings",
       "user eleve\ntopic read norva/#\ntopic write norva/poste-a/poste\n"
       "topic write norva/poste-a/etat\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startBroker(
        {false, QStringLiteral("eleve"), QStringLiteral("bon-mot"), QString::fromLatin1(c.acl)});
    if (HasFatalFailure() || IsSkipped()) return;
    MqttSettings s = settings(true, QStringLiteral("poste-b"));
    s.user = QStringLiteral("eleve");
    s.password = QStringLiteral("bon-mot");
    auto a = link(s, QStringLiteral("poste-a"));
    QSignalSpy failures(a.get(), &MqttLink::failed);
    QSignalSpy refusals(a.get(), &MqttLink::publishingRefusedChanged);
    ASSERT_TRUE(waitFor([&] { return a->isConnected(); }));
    a->publishSeries(true);
    for (int i = 1; i <= 5; ++i) a->publishReading(5 * i, "3");
    ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0][0].toString(),
              QStringLiteral("Serveur MQTT 127.0.0.1:%1 : publication non autorisée pour cet "
                             "utilisateur ; les mesures de ce poste n'y sont pas publiées.")
                  .arg(broker->port));
    for (int i = 6; i <= 10; ++i) a->publishReading(5 * i, "3");
    // Nothing to wait for: where even the name's claim is refused, the readings are held back
    // and no acknowledgement marks that nothing more comes. Waited out.
    pump(1000);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(a->isConnected());
    EXPECT_TRUE(a->publishingRefused());
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals[0][0].toBool());
    a.reset();
    broker.reset();
  }
}

// A broker that speaks only MQTT 3.1.1 (Aedes) refuses MQTT 5: the link speaks 3.1.1 to it at
// once, without a word, and publishes, claims its name and follows as with any broker.
TEST(MqttLinkOldBroker, ABrokerThatSpeaksOnly311IsSpokenTo) {
  AedesBroker aedes(QStringLiteral(NORVA_AEDES_SCRIPT));
  if (!aedes.missing().isEmpty()) GTEST_SKIP() << aedes.missing().toStdString();
  ASSERT_TRUE(aedes.start());
  // It is the broker this test needs: MQTT 5 refused, 3.1.1 taken.
  const QString port = QString::number(aedes.port);
  const QStringList publish = {"-h", "127.0.0.1", "-p", port, "-t", "essai", "-m", "x", "-V"};
  EXPECT_FALSE(runTool(QStringLiteral("mosquitto_pub"), publish + QStringList{"mqttv5"}, {}));
  EXPECT_TRUE(runTool(QStringLiteral("mosquitto_pub"), publish + QStringList{"mqttv311"}, {}));

  MqttSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = aedes.port;
  s.retryMinMs = 1000;  // a fall-back after a delay would show as a slow test
  MqttSettings publishing = s;
  publishing.publish = true;
  MqttSettings following = s;
  following.follow = QStringLiteral("poste-a");
  MqttLink a(publishing, QStringLiteral("poste-a"), QStringLiteral("norva-0000000000000001"));
  MqttLink b(following, QStringLiteral("poste-b"), QStringLiteral("norva-0000000000000002"));
  QSignalSpy failures(&a, &MqttLink::failed);
  QSignalSpy followerFailures(&b, &MqttLink::failed);
  QSignalSpy readings(&b, &MqttLink::readingReceived);
  ASSERT_TRUE(waitFor([&] { return a.isConnected() && b.isConnected(); }, 5000));
  ASSERT_TRUE(waitFor([&] { return b.stations().contains(QStringLiteral("poste-a")); }));
  a.publishSeries(true);
  for (int i = 1; i <= 3; ++i) a.publishReading(5 * i, QByteArray::number(i));
  ASSERT_TRUE(waitFor([&] { return readings.size() == 3; }));
  EXPECT_EQ(readings[2][0].toByteArray(), QByteArray("15\t3"));
  EXPECT_TRUE(waitFor([&] { return a.pendingCount() == 0; }));
  EXPECT_TRUE(a.publishesUnderItsName());
  EXPECT_TRUE(failures.isEmpty());
  EXPECT_TRUE(followerFailures.isEmpty());
  // One refused MQTT 5 attempt, one in 3.1.1; the publisher makes its connection again once
  // with its last will when it holds its name.
  EXPECT_EQ(b.connectionAttempts(), 2u);
  EXPECT_EQ(a.connectionAttempts(), 3u);
}

// libmosquitto is loaded when the first link is made. Without it (or with a library lacking one
// of its functions) the link says so once, naming the broker, stays offline and tries no more;
// the next link made once the library is back connects.
TEST_F(MqttLinkTest, WithoutItsLibraryTheLinkSaysSoOnceAndStaysOffline) {
  startBroker();
  // Not a library at all: the loader's own words follow the reason.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString broken = dir.filePath(QStringLiteral("libmosquitto.so.1"));
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pas une bibliothèque\n");
  }
  struct Case {
    QString library;
    QString reason;
    bool whole = true;  // else the reason's beginning
  };
  const Case cases[] = {
      {QStringLiteral("libnorva-absente.so.1"),
       QStringLiteral("bibliothèque libnorva-absente.so.1 introuvable")},
      // Loads, but is not libmosquitto.
      {QStringLiteral("libc.so.6"),
       QStringLiteral("fonction mosquitto_lib_init absente de la bibliothèque libc.so.6")},
      {broken, QStringLiteral("bibliothèque %1 inutilisable (").arg(broken), false},
  };
  struct Restore {
    ~Restore() { sharing::setMosquittoLibrary({}); }
  } restore;
  TestClient watcher(QStringLiteral("watcher"), broker->port, QStringLiteral("norva/#"));
  ASSERT_TRUE(waitFor([&] { return watcher.subscribed(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library.toStdString());
    sharing::setMosquittoLibrary(c.library);
    QString reason;
    EXPECT_EQ(sharing::mosquittoApi(&reason), nullptr);
    if (c.whole)
      EXPECT_EQ(reason, c.reason);
    else
      EXPECT_TRUE(reason.startsWith(c.reason) && reason.endsWith(QLatin1Char(')')))
          << reason.toStdString();
    auto a = link(settings(true), QStringLiteral("poste-a"));
    QSignalSpy failures(a.get(), &MqttLink::failed);
    a->publishSeries(true);
    a->publishReading(5, "3");
    ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures[0][0].toString(),
              QStringLiteral("Serveur MQTT 127.0.0.1:%1 : %2").arg(broker->port).arg(reason));
    // No attempt follows, so nothing more is said; one would follow within the shortest delay
    // between attempts, three times that is the bound.
    pump(3 * settings(true).retryMinMs);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(a->isConnected());
    EXPECT_EQ(a->pendingCount(), 2);
  }
  EXPECT_TRUE(watcher.messages().empty());

  sharing::setMosquittoLibrary({});
  auto b = link(settings(true), QStringLiteral("poste-b"));
  ASSERT_TRUE(waitFor([&] { return b->isConnected(); }));
  ASSERT_TRUE(waitFor([&] { return watcher.payloads("norva/poste-b/etat").size() == 1; }));
  EXPECT_TRUE(watcher.payloads("norva/poste-a/etat").isEmpty());
}

}  // namespace
}  // namespace norva::test
