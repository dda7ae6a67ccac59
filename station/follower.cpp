// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/follower.h"

#include "platform/ui.h"
#include "sharing/beacon.h"
#include "sharing/endpoints.h"
#include "sharing/mqtt_message.h"
#include "sharing/sharing_client.h"
#include "sharing/wire.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace norva::app {

namespace {
const QString kRunning = QStringLiteral("Acqusition en cours");
const QString kStopped = QStringLiteral("Arrêt de l'acquisition");
const QString kFound = QStringLiteral("Serveur trouvé");
}  // namespace

Follower::Follower(store::RecordStore& records, store::Journal& journal, QObject* parent)
    : QObject(parent),
      records_(records),
      journal_(journal),
      client_(std::make_unique<sharing::SharingClient>()),
      listener_(std::make_unique<sharing::BeaconListener>()) {
  using platform::runGuarded;
  connect(listener_.get(), &sharing::BeaconListener::beacon, this,
          [this](const QString& sender) { runGuarded([&] { onBeacon(sender); }); });
  connect(client_.get(), &sharing::SharingClient::connected, this,
          [this] { runGuarded([this] { onConnected(); }); });
  connect(client_.get(), &sharing::SharingClient::connectFailed, this,
          [this] { emit message(QStringLiteral("non connecté")); });
  connect(client_.get(), &sharing::SharingClient::lineReceived, this,
          [this](const QByteArray& line) { runGuarded([&] { onClientLine(line); }); });
  connect(client_.get(), &sharing::SharingClient::readFailed, this,
          [this](const QString& text) { runGuarded([&] { onReadFailed(text); }); });
}

Follower::~Follower() = default;

FollowedState Follower::overlay() const {
  return following_ == Following::None ? FollowedState::Unknown : followed_;
}

void Follower::setSharingOffered(bool offered) {
  if (offered == sharingOffered_) return;
  sharingOffered_ = offered;
  emit changed();
}

void Follower::follow(Following via, FollowedState state) {
  if (via == following_ && state == followed_) return;
  following_ = via;
  followed_ = state;
  emit changed();
}

void Follower::listen() {
  listener_->activate(sharing::endpoints());
}

void Follower::close() {
  if (client_->busy()) client_->disconnectFromServer();
}

// ---- Through the sharing connection -------------------------------------------------------

void Follower::onBeacon(const QString& senderAddress) {
  serverAddress_ = senderAddress;
  sharingOffered_ = true;
  emit changed();
}

void Follower::search() {
  // One attempt at a time: the connection is made in the background while the window works.
  if (client_->busy()) return;
  client_->connectTo(serverAddress_, sharing::endpoints().tcpPort, 120000);
}

void Follower::onConnected() {
  client_->writeLine("CON");
  follow(Following::Lan, FollowedState::Unknown);
  emit info(kFound);
}

void Follower::onClientLine(const QByteArray& line) {
  const sharing::Message message = sharing::splitMessage(line);
  if (message.prefix == "DON") {
    follow(Following::Lan, FollowedState::Running);
    emit info(kRunning);
    tableHoldsFollowed_ = true;
    records_.appendLine(QByteArrayView(message.rest));
  } else if (message.prefix == "ARR") {
    records_.beginRun();  // the followed station's next acquisition is another run
    client_->disconnectFromServer();
    // The last word of the followed station stays on the controls until another is followed.
    follow(Following::None, FollowedState::Stopped);
    emit info(kStopped + QStringLiteral("\n\rDéconnecté du serveur"));
  } else {
    follow(Following::Lan, FollowedState::Connected);
    emit info(QStringLiteral("connecté"));
  }
}

void Follower::onReadFailed(const QString& text) {
  // The connection is closed: the user can search again without restarting the program.
  if (following_ == Following::Lan) follow(Following::None, followed_);
  emit error(text);
}

// ---- Through the broker ------------------------------------------------------------------

void Follower::stopFollowing() {
  if (following_ != Following::Mqtt) return;
  if (tableHoldsFollowed_) journal_.finishSeries();
  follow(Following::None, FollowedState::Unknown);
  emit info(QStringLiteral("Informations"));
}

void Follower::onMqttReading(const QByteArray& line) {
  tableHoldsFollowed_ = true;
  records_.appendLine(QByteArrayView(line));
  // A reading that comes after the followed station said it stopped (or left) is kept, but it
  // does not make its series run again: only its state does.
  if (following_ == Following::Mqtt &&
      (followed_ == FollowedState::Stopped || followed_ == FollowedState::Offline))
    return;
  follow(Following::Mqtt, FollowedState::Running);
  emit info(kRunning);
}

void Follower::onMqttState(const QByteArray& state) {
  // The states a station following a sharing station goes through.
  if (state == sharing::mqtt::kSeriesRunning) {
    records_.beginRun();  // the followed station's acquisition is a run
    follow(Following::Mqtt, FollowedState::Running);
    emit info(kRunning);
  } else if (state == sharing::mqtt::kSeriesStopped) {
    follow(Following::Mqtt, FollowedState::Stopped);
    emit info(kStopped);
  } else if (state == sharing::mqtt::kOffline) {
    follow(Following::Mqtt, FollowedState::Offline);
    emit info(QStringLiteral("Poste suivi hors ligne"));
  } else if (state == sharing::mqtt::kOnline) {
    emit info(kFound);
  }
}

void Follower::onMqttRuns(const QByteArray& json) {
  if (const auto runs = store::decodeRuns(json)) records_.labelLastRuns(store::labelsOf(*runs));
}

}  // namespace norva::app
