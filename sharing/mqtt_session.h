// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "sharing/mqtt_settings.h"

namespace norva::sharing {

struct MosquittoApi;

// What a session reports, each call made on the thread of the object given to the session.
class MqttSessionEvents {
 public:
  virtual ~MqttSessionEvents() = default;
  // Connection number `generation` was accepted (`withWill`: made with the last will).
  virtual void sessionConnected(quint64 generation, bool withWill) = 0;
  // Its subscriptions are granted, and what the broker kept for the name's check was sent
  // before this.
  virtual void sessionReady(quint64 generation) = 0;
  // The broker answered the message with this id: `reasonCode` below 0x80, it has it; from
  // 0x80 (MQTT 5), it refused it.
  virtual void sessionAcknowledged(quint64 generation, int mid, int reasonCode) = 0;
  // The connection could not be made, was refused or went (`reason`: French). Not said for a
  // connection ended on purpose.
  virtual void sessionEnded(quint64 generation, const QString& reason) = 0;
  virtual void sessionMessage(const QByteArray& topic, const QByteArray& payload, bool oversized,
                              bool retained) = 0;
};

// libmosquitto in a thread of its own: connects (connecting, TLS and name lookups block there,
// never in the window), runs the connection, and tries again after doubling delays until it is
// destroyed. Each connection has a number (its generation); what is published names the
// connection it is for, so nothing goes out on a connection it was not meant for.
class MqttSession {
 public:
  struct Plan {
    MqttSettings settings;
    QByteArray clientId;
    // The last will ("hors ligne", retained), set only once the name is held (takeName()).
    QByteArray willTopic;
    // Subscribed first at QoS 0 while the name is sought (its claim, its state), so that what
    // the broker keeps there comes before the other subscriptions are granted.
    QList<QByteArray> checkTopics;
    QList<QByteArray> subscriptions;  // then these, at QoS 1
  };

  MqttSession(const MosquittoApi& api, QObject* receiver, MqttSessionEvents* events, Plan plan);
  // Leaves at once, without a DISCONNECT, so the broker publishes the last will. A connection in
  // progress may sit in a system call for long (an unreachable host): the thread then ends on
  // its own later, with nothing left to report to.
  ~MqttSession();
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  // Connections tried so far (each attempt, whatever its outcome).
  quint64 attempts() const;
  // Publishes at QoS 1 on connection `generation`, if it is the live one: the message's id, or
  // nothing (the connection is going).
  std::optional<int> publish(quint64 generation, const QByteArray& topic, const QByteArray& payload,
                             bool retain);
  // The name is held: the connections have the last will from now on; `generation`, made
  // without, is made again at once, unreported.
  void takeName(quint64 generation);
  // The name is another station's: no will, no check from now on. Connection `generation`, if
  // made with the will, is ended cleanly (the broker drops the will) and made again, unreported.
  void standAside(quint64 generation);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace norva::sharing
