// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_link.h"

#include <QDateTime>
#include <QMetaObject>

#include "sharing/mosquitto_api.h"
#include "sharing/mqtt_message.h"

namespace norva::sharing {

MqttLink::MqttLink(MqttSettings settings, QString station, QString clientId, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      station_(std::move(station)),
      claim_(clientId.toUtf8(), QDateTime::currentMSecsSinceEpoch()) {
  settings_.prefix = mqtt::cleanPrefix(settings_.prefix);
  stateTopic_ = mqtt::stateTopic(settings_.prefix, station_).toUtf8();
  ownReadingsTopic_ = mqtt::readingsTopic(settings_.prefix, station_).toUtf8();
  if (settings_.publish) claimTopic_ = mqtt::claimTopic(settings_.prefix, station_).toUtf8();
  QString reason;
  const MosquittoApi* api = mosquittoApi(&reason);
  if (!api) {
    // Nothing to connect with, and trying again would not help: said once, when whoever made
    // the link is listening; the link then stays offline.
    QMetaObject::invokeMethod(
        this, [this, reason] { sessionEnded(0, reason); }, Qt::QueuedConnection);
    return;
  }
  MqttSession::Plan plan;
  plan.settings = settings_;
  plan.clientId = clientId.toUtf8();
  if (settings_.publish) {
    plan.willTopic = stateTopic_;
    plan.checkTopics = {claimTopic_, stateTopic_};
  }
  plan.subscriptions.append((settings_.prefix + QStringLiteral("/+/etat")).toUtf8());
  if (!settings_.follow.isEmpty()) {
    const QByteArray followed = mqtt::readingsTopic(settings_.prefix, settings_.follow).toUtf8();
    plan.subscriptions.append(followed);
    // The followed station's runs and their kinds.
    plan.subscriptions.append(mqtt::runsTopicOf(followed));
  }
  session_ = std::make_unique<MqttSession>(*api, this, static_cast<MqttSessionEvents*>(this),
                                           std::move(plan));
}

MqttLink::~MqttLink() = default;

quint64 MqttLink::connectionAttempts() const {
  return session_ ? session_->attempts() : 0;
}

QString MqttLink::brokerName() const {
  return settings_.host + QLatin1Char(':') + QString::number(settings_.port);
}

QByteArray MqttLink::currentState() const {
  return (seriesRunning_ ? mqtt::kSeriesRunning : mqtt::kOnline).toByteArray();
}

void MqttLink::enqueue(OutgoingMessage message) {
  if (queue_.push(std::move(message))) handOver();
}

void MqttLink::handOver() {
  if (liveGeneration_ == 0 || !session_) return;
  // Nothing goes out under this station's name before the name is known to be ours and the
  // connection carries the last will that says when we have gone.
  if (settings_.publish && (claim_.state() != NameClaim::State::Owned || !liveWithWill_)) return;
  queue_.handOver([this](const OutgoingMessage& m) {
    return session_->publish(liveGeneration_, m.topic, m.payload, m.retain);
  });
}

void MqttLink::publishReading(qint32 elapsedSeconds, const QByteArray& text) {
  if (!settings_.publish || claim_.state() == NameClaim::State::Lost) return;
  enqueue({ownReadingsTopic_,
           mqtt::encodeReading(elapsedSeconds, text, QDateTime::currentDateTimeUtc()), false,
           true});
}

void MqttLink::publishSeries(bool running) {
  if (!settings_.publish || claim_.state() == NameClaim::State::Lost) return;
  seriesRunning_ = running;
  enqueue({stateTopic_, (running ? mqtt::kSeriesRunning : mqtt::kSeriesStopped).toByteArray(), true,
           false});
}

void MqttLink::publishRuns(const QByteArray& runs) {
  if (!settings_.publish || claim_.state() == NameClaim::State::Lost) return;
  // In order with the readings: a follower learns of a run after its first reading.
  enqueue({mqtt::runsTopic(settings_.prefix, station_).toUtf8(), runs, true, false});
}

void MqttLink::sessionConnected(quint64 generation, bool withWill) {
  liveGeneration_ = generation;
  liveWithWill_ = withWill;
  reported_ = false;
  queue_.restart();
  // The name is checked again on each connection; what the broker keeps decides whose it is.
  claim_.connectionStarted();
  // What a follower arriving now should see, ahead of what waited for the broker.
  if (settings_.publish && claim_.state() != NameClaim::State::Lost)
    queue_.pushConnectState({stateTopic_, currentState(), true, false});
  handOver();
  emit connected();
  emit connectionChanged(true);
}

void MqttLink::sessionReady(quint64 generation) {
  if (generation != liveGeneration_) return;
  subscribedGeneration_ = generation;
  if (!settings_.publish) return;
  apply(claim_.checked());
}

void MqttLink::sendClaim() {
  if (session_) session_->publish(liveGeneration_, claimTopic_, claim_.payload(), true);
}

void MqttLink::apply(NameClaim::Verdict verdict) {
  switch (verdict) {
    case NameClaim::Verdict::None:
      return;
    case NameClaim::Verdict::Post:
    case NameClaim::Verdict::Repost:
      // Posted, or put back for whoever comes next.
      sendClaim();
      return;
    case NameClaim::Verdict::Owned:
      // Made again with the last will, then what waited goes out.
      if (!liveWithWill_) session_->takeName(liveGeneration_);
      handOver();
      return;
    case NameClaim::Verdict::Lost:
      break;
  }
  // Nothing of ours goes out under that name any more, nor our last will (followed readings
  // keep coming).
  queue_.clear();
  session_->standAside(liveGeneration_);
  emit failed(QStringLiteral("Serveur MQTT %1 : un autre poste publie déjà sous le nom « %2 » ; "
                             "les mesures de ce poste n'y sont pas publiées. Donnez un autre nom "
                             "à l'un des deux ordinateurs.")
                  .arg(brokerName(), station_));
}

void MqttLink::sessionAcknowledged(quint64 generation, int mid, int reasonCode) {
  if (generation != liveGeneration_) return;
  const bool reading = [&] {
    for (qsizetype i = 0; i < queue_.handed(); ++i)
      if (queue_.at(i).mid == mid) return queue_.at(i).reading;
    return false;
  }();
  // Answered either way: a refused message is not sent again (the broker would refuse it again).
  queue_.acknowledge(mid);
  if (reasonCode >= 0x80) {
    if (!publishingRefused_) {
      publishingRefused_ = true;
      emit publishingRefusedChanged(true);
    }
    if (!refusalSaid_) {
      refusalSaid_ = true;
      emit failed(QStringLiteral("Serveur MQTT %1 : %2 ; les mesures de ce poste n'y sont pas "
                                 "publiées.")
                      .arg(brokerName(), mqttPublishRefusalReason(reasonCode)));
    }
  } else if (reading && publishingRefused_) {
    publishingRefused_ = false;
    emit publishingRefusedChanged(false);
  }
  handOver();
}

void MqttLink::sessionEnded(quint64 generation, const QString& reason) {
  if (generation == liveGeneration_) {
    liveGeneration_ = 0;
    // Whatever libmosquitto held is sent again on the next connection.
    queue_.restart();
  }
  if (reported_) return;
  reported_ = true;
  emit failed(QStringLiteral("Serveur MQTT %1 : %2").arg(brokerName(), reason));
  emit connectionChanged(false);
}

void MqttLink::sessionMessage(const QByteArray& topic, const QByteArray& payload, bool oversized,
                              bool retained) {
  if (!claimTopic_.isEmpty() && topic == claimTopic_) {
    if (!oversized) apply(claim_.claimSeen(payload));
    return;
  }
  const auto parts = mqtt::splitTopic(settings_.prefix, QString::fromUtf8(topic));
  if (!parts) {
    ++ignored_;
    return;
  }
  if (parts->kind == QLatin1String("etat")) {
    if (oversized || !mqtt::isStateText(payload)) {
      ++ignored_;
      return;
    }
    onState(parts->station, payload);
    return;
  }
  if (parts->station != settings_.follow) {
    ++ignored_;
    return;
  }
  if (parts->kind == QLatin1String("essais")) {
    // Retained or new alike: it says what the runs are now.
    if (oversized) {
      ++ignored_;
      return;
    }
    emit runsReceived(payload);
    return;
  }
  onReading(payload, oversized, retained);
}

void MqttLink::onState(const QString& station, const QByteArray& payload) {
  if (station == station_) {
    claim_.ownStateSeen(payload);
    // Said of our name while we hold it: the last will of a station that stood aside (the
    // broker may publish it even when it left cleanly). Our state is put back.
    if (payload == mqtt::kOffline && settings_.publish &&
        claim_.state() == NameClaim::State::Owned && liveGeneration_ != 0)
      enqueue({stateTopic_, currentState(), true, false, true});
  }
  const QString state = QString::fromUtf8(payload);
  if (stations_.value(station) != state || !stations_.contains(station)) {
    stations_.insert(station, state);
    emit stationsChanged();
  }
  if (station == settings_.follow && follower_.state(payload)) emit followedStateChanged(payload);
}

void MqttLink::onReading(const QByteArray& payload, bool oversized, bool retained) {
  const FollowerFilter::Outcome outcome = follower_.reading(payload, retained, oversized);
  switch (outcome.verdict) {
    case FollowerFilter::Verdict::Taken:
      emit readingReceived(outcome.line);
      return;
    case FollowerFilter::Verdict::Refused:
      ++refused_;
      [[fallthrough]];
    case FollowerFilter::Verdict::Repeated:
    case FollowerFilter::Verdict::Retained:
      ++ignored_;
      return;
  }
}

}  // namespace norva::sharing
