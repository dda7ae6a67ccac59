// Whole-program figures, on real processes: start-up to window shown against a bare Qt window,
// resident memory after start and after 10^6 records, CPU time while idle with sharing active and
// an acquisition at 5 s, and saving a 10^6-record table against a plain write of the same bytes.
// The program runs as norva_test_station (the program with its test-only automation hook), on the
// simulated counter, with sharing on loopback.
//
//   bench_process                      everything (the idle figure takes NORVA_BENCH_IDLE_SECONDS,
//                                      60 by default)
//   bench_process --benchmark_filter=Startup   start-up only
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// One program instance driven through its hook.
class Station {
 public:
  Station() {
    const QString registry = dir_.filePath(QStringLiteral("registry"));
    sink_.bind(QHostAddress(QHostAddress::LocalHost), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NORVA_SIMULATED_ONLY"), QStringLiteral("1"));
    env.insert(QStringLiteral("NORVA_REGISTRY_ROOT"), registry);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("NORVA_SHARING_ENDPOINTS"),
               QStringLiteral("beacon=127.0.0.1:%1;tcp=0").arg(sink_.localPort()));
    QProcess reg;
    reg.setProcessEnvironment(env);
    reg.start(QStringLiteral(NORVA_REG_TOOL),
              {QStringLiteral("set"), QStringLiteral("HKLM"),
               QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"), QStringLiteral("Sim"),
               QStringLiteral("sim:compteur")});
    reg.waitForFinished(10000);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  ~Station() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
  }

  void start(const QString& program) { process_.start(program, {}); }

  // The next line that starts with `prefix`, waiting for it.
  std::optional<QString> waitLine(const QString& prefix, int timeoutMs = 600000) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(prefix)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return std::nullopt;
      process_.waitForReadyRead(50);
    }
  }
  // A command without an answer of its own, done once the station answers a ping after it.
  void run(const QString& command) {
    ask(command + QStringLiteral("\nping"), QStringLiteral("pong"));
  }
  std::optional<QString> ask(const QString& command, const QString& prefix) {
    process_.write((command + QLatin1Char('\n')).toUtf8());
    return waitLine(prefix);
  }
  // key=value figures of an answer line.
  QHash<QString, qint64> figures(const QString& command, const QString& prefix) {
    QHash<QString, qint64> values;
    const auto line = ask(command, prefix);
    if (!line) return values;
    for (const QString& field : line->split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (field.contains(QLatin1Char('=')))
        values.insert(field.section(QLatin1Char('='), 0, 0),
                      field.section(QLatin1Char('='), 1).toLongLong());
    return values;
  }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QUdpSocket sink_;  // takes the beacons
  QProcess process_;
};

// From process start to the window shown with the event loop running.
void Startup(benchmark::State& state, const char* program) {
  for (auto _ : state) {
    Station station;
    QElapsedTimer clock;
    clock.start();
    station.start(QString::fromLocal8Bit(program));
    if (!station.waitLine(QStringLiteral("shown"), 30000)) {
      state.SkipWithError("the window was not shown");
      return;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK_CAPTURE(Startup, BareQtWindow, NORVA_BARE_WINDOW)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(Startup, Norva, NORVA_STATION)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double startupMs(const char* program, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    Station station;
    QElapsedTimer clock;
    clock.start();
    station.start(QString::fromLocal8Bit(program));
    if (station.waitLine(QStringLiteral("shown"), 30000))
      ms.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  return median(ms);
}

void printFigures() {
  const int idleSeconds = qEnvironmentVariableIntValue("NORVA_BENCH_IDLE_SECONDS") > 0
                              ? qEnvironmentVariableIntValue("NORVA_BENCH_IDLE_SECONDS")
                              : 60;
  constexpr qint64 kRecords = 1000000;
  std::printf("\n%-58s %14s %14s %10s\n", "Whole-process figure", "Norva", "reference", "ratio");

  const double bare = startupMs(NORVA_BARE_WINDOW, 7);
  const double norva = startupMs(NORVA_STATION, 7);
  std::printf("%-58s %11.1f ms %11.1f ms %9.2fx\n",
              "start-up to window shown (median of 7; bare Qt window)", norva, bare,
              bare > 0 ? norva / bare : 0.0);

  {
    Station station;
    station.start(QStringLiteral(NORVA_STATION));
    station.waitLine(QStringLiteral("ready"));
    station.run(QStringLiteral("monitor off"));
    const auto started = station.figures(QStringLiteral("stats"), QStringLiteral("stats"));
    const auto bulk =
        station.figures(QStringLiteral("bulk %1").arg(kRecords), QStringLiteral("bulk"));
    const auto filled = station.figures(QStringLiteral("stats"), QStringLiteral("stats"));
    std::printf("%-58s %11.1f MiB\n", "resident memory after start",
                started.value(QStringLiteral("rss_kb")) / 1024.0);
    std::printf("%-58s %11.1f MiB %14s (%lld ms to add them)\n",
                "resident memory after 10^6 records",
                filled.value(QStringLiteral("rss_kb")) / 1024.0, "",
                static_cast<long long>(bulk.value(QStringLiteral("ms"))));
    // Alternated rounds, the median of each: the shared disk's own swings dwarf the difference.
    std::vector<double> savedRounds;
    std::vector<double> plainRounds;
    QHash<QString, qint64> saved;
    for (int round = 0; round < 7; ++round) {
      saved = station.figures(QStringLiteral("save ") + station.path(QStringLiteral("table.txt")),
                              QStringLiteral("saved"));
      const auto plain =
          station.figures(QStringLiteral("plain ") + station.path(QStringLiteral("plain.txt")),
                          QStringLiteral("plain"));
      savedRounds.push_back(double(saved.value(QStringLiteral("us"))) / 1000.0);
      plainRounds.push_back(double(plain.value(QStringLiteral("us"))) / 1000.0);
    }
    const double savedMs = median(savedRounds);
    const double plainMs = median(plainRounds);
    std::printf(
        "%-58s %11.0f ms %11.0f ms %9.2fx\n",
        qPrintable(QStringLiteral("saving 10^6 records, %1 MB (plain write + fsync; median of 7)")
                       .arg(saved.value(QStringLiteral("bytes")) / 1e6, 0, 'f', 1)),
        savedMs, plainMs, plainMs > 0 ? savedMs / plainMs : 0.0);
    std::printf("FIGURE save_ms_1e6_records %.3g %.3g %.3g ms\n", savedMs, plainMs,
                plainMs > 0 ? savedMs / plainMs : 0.0);
  }

  {
    Station station;
    station.start(QStringLiteral(NORVA_STATION));
    station.waitLine(QStringLiteral("ready"));
    station.run(QStringLiteral("monitor off"));
    station.run(QStringLiteral("activate"));
    station.run(QStringLiteral("start"));
    const auto before = station.figures(QStringLiteral("stats"), QStringLiteral("stats"));
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const auto after = station.figures(QStringLiteral("stats"), QStringLiteral("stats"));
    const double cpuMs =
        double(after.value(QStringLiteral("cpu_ms")) - before.value(QStringLiteral("cpu_ms")));
    const double share = cpuMs / (idleSeconds * 1000.0) * 100.0;
    std::printf("%-58s %10.3f %% %11.3f %%   (%.0f ms CPU)\n",
                qPrintable(QStringLiteral("CPU while idle, %1 s, sharing on, polling at 5 s (goal)")
                               .arg(idleSeconds)),
                share, 0.1, cpuMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!qEnvironmentVariableIsSet("NORVA_BENCH_STARTUP_ONLY")) printFigures();
  return 0;
}
