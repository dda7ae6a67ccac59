// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-program figures, on real processes: start-up to window shown against a bare Qt window,
// resident memory after start and after 10^6 records, CPU time while idle with sharing active and
// an acquisition at 5 s beside an idle bare Qt window, and saving a 10^6-record table against the
// same bytes saved atomically by hand (and a plain write beside). Start-up times the program itself
// (norva) and the bare window alike: a preloaded hook prints "shown" once the first window is shown
// and quits. The other figures drive norva_test_station (the program with its test-only automation
// hook), on the simulated counter, with sharing on loopback. Each figure is also printed as a line
// "FIGURE <name> <ours> <anchor> <ratio> <unit>" ("-" where there is nothing to compare with).
//
//   bench_process                      everything (the idle figure takes NORVA_BENCH_IDLE_SECONDS,
//                                      60 by default)
//   bench_process --benchmark_filter=Startup   start-up only
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
  // Started with the hook that reports the first window shown.
  void startHooked(const QString& program) {
    QProcessEnvironment env = process_.processEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NORVA_SHOWN_HOOK));
    process_.setProcessEnvironment(env);
    start(program);
  }
  qint64 pid() const { return process_.processId(); }
  // For a program that does not end when its input closes.
  void stop() {
    process_.kill();
    process_.waitForFinished(5000);
  }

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
    station.startHooked(QString::fromLocal8Bit(program));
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
BENCHMARK_CAPTURE(Startup, Norva, NORVA_PROGRAM)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Nanoseconds on a CPU of every thread of a process so far.
double cpuNs(qint64 pid) {
  double total = 0;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
    if (stat.open(QIODevice::ReadOnly)) total += stat.readAll().split(' ').value(0).toDouble();
  }
  return total;
}

void figure(const char* name, double ours, double anchor, const char* unit) {
  if (anchor > 0)
    std::printf("FIGURE %s %.3f %.3f %.2f %s\n", name, ours, anchor, ours / anchor, unit);
  else
    std::printf("FIGURE %s %.3f - - %s\n", name, ours, unit);
}

struct StartupRun {
  double wallMs = 0;  // from process start to the window shown
  double cpuMs = 0;   // CPU time the process used until then
};

std::optional<StartupRun> startup(const char* program) {
  Station station;
  QElapsedTimer clock;
  clock.start();
  station.startHooked(QString::fromLocal8Bit(program));
  const auto line = station.waitLine(QStringLiteral("shown"), 30000);
  if (!line) return std::nullopt;
  StartupRun run;
  run.wallMs = double(clock.nsecsElapsed()) / 1e6;
  run.cpuMs = line->section(QLatin1Char('='), 1).toDouble() / 1000.0;
  return run;
}

// The figures NORVA_BENCH_PROCESS_ONLY names (startup, memory, save, idle; comma-separated), or
// every one.
bool wanted(const char* name) {
  const QString only = qEnvironmentVariable("NORVA_BENCH_PROCESS_ONLY");
  return only.isEmpty() || only.split(QLatin1Char(',')).contains(QLatin1String(name));
}

void printFigures() {
  const int idleSeconds = qEnvironmentVariableIntValue("NORVA_BENCH_IDLE_SECONDS") > 0
                              ? qEnvironmentVariableIntValue("NORVA_BENCH_IDLE_SECONDS")
                              : 60;
  constexpr qint64 kRecords = 1000000;
  std::printf("\n%-58s %14s %14s %10s\n", "Whole-process figure", "Norva", "reference", "ratio");

  if (wanted("startup")) {
    // Alternated, so both see the same load on the machine. The CPU time is the steadier figure
    // on a busy machine, where the wall clock mostly measures the wait for a free core.
    std::vector<double> bareWall, norvaWall, bareCpu, norvaCpu;
    for (int i = 0; i < 11; ++i) {
      if (const auto run = startup(NORVA_BARE_WINDOW)) {
        bareWall.push_back(run->wallMs);
        bareCpu.push_back(run->cpuMs);
      }
      if (const auto run = startup(NORVA_PROGRAM)) {
        norvaWall.push_back(run->wallMs);
        norvaCpu.push_back(run->cpuMs);
      }
    }
    const double bare = median(bareWall), norva = median(norvaWall);
    const double bareC = median(bareCpu), norvaC = median(norvaCpu);
    std::printf("%-58s %11.1f ms %11.1f ms %9.2fx\n",
                "start-up to window shown (median of 11; bare Qt window)", norva, bare,
                bare > 0 ? norva / bare : 0.0);
    std::printf("%-58s %11.1f ms %11.1f ms %9.2fx\n", "  CPU time used until then", norvaC, bareC,
                bareC > 0 ? norvaC / bareC : 0.0);
    std::fflush(stdout);
    figure("startup_to_window_shown", norva, bare, "ms");
    figure("startup_cpu_to_window_shown", norvaC, bareC, "ms");
  }

  if (wanted("memory") || wanted("save")) {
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
    figure("resident_memory_after_start", started.value(QStringLiteral("rss_kb")) / 1024.0, 0,
           "MiB");
    std::printf("%-58s %11.1f MiB %14s (%lld ms to add them)\n",
                "resident memory after 10^6 records",
                filled.value(QStringLiteral("rss_kb")) / 1024.0, "",
                static_cast<long long>(bulk.value(QStringLiteral("ms"))));
    figure("resident_memory_after_1e6_records", filled.value(QStringLiteral("rss_kb")) / 1024.0, 0,
           "MiB");
    // Alternated rounds, the median of each: the shared disk's own swings dwarf the difference.
    // The anchor is the same bytes saved atomically by hand (temporary file, fsync, rename,
    // fsync of the folder), each over a file of its own left by the round before, as the save
    // replaces its own; the plain write + fsync is printed beside.
    std::vector<double> savedRounds;
    std::vector<double> atomicRounds;
    std::vector<double> plainRounds;
    QHash<QString, qint64> saved;
    constexpr int kSaveRounds = 11;
    for (int round = 0; round < kSaveRounds; ++round) {
      saved = station.figures(QStringLiteral("save ") + station.path(QStringLiteral("table.txt")),
                              QStringLiteral("saved"));
      const auto atomic =
          station.figures(QStringLiteral("atomic ") + station.path(QStringLiteral("atomic.txt")),
                          QStringLiteral("atomic"));
      const auto plain =
          station.figures(QStringLiteral("plain ") + station.path(QStringLiteral("plain.txt")),
                          QStringLiteral("plain"));
      savedRounds.push_back(double(saved.value(QStringLiteral("us"))) / 1000.0);
      atomicRounds.push_back(double(atomic.value(QStringLiteral("us"))) / 1000.0);
      plainRounds.push_back(double(plain.value(QStringLiteral("us"))) / 1000.0);
    }
    const double savedMs = median(savedRounds);
    const double atomicMs = median(atomicRounds);
    const double plainMs = median(plainRounds);
    std::printf("%-58s %11.0f ms %11.0f ms %9.2fx\n",
                qPrintable(QStringLiteral("saving 10^6 records, %1 MB (by hand atomically; median "
                                          "of %2)")
                               .arg(saved.value(QStringLiteral("bytes")) / 1e6, 0, 'f', 1)
                               .arg(kSaveRounds)),
                savedMs, atomicMs, atomicMs > 0 ? savedMs / atomicMs : 0.0);
    std::printf("%-58s %11.0f ms %11.0f ms %9.2fx\n", "  the same beside a plain write + fsync",
                savedMs, plainMs, plainMs > 0 ? savedMs / plainMs : 0.0);
    figure("save_1e6_records", savedMs, atomicMs, "ms");
    figure("save_1e6_records_beside_plain_write", savedMs, plainMs, "ms");
  }

  if (wanted("idle")) {
    // The station and a bare window side by side over the same seconds.
    Station station;
    station.start(QStringLiteral(NORVA_STATION));
    station.waitLine(QStringLiteral("ready"));
    station.run(QStringLiteral("monitor off"));
    station.run(QStringLiteral("activate"));
    station.run(QStringLiteral("start"));
    Station bareWindow;
    bareWindow.start(QStringLiteral(NORVA_BARE_WINDOW));
    QThread::sleep(2);  // past its start-up
    const double stationBefore = cpuNs(station.pid());
    const double bareBefore = cpuNs(bareWindow.pid());
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const double stationShare =
        (cpuNs(station.pid()) - stationBefore) / (idleSeconds * 1e9) * 100.0;
    const double bareShare = (cpuNs(bareWindow.pid()) - bareBefore) / (idleSeconds * 1e9) * 100.0;
    std::printf("%-58s %10.3f %% %11.3f %%   (goal %.2f %%)\n",
                qPrintable(QStringLiteral("CPU while idle, %1 s, sharing on, polling at 5 s (bare)")
                               .arg(idleSeconds)),
                stationShare, bareShare, 0.07);
    figure("cpu_idle_sharing_polling_5s", stationShare, bareShare, "%core");
    bareWindow.stop();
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
