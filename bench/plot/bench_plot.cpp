// SPDX-License-Identifier: GPL-3.0-or-later
// Prints `FIGURE <name> <ours> <anchor> <ratio> <unit>` lines, the anchor measured in the same
// run: the cost of following one more record of the table at record 10^6 against record 10, and
// the cost of redrawing the window « Graphique et statistiques » at 10^6 records against 100;
// the path of one reading with the window open on « Expérience » (a decay analysis) against the
// same with the window closed.
#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "app/experiment_tab.h"
#include "app/plot_window.h"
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
  // Milliseconds to redraw the window: charts rebuilt from the statistics, then painted.
  double redraw() {
    const auto start = Clock::now();
    window.refresh();
    const QPixmap picture = window.grab();
    const auto end = Clock::now();
    if (picture.isNull()) std::fprintf(stderr, "nothing drawn\n");
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
  norva::store::RecordStore store;
  norva::app::TFormGraphique window;
};

void figure(const char* name, double ours, double anchor, const char* unit) {
  std::printf("FIGURE %s %.3f %.3f %.2f %s\n", name, ours, anchor, ours / anchor, unit);
}

// The thread's own CPU time, in µs: what the main thread spends, not what others hold the core.
double threadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) * 1e-3;
}

// A decay lab as the counter replies it, 5 s periods: a background run (0,5 /s), then a source
// decaying from 50 /s with a half-life of 153 s over the background.
struct DecayReplies {
  std::vector<QByteArray> background, source;
  explicit DecayReplies(unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 1; i <= 60; ++i)
      background.push_back(QByteArray::number(i * 5) + '\t' +
                           QByteArray::number(std::poisson_distribution<int>(2.5)(rng)));
    const double lambda = std::log(2.0) / 153;
    for (int i = 1; i <= 180; ++i) {
      const double t = i * 5.0;
      const double mean = 50 * std::exp(-lambda * t) * std::expm1(lambda * 5) / lambda + 2.5;
      source.push_back(QByteArray::number(i * 5) + '\t' +
                       QByteArray::number(std::poisson_distribution<int>(mean)(rng)));
    }
  }
};

// The path of one reading: the reply reaches the table, the event loop turns (the plot window
// follows and repaints), and the analysis's coalescing timer fires. At a 5 s poll every reading
// has a refit of its own, so one period's whole main-thread CPU time is what a reading costs.
struct ReadingPath {
  static constexpr int kAlreadyRead = 60;
  ReadingPath(const DecayReplies& lab, bool withWindow) : lab_(lab) {
    const auto labelled = [](norva::store::RunKind kind) {
      norva::store::RunLabel label;
      label.kind = kind;
      return label;
    };
    store.appendLine(norva::store::kHeaderLine1);
    store.appendLine(norva::store::kHeaderLine2);
    store.beginRun(labelled(norva::store::RunKind::Background));
    for (const QByteArray& line : lab.background) store.appendLine(QByteArrayView(line));
    store.beginRun(labelled(norva::store::RunKind::Source));
    for (int i = 0; i < kAlreadyRead; ++i)
      store.appendLine(QByteArrayView(lab.source[std::size_t(i)]));
    if (withWindow) {
      window = std::make_unique<norva::app::TFormGraphique>(store);
      window->resize(960, 620);
      window->show();
      window->Onglets->setCurrentWidget(window->Experience);
      settle();
    }
  }
  // Main-thread CPU µs of the period that follows the next reading; `append` the part spent
  // before the table's append returns (its listeners called), in µs of wall time.
  double read(double& append) {
    const QByteArray& line = lab_.source[std::size_t(kAlreadyRead + next_++)];
    const double start = threadCpuUs();
    const auto wall = Clock::now();
    store.appendLine(QByteArrayView(line));
    append = std::chrono::duration<double, std::micro>(Clock::now() - wall).count();
    settle();
    return threadCpuUs() - start;
  }
  bool fitted() const {
    return window && window->Experience->report().text.contains(QStringLiteral("T½"));
  }
  // Lets the timers of a period fire: the analysis's 250 ms one, and the repaint after it.
  static void settle() {
    QEventLoop loop;
    QTimer::singleShot(norva::app::ExperimentTab::kRefitDelayMs + 100, &loop, &QEventLoop::quit);
    loop.exec();
  }
  const DecayReplies& lab_;
  int next_ = 0;
  norva::store::RecordStore store;
  std::unique_ptr<norva::app::TFormGraphique> window;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
    for (int i = 0; i < 41; ++i) {
      redraws100.push_back(few.redraw());
      redraws1e6.push_back(many.redraw());
    }
    const double redraw100 = median(redraws100);
    const double redraw1e6 = median(redraws1e6);
    figure("plot_redraw_1e6_vs_100", redraw1e6, redraw100, "ms");
  }

  // Turn and turn about again: a reading with the decay analysis shown, then one with no window.
  const DecayReplies lab(26);
  ReadingPath open(lab, true);
  ReadingPath closed(lab, false);
  std::vector<double> openCosts, closedCosts, openAppends, closedAppends;
  for (int i = 0; i < 25; ++i) {
    double append = 0;
    openCosts.push_back(open.read(append));
    openAppends.push_back(append);
    closedCosts.push_back(closed.read(append));
    closedAppends.push_back(append);
  }
  if (!open.fitted()) std::fprintf(stderr, "the decay analysis shows no half-life\n");
  // The reading's whole period (the refit and repaint it brings included), then its append
  // alone (until every listener of the table has returned).
  figure("plot_reading_path_experiment_open_vs_closed", median(openCosts), median(closedCosts),
         "us");
  figure("plot_reading_append_experiment_open_vs_closed", median(openAppends),
         median(closedAppends), "us");
  return 0;
}
