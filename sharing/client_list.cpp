#include "sharing/client_list.h"

#include <sys/socket.h>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>

#include "sharing/wire.h"

namespace norva::sharing {

ClientList::ClientList(QObject* parent) : QObject(parent) {}

ClientList::~ClientList() {
  // The sockets are our children and go with us; their signals must not reach a half-destroyed
  // list.
  for (QObject* child : children()) child->disconnect(this);
}

bool ClientList::contains(const QTcpSocket* socket) const {
  return members_.contains(socket);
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
  members_.insert(socket);
  emit countChanged();
}

bool ClientList::sendLine(QTcpSocket* socket, QByteArrayView line) {
  if (socket->state() != QAbstractSocket::ConnectedState) return false;
  qsizetype taken = 0;
  if (socket->bytesToWrite() == 0) {
    // Nothing queued before it: the line may overtake nothing, so it goes to the system now,
    // without waiting for an event-loop pass. Never blocks; a vanished peer gives an error, not
    // a signal.
    const int fd = int(socket->socketDescriptor());
    for (;;) {
      const ssize_t sent =
          ::send(fd, line.data(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        taken = sent;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (taken == line.size()) return true;
  }
  // The system's buffer for this client is full: the rest waits in the socket's own buffer,
  // which the event loop drains in order.
  const QByteArrayView rest = line.sliced(taken);
  if (socket->bytesToWrite() + rest.size() > kMaxPendingOutput) return false;
  return socket->write(rest.data(), rest.size()) == rest.size();
}

bool ClientList::writeTo(QTcpSocket* socket, QByteArrayView text) {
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
  QList<QTcpSocket*> failed;
  for (QTcpSocket* socket : std::as_const(sockets_)) {
    if (!sendLine(socket, line)) failed.append(socket);
  }
  if (failed.isEmpty()) return;
  for (QTcpSocket* socket : std::as_const(failed)) members_.remove(socket);
  sockets_.removeIf([this](QTcpSocket* socket) { return !members_.contains(socket); });
  for (QTcpSocket* socket : std::as_const(failed)) release(socket);
  emit countChanged();
}

void ClientList::drop(QTcpSocket* socket) {
  if (!socket) return;
  const bool removed = remove(socket);
  release(socket);
  if (removed) emit countChanged();
}

void ClientList::release(QTcpSocket* socket) {
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void ClientList::closeAll() {
  const QList<QTcpSocket*> closing = sockets_;
  sockets_.clear();
  members_.clear();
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
  if (!members_.remove(socket)) return false;
  sockets_.removeOne(socket);
  return true;
}

void ClientList::onDisconnected(QTcpSocket* socket) {
  const bool removed = remove(socket);
  socket->disconnect(this);
  socket->deleteLater();
  if (removed) emit countChanged();
}

}  // namespace norva::sharing
