// SPDX-License-Identifier: GPL-3.0-or-later
// Prints `FIGURE <name> <ours> <anchor> <ratio> <unit>` lines, the anchor measured in the same
// run: the cost of following one more record of the table at record 10^6 against record 10, and
// the cost of redrawing the window « Graphique et statistiques » at 10^6 records against 100;
// the path of one reading through the real main window with the plot window on « Expérience »
// (a decay analysis) against the same with it on « Caractère aléatoire » (and hidden), and what
// the rest of the reading's period costs the main thread on each tab.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "app/environment.h"
#include "app/experiment_tab.h"
#include "app/form1.h"
#include "app/plot_window.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/sharing_server.h"
#include "stats/count_statistics.h"
#include "store/record_store.h"
#include "store/runs.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Count records as the acquisition writes them: 5 s apart, natural background (mean 1.5).
std::vector<QByteArray> makeRecords(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::poisson_distribution<int> law(1.5);
  std::vector<QByteArray> lines;
  lines.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    lines.push_back(QByteArray::number(i * 5) + '\t' + QByteArray::number(law(rng)));
  return lines;
}

// Nanoseconds to add one record to a series that holds `at` records: `copies` series in the same
// state each take one record, so every timed add is the one after record `at`.
double updateRound(std::vector<norva::stats::CountSeries>& copies,
                   const norva::stats::CountSeries& base, qsizetype at, const QByteArray& next) {
  for (auto& c : copies) c = base;
  const auto start = Clock::now();
  for (auto& c : copies) c.addLine(next, at + 2);
  const auto end = Clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() /
         static_cast<double>(copies.size());
}

// The thread's own CPU time, in µs: what the main thread spends, not what others hold the core.
double threadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) * 1e-3;
}

// A window over a table of `n` records, shown.
struct Shown {
  explicit Shown(int n) : window(store) {
    store.appendLine(norva::store::kHeaderLine1);
    store.appendLine(norva::store::kHeaderLine2);
    window.resize(960, 620);
    window.show();
    QApplication::processEvents();
    for (const QByteArray& line : makeRecords(n, 7)) store.appendLine(QByteArrayView(line));
    QApplication::processEvents();
  }
  // Milliseconds of the main thread's CPU time to redraw the window: charts rebuilt from the
  // statistics, then painted (CPU time: on a shared machine the wall time is mostly waiting).
  double redraw() {
    const double start = threadCpuUs();
    window.refresh();
    const QPixmap picture = window.grab();
    const double end = threadCpuUs();
    if (picture.isNull()) std::fprintf(stderr, "nothing drawn\n");
    return (end - start) / 1000;
  }
  norva::store::RecordStore store;
  norva::app::TFormGraphique window;
};

void figure(const char* name, double ours, double anchor, const char* unit) {
  std::printf("FIGURE %s %.3f %.3f %.2f %s\n", name, ours, anchor, ours / anchor, unit);
}

// A decay lab as the counter replies it, 5 s periods: a background run (0,5 /s), then a source
// decaying from 50 /s with a half-life of 153 s over the background.
struct DecayReplies {
  static constexpr int kSource = 60 + 3 * 60;
  std::vector<int> background, source;
  explicit DecayReplies(unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 1; i <= 60; ++i) background.push_back(std::poisson_distribution<int>(2.5)(rng));
    const double lambda = std::log(2.0) / 153;
    for (int i = 1; i <= kSource; ++i) {
      const double t = i * 5.0;
      const double mean = 50 * std::exp(-lambda * t) * std::expm1(lambda * 5) / lambda + 2.5;
      source.push_back(std::poisson_distribution<int>(mean)(rng));
    }
  }
};

class SilentUi : public norva::platform::UiService {
 public:
  void showMessage(const QString& text) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
  }
  void showError(const QString& text) override {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
  }
  std::optional<QString> getSaveFileName(QWidget*, const SaveRequest&) override {
    return std::nullopt;
  }
  int execDialog(QDialog&) override { return 0; }
};

// The path of one reading through the real main window: the simulated counter hands its reply
// to the port, and the station relays it to a sharing client, writes it to the table and its
// journal, and every listener of the table runs (the table's view, the plot window and its
// tabs). Measured: the main thread's CPU time until the reply's handling returns; what the
// listeners leave for later (the journal's flush, redraws, the analysis's refit) is not the
// reading's path and is measured apart, as the main thread's CPU time of the rest of the period.
// Each reading with the plot window on « Expérience » (a decay analysis), then on « Caractère
// aléatoire », then hidden, turn and turn about, so that the load of the machine weighs the same
// on all three.
class ReadingPath {
 public:
  enum Shown { Experiment, Random, Hidden };
  static constexpr int kAlreadyRead = 60;

  explicit ReadingPath(const DecayReplies& lab) : lab_(lab) {
    norva::platform::setUi(&ui_);
    sink_.bind(QHostAddress(QHostAddress::LocalHost), 0);
    norva::sharing::Endpoints endpoints;
    endpoints.beaconAddress = norva::platform::Ipv4Address::localHost();
    endpoints.beaconPort = sink_.localPort();
    endpoints.tcpPort = 0;
    norva::sharing::setEndpoints(endpoints);
    norva::platform::setRegistryLocation(
        {dir_.filePath(QStringLiteral("machine")), dir_.filePath(QStringLiteral("user"))});
    {
      norva::platform::RegistryKey key(norva::platform::RegRoot::LocalMachine);
      key.openKey(QString::fromLatin1(norva::counter::kSerialCommKey), true);
      key.writeString(QStringLiteral("\\Device\\Serial0"), QStringLiteral("sim:plot-bench"));
    }
    form_ = std::make_unique<norva::app::TForm1>();
    form_->station.series().journal().setFolder(dir_.filePath(QStringLiteral("journaux")));
    form_->show();
    form_->FormActivate();
    backend_ =
        qobject_cast<norva::counter::SimulatedBackend*>(form_->station.ports().port().backend());
    form_->Activation1Click();
    client_ = connectClient(form_->station.hub().server().port());
    while (client_ >= 0 && form_->station.hub().clients().count() < 1)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);

    norva::store::RecordStore& store = form_->station.series().records();
    const auto labelled = [](norva::store::RunKind kind) {
      norva::store::RunLabel label;
      label.kind = kind;
      return label;
    };
    store.beginRun(labelled(norva::store::RunKind::Background));
    for (std::size_t i = 0; i < lab.background.size(); ++i)
      store.appendLine(norva::store::countRecordBytes(qint32(5 * (i + 1)),
                                                      QByteArray::number(lab.background[i])));
    store.beginRun(labelled(norva::store::RunKind::Source));
    for (int i = 0; i < kAlreadyRead; ++i)
      store.appendLine(norva::store::countRecordBytes(
          qint32(5 * (i + 1)), QByteArray::number(lab.source[std::size_t(i)])));
    form_->Graphique1->trigger();
    plot_ = form_->FormGraphique;
    if (plot_) plot_->resize(960, 620);
    settle();
  }
  ~ReadingPath() {
    if (client_ >= 0) ::close(client_);
    form_->close();
    form_.reset();
    norva::platform::setUi(nullptr);
    norva::platform::resetRegistryLocation();
  }

  bool ready() const {
    return backend_ && plot_ && client_ >= 0 && form_->station.hub().clients().count() == 1;
  }

  // One reading with the window as `shown` says. `path`: main-thread CPU µs of the reply's
  // handling; `rest`: of the rest of the period (what the reading left for the event loop).
  void read(Shown shown, double& path, double& rest) {
    if (shown == Hidden) {
      plot_->hide();
    } else {
      plot_->show();
      plot_->Onglets->setCurrentWidget(shown == Experiment
                                           ? static_cast<QWidget*>(plot_->Experience)
                                           : plot_->CaractereAleatoire);
    }
    settle();
    const int i = kAlreadyRead + next_++;
    form_->station.setElapsedSeconds(qint32(5 * (i + 1)));
    const QByteArray reply = "L" + QByteArray::number(lab_.source[std::size_t(i)]) + "RC";
    const double start = threadCpuUs();
    backend_->deliverNow(reply);
    const double handled = threadCpuUs();
    settle();
    path = handled - start;
    rest = threadCpuUs() - handled;
    drain();
  }
  bool fitted() const { return plot_->Experience->report().text.contains(QStringLiteral("T½")); }
  norva::app::TFormGraphique* plot() const { return plot_; }

 private:
  static int connectClient(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // What the station relayed to the client, read so that its socket never fills.
  void drain() {
    char buffer[4096];
    while (::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  // Lets the period's timers fire: the analysis's coalescing one and the fit it starts, the
  // redraws and the journal's flush.
  void settle() {
    QEventLoop loop;
    QTimer::singleShot(norva::app::ExperimentTab::kRefitDelayMs + 50, &loop, &QEventLoop::quit);
    loop.exec();
    // The fit on the worker, shown when it is done.
    for (int i = 0;
         i < 400 && plot_ && plot_->isVisible() &&
         plot_->Onglets->currentWidget() == plot_->Experience && !plot_->Experience->upToDate();
         ++i)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  const DecayReplies& lab_;
  int next_ = 0;
  SilentUi ui_;
  QTemporaryDir dir_;
  QUdpSocket sink_;  // takes the beacons
  std::unique_ptr<norva::app::TForm1> form_;
  norva::counter::SimulatedBackend* backend_ = nullptr;
  norva::app::TFormGraphique* plot_ = nullptr;
  int client_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  norva::app::installContext(norva::app::stationContextFromEnvironment());
  constexpr int kLarge = 1'000'000;
  const std::vector<QByteArray> records = makeRecords(kLarge + 1, 1);

  norva::stats::CountSeries small;
  small.addLine(norva::store::kHeaderLine1, 0);
  small.addLine(norva::store::kHeaderLine2, 1);
  for (int i = 0; i < 9; ++i) small.addLine(records[static_cast<std::size_t>(i)], i + 2);
  norva::stats::CountSeries large = small;
  for (int i = 9; i < kLarge - 1; ++i) large.addLine(records[static_cast<std::size_t>(i)], i + 2);
  std::vector<norva::stats::CountSeries> copies(32);
  std::vector<double> costs10;
  std::vector<double> costs1e6;
  for (int round = 0; round < 400; ++round) {
    costs10.push_back(updateRound(copies, small, 9, records[9]));
    costs1e6.push_back(updateRound(copies, large, kLarge - 1, records[kLarge - 1]));
  }
  const double at10 = median(costs10);
  const double at1e6 = median(costs1e6);
  figure("plot_stats_update_at_1e6_vs_10", at1e6, at10, "ns");

  {
    // The windows closed again after: the readings' figures below are measured without them.
    // Turn and turn about, so that the load of the machine weighs the same on both.
    Shown few(100);
    Shown many(kLarge);
    std::vector<double> redraws100;
    std::vector<double> redraws1e6;
    for (int i = 0; i < 61; ++i) {
      redraws100.push_back(few.redraw());
      redraws1e6.push_back(many.redraw());
    }
    const double redraw100 = median(redraws100);
    const double redraw1e6 = median(redraws1e6);
    figure("plot_redraw_1e6_vs_100", redraw1e6, redraw100, "ms");
  }

  // Turn and turn about again: a reading with the decay analysis shown, with the other tab
  // shown, with the window hidden.
  const DecayReplies lab(26);
  ReadingPath path(lab);
  if (!path.ready()) {
    std::fprintf(stderr, "the station, its client or the plot window could not be set up\n");
    return 1;
  }
  std::vector<double> paths[3], rests[3];
  for (int i = 0; i < 60; ++i)
    for (const ReadingPath::Shown shown :
         {ReadingPath::Experiment, ReadingPath::Random, ReadingPath::Hidden}) {
      double cpu = 0, rest = 0;
      path.read(shown, cpu, rest);
      // The first rounds warm caches and allocations.
      if (i < 5) continue;
      paths[shown].push_back(cpu);
      rests[shown].push_back(rest);
    }
  if (!path.fitted()) std::fprintf(stderr, "the decay analysis shows no half-life\n");
  // The reading's path (reply to table, relay and journal, every listener of the table) with
  // « Expérience » shown, beside the same with « Caractère aléatoire » shown; then beside the
  // window hidden (informative); last, what the rest of the period costs the main thread: the
  // refit's start and its result drawn and painted, beside the other tab's redraw (informative).
  figure("plot_reading_path_experiment_vs_other_tab", median(paths[ReadingPath::Experiment]),
         median(paths[ReadingPath::Random]), "us");
  figure("plot_reading_path_experiment_vs_window_hidden", median(paths[ReadingPath::Experiment]),
         median(paths[ReadingPath::Hidden]), "us");
  figure("plot_experiment_refit_repaint_vs_other_tab_redraw",
         median(rests[ReadingPath::Experiment]), median(rests[ReadingPath::Random]), "us");
  return 0;
}
