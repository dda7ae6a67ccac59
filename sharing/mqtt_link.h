#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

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

  // Messages not yet acknowledged by the broker.
  qsizetype pendingCount() const { return static_cast<qsizetype>(queue_.size()); }
  // Messages dropped because the queue was full (the oldest readings go first).
  quint64 droppedCount() const { return dropped_; }
  // Messages on followed topics that were not readings or states.
  quint64 ignoredCount() const { return ignored_; }
  // The stations the broker knows, with their last state, from their retained etat messages.
  const QMap<QString, QString>& stations() const { return stations_; }

  // At most this many messages wait for the broker; beyond, the oldest readings are dropped.
  static constexpr qsizetype kMaxPending = 500000;

 signals:
  void connected();
  // The broker cannot be reached, refused us, or went away: `message` is the French text for
  // the user, naming the broker and the reason. Emitted once per outage.
  void failed(const QString& message);
  // A reading of the followed station, as its data-table line.
  void readingReceived(const QByteArray& line);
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
  void onMessage(const QByteArray& topic, const QByteArray& payload, bool oversized);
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

  friend struct LinkAccess;
};

// The French reason for a libmosquitto result (`err` is errno for system errors).
QString mqttReason(int mosqResult, int err);
// The French reason for a broker's refusal (CONNACK return code).
QString mqttRefusalReason(int connackCode);

}  // namespace norva::sharing
