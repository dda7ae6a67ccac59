// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program instance in a process of its own (norva_test_station), driven through its test hook,
// and the small helpers the load and fault tests share.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <functional>
#include <optional>

#include "common/wait.h"

namespace norva::load {

using test::pump;
using test::waitFor;

// Seconds a long-running test lasts: NORVA_LOAD_SECONDS when set (scripts/bench.sh), else
// `fallback` (the CTest version).
inline int loadSeconds(int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("NORVA_LOAD_SECONDS", &ok);
  return ok && value > 0 ? value : fallback;
}

struct StationOptions {
  bool counter = true;                  // false: the simulated counter holds CTS off
  quint16 beaconPort = 0;               // where beacons go (and where a client station listens)
  quint16 tcpPort = 0;                  // 0: the system chooses; "ports" tells
  std::optional<rlim_t> openFileLimit;  // soft and hard RLIMIT_NOFILE of the station
  // The one serial port the station is declared to have; a simulated counter unless it is a
  // device path (which the tests' ban on real devices makes unopenable).
  QString port = QStringLiteral("sim:compteur");
  QString stateHome;       // XDG_STATE_HOME (journals); empty: a folder of its own
  bool answerYes = false;  // answers "Oui" to a question
};

class Station {
 public:
  explicit Station(const StationOptions& options = {}) {
    EXPECT_TRUE(dir_.isValid());
    StationOptions o = options;
    if (o.beaconPort == 0 && o.counter) {
      // Beacons need somewhere to go: a socket of ours takes them. (A station without its
      // counter listens on a port the system chooses instead; "ports" tells which.)
      EXPECT_TRUE(beaconSink_.bind(QHostAddress(QHostAddress::LocalHost), 0));
      o.beaconPort = beaconSink_.localPort();
    }
    const QString registry = dir_.filePath(QStringLiteral("registry"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NORVA_SIMULATED_ONLY"), QStringLiteral("1"));
    env.insert(QStringLiteral("NORVA_REGISTRY_ROOT"), registry);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), options.stateHome.isEmpty()
                                                     ? dir_.filePath(QStringLiteral("state"))
                                                     : options.stateHome);
    // The simulated counters' control endpoints: one folder per station.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("NORVA_SHARING_ENDPOINTS"),
               QStringLiteral("beacon=127.0.0.1:%1;tcp=%2").arg(o.beaconPort).arg(o.tcpPort));
    if (!options.counter)
      env.insert(QStringLiteral("NORVA_TEST_STATION_NO_COUNTER"), QStringLiteral("1"));
    if (options.answerYes)
      env.insert(QStringLiteral("NORVA_TEST_STATION_ANSWER"), QStringLiteral("oui"));
    // The declared port is the only serial port the station sees.
    QProcess reg;
    reg.setProcessEnvironment(env);
    reg.start(QStringLiteral(NORVA_REG_TOOL), {QStringLiteral("set"), QStringLiteral("HKLM"),
                                               QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                                               QStringLiteral("Sim"), options.port});
    EXPECT_TRUE(reg.waitForFinished(10000));
    EXPECT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();

    env_ = env;
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (options.openFileLimit) {
      const rlim_t limit = *options.openFileLimit;
      process_.setChildProcessModifier([limit] {
        const rlimit value{limit, limit};
        setrlimit(RLIMIT_NOFILE, &value);
      });
    }
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      partial_ += process_.readAllStandardOutput();
      qsizetype end;
      while ((end = partial_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromUtf8(partial_.left(end)));
        partial_.remove(0, end + 1);
      }
    });
    process_.start(QStringLiteral(NORVA_STATION), {});
    EXPECT_TRUE(process_.waitForStarted(10000));
  }

  ~Station() {
    if (process_.state() == QProcess::NotRunning) return;
    // Closing stdin ends the station the way its close box would.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  qint64 pid() const { return process_.processId(); }
  bool running() const { return process_.state() == QProcess::Running; }
  void kill() {
    process_.kill();  // SIGKILL
    process_.waitForFinished(5000);
  }

  void send(const QString& command) { process_.write((command + QLatin1Char('\n')).toUtf8()); }

  const QStringList& lines() const { return lines_; }
  // The station's XDG_RUNTIME_DIR (its simulated counters' endpoints are in norva/).
  QString runtimeDir() const { return dir_.path(); }

  // The first line from index `from` on that starts with `prefix`; waits for it.
  std::optional<QString> waitLine(const QString& prefix, int timeoutMs = 15000,
                                  qsizetype from = 0) {
    std::optional<QString> found;
    waitFor(
        [&] {
          for (qsizetype i = from; i < lines_.size(); ++i) {
            if (lines_[i].startsWith(prefix)) {
              found = lines_[i];
              return true;
            }
          }
          return !running();
        },
        timeoutMs);
    return found;
  }

  // Sends a command and waits for the answer that starts with `prefix`.
  std::optional<QString> ask(const QString& command, const QString& prefix, int timeoutMs = 15000) {
    const qsizetype from = lines_.size();
    send(command);
    return waitLine(prefix, timeoutMs, from);
  }

  // "stats": key=value figures.
  QHash<QString, qint64> stats(int timeoutMs = 15000) {
    QHash<QString, qint64> values;
    const auto line = ask(QStringLiteral("stats"), QStringLiteral("stats "), timeoutMs);
    if (!line) return values;
    for (const QString& field : line->mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      values.insert(field.section(QLatin1Char('='), 0, 0),
                    field.section(QLatin1Char('='), 1).toLongLong());
    return values;
  }

  // "ports": the TCP port listened on and the beacon port bound.
  std::pair<quint16, quint16> ports() {
    const auto line = ask(QStringLiteral("ports"), QStringLiteral("ports "));
    if (!line) return {0, 0};
    const QString tcp = line->section(QLatin1Char(' '), 1, 1).section(QLatin1Char('='), 1);
    const QString beacon = line->section(QLatin1Char(' '), 2, 2).section(QLatin1Char('='), 1);
    return {quint16(tcp.toUInt()), quint16(beacon.toUInt())};
  }

  // Waits for the first activation; true when the counter was found as expected.
  bool waitReady(bool counter) {
    const auto line = waitLine(QStringLiteral("ready "), 30000);
    return line &&
           *line == (counter ? QStringLiteral("ready counter") : QStringLiteral("ready nocounter"));
  }

  // Declares a serial port in the station's machine registry, as an administrator would.
  bool declarePort(const QString& valueName, const QString& port) {
    return runTool(QStringLiteral(NORVA_REG_TOOL),
                   {QStringLiteral("set"), QStringLiteral("HKLM"),
                    QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"), valueName, port})
        .has_value();
  }

  // A command to a simulated counter's control endpoint through norva-sim; its answer.
  std::optional<QString> sim(const QString& command,
                             const QString& port = QStringLiteral("sim:compteur")) {
    return runTool(QStringLiteral(NORVA_SIM_TOOL),
                   QStringList{QStringLiteral("-p"), port} + command.split(QLatin1Char(' ')));
  }

  // "state": the window's lamps, texts and controls.
  QString state() {
    return ask(QStringLiteral("state"), QStringLiteral("state ")).value_or(QString());
  }

  // Error and message boxes the station has shown.
  QStringList boxes() const {
    QStringList result;
    for (const QString& line : lines_)
      if (line.startsWith(QLatin1String("error ")) || line.startsWith(QLatin1String("message ")))
        result.append(line);
    return result;
  }

 private:
  // Runs a tool in the station's environment; its first line of output when it succeeded.
  std::optional<QString> runTool(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start(program, args);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
      ADD_FAILURE() << program.toStdString() << " " << args.join(QLatin1Char(' ')).toStdString()
                    << ": " << tool.readAllStandardOutput().toStdString()
                    << tool.readAllStandardError().toStdString();
      return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }

  QTemporaryDir dir_;
  QProcessEnvironment env_;
  QUdpSocket beaconSink_;
  QProcess process_;
  QByteArray partial_;
  QStringList lines_;
};

// A sharing station's activation and acquisition, polling every `pollMs` when not 0.
inline quint16 startSharing(Station& station, int pollMs) {
  EXPECT_TRUE(station.waitReady(true));
  station.send(QStringLiteral("activate"));
  const quint16 port = station.ports().first;
  EXPECT_NE(port, 0);
  station.send(QStringLiteral("start"));
  if (pollMs > 0) station.send(QStringLiteral("fast %1").arg(pollMs));
  return port;
}

}  // namespace norva::load
