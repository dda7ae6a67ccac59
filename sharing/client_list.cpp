// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/client_list.h"

#include <QPointer>
#include <QTimer>

#include "sharing/socket.h"
#include "sharing/wire.h"

namespace norva::sharing {

ClientList::ClientList(QObject* parent) : QObject(parent) {}

ClientList::~ClientList() {
  // The sockets are our children and go with us; their signals must not reach a half-destroyed
  // list.
  for (QObject* child : children()) child->disconnect(this);
}

bool ClientList::contains(const TcpConnection* socket) const {
  return members_.contains(socket);
}

void ClientList::add(TcpConnection* socket) {
  if (!socket || contains(socket)) return;
  socket->setParent(this);
  // Closed or reset by the peer: the connection is over, quietly.
  connect(socket, &TcpConnection::disconnected, this, [this, socket] { onDisconnected(socket); });
  sockets_.append(socket);
  members_.insert(socket);
  emit countChanged();
}

bool ClientList::sendLine(TcpConnection* socket, QByteArrayView line) {
  // With nothing queued before it, the line goes to the system now, without waiting for an
  // event-loop pass. Never blocks; a vanished peer gives an error, not a signal. What the
  // system's buffer for this client cannot take waits in the connection, drained in order.
  return socket->write(line, kMaxPendingOutput);
}

bool ClientList::writeTo(TcpConnection* socket, QByteArrayView text) {
  if (!socket || !sendLine(socket, frameLine(text))) {
    drop(socket);
    return false;
  }
  return true;
}

void ClientList::writeToAll(QByteArrayView text) {
  if (sockets_.isEmpty()) return;
  writeFramedToAll(frameLine(text));
}

void ClientList::writeFramedToAll(QByteArrayView line) {
  if (sockets_.isEmpty()) return;
  // Sending changes nothing in the list (no signal is emitted synchronously), so the list itself
  // is walked; the clients that failed are dropped together afterwards.
  QList<TcpConnection*> failed;
  for (TcpConnection* socket : std::as_const(sockets_)) {
    if (!sendLine(socket, line)) failed.append(socket);
  }
  if (failed.isEmpty()) return;
  for (TcpConnection* socket : std::as_const(failed)) members_.remove(socket);
  sockets_.removeIf([this](TcpConnection* socket) { return !members_.contains(socket); });
  for (TcpConnection* socket : std::as_const(failed)) release(socket);
  emit countChanged();
}

void ClientList::drop(TcpConnection* socket) {
  if (!socket) return;
  const bool removed = remove(socket);
  release(socket);
  if (removed) emit countChanged();
}

void ClientList::release(TcpConnection* socket) {
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void ClientList::closeAll() {
  const QList<TcpConnection*> closing = sockets_;
  sockets_.clear();
  members_.clear();
  for (TcpConnection* socket : closing) {
    // Closes once what is pending (an "ARR-" written just before) has left; disconnectFromHost
    // hands it to the system at once, so it leaves even when the program ends right after.
    socket->disconnectFromHost();
    if (socket->state() != TcpConnection::State::Unconnected) {
      // A peer that never reads must not keep the connection forever.
      QPointer<TcpConnection> guard(socket);
      QTimer::singleShot(kCloseTimeoutMs, this, [guard] {
        if (!guard) return;
        guard->abort();
        guard->deleteLater();
      });
    }
  }
  if (!closing.isEmpty()) emit countChanged();
}

bool ClientList::remove(TcpConnection* socket) {
  if (!members_.remove(socket)) return false;
  sockets_.removeOne(socket);
  return true;
}

void ClientList::onDisconnected(TcpConnection* socket) {
  const bool removed = remove(socket);
  socket->disconnect(this);
  socket->deleteLater();
  if (removed) emit countChanged();
}

}  // namespace norva::sharing
