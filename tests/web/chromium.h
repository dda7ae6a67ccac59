// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real headless Chromium, driven through its DevTools protocol over a WebSocket on loopback: it
// opens a page, evaluates script in it and takes screenshots. Its profile is a folder of its own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <optional>

#include "common/wait.h"

namespace norva::test {

class Chromium {
 public:
  // The browser, or an empty string when it is not installed.
  static QString executable() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
      if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return {};
  }

  ~Chromium() {
    socket_.abort();
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
    // Its helper processes may still write to the profile for a moment.
    for (int attempt = 0; attempt < 10 && !profile_.remove(); ++attempt) QThread::msleep(100);
  }

  // Starts the browser on `url`; false with the reason in `why`.
  bool start(const QString& url, QString* why, int width = 1280, int height = 900) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(
        executable(),
        {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
         QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
         QStringLiteral("--user-data-dir=") + profile_.path(),
         QStringLiteral("--remote-debugging-address=127.0.0.1"),
         QStringLiteral("--remote-debugging-port=0"),
         QStringLiteral("--window-size=%1,%2").arg(width).arg(height), url});
    if (!process_.waitForStarted(10000)) {
      *why = QStringLiteral("chromium does not start");
      return false;
    }
    // The port it chose, written to its profile.
    QFile active(profile_.filePath(QStringLiteral("DevToolsActivePort")));
    if (!waitFor([&] { return active.exists() && active.size() > 0; }, 30000)) {
      *why = QStringLiteral("no DevTools port: ") + QString::fromLocal8Bit(process_.readAll());
      return false;
    }
    active.open(QIODevice::ReadOnly);
    const quint16 port = quint16(active.readLine().trimmed().toUInt());
    QString target;
    waitFor(
        [&] {
          for (const auto& value : QJsonDocument::fromJson(httpGet(port, "/json/list")).array()) {
            const QJsonObject t = value.toObject();
            if (t.value(QStringLiteral("type")).toString() == QLatin1String("page")) {
              target = t.value(QStringLiteral("webSocketDebuggerUrl")).toString();
              return true;
            }
          }
          return false;
        },
        15000);
    if (target.isEmpty()) {
      *why = QStringLiteral("no page target");
      return false;
    }
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
      if (message.contains(QStringLiteral("id")))
        replies_.insert(message.value(QStringLiteral("id")).toInt(), message);
      else
        events_.append(message);
    });
    socket_.open(QUrl(target));
    if (!waitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; })) {
      *why = QStringLiteral("DevTools WebSocket %1: %2, browser %3")
                 .arg(target, socket_.errorString())
                 .arg(process_.state() == QProcess::Running ? QStringLiteral("running")
                                                            : QStringLiteral("ended"));
      return false;
    }
    return true;
  }

  // One DevTools command; its result (empty on error or time out).
  QJsonObject call(const QString& method, const QJsonObject& params = {}, int timeoutMs = 15000) {
    const int id = ++lastId_;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (!waitFor([&] { return replies_.contains(id); }, timeoutMs)) return {};
    return replies_.take(id).value(QStringLiteral("result")).toObject();
  }

  // The value of a script expression in the page (promises awaited).
  QJsonValue evaluate(const QString& expression) {
    const QJsonObject result =
        call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true}});
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
  }

  // Waits until `expression` is true in the page.
  bool waitUntil(const QString& expression, int timeoutMs = 15000) {
    return waitFor([&] { return evaluate(expression).toBool(); }, timeoutMs);
  }

  // The events the browser sent so far (those of the domains enabled), named `method`: their
  // parameters.
  QList<QJsonObject> events(const QString& method) const {
    QList<QJsonObject> found;
    for (const QJsonObject& event : events_)
      if (event.value(QStringLiteral("method")).toString() == method)
        found.append(event.value(QStringLiteral("params")).toObject());
    return found;
  }

  QByteArray screenshot() {
    const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"),
                                  {{QStringLiteral("format"), QStringLiteral("png")},
                                   {QStringLiteral("captureBeyondViewport"), true}});
    return QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1());
  }

  // The browser's main process (its helpers are its descendants).
  qint64 processId() const { return process_.processId(); }

  static QByteArray httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray all;
    waitFor(
        [&] {
          all += socket.readAll();
          return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : all.mid(end + 4);
  }

 private:
  QTemporaryDir profile_;
  QProcess process_;
  QWebSocket socket_;
  int lastId_ = 0;
  QHash<int, QJsonObject> replies_;
  QList<QJsonObject> events_;
};

}  // namespace norva::test
