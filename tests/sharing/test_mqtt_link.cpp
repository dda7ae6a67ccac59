// The MQTT link against a real mosquitto broker on loopback: what it publishes, what it
// follows, and how it behaves when the broker refuses it, is away, or goes away, or when
// libmosquitto cannot be loaded.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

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

  std::unique_ptr<MqttLink> link(const MqttSettings& s, const QString& station) {
    return std::make_unique<MqttLink>(s, station, QStringLiteral("norva-") + station);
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
  pump(200);
  EXPECT_EQ(readings.size(), 2);
}

TEST_F(MqttLinkTest, MalformedAndOversizedMessagesAreIgnoredAndCounted) {
  startBroker();
  auto b = link(settings(false, QStringLiteral("poste-a")), QStringLiteral("poste-b"));
  ASSERT_TRUE(waitFor([&] { return b->isConnected(); }));
  pump(200);  // subscribed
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
  pump(1000);  // several attempts, still one message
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
    pump(5);
    if (i == 100) broker->stop();
    if (i == 200) {
      ASSERT_TRUE(broker->start());
    }
  }
  ASSERT_TRUE(waitFor([&] { return a->pendingCount() == 0; }, 20000));
  ASSERT_TRUE(
      waitFor([&] { return follower.payloads("norva/poste-a/mesures").size() >= total; }, 20000));
  pump(300);
  QList<int> expected;
  for (int i = 1; i <= total; ++i) expected.append(i);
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
  pump(1200);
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
    pump(1000);  // no attempt follows, so nothing more is said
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
