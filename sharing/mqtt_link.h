// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

#include "sharing/mqtt_claim.h"
#include "sharing/mqtt_follow.h"
#include "sharing/mqtt_queue.h"
#include "sharing/mqtt_reasons.h"
#include "sharing/mqtt_session.h"
#include "sharing/mqtt_settings.h"

namespace norva::sharing {

// This station's link to an MQTT broker: publishes its readings and its state, and follows
// another station's readings. libmosquitto runs in a session thread of its own (MqttSession);
// everything it reports reaches the link on the main thread, and every signal is emitted there.
// What goes out waits in order in a PublishQueue until the broker has it, so a broker that goes
// away loses nothing; the name is held through a NameClaim; followed readings pass a
// FollowerFilter.
class MqttLink : public QObject, private MqttSessionEvents {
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
  // True once the broker granted the live connection's subscriptions: what is published from
  // now on under the followed station reaches this link.
  bool isSubscribed() const {
    return liveGeneration_ != 0 && subscribedGeneration_ == liveGeneration_;
  }

  // A count record (publishing stations only): queued, then sent at QoS 1.
  void publishReading(qint32 elapsedSeconds, const QByteArray& text);
  // Start or stop of a series, on the retained etat topic.
  void publishSeries(bool running);
  // The station's runs and their kinds (store::encodeRuns), on the retained essais topic.
  void publishRuns(const QByteArray& runs);

  // Messages not yet acknowledged by the broker.
  qsizetype pendingCount() const { return queue_.size(); }
  // Messages dropped because the queue was full (the oldest readings go first).
  quint64 droppedCount() const { return queue_.dropped(); }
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
  bool publishesUnderItsName() const { return claim_.state() != NameClaim::State::Lost; }
  // True once the broker refused what this station publishes (its user may only read), until it
  // takes a reading again.
  bool publishingRefused() const { return publishingRefused_; }
  // The stations the broker knows, with their last state, from their retained etat messages.
  const QMap<QString, QString>& stations() const { return stations_; }

  // At most this many messages wait for the broker; beyond, the oldest readings are dropped.
  static constexpr qsizetype kMaxPending = PublishQueue::kMaxPending;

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
  // The broker refuses, or takes again, what this station publishes (publishingRefused()). The
  // first refusal is also said once through failed().
  void publishingRefusedChanged(bool refused);

 private:
  void sessionConnected(quint64 generation, bool withWill) override;
  void sessionReady(quint64 generation) override;
  void sessionAcknowledged(quint64 generation, int mid, int reasonCode) override;
  void sessionEnded(quint64 generation, const QString& reason) override;
  void sessionMessage(const QByteArray& topic, const QByteArray& payload, bool oversized,
                      bool retained) override;

  void enqueue(OutgoingMessage message);
  void handOver();
  void sendClaim();
  void apply(NameClaim::Verdict verdict);
  void onState(const QString& station, const QByteArray& payload);
  void onReading(const QByteArray& payload, bool oversized, bool retained);
  QByteArray currentState() const;
  QString brokerName() const;

  MqttSettings settings_;
  QString station_;
  QByteArray stateTopic_;
  QByteArray ownReadingsTopic_;
  QByteArray claimTopic_;
  std::unique_ptr<MqttSession> session_;
  PublishQueue queue_;
  NameClaim claim_;
  FollowerFilter follower_;
  quint64 liveGeneration_ = 0;
  quint64 subscribedGeneration_ = 0;  // the connection whose subscriptions were granted
  bool liveWithWill_ = false;         // the live connection carries the last will
  bool seriesRunning_ = false;
  bool reported_ = false;
  quint64 ignored_ = 0;
  quint64 refused_ = 0;
  bool publishingRefused_ = false;
  bool refusalSaid_ = false;
  QMap<QString, QString> stations_;
};

}  // namespace norva::sharing
