// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_settings.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "platform/errors.h"
#include "platform/registry.h"
#include "sharing/mqtt_message.h"

namespace norva::sharing {

namespace {

// Keeps the MQTT settings and the station's client id under one key of the current user's
// registry. Loading starts from the defaults of MqttSettings and replaces them with stored values
// of the expected type, tidying some on the way; storing writes what it is given, without that
// tidying. The client id has its own path: it is reused while it is well formed and belongs to
// this machine, and drawn anew otherwise. Readers and writers share these value names, so changing
// one orphans what users have already stored.
const QString kHost = QStringLiteral("Host");
const QString kPort = QStringLiteral("Port");
const QString kTls = QStringLiteral("TLS");
const QString kCaFile = QStringLiteral("CAFile");
const QString kUser = QStringLiteral("User");
const QString kPassword = QStringLiteral("Password");
const QString kPrefix = QStringLiteral("Prefix");
const QString kPublish = QStringLiteral("Publish");
const QString kFollow = QStringLiteral("Follow");
const QString kClientId = QStringLiteral("ClientId");
// Hash of the machine the stored id was drawn for; the id counts only together with it.
const QString kClientIdMachine = QStringLiteral("ClientIdMachine");

// Stored instead of the identity itself, which the system asks to keep to the machine.
QString machineHash(const QByteArray& identity) {
  // Changing the prefix or the algorithm would make every stored hash differ, and so give each
  // station a new client id.
  return QString::fromLatin1(
      QCryptographicHash::hash("norva-mqtt\n" + identity, QCryptographicHash::Sha256).toHex());
}

// A value of the wrong type (edited by hand) counts as missing.
QString text(const platform::RegistryKey& key, const QString& name, const QString& fallback) {
  const platform::RegType type = key.dataType(name);
  if (type != platform::RegType::Sz && type != platform::RegType::ExpandSz) return fallback;
  return key.readString(name);
}

// No conversion is tried: a port stored as the string "1883" gives the fallback.
quint32 number(const platform::RegistryKey& key, const QString& name, quint32 fallback) {
  if (key.dataType(name) != platform::RegType::Dword) return fallback;
  return key.readInteger(name);
}

}  // namespace

QString mqttClientId(const QByteArray& machineIdentity) {
  static const QRegularExpression kValid(QStringLiteral("^norva-[0-9a-f]{16}$"));
  const QString machine = machineHash(machineIdentity);
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  if (key.openKeyReadOnly(QString::fromLatin1(kMqttKey))) {
    const QString id = text(key, kClientId, {});
    // A profile copied to another computer brings the id along, but its hash no longer matches, so
    // the copy draws its own id and does not fight the first one for its session.
    if (kValid.match(id).hasMatch() && text(key, kClientIdMachine, {}) == machine) return id;
  }
  // Random, not derived from the machine. Padding to 16 digits matters: 0x2a becomes
  // "norva-000000000000002a", whereas a shorter id would fail kValid on the next call and be
  // replaced.
  const QString id = QStringLiteral("norva-%1")
                         .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  // A store that cannot be written leaves an id for this run: the broker then only forgets the
  // session between runs.
  key.closeKey();
  try {
    if (key.openKey(QString::fromLatin1(kMqttKey), true)) {
      key.writeString(kClientId, id);
      key.writeString(kClientIdMachine, machine);
    }
  } catch (const ERegistryException&) {
  }
  return id;
}

MqttSettings loadMqttSettings() {
  MqttSettings s;
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  if (!key.openKeyReadOnly(QString::fromLatin1(kMqttKey))) return s;
  s.host = text(key, kHost, s.host).trimmed();
  const quint32 port = number(key, kPort, s.port);
  // Checked while still 32 bits wide: 70000 cast first would pass as port 4464. Out of range, the
  // default stays.
  if (port >= 1 && port <= 65535) s.port = static_cast<quint16>(port);
  s.tls = number(key, kTls, 0) != 0;
  s.caFile = text(key, kCaFile, s.caFile);
  s.user = text(key, kUser, s.user);
  s.password = text(key, kPassword, s.password);
  s.prefix = sharing::mqtt::cleanPrefix(text(key, kPrefix, s.prefix));
  s.publish = number(key, kPublish, 0) != 0;
  s.follow = text(key, kFollow, s.follow);
  if (!s.follow.isEmpty()) s.follow = sharing::mqtt::stationLevel(s.follow);
  return s;
}

// Unlike mqttClientId(), a key that cannot be opened is reported by an exception, so the caller
// knows the settings were not kept.
void storeMqttSettings(const MqttSettings& s) {
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  if (!key.openKey(QString::fromLatin1(kMqttKey), true))
    throw ERegistryException(
        QStringLiteral("Failed to create key %1").arg(QString::fromLatin1(kMqttKey)));
  key.writeString(kHost, s.host);
  key.writeInteger(kPort, s.port);
  key.writeInteger(kTls, s.tls ? 1 : 0);
  key.writeString(kUser, s.user);
  // No password, no value: nothing secret is kept that is not needed.
  if (s.password.isEmpty())
    key.deleteValue(kPassword);
  else
    key.writeString(kPassword, s.password);
  key.writeString(kPrefix, s.prefix);
  key.writeInteger(kPublish, s.publish ? 1 : 0);
  key.writeString(kFollow, s.follow);
}

}  // namespace norva::sharing
