// SPDX-License-Identifier: GPL-3.0-or-later
// Cost per reading published through a mosquitto broker on loopback: the station's link
// publishing N readings, from the first publish to the broker's acknowledgement of the last,
// beside `mosquitto_pub -l -q 1` publishing the same N payloads over one connection (process
// start to end, which it reaches once the last is acknowledged). Prints one FIGURE line:
//   FIGURE mqtt_publish_per_record <ours> <mosquitto_pub> <ratio> us
// NORVA_BENCH_MQTT_RECORDS sets N (20000 by default). Needs the mosquitto broker and clients.
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int n = qEnvironmentVariableIntValue("NORVA_BENCH_MQTT_RECORDS") > 0
                    ? qEnvironmentVariableIntValue("NORVA_BENCH_MQTT_RECORDS")
                    : 20000;
  QString broker = QStringLiteral("/usr/sbin/mosquitto");
  if (!QFile::exists(broker)) broker = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
  const QString pub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub"));
  if (broker.isEmpty() || pub.isEmpty()) {
    std::printf("mqtt: skipped, mosquitto or mosquitto_pub is not installed\n");
    return 0;
  }
  QTemporaryDir dir;
  quint16 port;
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    port = probe.serverPort();
  }
  QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
  conf.open(QIODevice::WriteOnly);
  conf.write(QStringLiteral("log_dest none\nallow_anonymous true\nmax_queued_messages 1000000\n"
                            "listener %1 127.0.0.1\n%2")
                 .arg(port)
                 .arg(::geteuid() == 0 ? QStringLiteral("user root\n") : QString())
                 .toUtf8());
  conf.close();
  QProcess server;
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(QProcess::nullDevice());
  server.start(broker, {QStringLiteral("-c"), conf.fileName()});
  if (!waitUntil(
          [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(100);
          },
          10000)) {
    std::printf("mqtt: the broker did not start\n");
    return 1;
  }

  const QByteArray payload =
      norva::sharing::mqtt::encodeReading(5, "3", QDateTime::currentDateTimeUtc());

  // Ours.
  norva::sharing::MqttSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.publish = true;
  s.persistentSession = false;
  double oursUs = 0;
  {
    norva::sharing::MqttLink link(s, QStringLiteral("bench"), QStringLiteral("norva-bench"));
    if (!waitUntil([&] { return link.isConnected() && link.pendingCount() == 0; }, 10000)) {
      std::printf("mqtt: could not connect\n");
      return 1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) link.publishReading(5, "3");
    if (!waitUntil([&] { return link.pendingCount() == 0; }, 600000)) {
      std::printf("mqtt: readings not acknowledged\n");
      return 1;
    }
    oursUs = double(clock.nsecsElapsed()) / 1000.0 / n;
  }

  // mosquitto_pub, the same payloads, one per line of its input.
  QFile lines(dir.filePath(QStringLiteral("lines")));
  lines.open(QIODevice::WriteOnly);
  for (int i = 0; i < n; ++i) lines.write(payload + '\n');
  lines.close();
  QProcess client;
  client.setStandardInputFile(lines.fileName());
  client.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer clock;
  clock.start();
  client.start(
      pub, {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(port), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
            QStringLiteral("norva/anchor/mesures"), QStringLiteral("-l")});
  client.waitForFinished(600000);
  const double anchorUs = double(clock.nsecsElapsed()) / 1000.0 / n;
  server.terminate();
  server.waitForFinished(5000);
  std::printf("FIGURE mqtt_publish_per_record %.2f %.2f %.2f us\n", oursUs, anchorUs,
              oursUs / anchorUs);
  return 0;
}
