// Prints `FIGURE <name> <ours> <anchor> <ratio> <unit>` lines, the anchor measured in the same
// run: the cost of following one more record of the table at record 10^6 against record 10, and
// the cost of redrawing the window « Graphique et statistiques » at 10^6 records against 100.
#include <QApplication>
#include <QByteArray>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "app/plot_window.h"
#include "stats/count_statistics.h"
#include "store/record_store.h"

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
  return 0;
}
