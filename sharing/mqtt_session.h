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
  // Connection number `generation` was accepted and its subscriptions asked for.
  virtual void sessionConnected(quint64 generation) = 0;
  // The broker has the message with this id.
  virtual void sessionAcknowledged(quint64 generation, int mid) = 0;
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
    QByteArray willTopic;             // the last will ("hors ligne", retained); empty: none
    QList<QByteArray> subscriptions;  // asked for on each connection, in order
    QByteArray claimTopic;            // subscribed last, while the name is sought; or empty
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
  // Ends connection `generation` cleanly (the broker drops its last will) and makes it again at
  // once, unreported, with neither the will nor the claim from now on.
  void restartWithoutName(quint64 generation);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace norva::sharing
