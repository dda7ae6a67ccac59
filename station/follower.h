// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "sharing/beacon.h"
#include "sharing/sharing_client.h"
#include "station/state_table.h"

namespace norva::store {
class RecordStore;
class Journal;
}  // namespace norva::store

namespace norva::app {

// Following another station's series, through the sharing connection (LAN) or the broker
// (MQTT), with one set of rules: what the followed station says moves followed(), writes the
// information line and puts its readings in the table.
class Follower : public QObject {
  Q_OBJECT
 public:
  Follower(store::RecordStore& records, store::Journal& journal, QObject* parent = nullptr);
  ~Follower() override;

  Following following() const { return following_; }
  FollowedState followed() const { return followed_; }
  // What the controls show of the followed station (nothing while none is followed).
  FollowedState overlay() const;
  // Whether « Recherche partage » is offered: a beacon was heard since the counter's state last
  // changed (the window starts with it, as designed).
  bool sharingOffered() const { return sharingOffered_; }
  void setSharingOffered(bool offered);
  // The table holds readings of a followed station (the station's own series starts a new one).
  bool tableHoldsFollowed() const { return tableHoldsFollowed_; }
  void forgetTable() { tableHoldsFollowed_ = false; }

  sharing::SharingClient& client() { return *client_; }
  const sharing::SharingClient& client() const { return *client_; }
  sharing::BeaconListener& listener() { return *listener_; }
  const sharing::BeaconListener& listener() const { return *listener_; }
  // The sharing station last heard.
  const QString& serverAddress() const { return serverAddress_; }
  void setServerAddress(const QString& address) { serverAddress_ = address; }

  // Listens for the beacon of a sharing station.
  void listen();
  // « Recherche partage »: connects to the sharing station last heard.
  void search();
  // The connection to a sharing station ends.
  void close();
  // What the followed station says.
  void onBeacon(const QString& senderAddress);
  void onClientLine(const QByteArray& line);
  void onMqttState(const QByteArray& state);
  void onMqttReading(const QByteArray& line);
  // The followed runs' labels, from the broker.
  void onMqttRuns(const QByteArray& json);
  // Following through the broker ends: the followed series is closed.
  void stopFollowing();

 signals:
  // following(), followed() or sharingOffered() changed.
  void changed();
  void info(const QString& text);
  void message(const QString& text);
  void error(const QString& text);

 private:
  void follow(Following via, FollowedState state);
  void onConnected();
  void onReadFailed(const QString& text);

  store::RecordStore& records_;
  store::Journal& journal_;
  std::unique_ptr<sharing::SharingClient> client_;
  std::unique_ptr<sharing::BeaconListener> listener_;
  QString serverAddress_;
  Following following_ = Following::None;
  FollowedState followed_ = FollowedState::Unknown;
  bool sharingOffered_ = true;
  bool tableHoldsFollowed_ = false;
};

}  // namespace norva::app
