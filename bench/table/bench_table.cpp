// The data table's cost per appended record, with 10^5 and 10^6 records already in it, and the
// cost of reading every line back (what export and the transfer to Regressi do).
//
//   bench_table                        hidden table (as in a test)
//   bench_table --benchmark_filter=Shown   the table in a shown window, as the user has it
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "counter/data_table.h"

namespace {

using norva::counter::countRecord;
using norva::counter::TMemo;

constexpr int kAppendsPerRound = 1000;

std::unique_ptr<TMemo> filledTable(qint64 records, bool shown) {
  auto memo = std::make_unique<TMemo>();
  memo->resize(241, 297);
  if (shown) memo->show();
  memo->appendLine(norva::counter::kHeaderLine1);
  memo->appendLine(norva::counter::kHeaderLine2);
  for (qint64 i = 0; i < records; ++i)
    memo->appendLine(countRecord(static_cast<qint32>(5 * (i + 1)), QByteArray::number(i % 50)));
  QCoreApplication::processEvents();
  return memo;
}

// Time per record appended, measured over rounds of 1000 appends on a table that starts with
// `state.range(0)` records; each round's records are appended on top of the previous ones.
void appendAt(benchmark::State& state, bool shown) {
  const qint64 size = state.range(0);
  auto memo = filledTable(size, shown);
  qint32 elapsed = static_cast<qint32>(5 * size);
  QElapsedTimer clock;
  qint64 nanoseconds = 0;
  for (auto _ : state) {
    clock.start();
    for (int i = 0; i < kAppendsPerRound; ++i) {
      elapsed += 5;
      memo->appendLine(countRecord(elapsed, "17"));
    }
    // A shown window lays out and paints after the records, as the event loop would.
    if (shown) QCoreApplication::processEvents();
    nanoseconds += clock.nsecsElapsed();
  }
  const double appends = static_cast<double>(state.iterations()) * kAppendsPerRound;
  state.SetItemsProcessed(state.iterations() * kAppendsPerRound);
  state.counters["ns_per_append"] = static_cast<double>(nanoseconds) / appends;
  state.counters["lines"] = memo->lineCount();
}

void BM_Append(benchmark::State& state) {
  appendAt(state, false);
}
void BM_AppendShown(benchmark::State& state) {
  appendAt(state, true);
}

void BM_Lines(benchmark::State& state) {
  auto memo = filledTable(state.range(0), false);
  for (auto _ : state) {
    const QStringList lines = memo->Lines();
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetItemsProcessed(state.iterations() * (state.range(0) + 2));
}

BENCHMARK(BM_Append)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_AppendShown)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_Lines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The table needs a GUI application; without a display, the offscreen platform does.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
