// SPDX-License-Identifier: GPL-3.0-or-later
// Cost per reading published through a mosquitto broker on loopback: the station's link
// publishing N readings, from the first publish to the broker's acknowledgement of the last,
// beside `mosquitto_pub -l -q 1` publishing the same N payloads on the same topic over one
// connection, in the same protocol (MQTT 5), each acknowledged (it ends once the last is). The
// anchor's own start, connection and end (the same run with one payload) are taken off its time,
// as the link is connected before its clock starts. Rounds of both alternate so that they share
// the machine's load; medians. Prints one FIGURE line:
//   FIGURE mqtt_publish_per_record <ours> <mosquitto_pub> <ratio> us
// NORVA_BENCH_MQTT_RECORDS sets N (20000 by default), NORVA_BENCH_MQTT_ROUNDS the rounds (5).
// Needs the mosquitto broker and clients.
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
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"

namespace {

// Runs the event loop, sleeping while nothing happens as a real one does (a busy loop would take
// a core from the library's thread and the broker), until `done` holds; false after `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QTimer tick;  // wakes the loop now and then to look at the deadline
  tick.start(50);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

  norva::sharing::MqttSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.publish = true;
  s.persistentSession = false;
  const int rounds = qEnvironmentVariableIntValue("NORVA_BENCH_MQTT_ROUNDS") > 0
                         ? qEnvironmentVariableIntValue("NORVA_BENCH_MQTT_ROUNDS")
                         : 5;
  norva::sharing::MqttLink link(s, QStringLiteral("bench"), QStringLiteral("norva-bench"));
  if (!waitUntil([&] { return link.isConnected() && link.pendingCount() == 0; }, 10000)) {
    std::printf("mqtt: could not connect\n");
    return 1;
  }
  const QByteArray topic =
      norva::sharing::mqtt::readingsTopic(s.prefix, QStringLiteral("bench")).toUtf8();

  // mosquitto_pub, the same payloads, one per line of its input: `count` of them; its time in µs.
  const auto anchorRun = [&](int count) {
    QFile lines(dir.filePath(QStringLiteral("lines")));
    lines.open(QIODevice::WriteOnly);
    for (int i = 0; i < count; ++i) lines.write(payload + '\n');
    lines.close();
    QProcess client;
    client.setStandardInputFile(lines.fileName());
    client.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    client.start(pub, {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(port), QStringLiteral("-V"), QStringLiteral("mqttv5"),
                       QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
                       QString::fromUtf8(topic), QStringLiteral("-l")});
    client.waitForFinished(600000);
    return double(clock.nsecsElapsed()) / 1000.0;
  };

  std::vector<double> ours, anchor;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) link.publishReading(5, "3");
    if (!waitUntil([&] { return link.pendingCount() == 0; }, 600000)) {
      std::printf("mqtt: readings not acknowledged\n");
      return 1;
    }
    ours.push_back(double(clock.nsecsElapsed()) / 1000.0 / n);
    const double whole = anchorRun(n);
    const double overhead = anchorRun(1);
    anchor.push_back((whole - overhead) / (n - 1));
  }
  const double oursUs = median(ours);
  const double anchorUs = median(anchor);
  std::printf("mqtt: %d rounds of %d readings: ours %.2f–%.2f us, mosquitto_pub %.2f–%.2f us\n",
              rounds, n, *std::min_element(ours.begin(), ours.end()),
              *std::max_element(ours.begin(), ours.end()),
              *std::min_element(anchor.begin(), anchor.end()),
              *std::max_element(anchor.begin(), anchor.end()));
  server.terminate();
  server.waitForFinished(5000);
  std::printf("FIGURE mqtt_publish_per_record %.2f %.2f %.2f us\n", oursUs, anchorUs,
              oursUs / anchorUs);
  return 0;
}
