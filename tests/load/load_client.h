// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A sharing client seen from the test: reads the station's lines and checks the numbered
// readings (counts 1, 2, 3... of the station's "fast" polls) arrive in order without gaps.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

namespace norva::load {

struct Reader {
  QTcpSocket socket;
  QByteArray buffer;
  qint64 first = -1;  // first numbered reading received
  qint64 last = -1;   // last numbered reading received
  int readings = 0;   // every "DON-" line
  int gaps = 0;       // numbered readings out of order or missing
  int stops = 0;      // "ARR-" lines
  bool closed = false;

  Reader() {
    QObject::connect(&socket, &QIODevice::readyRead, [this] { read(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, [this] {
      read();
      closed = true;
    });
  }
  void connectTo(quint16 port) {
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  }
  bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
  void send(const QByteArray& bytes) { socket.write(bytes); }
  // Forgets what was read, for a new connection of the same slot.
  void restart() {
    socket.abort();
    buffer.clear();
    first = last = -1;
    closed = false;
  }

  void read() {
    if (!socket.isOpen()) return;
    buffer += socket.readAll();
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      QByteArray line = buffer.left(end);
      buffer.remove(0, end + 1);
      if (line.endsWith('\r')) line.chop(1);
      if (line == "ARR-") {
        ++stops;
      } else if (line.startsWith("DON-")) {
        ++readings;
        const qint64 seq = line.mid(line.indexOf('\t') + 1).toLongLong();
        if (last >= 0 && seq != last + 1) ++gaps;
        if (first < 0) first = seq;
        last = seq;
      }
    }
  }
};

}  // namespace norva::load
