// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT message formats: topics, the reading JSON and its decoder, the stored settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/recording_ui.h"
#include "platform/registry.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_settings.h"

namespace norva::test {
namespace {

using namespace sharing::mqtt;

// Checks how a counter reading travels over MQTT and how the connection settings are kept on disk.
// A reading is encoded to JSON and decoded back to a tab-separated table line, and the decoder
// must refuse whatever is malformed or contradicts itself. Topic helpers are tested both building
// names and splitting them again. The settings tests point the registry at temporary folders, so
// they must set that location before any load or store and reset it at the end. The fixed UTC time
// here makes the expected JSON exact down to its "date" field.
const QDateTime kWhen(QDate(2026, 12, 16), QTime(10, 0, 5), Qt::UTC);

TEST(MqttMessage, ReadingJson) {
  struct Case {
    qint32 t;
    QByteArray text;
    QByteArray json;
    bool counterRecord;  // a follower takes it back as the publisher's own table line
  };
  // "coups" holds a number only when the text is plain digits of acceptable length: "007" gives 7,
  // while an empty text, "3 ", "-1" and the 16-digit text give null. "texte" always carries the
  // original characters, so nothing is lost when the number is null.
  const Case cases[] = {
      {5, "3", R"({"t":5,"coups":3,"texte":"3","date":"2026-12-16T10:00:05Z"})", true},
      {10, "007", R"({"t":10,"coups":7,"texte":"007","date":"2026-12-16T10:00:05Z"})", true},
      {15, "", R"({"t":15,"coups":null,"texte":"","date":"2026-12-16T10:00:05Z"})", true},
      {20, "3 ", R"({"t":20,"coups":null,"texte":"3 ","date":"2026-12-16T10:00:05Z"})", true},
      {25, "-1", R"({"t":25,"coups":null,"texte":"-1","date":"2026-12-16T10:00:05Z"})", true},
      {0, "GADE?", R"({"t":0,"coups":null,"texte":"GADE?","date":"2026-12-16T10:00:05Z"})", true},
      // Published as they come, but no counter sends them: a follower refuses them.
      {30, "1234567890123456",
       R"({"t":30,"coups":null,"texte":"1234567890123456","date":"2026-12-16T10:00:05Z"})", false},
      {35, "a\"b\\c\td\re",
       R"({"t":35,"coups":null,"texte":"a\"b\\c\td\re","date":"2026-12-16T10:00:05Z"})", false},
      {40, "\xe9\x01", R"({"t":40,"coups":null,"texte":"é\u0001","date":"2026-12-16T10:00:05Z"})",
       false},
      {-5, "0", R"({"t":-5,"coups":0,"texte":"0","date":"2026-12-16T10:00:05Z"})", false},
  };
  for (const Case& c : cases) {
    const QByteArray json = encodeReading(c.t, c.text, kWhen);
    // Compared byte for byte, so key order and escapes are part of the format. The raw byte E9 has
    // to come out as a UTF-8 "é", which means the text is read as Latin-1.
    EXPECT_EQ(json, c.json) << c.text.toStdString();
    const auto line = decodeReading(json);
    if (!c.counterRecord) {
      EXPECT_FALSE(line.has_value()) << json.toStdString();
      continue;
    }
    ASSERT_TRUE(line.has_value()) << json.toStdString();
    // The decoded line is built from "texte", not from "coups", so leading zeros and trailing
    // spaces survive: t=10 with "007" gives "10", a tab, then "007".
    EXPECT_EQ(*line, QByteArray::number(c.t) + '\t' + c.text);
  }
}

// Only records a counter can produce are taken: what a rogue or broken publisher sends is not.
TEST(MqttMessage, ReadingsNoCounterProducesAreRefused) {
  // These are well-formed JSON, refused for their values: control characters or a tab inside the
  // text, a "coups" that is missing or disagrees with "texte", a negative time, and a time of
  // 2147483648, one past the largest qint32. The very long digit strings check that length is
  // bounded too.
  const QByteArray refused[] = {
      R"({"t":5,"coups":null,"texte":"3\r999"})",
      R"({"t":5,"coups":null,"texte":"3\u0000"})",
      R"({"t":5,"coups":null,"texte":"\u001b[2J"})",
      R"({"t":5,"coups":null,"texte":"3\t4"})",
      R"({"t":5,"coups":-1,"texte":"3"})",
      R"({"t":5,"coups":-1,"texte":"-1"})",
      R"({"t":5,"coups":1e300,"texte":"3"})",
      R"({"t":5,"coups":1e300,"texte":"1e300"})",
      R"({"t":5,"coups":4,"texte":"3"})",
      R"({"t":5,"coups":null,"texte":"3"})",
      R"({"t":5,"texte":"3"})",
      R"({"t":-1,"coups":3,"texte":"3"})",
      R"({"t":2147483648,"coups":3,"texte":"3"})",
      "{\"t\":5,\"coups\":null,\"texte\":\"" + QByteArray(19000, '7') + "\"}",
      "{\"t\":" + QByteArray(19000, '7') + ",\"coups\":3,\"texte\":\"3\"}",
  };
  for (const QByteArray& payload : refused)
    EXPECT_FALSE(decodeReading(payload).has_value()) << payload.left(60).toStdString();
  // The largest qint32 is still accepted, and "date" may be absent.
  EXPECT_EQ(decodeReading(R"({"t":2147483647,"coups":3,"texte":"3"})"),
            QByteArray("2147483647\t3"));
  // Agreement is by value: "000" matches a "coups" of 0, and its three digits are kept.
  EXPECT_EQ(decodeReading(R"({"t":5,"coups":0,"texte":"000"})"), QByteArray("5\t000"));
}

TEST(MqttMessage, MalformedReadingsAreRefused) {
  // Here the structure or the types are wrong: not an object, a required key missing, a time that
  // is text, fractional or too large, a text given as a number, truncated JSON. In the last entry
  // the text alone fills kMaxPayload, so the JSON around it pushes the payload over the limit.
  const QByteArray refused[] = {
      "",
      "3",
      "[1,2]",
      "{\"t\":5}",
      "{\"texte\":\"3\"}",
      "{\"t\":\"5\",\"texte\":\"3\"}",
      "{\"t\":5.5,\"texte\":\"3\"}",
      "{\"t\":3e12,\"texte\":\"3\"}",
      "{\"t\":5,\"texte\":3}",
      "{\"t\":5,\"texte\":\"a\\nb\"}",
      "{\"t\":5,\"texte\":\"\\u20ac\"}",
      "{\"t\":5,\"texte\":\"3\"",
      QByteArray("{\"t\":5,\"texte\":\"") + QByteArray(kMaxPayload, 'x') + "\"}",
  };
  for (const QByteArray& payload : refused)
    EXPECT_FALSE(decodeReading(payload).has_value()) << payload.left(60).toStdString();
  // "coups" must say what "texte" says; other keys are left alone.
  EXPECT_FALSE(decodeReading("{\"t\":5,\"texte\":\"3\",\"coups\":\"x\",\"autre\":1}"));
  EXPECT_EQ(decodeReading("{\"t\":5,\"texte\":\"3\",\"coups\":3,\"autre\":1}"), QByteArray("5\t3"));
}

TEST(MqttMessage, TopicsAndNames) {
  EXPECT_EQ(stationLevel(QStringLiteral("salle-12")), QStringLiteral("salle-12"));
  // A slash would add a topic level, and + and # are MQTT wildcards, so each becomes one
  // underscore, as does the control character.
  EXPECT_EQ(stationLevel(QStringLiteral("a/b+c#d\x01")), QStringLiteral("a_b_c_d_"));
  EXPECT_EQ(stationLevel(QString()), QStringLiteral("poste"));
  EXPECT_EQ(stationLevel(QString(100, QLatin1Char('x'))).size(), 64);
  // A prefix may span several levels: inner slashes stay, while outer spaces and slashes are
  // trimmed.
  EXPECT_EQ(cleanPrefix(QStringLiteral(" /ecole/norva/ ")), QStringLiteral("ecole/norva"));
  EXPECT_EQ(cleanPrefix(QStringLiteral("a/+/#")), QStringLiteral("a/_/_"));
  EXPECT_EQ(cleanPrefix(QStringLiteral("  ")), QStringLiteral("norva"));
  EXPECT_EQ(stateTopic(QStringLiteral("norva"), QStringLiteral("p1")),
            QStringLiteral("norva/p1/etat"));
  EXPECT_EQ(readingsTopic(QStringLiteral("norva"), QStringLiteral("p1")),
            QStringLiteral("norva/p1/mesures"));
  EXPECT_EQ(runsTopic(QStringLiteral("norva"), QStringLiteral("p1")),
            QStringLiteral("norva/p1/essais"));
  // Only the last level is swapped, whatever the prefix; a topic that does not end in "mesures"
  // gives an empty result.
  EXPECT_EQ(runsTopicOf("ecole/norva/p1/mesures"), QByteArray("ecole/norva/p1/essais"));
  EXPECT_EQ(runsTopicOf("norva/p1/etat"), QByteArray());
  EXPECT_EQ(splitTopic(QStringLiteral("norva"), QStringLiteral("norva/p1/essais"))->kind,
            QStringLiteral("essais"));

  // With a two-level prefix, the station must be the level right after the whole prefix, not
  // simply the second one.
  const auto parts =
      splitTopic(QStringLiteral("ecole/norva"), QStringLiteral("ecole/norva/p1/etat"));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->station, QStringLiteral("p1"));
  EXPECT_EQ(parts->kind, QStringLiteral("etat"));
  // Each topic breaks one rule: no kind, empty station, unknown kind, an extra level, another
  // prefix.
  for (const char* topic :
       {"norva/p1", "norva//etat", "norva/p1/x", "norva/p1/etat/x", "autre/p1/etat"})
    EXPECT_FALSE(splitTopic(QStringLiteral("norva"), QString::fromLatin1(topic))) << topic;
}

// Each installation has a client id of its own, made once; a store copied to another computer
// (cloned PCs, a copied home folder) gets one of its own there.
TEST(MqttSettingsStore, TheClientIdIsMadeOncePerInstallationAndComputer) {
  QTemporaryDir first;
  QTemporaryDir second;
  const QByteArray here = "0123456789abcdef0123456789abcdef\n3c:52:82:00:00:01";
  // Differs from the first identity only in its last digit, so the whole text has to count, not
  // just its first line.
  const QByteArray clone = "0123456789abcdef0123456789abcdef\n3c:52:82:00:00:02";
  platform::setRegistryLocation(
      {first.filePath(QStringLiteral("machine")), first.filePath(QStringLiteral("user"))});
  const QString id = sharing::mqttClientId(here);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^norva-[0-9a-f]{16}$")).match(id).hasMatch())
      << id.toStdString();
  EXPECT_EQ(sharing::mqttClientId(here), id);
  // Saving the settings keeps it.
  sharing::MqttSettings s;
  s.host = QStringLiteral("mqtt.ecole.fr");
  sharing::storeMqttSettings(s);
  EXPECT_EQ(sharing::mqttClientId(here), id);
  // The computer's identity is not kept in the clear.
  QByteArray stored;
  for (QDirIterator it(first.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    if (QFile f(it.next()); f.open(QIODevice::ReadOnly)) stored += f.readAll();
  // Finding the id proves the right files were read; without it, the absence check below could
  // pass on an empty buffer.
  EXPECT_TRUE(stored.contains(id.toUtf8()));
  EXPECT_FALSE(stored.contains("0123456789abcdef0123456789abcdef"));

  platform::setRegistryLocation(
      {second.filePath(QStringLiteral("machine")), second.filePath(QStringLiteral("user"))});
  const QString other = sharing::mqttClientId(here);
  // Same computer but a fresh store: the id differs, so it cannot be derived from the identity
  // alone.
  EXPECT_NE(other, id);
  EXPECT_EQ(sharing::mqttClientId(here), other);

  // Back to the first installation: still its own.
  platform::setRegistryLocation(
      {first.filePath(QStringLiteral("machine")), first.filePath(QStringLiteral("user"))});
  EXPECT_EQ(sharing::mqttClientId(here), id);
  // The same store on a clone: an id of its own, kept there.
  const QString cloned = sharing::mqttClientId(clone);
  EXPECT_NE(cloned, id);
  EXPECT_EQ(sharing::mqttClientId(clone), cloned);
  platform::resetRegistryLocation();
}

TEST(MqttSettingsStore, RoundTripAndThePasswordStaysWithTheUser) {
  QTemporaryDir dir;
  platform::setRegistryLocation(
      {dir.filePath(QStringLiteral("machine")), dir.filePath(QStringLiteral("user"))});
  EXPECT_EQ(sharing::loadMqttSettings().prefix, QStringLiteral("norva"));
  // Nothing is stored yet, so these are the defaults.
  EXPECT_EQ(sharing::loadMqttSettings().port, 1883);

  sharing::MqttSettings s;
  s.host = QStringLiteral("mqtt.ecole.fr");
  s.port = 8883;
  s.tls = true;
  s.user = QStringLiteral("salle12");
  // The equals sign, percent sign and newline could upset a line-based text file, so they must
  // come back unchanged.
  s.password = QStringLiteral("s3cret=%\n");
  s.prefix = QStringLiteral("lycee/norva");
  s.publish = true;
  s.follow = QStringLiteral("salle-3");
  sharing::storeMqttSettings(s);
  const sharing::MqttSettings back = sharing::loadMqttSettings();
  EXPECT_EQ(back.host, s.host);
  EXPECT_EQ(back.port, s.port);
  EXPECT_TRUE(back.tls);
  EXPECT_EQ(back.user, s.user);
  EXPECT_EQ(back.password, s.password);
  EXPECT_EQ(back.prefix, s.prefix);
  EXPECT_TRUE(back.publish);
  EXPECT_EQ(back.follow, s.follow);

  // Only the user's own hive holds it, and only the user can read that file.
  const QString userHive = dir.filePath(QStringLiteral("user/HKEY_CURRENT_USER.hive"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(userHive).constData(), &st), 0);
  // The mask drops the file type bits; 0600 is read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("machine/HKEY_LOCAL_MACHINE.hive"))));

  // Without a password no password value is kept.
  s.password.clear();
  // The earlier store saved a password, so this one has to remove the value, not merely skip
  // writing it.
  sharing::storeMqttSettings(s);
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  // The key must open first, otherwise the missing value would prove nothing.
  ASSERT_TRUE(key.openKeyReadOnly(QString::fromLatin1(sharing::kMqttKey)));
  EXPECT_FALSE(key.valueExists(QStringLiteral("Password")));
  platform::resetRegistryLocation();
}

}  // namespace
}  // namespace norva::test
