// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "sharing/endpoints.h"
#include "sharing/socket.h"

namespace norva::sharing {

// Sends the beacon datagram that makes this station's address known.
class BeaconSender : public QObject {
  Q_OBJECT

 public:
  explicit BeaconSender(QObject* parent = nullptr);
  ~BeaconSender() override;

  // One "OK?" to `where`.beaconAddress:beaconPort, from a port the system chooses, with
  // broadcasting allowed. Throws ESocketError with the network layer's text on failure.
  void send(const Endpoints& where);

 private:
  std::unique_ptr<UdpSocket> socket_;
};

// Hears beacons: every datagram on the beacon port, whatever its content, names a sharing
// station.
class BeaconListener : public QObject {
  Q_OBJECT

 public:
  // Larger datagrams are not received.
  static constexpr qint64 kMaxDatagramSize = 8192;
  // Datagrams handled per event-loop turn, so that a flood cannot freeze the window.
  static constexpr int kDatagramsPerTurn = 64;

  explicit BeaconListener(QObject* parent = nullptr);
  ~BeaconListener() override;

  bool active() const;
  // Binds `where`.beaconPort on every IPv4 interface. Already active: nothing. Throws
  // ESocketError("Could not bind socket. Address and port are already in use.") when another
  // program holds the port, the socket's own text for other failures.
  void activate(const Endpoints& where);
  // The port bound (0 while inactive).
  quint16 port() const;

 signals:
  // The dotted IPv4 address of the station a datagram came from.
  void beacon(const QString& senderAddress);

 private:
  void drain();

  UdpSocket socket_;
};

// Dotted IPv4 text of an address.
QString dottedIPv4(const Ipv4Address& address);

}  // namespace norva::sharing
