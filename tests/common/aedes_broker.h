// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "common/mqtt_broker.h"

namespace norva::test {

// Where scripts/install-deps.sh installs Aedes (npm), a broker that speaks only MQTT 3.1.1.
inline constexpr const char* kAedesFolder = "/opt/norva-test/aedes";

// Aedes on a loopback port of its own, run by node with the test's script; stopped with the
// test.
class AedesBroker {
 public:
  explicit AedesBroker(const QString& script) : script_(script) {
    node_ = QStandardPaths::findExecutable(QStringLiteral("node"));
  }
  ~AedesBroker() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();  // the script ends with its input
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

  // Why the tests cannot run, or empty.
  QString missing() const {
    if (node_.isEmpty()) return QStringLiteral("node is not installed");
    if (!QFile::exists(QString::fromLatin1(kAedesFolder) +
                       QStringLiteral("/node_modules/aedes/package.json")))
      return QStringLiteral("aedes is not installed in %1 (scripts/install-deps.sh)")
          .arg(QString::fromLatin1(kAedesFolder));
    return {};
  }

  bool start() {
    port = freeLoopbackPort();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(node_, {script_, QString::fromLatin1(kAedesFolder), QString::number(port)});
    if (!process_.waitForStarted(10000)) return false;
    while (process_.waitForReadyRead(20000))
      if (process_.readAll().contains("ready")) return true;
    return false;
  }

  quint16 port = 0;

 private:
  QString script_;
  QString node_;
  QProcess process_;
};

}  // namespace norva::test
