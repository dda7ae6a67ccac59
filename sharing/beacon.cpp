// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/beacon.h"

#include <cerrno>

#include "platform/errors.h"
#include "sharing/wire.h"

namespace norva::sharing {
namespace {

const QString kAddressInUse =
    QStringLiteral("Could not bind socket. Address and port are already in use.");

}  // namespace

QString dottedIPv4(const Ipv4Address& address) {
  return address.toString();
}

BeaconSender::BeaconSender(QObject* parent) : QObject(parent) {}

BeaconSender::~BeaconSender() = default;

void BeaconSender::send(const Endpoints& where) {
  if (!socket_) {
    auto socket = std::make_unique<UdpSocket>();
    // Port 0: the system chooses the source port.
    if (!socket->bind(Ipv4Address::any(), 0, true)) throw ESocketError(socket->errorString());
    socket_ = std::move(socket);
  }
  if (!socket_->writeDatagram(kBeaconPayload, where.beaconAddress, where.beaconPort)) {
    const QString text = socket_->errorString();
    // Start from a fresh socket next time.
    socket_.reset();
    throw ESocketError(text);
  }
}

BeaconListener::BeaconListener(QObject* parent) : QObject(parent) {
  connect(&socket_, &UdpSocket::readyRead, this, &BeaconListener::drain);
}

BeaconListener::~BeaconListener() = default;

bool BeaconListener::active() const {
  return socket_.isBound();
}

quint16 BeaconListener::port() const {
  return socket_.localPort();
}

void BeaconListener::activate(const Endpoints& where) {
  if (active()) return;
  // Not shared: another program holding the port makes this fail, as the user must be told.
  if (!socket_.bind(Ipv4Address::any(), where.beaconPort, true)) {
    throw ESocketError(socket_.error() == EADDRINUSE ? kAddressInUse : socket_.errorString());
  }
}

void BeaconListener::drain() {
  // At most a batch per readyRead, so that a flood cannot freeze the window; the socket
  // notifies again on the next turn while datagrams wait.
  for (int handled = 0; handled < kDatagramsPerTurn; ++handled) {
    const std::optional<Datagram> datagram = socket_.receiveDatagram(kMaxDatagramSize);
    if (!datagram) return;
    // An oversized datagram is read and forgotten.
    if (datagram->size > kMaxDatagramSize) continue;
    emit beacon(dottedIPv4(datagram->sender));
    if (!active()) return;
  }
}

}  // namespace norva::sharing
