#include "sharing/mqtt_link.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "sharing/mosquitto_api.h"
#include "sharing/mqtt_message.h"

namespace norva::sharing {

namespace {

constexpr int kKeepAliveSeconds = 30;
// Messages handed to libmosquitto at a time; the rest wait in the link's own queue.
constexpr qsizetype kHandOverWindow = 1000;

}  // namespace

// What the link and its thread share. The thread keeps it alive after the link is gone.
// Two locks, never held together: `mutex` for the link's lifetime and the thread's end (taken
// by libmosquitto's callbacks), `instanceMutex` for the live libmosquitto instance (held by the
// main thread while it hands messages over, which takes libmosquitto's own locks).
struct MqttLink::Shared {
  const MosquittoApi* api = nullptr;  // set before the thread starts, never changed
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  MqttLink* owner = nullptr;  // cleared when the link goes
  bool finished = false;

  std::mutex instanceMutex;
  mosquitto* mosq = nullptr;  // the live instance, while a connection is being made or runs
  quint64 generation = 0;     // of that instance

  // Runs `f` on the link in the main thread, if the link still exists.
  void post(std::function<void(MqttLink&)> f) {
    std::lock_guard lock(mutex);
    if (!owner) return;
    MqttLink* link = owner;
    QMetaObject::invokeMethod(
        link, [link, f = std::move(f)] { f(*link); }, Qt::QueuedConnection);
  }
};

namespace {

struct Connection {
  std::shared_ptr<MqttLink::Shared> shared;
  quint64 generation;
  QByteArray prefix;
  QByteArray follow;  // readings topic of the followed station, or empty
};

}  // namespace

// Entry points the thread's callbacks reach through the main thread.
struct LinkAccess {
  static void connected(MqttLink& link, quint64 g) { link.onConnected(g); }
  static void acknowledged(MqttLink& link, quint64 g, int mid) { link.onAcknowledged(g, mid); }
  static void ended(MqttLink& link, quint64 g, const QString& reason) {
    link.onConnectionEnded(g, reason);
  }
  static void message(MqttLink& link, const QByteArray& t, const QByteArray& p, bool big) {
    link.onMessage(t, p, big);
  }
};

namespace {

void onConnectCallback(mosquitto* mosq, void* obj, int rc) {
  auto* c = static_cast<Connection*>(obj);
  if (rc != 0) {
    c->shared->post([g = c->generation, reason = mqttRefusalReason(rc)](MqttLink& link) {
      LinkAccess::ended(link, g, reason);
    });
    return;
  }
  const QByteArray states = c->prefix + "/+/etat";
  c->shared->api->subscribe(mosq, nullptr, states.constData(), 1);
  if (!c->follow.isEmpty()) c->shared->api->subscribe(mosq, nullptr, c->follow.constData(), 1);
  c->shared->post([g = c->generation](MqttLink& link) { LinkAccess::connected(link, g); });
}

void onPublishCallback(mosquitto*, void* obj, int mid) {
  auto* c = static_cast<Connection*>(obj);
  c->shared->post(
      [g = c->generation, mid](MqttLink& link) { LinkAccess::acknowledged(link, g, mid); });
}

void onMessageCallback(mosquitto*, void* obj, const mosquitto_message* m) {
  auto* c = static_cast<Connection*>(obj);
  const bool big = m->payloadlen > mqtt::kMaxPayload;
  QByteArray topic(m->topic);
  QByteArray payload =
      big ? QByteArray() : QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
  c->shared->post([topic = std::move(topic), payload = std::move(payload), big](MqttLink& link) {
    LinkAccess::message(link, topic, payload, big);
  });
}

// Connects, runs the connection, and tries again after a growing delay, until told to stop.
void runConnection(std::shared_ptr<MqttLink::Shared> shared, MqttSettings s, QByteArray clientId,
                   QByteArray willTopic, QByteArray follow) {
  const QByteArray host = s.host.toUtf8();
  const QByteArray user = s.user.toUtf8();
  const QByteArray password = s.password.toUtf8();
  const QByteArray caFile = s.caFile.toLocal8Bit();
  const MosquittoApi& api = *shared->api;
  int delay = s.retryMinMs;
  for (;;) {
    Connection conn{shared, 0, s.prefix.toUtf8(), follow};
    mosquitto* mosq = api.create(clientId.constData(), !s.persistentSession, &conn);
    bool stopNow;
    {
      std::lock_guard lock(shared->mutex);
      stopNow = shared->stop;
    }
    if (stopNow || !mosq) {
      if (mosq) api.destroy(mosq);
      break;
    }
    {
      std::lock_guard lock(shared->instanceMutex);
      conn.generation = ++shared->generation;
      shared->mosq = mosq;
    }
    api.threaded_set(mosq, true);
    // The link already bounds what it hands over; libmosquitto need not hold messages back.
    api.max_inflight_messages_set(mosq, 0);
    api.int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    api.connect_callback_set(mosq, onConnectCallback);
    api.publish_callback_set(mosq, onPublishCallback);
    api.message_callback_set(mosq, onMessageCallback);
    if (!user.isEmpty())
      api.username_pw_set(mosq, user.constData(),
                          password.isEmpty() ? nullptr : password.constData());
    if (!willTopic.isEmpty())
      api.will_set(mosq, willTopic.constData(), int(mqtt::kOffline.size()), mqtt::kOffline.data(),
                   1, true);
    int rc = MOSQ_ERR_SUCCESS;
    if (s.tls) {
      if (caFile.isEmpty()) {
        rc = api.int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc == MOSQ_ERR_SUCCESS)
          rc = api.tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
      } else {
        rc = api.tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
      }
    }
    bool wasLive = false;
    QString reason;
    if (rc == MOSQ_ERR_SUCCESS) {
      errno = 0;
      rc = api.connect(mosq, host.constData(), s.port, kKeepAliveSeconds);
      const int err = errno;
      if (rc != MOSQ_ERR_SUCCESS) {
        reason = mqttReason(rc, err);
      } else {
        wasLive = true;
        for (;;) {
          {
            std::lock_guard lock(shared->mutex);
            if (shared->stop) break;
          }
          errno = 0;
          rc = api.loop(mosq, 100, 1);
          if (rc != MOSQ_ERR_SUCCESS) {
            reason = mqttReason(rc, errno);
            break;
          }
        }
      }
    } else {
      reason = mqttReason(rc, errno);
    }
    {
      std::lock_guard lock(shared->instanceMutex);
      shared->mosq = nullptr;
    }
    bool stopping;
    {
      std::lock_guard lock(shared->mutex);
      stopping = shared->stop;
    }
    // Destroyed without a DISCONNECT: the broker then publishes the last will.
    api.destroy(mosq);
    if (stopping) break;
    shared->post(
        [g = conn.generation, reason](MqttLink& link) { LinkAccess::ended(link, g, reason); });
    if (wasLive) delay = s.retryMinMs;
    std::unique_lock lock(shared->mutex);
    shared->wake.wait_for(lock, std::chrono::milliseconds(delay), [&] { return shared->stop; });
    if (shared->stop) break;
    delay = std::min(delay * 2, s.retryMaxMs);
  }
  std::lock_guard lock(shared->mutex);
  shared->finished = true;
  shared->wake.notify_all();
}

}  // namespace

MqttLink::MqttLink(MqttSettings settings, QString station, QString clientId, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      station_(std::move(station)),
      shared_(std::make_shared<Shared>()) {
  settings_.prefix = mqtt::cleanPrefix(settings_.prefix);
  stateTopic_ = mqtt::stateTopic(settings_.prefix, station_);
  ownReadingsTopic_ = mqtt::readingsTopic(settings_.prefix, station_).toUtf8();
  if (!settings_.follow.isEmpty())
    readingsTopic_ = mqtt::readingsTopic(settings_.prefix, settings_.follow);
  shared_->owner = this;
  QString reason;
  shared_->api = mosquittoApi(&reason);
  if (!shared_->api) {
    // Nothing to connect with, and trying again would not help: said once, when whoever made
    // the link is listening; the link then stays offline.
    shared_->finished = true;
    QMetaObject::invokeMethod(
        this, [this, reason] { onConnectionEnded(0, reason); }, Qt::QueuedConnection);
    return;
  }
  std::thread(runConnection, shared_, settings_, clientId.toUtf8(),
              settings_.publish ? stateTopic_.toUtf8() : QByteArray(), readingsTopic_.toUtf8())
      .detach();
}

MqttLink::~MqttLink() {
  std::unique_lock lock(shared_->mutex);
  shared_->owner = nullptr;
  shared_->stop = true;
  shared_->wake.notify_all();
  // A connection in progress may sit in a system call for long (an unreachable host): the
  // thread then ends on its own later, with nothing left to report to.
  shared_->wake.wait_for(lock, std::chrono::milliseconds(500),
                         [this] { return shared_->finished; });
}

QString MqttLink::brokerName() const {
  return settings_.host + QLatin1Char(':') + QString::number(settings_.port);
}

void MqttLink::enqueue(Outgoing message) {
  if (static_cast<qsizetype>(queue_.size()) >= kMaxPending) {
    // The oldest reading not yet with libmosquitto makes room.
    for (auto it = queue_.begin() + handed_; it != queue_.end(); ++it) {
      if (it->reading) {
        queue_.erase(it);
        ++dropped_;
        break;
      }
    }
    if (static_cast<qsizetype>(queue_.size()) >= kMaxPending) {
      ++dropped_;
      return;
    }
  }
  queue_.push_back(std::move(message));
  handOver();
}

void MqttLink::handOver() {
  if (liveGeneration_ == 0) return;
  std::lock_guard lock(shared_->instanceMutex);
  if (!shared_->mosq || shared_->generation != liveGeneration_) return;
  while (handed_ < static_cast<qsizetype>(queue_.size()) && handed_ < kHandOverWindow) {
    Outgoing& m = queue_[static_cast<size_t>(handed_)];
    int mid = 0;
    const int rc = shared_->api->publish(shared_->mosq, &mid, m.topic.constData(),
                                         int(m.payload.size()), m.payload.constData(), 1, m.retain);
    if (rc != MOSQ_ERR_SUCCESS) return;  // the connection is going; all is sent again later
    m.mid = mid;
    ++handed_;
  }
}

void MqttLink::publishReading(qint32 elapsedSeconds, const QByteArray& text) {
  if (!settings_.publish) return;
  enqueue({ownReadingsTopic_,
           mqtt::encodeReading(elapsedSeconds, text, QDateTime::currentDateTimeUtc()), false,
           true});
}

void MqttLink::publishSeries(bool running) {
  if (!settings_.publish) return;
  seriesRunning_ = running;
  enqueue({stateTopic_.toUtf8(),
           (running ? mqtt::kSeriesRunning : mqtt::kSeriesStopped).toByteArray(), true, false});
}

void MqttLink::onConnected(quint64 generation) {
  liveGeneration_ = generation;
  reported_ = false;
  handed_ = 0;
  for (Outgoing& m : queue_) m.mid = 0;
  if (settings_.publish) {
    // What a follower arriving now should see, ahead of what waited for the broker.
    const QByteArray state = (seriesRunning_ ? mqtt::kSeriesRunning : mqtt::kOnline).toByteArray();
    std::erase_if(queue_, [](const Outgoing& m) { return m.connectState; });
    queue_.push_front({stateTopic_.toUtf8(), state, true, false, true});
  }
  handOver();
  emit connected();
}

void MqttLink::onAcknowledged(quint64 generation, int mid) {
  if (generation != liveGeneration_) return;
  for (qsizetype i = 0; i < handed_; ++i) {
    if (queue_[static_cast<size_t>(i)].mid == mid) {
      queue_.erase(queue_.begin() + i);
      --handed_;
      break;
    }
  }
  handOver();
}

void MqttLink::onConnectionEnded(quint64 generation, const QString& reason) {
  if (generation == liveGeneration_) {
    liveGeneration_ = 0;
    // Whatever libmosquitto held is sent again on the next connection.
    handed_ = 0;
    for (Outgoing& m : queue_) m.mid = 0;
  }
  if (reported_) return;
  reported_ = true;
  emit failed(QStringLiteral("Serveur MQTT %1 : %2").arg(brokerName(), reason));
}

void MqttLink::onMessage(const QByteArray& topic, const QByteArray& payload, bool oversized) {
  const auto parts = mqtt::splitTopic(settings_.prefix, QString::fromUtf8(topic));
  if (!parts || oversized) {
    ++ignored_;
    return;
  }
  if (parts->kind == QLatin1String("etat")) {
    if (!mqtt::isStateText(payload)) {
      ++ignored_;
      return;
    }
    const QString state = QString::fromUtf8(payload);
    if (stations_.value(parts->station) != state || !stations_.contains(parts->station)) {
      stations_.insert(parts->station, state);
      emit stationsChanged();
    }
    if (parts->station == settings_.follow && payload != followedState_) {
      followedState_ = payload;
      emit followedStateChanged(payload);
    }
    return;
  }
  if (parts->station != settings_.follow) {
    ++ignored_;
    return;
  }
  const auto line = mqtt::decodeReading(payload);
  if (!line) {
    ++ignored_;
    return;
  }
  emit readingReceived(*line);
}

QString mqttRefusalReason(int code) {
  switch (code) {
    case 1:
      return QStringLiteral("version du protocole refusée");
    case 2:
      return QStringLiteral("identifiant de client refusé");
    case 3:
      return QStringLiteral("service indisponible");
    // Mosquitto answers "not authorised" (5) to a wrong password as well.
    case 4:
    case 5:
      return QStringLiteral("nom d'utilisateur ou mot de passe refusé");
    default:
      return QStringLiteral("connexion refusée (code %1)").arg(code);
  }
}

QString mqttReason(int rc, int err) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      switch (err) {
        case ECONNREFUSED:
          return QStringLiteral("connexion refusée");
        case ETIMEDOUT:
          return QStringLiteral("délai de connexion dépassé");
        case EHOSTUNREACH:
        case ENETUNREACH:
          return QStringLiteral("réseau injoignable");
        case ECONNRESET:
        case EPIPE:
          return QStringLiteral("connexion perdue");
        case EPROTO:
          return QStringLiteral("échec de la connexion chiffrée (TLS)");
        default:
          return err ? QStringLiteral("erreur système : %1")
                           .arg(QString::fromLocal8Bit(std::strerror(err)))
                     : QStringLiteral("connexion perdue");
      }
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
      return QStringLiteral("nom de serveur inconnu");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return QStringLiteral("échec de la connexion chiffrée (TLS)");
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return QStringLiteral("connexion perdue");
    case MOSQ_ERR_KEEPALIVE:
      return QStringLiteral("le serveur ne répond plus");
    case MOSQ_ERR_CONN_REFUSED:
      return QStringLiteral("connexion refusée par le serveur");
    case MOSQ_ERR_AUTH:
      return QStringLiteral("nom d'utilisateur ou mot de passe refusé");
    case MOSQ_ERR_NOT_SUPPORTED:
      return QStringLiteral("chiffrement TLS non disponible");
    default:
      if (const MosquittoApi* api = mosquittoApi()) return QString::fromUtf8(api->strerror(rc));
      return QStringLiteral("erreur %1").arg(rc);
  }
}

}  // namespace norva::sharing
