#include "sharing/beacon.h"

#include <sys/socket.h>

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <cerrno>

#include "platform/errors.h"
#include "sharing/endpoints.h"
#include "sharing/wire.h"

namespace norva::sharing {
namespace {

const QString kAddressInUse =
    QStringLiteral("Could not bind socket. Address and port are already in use.");

}  // namespace

QString dottedIPv4(const QHostAddress& address) {
  bool ok = false;
  const quint32 ipv4 = address.toIPv4Address(&ok);
  return ok ? QHostAddress(ipv4).toString() : address.toString();
}

BeaconSender::BeaconSender(QObject* parent) : QObject(parent) {}

BeaconSender::~BeaconSender() = default;

void BeaconSender::send() {
  if (!socket_) {
    auto socket = std::make_unique<QUdpSocket>();
    // Beacons stay on the local network. Asking for the system's proxy would also start a helper
    // thread, and a station out of descriptors cannot make its wake-up pipe: Qt aborts.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Port 0: the system chooses the source port.
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) throw ESocketError(socket->errorString());
    const int on = 1;
    if (::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) !=
        0) {
      throw ESocketError(qt_error_string(errno));
    }
    socket_ = std::move(socket);
  }
  const Endpoints where = endpoints();
  const QByteArray payload = kBeaconPayload.toByteArray();
  if (socket_->writeDatagram(payload, where.beaconAddress, where.beaconPort) != payload.size()) {
    const QString text = socket_->errorString();
    // Start from a fresh socket next time.
    socket_.reset();
    throw ESocketError(text);
  }
}

BeaconListener::BeaconListener(QObject* parent) : QObject(parent) {
  // As for the sender: no proxy query, so binding never starts a helper thread.
  socket_.setProxy(QNetworkProxy::NoProxy);
  connect(&socket_, &QUdpSocket::readyRead, this, &BeaconListener::drain);
}

BeaconListener::~BeaconListener() = default;

bool BeaconListener::active() const {
  return socket_.state() == QAbstractSocket::BoundState;
}

quint16 BeaconListener::port() const {
  return active() ? socket_.localPort() : 0;
}

void BeaconListener::activate() {
  if (active()) return;
  // Not shared: another program holding the port makes this fail, as the user must be told.
  if (!socket_.bind(QHostAddress::AnyIPv4, endpoints().beaconPort,
                    QAbstractSocket::DontShareAddress)) {
    const bool inUse = socket_.error() == QAbstractSocket::AddressInUseError;
    const QString text = socket_.errorString();
    socket_.abort();
    throw ESocketError(inUse ? kAddressInUse : text);
  }
  const int on = 1;
  ::setsockopt(int(socket_.socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void BeaconListener::drain() {
  // At most a batch per readyRead, so that a flood cannot freeze the window. Each read re-arms
  // the socket's notifier, which fires again on the next turn while datagrams wait. Reading them
  // from anywhere else (a deferred call) could leave a later readyRead with nothing to read, after
  // which the socket stops notifying for good.
  for (int handled = 0; handled < kDatagramsPerTurn; ++handled) {
    if (!socket_.hasPendingDatagrams()) return;
    // One byte more than the limit tells an oversized datagram apart; it is read and forgotten.
    const QNetworkDatagram datagram = socket_.receiveDatagram(kMaxDatagramSize + 1);
    if (!datagram.isValid() || datagram.data().size() > kMaxDatagramSize) continue;
    emit beacon(dottedIPv4(datagram.senderAddress()));
    if (!active()) return;
  }
}

}  // namespace norva::sharing
