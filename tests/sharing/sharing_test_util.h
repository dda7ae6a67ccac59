// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "common/wait.h"
#include "sharing/endpoints.h"

namespace norva::sharing::test {

// Loopback endpoints with system-chosen ports; restored to the defaults afterwards.
struct LoopbackEndpoints {
  LoopbackEndpoints() {
    Endpoints e;
    e.beaconAddress = platform::Ipv4Address::localHost();
    e.beaconPort = 0;
    e.tcpPort = 0;
    setEndpoints(e);
  }
  ~LoopbackEndpoints() { resetEndpoints(); }
};

// A client station seen from the test: collects everything the server sends.
struct Peer {
  QTcpSocket socket;
  QByteArray received;
  bool closed = false;

  explicit Peer(quint16 port) {
    QObject::connect(&socket, &QIODevice::readyRead, [this] { received += socket.readAll(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, [this] {
      if (socket.isOpen()) received += socket.readAll();
      closed = true;
    });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
  bool waitConnected() {
    return norva::test::waitFor(
        [this] { return socket.state() == QAbstractSocket::ConnectedState; });
  }
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // Ends the connection with a reset instead of an orderly close.
  void reset() {
    const linger hard{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
  }
};

}  // namespace norva::sharing::test
