#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

#include "sharing/mqtt_settings.h"

namespace norva::sharing {

// This station's link to an MQTT broker: publishes its readings and its state, and follows
// another station's readings. libmosquitto runs in a thread of the link's own (connecting, TLS
// and name lookups block there, never in the window); everything it reports reaches the link on
// the main thread, and every signal is emitted there.
//
// Messages to publish are kept in order until the broker has acknowledged them, so a broker
// that goes away loses nothing: they are sent again, still in order, when it comes back. The
// connection is retried with doubling delays.
class MqttLink : public QObject {
  Q_OBJECT

 public:
  // `station` is this station's topic level; `clientId` names its session at the broker, kept
  // across connections so that a follower misses nothing while it is away.
  MqttLink(MqttSettings settings, QString station, QString clientId, QObject* parent = nullptr);
  // Leaves at once: the broker then publishes "hors ligne" for a publishing station.
  ~MqttLink() override;

  const MqttSettings& settings() const { return settings_; }
  const QString& station() const { return station_; }
  bool isConnected() const { return liveGeneration_ != 0; }

  // A count record (publishing stations only): queued, then sent at QoS 1.
  void publishReading(qint32 elapsedSeconds, const QByteArray& text);
  // Start or stop of a series, on the retained etat topic.
  void publishSeries(bool running);
  // The station's runs and their kinds (store::encodeRuns), on the retained essais topic.
  void publishRuns(const QByteArray& runs);

  // Messages not yet acknowledged by the broker.
  qsizetype pendingCount() const { return static_cast<qsizetype>(queue_.size()); }
  // Messages dropped because the queue was full (the oldest readings go first).
  quint64 droppedCount() const { return dropped_; }
  // Messages on followed topics that were not taken as readings or states.
  quint64 ignoredCount() const { return ignored_; }
  // Of those, the followed station's readings refused because no counter produces them (a text
  // with control characters, a count not matching it, a negative time or one not after the
  // series' last, an oversized message): never shown nor journaled. The last reading delivered
  // again is ignored, not refused.
  quint64 refusedCount() const { return refused_; }
  // Connections tried so far (each attempt, whatever its outcome).
  quint64 connectionAttempts() const;
  // False when another live station claimed this station's name first: nothing is published.
  bool publishesUnderItsName() const { return nameState_ != NameState::Lost; }
  // The stations the broker knows, with their last state, from their retained etat messages.
  const QMap<QString, QString>& stations() const { return stations_; }

  // At most this many messages wait for the broker; beyond, the oldest readings are dropped.
  static constexpr qsizetype kMaxPending = 500000;

 signals:
  void connected();
  // Up on each connection, down with each outage (after failed()): what the window shows.
  void connectionChanged(bool connected);
  // The broker cannot be reached, refused us, or went away: `message` is the French text for
  // the user, naming the broker and the reason. Emitted once per outage; also once when
  // another live station publishes under this station's name, which this one then leaves to
  // it.
  void failed(const QString& message);
  // A reading of the followed station, as its data-table line.
  void readingReceived(const QByteArray& line);
  // The followed station told its runs and their kinds (JSON of store::encodeRuns, unchecked).
  void runsReceived(const QByteArray& runs);
  // The followed station's state changed (one of the mqtt::k... texts, UTF-8).
  void followedStateChanged(const QByteArray& state);
  void stationsChanged();

 public:
  struct Shared;

 private:
  struct Outgoing {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    bool reading = false;
    bool connectState = false;  // the state said on connecting, superseded by the next one
    int mid = 0;  // libmosquitto's id once handed over on the live connection; 0: not yet
  };

  void enqueue(Outgoing message);
  void handOver();
  void onConnected(quint64 generation);
  void onAcknowledged(quint64 generation, int mid);
  void onConnectionEnded(quint64 generation, const QString& reason);
  void onMessage(const QByteArray& topic, const QByteArray& payload, bool oversized, bool retained);
  void sendClaim();
  void onClaim(const QByteArray& payload);
  QString brokerName() const;

  MqttSettings settings_;
  QString station_;
  QString stateTopic_;
  QString readingsTopic_;
  QByteArray ownReadingsTopic_;
  std::shared_ptr<Shared> shared_;
  std::deque<Outgoing> queue_;
  qsizetype handed_ = 0;  // the first handed_ messages of queue_ are with libmosquitto
  quint64 liveGeneration_ = 0;
  bool seriesRunning_ = false;
  bool reported_ = false;
  quint64 dropped_ = 0;
  quint64 ignored_ = 0;
  QMap<QString, QString> stations_;
  QByteArray followedState_;
  quint64 refused_ = 0;
  std::optional<qint32> lastElapsed_;  // of the followed series' last reading
  QByteArray lastLine_;                // that reading

  // Whose is this station's name at the broker. A publishing station claims it on each
  // connection with a retained "<client id> <time the link was made>" on
  // <prefix>/<station>/poste, and publishes nothing before its own claim comes back first (or
  // after a claim left by a station now "hors ligne"). Another live station's older claim takes
  // the name from it for the life of the link: two counters never interleave under one name.
  enum class NameState { Unknown, Owned, Lost };
  NameState nameState_ = NameState::Unknown;
  QByteArray claimTopic_;
  QByteArray claim_;
  QByteArray ownStationState_;  // this name's last state seen on the current connection

  friend struct LinkAccess;
};

// The French reason for a libmosquitto result (`err` is errno for system errors).
QString mqttReason(int mosqResult, int err);
// The French reason for a broker's refusal (CONNACK return code).
QString mqttRefusalReason(int connackCode);

}  // namespace norva::sharing
