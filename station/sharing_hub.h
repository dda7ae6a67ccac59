// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "sharing/client_list.h"
#include "sharing/sharing_server.h"

namespace norva::sharing {
class BeaconSender;
}  // namespace norva::sharing

namespace norva::app {

// The station shared with client stations: the server and its clients, the beacon that offers
// it, the count of clients on the information line, and the relay of the series' readings.
class SharingHub : public QObject {
  Q_OBJECT
 public:
  explicit SharingHub(QObject* parent = nullptr);
  ~SharingHub() override;

  sharing::ClientList& clients() { return *clients_; }
  const sharing::ClientList& clients() const { return *clients_; }
  sharing::SharingServer& server() { return *server_; }
  const sharing::SharingServer& server() const { return *server_; }
  // The client count line's tick (Timer2) and the beacon's (Timer3).
  QTimer& countTimer() { return countTimer_; }
  QTimer& beaconTimer() { return beaconTimer_; }
  bool active() const;
  bool relayEnabled() const { return relayEnabled_; }
  QString clientCountText() const;

  // « Activation »: the server listens and the beacon offers it; a failure is told (message).
  void activate();
  // « Désactivation »: the clients are told the series stopped, nobody is offered the station.
  void deactivate();
  // The server ends with the station.
  void close();
  // A reading of the series, to every client while the relay is on.
  void relay(qint32 seconds, const QByteArray& text);
  // A notice to every client.
  void broadcast(const QString& text);
  // One beacon; a failure is told (error).
  void sendBeacon();
  // The count line is written at the next tick of its 1 s clock unless `shown` already says it.
  void refreshCountLater(const QString& shown);

 signals:
  // The server went on or off.
  void activeChanged(bool active);
  // A client's line was answered.
  void lineHandled();
  // The client count changed.
  void clientsChanged();
  void message(const QString& text);
  void error(const QString& text);

 private:
  std::unique_ptr<sharing::ClientList> clients_;
  std::unique_ptr<sharing::SharingServer> server_;
  std::unique_ptr<sharing::BeaconSender> beacon_;
  QTimer countTimer_;
  QTimer beaconTimer_;
  bool relayEnabled_ = false;
  qint64 countStartMs_ = 0;  // the count line's phase (platform::Clock::monotonicMs())
};

}  // namespace norva::app
