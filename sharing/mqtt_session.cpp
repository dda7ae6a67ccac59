// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_session.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sharing/mosquitto_api.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_reasons.h"

namespace norva::sharing {

namespace {

constexpr int kKeepAliveSeconds = 30;
// The largest packet the broker may send us (MQTT 5 "maximum packet size"): far above any
// reading or state, far below what would weigh on the station. The broker drops larger ones
// for us; libmosquitto alone would take any size into memory, twice.
constexpr quint32 kMaxIncomingPacket = 256 * 1024;
// How long the broker keeps a persistent session while the station is away: a week, the
// longest a school holiday leaves a station off mid-series is longer, but a session kept
// forever by a station removed would never go.
constexpr quint32 kSessionExpirySeconds = 7 * 24 * 3600;
using Clock = std::chrono::steady_clock;
// Accepted connections closed by the broker before they lasted, in a row, that tell a session
// taken over by another computer with our client id.
constexpr int kTakenOverAfter = 3;

}  // namespace

// What the session and its thread share. The thread keeps it alive after the session is gone.
// Two locks, never held together: `mutex` for the receiver's lifetime and the thread's end
// (taken by libmosquitto's callbacks), `instanceMutex` for the live libmosquitto instance (held
// by the main thread while it hands messages over, which takes libmosquitto's own locks).
struct MqttSession::Shared : std::enable_shared_from_this<MqttSession::Shared> {
  const MosquittoApi* api = nullptr;  // set before the thread starts, never changed
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  QObject* receiver = nullptr;  // cleared when the session goes
  MqttSessionEvents* events = nullptr;
  bool finished = false;

  std::mutex instanceMutex;
  mosquitto* mosq = nullptr;  // the live instance, while a connection is being made or runs
  quint64 generation = 0;     // of that instance

  bool liveWithWill = false;  // whether that instance was made with the last will

  std::atomic<quint64> attempts{0};
  // Cleared when another station holds this station's name: no check any more.
  std::atomic<bool> seeking{true};
  // Set once this station holds its name: the connections carry the last will.
  std::atomic<bool> withWill{false};
  // The main thread ended the connection on purpose, to make it again, unreported, after so
  // many milliseconds (-1: not asked).
  std::atomic<int> quietRestart{-1};

  // Reports waiting for the receiver's thread, in order (under `mutex`).
  std::vector<std::function<void(MqttSessionEvents&)>> reports;

  // Runs `f` on the receiver's thread, if the session still exists. Reports made while earlier
  // ones wait go with them: one wake-up of that thread for a burst of acknowledgements, not one
  // each.
  void post(std::function<void(MqttSessionEvents&)> f) {
    std::lock_guard lock(mutex);
    if (!receiver) return;
    reports.push_back(std::move(f));
    if (reports.size() > 1) return;  // already on its way
    QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        receiver,
        [self = shared_from_this(), guard, target = events] { self->deliver(guard, target); },
        Qt::QueuedConnection);
  }

  void deliver(const QPointer<QObject>& guard, MqttSessionEvents* target) {
    std::vector<std::function<void(MqttSessionEvents&)>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(reports);
    }
    // A report may end the receiver: the rest are then for no one.
    for (auto& f : batch) {
      if (!guard) return;
      f(*target);
    }
  }
};

namespace {

struct Connection {
  std::shared_ptr<MqttSession::Shared> shared;
  const MqttSession::Plan* plan;
  quint64 generation;
  bool withWill;
  int protocol;
  bool accepted = false;
  Clock::time_point acceptedAt;
  int refusal = 0;
  int serverReason = 0;  // of the broker's DISCONNECT, MQTT 5
  int checkMid = -1;     // the last SUBSCRIBE of the check
  int restMid = -1;      // the last of the others
};

// Subscribes to `topics`: the id of the last SUBSCRIBE, or -1.
int subscribe(Connection* c, mosquitto* mosq, const QList<QByteArray>& topics, int qos) {
  int last = -1;
  for (const QByteArray& topic : topics) {
    int mid = 0;
    if (c->shared->api->subscribe(mosq, &mid, topic.constData(), qos) == MOSQ_ERR_SUCCESS)
      last = mid;
  }
  return last;
}

// A broker that knows no MQTT 5 answers it with "unacceptable protocol version": in MQTT
// 3.1.1's words (1), or in MQTT 5's (132), as Aedes does.
bool knowsNoMqtt5(const Connection& c) {
  return c.protocol == MQTT_PROTOCOL_V5 &&
         (c.refusal == 1 || c.refusal == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION);
}

void onConnectCallback(mosquitto* mosq, void* obj, int rc) {
  auto* c = static_cast<Connection*>(obj);
  if (rc != 0) {
    c->refusal = rc;
    if (knowsNoMqtt5(*c)) return;  // asked again at once in 3.1.1, unreported
    c->shared->post([g = c->generation, reason = mqttRefusalReason(rc)](MqttSessionEvents& e) {
      e.sessionEnded(g, reason);
    });
    return;
  }
  c->accepted = true;
  c->acceptedAt = Clock::now();
  // The broker handles a client's packets in order: the retained messages of the check's
  // subscriptions (QoS 0, so no flow control holds them back) go out before it grants the
  // next ones.
  if (!c->plan->checkTopics.isEmpty() && c->shared->seeking)
    c->checkMid = subscribe(c, mosq, c->plan->checkTopics, 0);
  if (c->checkMid < 0) c->restMid = subscribe(c, mosq, c->plan->subscriptions, 1);
  c->shared->post(
      [g = c->generation, w = c->withWill](MqttSessionEvents& e) { e.sessionConnected(g, w); });
}

void onDisconnectCallback(mosquitto*, void* obj, int rc, const mosquitto_property*) {
  // Also called for the library's own results, all below the first error reason code.
  if (rc >= 0x80) static_cast<Connection*>(obj)->serverReason = rc;
}

void onSubscribeCallback(mosquitto* mosq, void* obj, int mid, int, const int*) {
  auto* c = static_cast<Connection*>(obj);
  if (mid == c->checkMid) {
    c->restMid = subscribe(c, mosq, c->plan->subscriptions, 1);
  } else if (mid == c->restMid) {
    c->shared->post([g = c->generation](MqttSessionEvents& e) { e.sessionReady(g); });
  }
}

void onPublishCallback(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
  auto* c = static_cast<Connection*>(obj);
  c->shared->post([g = c->generation, mid, reason](MqttSessionEvents& e) {
    e.sessionAcknowledged(g, mid, reason);
  });
}

void onMessageCallback(mosquitto*, void* obj, const mosquitto_message* m) {
  auto* c = static_cast<Connection*>(obj);
  const bool big = m->payloadlen > mqtt::kMaxPayload;
  QByteArray topic(m->topic);
  QByteArray payload =
      big ? QByteArray() : QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
  c->shared->post([topic = std::move(topic), payload = std::move(payload), big,
                   retained = m->retain](MqttSessionEvents& e) {
    e.sessionMessage(topic, payload, big, retained);
  });
}

bool stopAsked(MqttSession::Shared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.stop;
}

// Waits `ms` or until told to stop; true when told.
bool pause(MqttSession::Shared& shared, int ms) {
  std::unique_lock lock(shared.mutex);
  shared.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shared.stop; });
  return shared.stop;
}

// Sets up TLS on `mosq`; the French reason when it cannot be.
QString setUpTls(const MosquittoApi& api, mosquitto* mosq, const MqttSettings& s, int* rc) {
  const QByteArray caFile = s.caFile.toLocal8Bit();
  if (caFile.isEmpty()) {
    *rc = api.int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (*rc == MOSQ_ERR_SUCCESS)
      *rc = api.tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    return {};
  }
  if (!QFileInfo(s.caFile).isFile() || !QFileInfo(s.caFile).isReadable()) {
    // libmosquitto would only say "Invalid function arguments provided."
    *rc = MOSQ_ERR_INVAL;
    return QStringLiteral("fichier des autorités de certification %1 introuvable ou illisible")
        .arg(s.caFile);
  }
  *rc = api.tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
  if (*rc != MOSQ_ERR_SUCCESS)
    return QStringLiteral("fichier des autorités de certification %1 inutilisable").arg(s.caFile);
  return {};
}

// Connects, runs the connection, and tries again after a growing delay, until told to stop.
void run(std::shared_ptr<MqttSession::Shared> shared, MqttSession::Plan plan) {
  const MqttSettings& s = plan.settings;
  const QByteArray host = s.host.toUtf8();
  const QByteArray user = s.user.toUtf8();
  const QByteArray password = s.password.toUtf8();
  const MosquittoApi& api = *shared->api;
  int delay = s.retryMinMs;
  // Accepted connections the broker closed soon after, in a row (see below).
  int shortLived = 0;
  // MQTT 5 lets us bound what the broker sends; a broker that knows only 3.1.1 gets that.
  int protocol = MQTT_PROTOCOL_V5;
  for (;;) {
    const bool withWill = !plan.willTopic.isEmpty() && shared->withWill;
    Connection conn{shared, &plan, 0, withWill, protocol, false, {}, 0};
    mosquitto* mosq = api.create(plan.clientId.constData(), !s.persistentSession, &conn);
    if (stopAsked(*shared) || !mosq) {
      if (mosq) api.destroy(mosq);
      break;
    }
    {
      std::lock_guard lock(shared->instanceMutex);
      conn.generation = ++shared->generation;
      shared->mosq = mosq;
      shared->liveWithWill = withWill;
    }
    api.threaded_set(mosq, true);
    // The link already bounds what it hands over; libmosquitto need not hold messages back.
    api.max_inflight_messages_set(mosq, 0);
    api.int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    api.connect_callback_set(mosq, onConnectCallback);
    api.publish_v5_callback_set(mosq, onPublishCallback);
    api.message_callback_set(mosq, onMessageCallback);
    api.subscribe_callback_set(mosq, onSubscribeCallback);
    api.disconnect_v5_callback_set(mosq, onDisconnectCallback);
    if (!user.isEmpty())
      api.username_pw_set(mosq, user.constData(),
                          password.isEmpty() ? nullptr : password.constData());
    if (withWill)
      api.will_set(mosq, plan.willTopic.constData(), int(mqtt::kOffline.size()),
                   mqtt::kOffline.data(), 1, true);
    int rc = MOSQ_ERR_SUCCESS;
    QString reason;
    ++shared->attempts;
    if (s.tls) reason = setUpTls(api, mosq, s, &rc);
    if (rc == MOSQ_ERR_SUCCESS) {
      mosquitto_property* properties = nullptr;
      if (protocol == MQTT_PROTOCOL_V5) {
        api.property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxIncomingPacket);
        // In MQTT 5 a session ends with its connection unless told otherwise.
        if (s.persistentSession)
          api.property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 kSessionExpirySeconds);
      }
      errno = 0;
      rc = api.connect_v5(mosq, host.constData(), s.port, kKeepAliveSeconds, nullptr, properties);
      const int err = errno;
      api.property_free_all(&properties);
      if (rc != MOSQ_ERR_SUCCESS) {
        reason = mqttReason(rc, err);
      } else {
        bool leaving = false;
        int leavingLoops = 0;
        while (!stopAsked(*shared)) {
          // Asked to leave cleanly (DISCONNECT: the broker drops our last will), then to come
          // back.
          if (shared->quietRestart >= 0 && !leaving) {
            leaving = true;
            api.disconnect(mosq);
          }
          if (leaving && ++leavingLoops > 20) break;
          errno = 0;
          rc = api.loop(mosq, 100, 1);
          if (rc != MOSQ_ERR_SUCCESS) {
            reason = mqttReason(rc, errno);
            break;
          }
        }
      }
    } else if (reason.isEmpty()) {
      reason = mqttReason(rc, errno);
    }
    {
      std::lock_guard lock(shared->instanceMutex);
      shared->mosq = nullptr;
    }
    const bool stopping = stopAsked(*shared);
    // Destroyed without a DISCONNECT: the broker then publishes the last will.
    api.destroy(mosq);
    if (stopping) break;
    if (const int after = shared->quietRestart.exchange(-1); after >= 0) {
      if (pause(*shared, after)) break;
      continue;
    }
    if (knowsNoMqtt5(conn)) {
      protocol = MQTT_PROTOCOL_V311;
      continue;
    }
    const bool lasted = conn.accepted && Clock::now() - conn.acceptedAt >=
                                             std::chrono::milliseconds(s.lastingSessionMs);
    // Another computer under our identity takes our session each time we take it back. An MQTT
    // 5 broker may say so (0x8E); Mosquitto 2.0.11 only closes the connection: accepted, then
    // closed by the broker without an error, again and again.
    if (conn.accepted && !lasted && rc == MOSQ_ERR_CONN_LOST && conn.serverReason == 0)
      ++shortLived;
    else if (conn.accepted)
      shortLived = 0;
    if (shortLived >= kTakenOverAfter) conn.serverReason = MQTT_RC_SESSION_TAKEN_OVER;
    if (conn.serverReason != 0) reason = mqttDisconnectReason(conn.serverReason);
    shared->post(
        [g = conn.generation, reason](MqttSessionEvents& e) { e.sessionEnded(g, reason); });
    // Taking the session back would only push the other computer off in turn, again and again:
    // said once, and the link stays offline (the other one keeps the session).
    if (conn.serverReason == MQTT_RC_SESSION_TAKEN_OVER) break;
    // Only a session that was accepted and lasted proves the broker takes us: any other end
    // (refused, wrong password or certificate, dropped at once) keeps the delay growing, so a
    // refused station never hammers the broker.
    if (lasted) delay = s.retryMinMs;
    if (pause(*shared, delay)) break;
    delay = std::min(delay * 2, s.retryMaxMs);
  }
  std::lock_guard lock(shared->mutex);
  shared->finished = true;
  shared->wake.notify_all();
}

}  // namespace

MqttSession::MqttSession(const MosquittoApi& api, QObject* receiver, MqttSessionEvents* events,
                         Plan plan)
    : shared_(std::make_shared<Shared>()) {
  shared_->api = &api;
  shared_->receiver = receiver;
  shared_->events = events;
  std::thread(run, shared_, std::move(plan)).detach();
}

MqttSession::~MqttSession() {
  std::unique_lock lock(shared_->mutex);
  shared_->receiver = nullptr;
  shared_->stop = true;
  shared_->wake.notify_all();
  shared_->wake.wait_for(lock, std::chrono::milliseconds(500),
                         [this] { return shared_->finished; });
}

quint64 MqttSession::attempts() const {
  return shared_->attempts;
}

std::optional<int> MqttSession::publish(quint64 generation, const QByteArray& topic,
                                        const QByteArray& payload, bool retain) {
  std::lock_guard lock(shared_->instanceMutex);
  if (!shared_->mosq || shared_->generation != generation) return std::nullopt;
  int mid = 0;
  const int rc = shared_->api->publish(shared_->mosq, &mid, topic.constData(), int(payload.size()),
                                       payload.constData(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
  return mid;
}

void MqttSession::takeName(quint64 generation) {
  shared_->withWill = true;
  std::lock_guard lock(shared_->instanceMutex);
  // The connection had no will: a new one may take its session over at once.
  if (shared_->mosq && shared_->generation == generation && !shared_->liveWithWill)
    shared_->quietRestart = 0;
}

void MqttSession::standAside(quint64 generation) {
  shared_->seeking = false;
  shared_->withWill = false;
  std::lock_guard lock(shared_->instanceMutex);
  // Not before the broker has read our DISCONNECT: a new connection taking the session over
  // first would make it publish the last will.
  if (shared_->mosq && shared_->generation == generation && shared_->liveWithWill)
    shared_->quietRestart = 500;
}

}  // namespace norva::sharing
