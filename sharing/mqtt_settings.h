// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

namespace norva::sharing {

// How this station uses an MQTT broker. Kept in the user's own store
// (HKEY_CURRENT_USER\Software\Norva\MQTT), a file only that user can read, since it holds the
// password.
struct MqttSettings {
  QString host;
  quint16 port = 1883;
  bool tls = false;
  // Certificate authorities for TLS: empty for the system's, else a PEM file (a school's own CA;
  // set with norva-reg, value "CAFile").
  QString caFile;
  QString user;
  QString password;
  QString prefix = QStringLiteral("norva");
  bool publish = false;
  QString follow;  // station whose readings are followed; empty: none

  // The broker keeps this client's subscriptions and queued messages while it is away.
  bool persistentSession = true;

  // Delays between connection attempts, doubling from the first to the last whatever the
  // failure: refused, unreachable, wrong password or certificate.
  int retryMinMs = 1000;
  int retryMaxMs = 60000;
  // The delay starts again from the first only after a session the broker accepted and kept
  // this long. One keep-alive period (30 s): a broker that takes us in only to drop us (a
  // refused subscription, a session taken over, a proxy cutting TLS) does so well within it, and
  // a session that lasts it costs the broker at most one connection every 30 s, near the rate
  // of the longest delay.
  int lastingSessionMs = 30000;

  // Something to connect for.
  bool enabled() const { return !host.isEmpty() && (publish || !follow.isEmpty()); }

  static constexpr quint16 kDefaultPort = 1883;
  static constexpr quint16 kDefaultTlsPort = 8883;
};

inline constexpr const char* kMqttKey = "Software\\Norva\\MQTT";

// This installation's MQTT client id, "norva-" and 16 hex digits (23 characters at most, which
// every broker accepts): made once and kept in the user's store (value "ClientId") with a hash of
// the computer's identity (value "ClientIdMachine"; platform::machineIdentity(), given by
// start-up). It is made again when the store holds one made on another computer: PCs cloned from
// one image, the store copied with it, or a home folder copied to another PC, meet the broker as
// clients of their own.
QString mqttClientId(const QByteArray& machineIdentity);

// Reads the settings from the user's store; missing values keep their defaults.
MqttSettings loadMqttSettings();
// Writes them to the user's store; throws ERegistryException when the store cannot be written.
void storeMqttSettings(const MqttSettings& settings);

}  // namespace norva::sharing
