// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/sharing_server.h"

#include <sys/resource.h>

#include <QPointer>
#include <cerrno>

#include "platform/errors.h"
#include "sharing/client_list.h"
#include "sharing/wire.h"

namespace norva::sharing {

SharingServer::SharingServer(ClientList& clients, QObject* parent)
    : QObject(parent), clients_(clients) {
  connect(&listener_, &TcpListener::newConnection, this, &SharingServer::acceptPending);
}

SharingServer::~SharingServer() = default;

bool SharingServer::active() const {
  return listener_.isListening();
}

quint16 SharingServer::port() const {
  return listener_.serverPort();
}

void SharingServer::activate(const Endpoints& where) {
  if (active()) return;
  if (!listener_.listen(Ipv4Address::any(), where.tcpPort, kListenBacklog)) {
    const int error = listener_.error();
    if (error == EADDRINUSE) {
      throw ESocketError(
          QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    if (isOutOfResources(error))
      throw ESocketOutOfResources(QStringLiteral("Cannot allocate socket."));
    throw ESocketError(qt_error_string(error));
  }
}

void SharingServer::deactivate() {
  listener_.close();
  clients_.closeAll();
}

void SharingServer::raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void SharingServer::acceptPending() {
  while (TcpConnection* socket = listener_.nextPendingConnection()) serve(socket);
}

void SharingServer::serve(TcpConnection* socket) {
  // No greeting: the connection counts as a client from now on.
  clients_.add(socket);
  // The reader lives as long as the socket.
  auto* reader = new LineReader;
  connect(socket, &QObject::destroyed, [reader] { delete reader; });
  connect(socket, &TcpConnection::readyRead, this,
          [this, socket, reader] { readLines(socket, reader); });
  if (socket->bytesAvailable() > 0) readLines(socket, reader);
}

void SharingServer::readLines(TcpConnection* socket, LineReader* reader) {
  QPointer<TcpConnection> guard(socket);
  // A slot of lineHandled may run a nested event loop, in which readyRead is not emitted again
  // for this socket: keep going until nothing is left.
  while (guard && clients_.contains(socket) && socket->bytesAvailable() > 0) {
    reader->append(socket->readAll());
    for (;;) {
      std::optional<QByteArray> line;
      try {
        line = reader->nextLine();
      } catch (const ESocketError&) {
        // Too long a line: the connection is dropped, quietly.
        clients_.drop(socket);
        return;
      }
      if (!line) break;
      if (!isConnectLine(*line) && !clients_.writeTo(socket, kStopNotice)) return;
      emit lineHandled();
      if (!guard || !clients_.contains(socket)) return;
    }
  }
}

}  // namespace norva::sharing
