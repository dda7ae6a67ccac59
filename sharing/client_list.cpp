#include "sharing/client_list.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "sharing/wire.h"

namespace norva::sharing {

ClientList::ClientList(QObject* parent) : QObject(parent) {}

ClientList::~ClientList() {
  // The sockets are our children and go with us; their signals must not reach a half-destroyed
  // list.
  for (QObject* child : children()) child->disconnect(this);
}

bool ClientList::contains(const QTcpSocket* socket) const {
  return sockets_.contains(const_cast<QTcpSocket*>(socket));
}

void ClientList::add(QTcpSocket* socket) {
  if (!socket || contains(socket)) return;
  socket->setParent(this);
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
  // A reset or another failure: the connection is over, quietly.
  connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
    if (socket->state() != QAbstractSocket::ConnectedState) onDisconnected(socket);
  });
  sockets_.append(socket);
  emit countChanged();
}

bool ClientList::writeTo(QTcpSocket* socket, QByteArrayView text) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
    drop(socket);
    return false;
  }
  const QByteArray line = frameLine(text);
  if (socket->bytesToWrite() + line.size() > kMaxPendingOutput) {
    drop(socket);
    return false;
  }
  // Buffered by the socket and sent by the event loop: never blocks.
  if (socket->write(line) != line.size()) {
    drop(socket);
    return false;
  }
  return true;
}

void ClientList::writeToAll(QByteArrayView text) {
  if (sockets_.isEmpty()) return;
  // Dropping a client edits the list, so walk a snapshot; a dropped socket is only deleted later.
  const QList<QTcpSocket*> snapshot = sockets_;
  for (QTcpSocket* socket : snapshot) {
    if (contains(socket)) writeTo(socket, text);
  }
}

void ClientList::drop(QTcpSocket* socket) {
  if (!socket) return;
  const bool removed = remove(socket);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  if (removed) emit countChanged();
}

void ClientList::closeAll() {
  const QList<QTcpSocket*> closing = sockets_;
  sockets_.clear();
  for (QTcpSocket* socket : closing) {
    // Flushes what is pending (an "ARR-" written just before) and then closes. The immediate
    // flush hands it to the system at once, so it leaves even when the program ends right after.
    socket->flush();
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState) {
      // A peer that never reads must not keep the connection forever.
      QPointer<QTcpSocket> guard(socket);
      QTimer::singleShot(kCloseTimeoutMs, this, [guard] {
        if (guard) guard->abort();
      });
    }
  }
  if (!closing.isEmpty()) emit countChanged();
}

bool ClientList::remove(QTcpSocket* socket) {
  return sockets_.removeOne(socket);
}

void ClientList::onDisconnected(QTcpSocket* socket) {
  const bool removed = remove(socket);
  socket->disconnect(this);
  socket->deleteLater();
  if (removed) emit countChanged();
}

}  // namespace norva::sharing
