// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A live page seen from the test: one connection to the class page's event stream, its events
// parsed as they come (the lines kept in order, as the page keeps them).
#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>

namespace norva::test {

struct SseClient {
  QTcpSocket socket;
  QByteArray buffer;
  bool headersDone = false;
  QByteArray status;
  QStringList lines;      // the table as the page has it
  QStringList events;     // event names in order
  QJsonObject lastState;  // from reset or state
  QJsonObject lastStats;
  qsizetype linesCounted = -1;  // the lines held when lastStats came
  int resets = 0;
  int gaps = 0;  // a lines event that did not follow the lines held
  bool closed = false;
  bool reading = true;  // false: never reads (a page that stopped)

  SseClient() {
    QObject::connect(&socket, &QIODevice::readyRead, [this] {
      if (reading) read();
    });
    QObject::connect(&socket, &QAbstractSocket::disconnected, [this] { closed = true; });
  }
  void open(quint16 port, const QByteArray& path = "/events") {
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write("GET " + path +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
  }
  void read() {
    buffer += socket.readAll();
    if (!headersDone) {
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      status = buffer.left(buffer.indexOf("\r\n"));
      buffer.remove(0, end + 4);
      headersDone = true;
    }
    qsizetype end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const QByteArray block = buffer.left(end);
      buffer.remove(0, end + 2);
      QByteArray name;
      QByteArray data;
      for (const QByteArray& field : block.split('\n')) {
        if (field.startsWith("event: ")) name = field.mid(7);
        if (field.startsWith("data: ")) data += field.mid(6);
      }
      if (name.isEmpty()) continue;
      events.append(QString::fromUtf8(name));
      const QJsonObject object = QJsonDocument::fromJson(data).object();
      if (name == "reset") {
        ++resets;
        lines.clear();
        lastState = object;
      } else if (name == "state") {
        lastState = object;
      } else if (name == "lines") {
        const int from = object.value(QStringLiteral("from")).toInt();
        if (from != lines.size()) ++gaps;
        for (const auto& line : object.value(QStringLiteral("lines")).toArray())
          lines.append(line.toString());
        // The batch that brings the page up to date carries the statistics.
        if (object.contains(QStringLiteral("stats"))) {
          lastStats = object.value(QStringLiteral("stats")).toObject();
          linesCounted = lines.size();
        }
      }
    }
  }
};

}  // namespace norva::test
