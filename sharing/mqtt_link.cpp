#include "sharing/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "sharing/mosquitto_api.h"
#include "sharing/mqtt_message.h"
#include "store/record_rules.h"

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

  std::atomic<quint64> attempts{0};
  // Cleared when another station holds this station's name: no will, no claim any more.
  std::atomic<bool> publishing{true};
  // The main thread ended the connection on purpose, to make it again at once, unreported.
  std::atomic<bool> quietRestart{false};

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
  QByteArray claim;   // this station's name claim topic, or empty
  bool accepted = false;
  Clock::time_point acceptedAt;
  int refusal = 0;
};

}  // namespace

// Entry points the thread's callbacks reach through the main thread.
struct LinkAccess {
  static void connected(MqttLink& link, quint64 g) { link.onConnected(g); }
  static void acknowledged(MqttLink& link, quint64 g, int mid) { link.onAcknowledged(g, mid); }
  static void ended(MqttLink& link, quint64 g, const QString& reason) {
    link.onConnectionEnded(g, reason);
  }
  static void message(MqttLink& link, const QByteArray& t, const QByteArray& p, bool big,
                      bool retained) {
    link.onMessage(t, p, big, retained);
  }
};

namespace {

void onConnectCallback(mosquitto* mosq, void* obj, int rc) {
  auto* c = static_cast<Connection*>(obj);
  if (rc != 0) {
    c->refusal = rc;
    c->shared->post([g = c->generation, reason = mqttRefusalReason(rc)](MqttLink& link) {
      LinkAccess::ended(link, g, reason);
    });
    return;
  }
  c->accepted = true;
  c->acceptedAt = Clock::now();
  const QByteArray states = c->prefix + "/+/etat";
  c->shared->api->subscribe(mosq, nullptr, states.constData(), 1);
  if (!c->follow.isEmpty()) {
    c->shared->api->subscribe(mosq, nullptr, c->follow.constData(), 1);
    // The followed station's runs and their kinds.
    const QByteArray runs = mqtt::runsTopicOf(c->follow);
    c->shared->api->subscribe(mosq, nullptr, runs.constData(), 1);
  }
  // After the states: the broker sends this name's retained state before its retained claim.
  if (!c->claim.isEmpty() && c->shared->publishing)
    c->shared->api->subscribe(mosq, nullptr, c->claim.constData(), 1);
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
  c->shared->post([topic = std::move(topic), payload = std::move(payload), big,
                   retained = m->retain](MqttLink& link) {
    LinkAccess::message(link, topic, payload, big, retained);
  });
}

// Connects, runs the connection, and tries again after a growing delay, until told to stop.
void runConnection(std::shared_ptr<MqttLink::Shared> shared, MqttSettings s, QByteArray clientId,
                   QByteArray willTopic, QByteArray follow, QByteArray claim) {
  const QByteArray host = s.host.toUtf8();
  const QByteArray user = s.user.toUtf8();
  const QByteArray password = s.password.toUtf8();
  const QByteArray caFile = s.caFile.toLocal8Bit();
  const MosquittoApi& api = *shared->api;
  int delay = s.retryMinMs;
  // MQTT 5 lets us bound what the broker sends; a broker that knows only 3.1.1 gets that.
  int protocol = MQTT_PROTOCOL_V5;
  for (;;) {
    Connection conn{shared, 0, s.prefix.toUtf8(), follow, claim, false, {}, 0};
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
    api.int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    api.connect_callback_set(mosq, onConnectCallback);
    api.publish_callback_set(mosq, onPublishCallback);
    api.message_callback_set(mosq, onMessageCallback);
    if (!user.isEmpty())
      api.username_pw_set(mosq, user.constData(),
                          password.isEmpty() ? nullptr : password.constData());
    if (!willTopic.isEmpty() && shared->publishing)
      api.will_set(mosq, willTopic.constData(), int(mqtt::kOffline.size()), mqtt::kOffline.data(),
                   1, true);
    int rc = MOSQ_ERR_SUCCESS;
    QString reason;
    ++shared->attempts;
    if (s.tls) {
      if (caFile.isEmpty()) {
        rc = api.int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc == MOSQ_ERR_SUCCESS)
          rc = api.tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
      } else if (!QFileInfo(s.caFile).isFile() || !QFileInfo(s.caFile).isReadable()) {
        // libmosquitto would only say "Invalid function arguments provided."
        rc = MOSQ_ERR_INVAL;
        reason = QStringLiteral(
                     "fichier des autorités de certification %1 introuvable ou "
                     "illisible")
                     .arg(s.caFile);
      } else {
        rc = api.tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
          reason = QStringLiteral("fichier des autorités de certification %1 inutilisable")
                       .arg(s.caFile);
      }
    }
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
        for (;;) {
          {
            std::lock_guard lock(shared->mutex);
            if (shared->stop) break;
          }
          // Asked to leave cleanly (DISCONNECT: the broker drops our last will), then to come
          // back.
          if (shared->quietRestart && !leaving) {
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
    bool stopping;
    {
      std::lock_guard lock(shared->mutex);
      stopping = shared->stop;
    }
    // Destroyed without a DISCONNECT: the broker then publishes the last will.
    api.destroy(mosq);
    if (stopping) break;
    if (shared->quietRestart.exchange(false)) {
      // Not before the broker has read our DISCONNECT: a new connection taking the session
      // over first would make it publish the last will.
      std::unique_lock lock(shared->mutex);
      shared->wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return shared->stop; });
      if (shared->stop) break;
      continue;
    }
    shared->post(
        [g = conn.generation, reason](MqttLink& link) { LinkAccess::ended(link, g, reason); });
    // A broker that answers a 3.1.1 CONNACK "unacceptable protocol" knows no MQTT 5.
    if (conn.refusal == 1 && protocol == MQTT_PROTOCOL_V5) protocol = MQTT_PROTOCOL_V311;
    // Only a session that was accepted and lasted proves the broker takes us: any other end
    // (refused, wrong password or certificate, dropped at once) keeps the delay growing, so a
    // refused station never hammers the broker.
    if (conn.accepted &&
        Clock::now() - conn.acceptedAt >= std::chrono::milliseconds(s.lastingSessionMs))
      delay = s.retryMinMs;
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
  if (settings_.publish) {
    claimTopic_ = mqtt::claimTopic(settings_.prefix, station_).toUtf8();
    claim_ = clientId.toUtf8() + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
  }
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
              settings_.publish ? stateTopic_.toUtf8() : QByteArray(), readingsTopic_.toUtf8(),
              claimTopic_)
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

quint64 MqttLink::connectionAttempts() const {
  return shared_->attempts;
}

void MqttLink::handOver() {
  if (liveGeneration_ == 0) return;
  // Nothing goes out under this station's name before the name is known to be ours.
  if (settings_.publish && nameState_ != NameState::Owned) return;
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
  if (!settings_.publish || nameState_ == NameState::Lost) return;
  enqueue({ownReadingsTopic_,
           mqtt::encodeReading(elapsedSeconds, text, QDateTime::currentDateTimeUtc()), false,
           true});
}

void MqttLink::publishSeries(bool running) {
  if (!settings_.publish || nameState_ == NameState::Lost) return;
  seriesRunning_ = running;
  enqueue({stateTopic_.toUtf8(),
           (running ? mqtt::kSeriesRunning : mqtt::kSeriesStopped).toByteArray(), true, false});
}

void MqttLink::publishRuns(const QByteArray& runs) {
  if (!settings_.publish || nameState_ == NameState::Lost) return;
  // In order with the readings: a follower learns of a run after its first reading.
  enqueue({mqtt::runsTopic(settings_.prefix, station_).toUtf8(), runs, true, false});
}

void MqttLink::onConnected(quint64 generation) {
  liveGeneration_ = generation;
  reported_ = false;
  handed_ = 0;
  for (Outgoing& m : queue_) m.mid = 0;
  ownStationState_.clear();
  if (settings_.publish && nameState_ != NameState::Lost) {
    // What a follower arriving now should see, ahead of what waited for the broker.
    const QByteArray state = (seriesRunning_ ? mqtt::kSeriesRunning : mqtt::kOnline).toByteArray();
    std::erase_if(queue_, [](const Outgoing& m) { return m.connectState; });
    queue_.push_front({stateTopic_.toUtf8(), state, true, false, true});
    // The name is claimed again on each connection; what comes back decides whose it is.
    nameState_ = NameState::Unknown;
    sendClaim();
  }
  handOver();
  emit connected();
  emit connectionChanged(true);
}

void MqttLink::sendClaim() {
  std::lock_guard lock(shared_->instanceMutex);
  if (!shared_->mosq || shared_->generation != liveGeneration_) return;
  shared_->api->publish(shared_->mosq, nullptr, claimTopic_.constData(), int(claim_.size()),
                        claim_.constData(), 1, true);
}

namespace {

// A claim is "<client id> <milliseconds since 1970 when the link was made>".
struct Claim {
  QByteArray id;
  qint64 since = 0;
};
std::optional<Claim> parseClaim(const QByteArray& payload) {
  const QList<QByteArray> parts = payload.split(' ');
  if (parts.size() != 2 || parts[0].isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 since = parts[1].toLongLong(&ok);
  if (!ok) return std::nullopt;
  return Claim{parts[0], since};
}

}  // namespace

void MqttLink::onClaim(const QByteArray& payload) {
  if (nameState_ == NameState::Lost || payload.isEmpty()) return;
  if (payload == claim_) {
    if (nameState_ == NameState::Unknown) {
      nameState_ = NameState::Owned;
      handOver();
    }
    return;
  }
  const auto foreign = parseClaim(payload);
  const auto own = parseClaim(claim_);
  // Our own installation's earlier link: the broker holds one session per client id, so it is
  // gone.
  if (!foreign || !own || foreign->id == own->id) return;
  // A claim left by a station that has gone (its state is "hors ligne") binds no one.
  if (nameState_ == NameState::Unknown &&
      (ownStationState_.isEmpty() || ownStationState_ == mqtt::kOffline))
    return;
  // Two live stations under one name: the older claim keeps it, whoever saw it first.
  const bool theirs = std::pair(foreign->since, foreign->id) < std::pair(own->since, own->id);
  if (!theirs) {
    // Put our claim back, for whoever comes next.
    if (nameState_ == NameState::Owned) sendClaim();
    return;
  }
  nameState_ = NameState::Lost;
  // Nothing of ours goes out under that name any more, nor our last will: the connection is
  // made again without them (followed readings keep coming).
  queue_.clear();
  handed_ = 0;
  shared_->publishing = false;
  {
    std::lock_guard lock(shared_->instanceMutex);
    if (shared_->mosq && shared_->generation == liveGeneration_) shared_->quietRestart = true;
  }
  emit failed(QStringLiteral("Serveur MQTT %1 : un autre poste publie déjà sous le nom « %2 » ; "
                             "les mesures de ce poste n'y sont pas publiées. Donnez un autre nom "
                             "à l'un des deux ordinateurs.")
                  .arg(brokerName(), station_));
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
  emit connectionChanged(false);
}

void MqttLink::onMessage(const QByteArray& topic, const QByteArray& payload, bool oversized,
                         bool retained) {
  if (!claimTopic_.isEmpty() && topic == claimTopic_) {
    if (!oversized) onClaim(payload);
    return;
  }
  const auto parts = mqtt::splitTopic(settings_.prefix, QString::fromUtf8(topic));
  if (!parts || oversized) {
    ++ignored_;
    if (parts && oversized && parts->kind == QLatin1String("mesures") &&
        parts->station == settings_.follow)
      ++refused_;
    return;
  }
  if (parts->kind == QLatin1String("etat")) {
    if (!mqtt::isStateText(payload)) {
      ++ignored_;
      return;
    }
    if (parts->station == station_) {
      ownStationState_ = payload;
      // Said of our name while we hold it: the last will of a station that stood aside (the
      // broker may publish it even when it left cleanly). Our state is put back.
      if (payload == mqtt::kOffline && settings_.publish && nameState_ == NameState::Owned &&
          liveGeneration_ != 0) {
        const QByteArray state =
            (seriesRunning_ ? mqtt::kSeriesRunning : mqtt::kOnline).toByteArray();
        enqueue({stateTopic_.toUtf8(), state, true, false, true});
      }
    }
    const QString state = QString::fromUtf8(payload);
    if (stations_.value(parts->station) != state || !stations_.contains(parts->station)) {
      stations_.insert(parts->station, state);
      emit stationsChanged();
    }
    if (parts->station == settings_.follow && payload != followedState_) {
      followedState_ = payload;
      // A new state is a new series (or its end): its times start again.
      lastElapsed_.reset();
      emit followedStateChanged(payload);
    }
    return;
  }
  if (parts->station != settings_.follow) {
    ++ignored_;
    return;
  }
  if (parts->kind == QLatin1String("essais")) {
    // Retained or new alike: it says what the runs are now.
    emit runsReceived(payload);
    return;
  }
  // The broker's stored copy, sent again at each subscription: it was taken when it was new.
  if (retained) {
    ++ignored_;
    return;
  }
  const auto line = mqtt::decodeReading(payload);
  const auto record = line ? store::parseCountRecord(*line) : std::nullopt;
  // The last reading again: the broker delivers at least once, and sends a reading again when
  // our acknowledgement was lost with the connection (from the session it kept for us). It was
  // taken once.
  if (record && lastElapsed_ && record->elapsedSeconds == *lastElapsed_ && *line == lastLine_) {
    ++ignored_;
    return;
  }
  // Within a series time only goes forward: one reading for each time.
  if (!record || (lastElapsed_ && record->elapsedSeconds <= *lastElapsed_)) {
    ++ignored_;
    ++refused_;
    return;
  }
  lastElapsed_ = record->elapsedSeconds;
  lastLine_ = *line;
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
    // Mosquitto answers "not authorised" (5) to a wrong password as well; 134 and 135 are
    // the MQTT 5 codes.
    case 4:
    case 5:
    case 134:
    case 135:
      return QStringLiteral("nom d'utilisateur ou mot de passe refusé");
    case 132:
      return QStringLiteral("version du protocole refusée");
    case 133:
      return QStringLiteral("identifiant de client refusé");
    case 136:
    case 137:
      return QStringLiteral("service indisponible");
    case 138:
      return QStringLiteral("poste banni par le serveur");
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
        case EACCES:
        case EPERM:
          return QStringLiteral("connexion interdite par le système (pare-feu ?)");
        case ENETDOWN:
        case EADDRNOTAVAIL:
          return QStringLiteral("réseau indisponible");
        case EHOSTDOWN:
          return QStringLiteral("serveur éteint");
        default:
          // The system's own text may not be French: its number only.
          return err ? QStringLiteral("erreur système (code %1)").arg(err)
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
    // What a TLS port answers to plain MQTT, or a server that is not a broker.
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_DUPLICATE_PROPERTY:
      return QStringLiteral("réponse incompréhensible (le serveur attend-il TLS ?)");
    case MOSQ_ERR_NOMEM:
      return QStringLiteral("mémoire insuffisante");
    case MOSQ_ERR_INVAL:
      return QStringLiteral("réglages refusés par la bibliothèque MQTT");
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_PAYLOAD_SIZE:
      return QStringLiteral("message trop grand");
    case MOSQ_ERR_TIMEOUT:
      return QStringLiteral("délai de connexion dépassé");
    case MOSQ_ERR_OCSP:
      return QStringLiteral("certificat du serveur révoqué ou invérifiable");
    case MOSQ_ERR_ADMINISTRATIVE_ACTION:
      return QStringLiteral("connexion fermée par l'administrateur du serveur");
    default:
      // libmosquitto's own texts are English: the code only.
      return QStringLiteral("erreur de la bibliothèque MQTT (code %1)").arg(rc);
  }
}

}  // namespace norva::sharing
