// SPDX-License-Identifier: GPL-3.0-or-later
// The data table's figures, each beside its anchor measured in the same run:
//   - appending one record (store + view update + journal write, without the disk flush) at
//     record 10^6, beside the same at record 1;
//   - one page down and the view painted at 10^6 records, beside the same at 100 (alternated
//     batches of many pages, the median of each batch, the median of the batches);
//   - the journal's flush of one record, beside a bare fdatasync of one line on the same disk;
//   - resident memory per record of the whole program at 10^6 records (the real window, shown,
//     filled one record per event-loop pass through the reply handler), beside the text widget
//     the table used to be (filled the way it was, 10^5 records, per record).
// Each figure is printed as "FIGURE <name> <ours> <anchor> <ratio> <unit>".
//
//   bench_table                 every figure (NORVA_BENCH_RECORDS records, 10^6 by default)
//   bench_table --benchmark_*   Google Benchmark options for the micro-benchmarks below
//   NORVA_BENCH_TABLE_ONLY=table,flush,memory   only those figures
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/environment.h"
#include "app/form1.h"
#include "app/table_view.h"
#include "platform/ui.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace {

using norva::store::countRecordBytes;
using norva::store::Journal;
using norva::store::RecordStore;

qint64 records() {
  const qint64 n = qEnvironmentVariableIntValue("NORVA_BENCH_RECORDS");
  return n > 0 ? n : 1000000;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void figure(const char* name, double ours, double anchor, const char* unit) {
  std::printf("FIGURE %s %.3g %.3g %.3g %s\n", name, ours, anchor, anchor > 0 ? ours / anchor : 0.0,
              unit);
  std::fflush(stdout);
}

qint64 residentKb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() < 2 ? -1 : fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// The table as the window has it: the store, the view shown, the journal.
struct Table {
  explicit Table(const QString& folder) : view(store), journal(store) {
    journal.setFolder(folder);
    journal.setAutoSync(false);
    view.resize(241, 297);
    view.show();
    store.appendLine(norva::store::kHeaderLine1);
    store.appendLine(norva::store::kHeaderLine2);
  }
  void append(qint64 i) {
    store.appendLine(QByteArrayView(
        countRecordBytes(static_cast<qint32>(5 * (i + 1)), QByteArray::number(i % 50))));
  }
  RecordStore store;
  norva::app::TTableView view;
  Journal journal;
};

// Microseconds per append over `n` appends, the view catching up at each one (the worst case:
// a record per event-loop turn).
double appendUs(Table& table, qint64& next, int n) {
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < n; ++i) {
    table.append(next++);
    table.view.flushPending();
  }
  return double(clock.nsecsElapsed()) / 1e3 / n;
}

// One page down and the view painted, `pages` times from line `from` on (back to `from` past the
// end, untimed): the median of the pages, in milliseconds. Each page is timed alone, so a page
// the scheduler interrupted is an outlier the median leaves out.
double pageDownMs(Table& table, int from, int pages) {
  QScrollBar* bar = table.view.verticalScrollBar();
  std::vector<double> times;
  times.reserve(std::size_t(pages));
  for (int page = 0; page < pages; ++page) {
    if (bar->value() + bar->pageStep() > bar->maximum() || bar->value() < from) {
      bar->setValue(from);
      table.view.viewport()->repaint();
    }
    QElapsedTimer clock;
    clock.start();
    bar->setValue(bar->value() + bar->pageStep());
    table.view.viewport()->repaint();
    times.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  return median(times);
}

// Paging figures of two tables, in alternated batches so both see the same load on the machine
// (a busy neighbour, the CPU's clock): the median of the batches' medians for each. The first
// batch of each is left out: it fills the glyph and font caches the others find ready.
struct Paging {
  double small = 0;
  double large = 0;
};
Paging pagingFigures(Table& small, int smallFrom, Table& large, int largeFrom) {
  constexpr int kBatches = 15;
  constexpr int kPages = 200;
  pageDownMs(small, smallFrom, 20);
  pageDownMs(large, largeFrom, 20);
  std::vector<double> smallBatches;
  std::vector<double> largeBatches;
  for (int batch = 0; batch < kBatches; ++batch) {
    QCoreApplication::processEvents();
    smallBatches.push_back(pageDownMs(small, smallFrom, kPages));
    QCoreApplication::processEvents();
    largeBatches.push_back(pageDownMs(large, largeFrom, kPages));
  }
  return {median(smallBatches), median(largeBatches)};
}

void tableFigures() {
  QTemporaryDir dir;
  const qint64 n = records();
  double first = 0;
  double atEnd = 0;
  Table small(dir.filePath(QStringLiteral("small")));
  {
    qint64 next = 0;
    // The first record (and the file it creates) is not an append like the others.
    small.append(next++);
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) {
      Table fresh(dir.filePath(QStringLiteral("r%1").arg(r)));
      qint64 k = 0;
      fresh.append(k++);
      rounds.push_back(appendUs(fresh, k, 100));
    }
    first = median(rounds);
    while (next < 100) small.append(next++);
    small.view.flushPending();
  }
  Table large(dir.filePath(QStringLiteral("large")));
  {
    qint64 next = 0;
    while (next < n) {
      large.append(next++);
      if (next % 65536 == 0) QCoreApplication::processEvents();
    }
    large.view.flushPending();
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) rounds.push_back(appendUs(large, next, 100));
    atEnd = median(rounds);
  }
  // The small table from its top, the large one over its last thousand lines (where a user
  // reading back the latest records pages).
  const int largeFrom = std::max(0, large.view.lineCount() - 1000);
  const Paging paging = pagingFigures(small, 0, large, largeFrom);
  figure("append_us_at_1e6_records", atEnd, first, "us");
  figure("view_page_ms_at_1e6_records", paging.large, paging.small, "ms");
}

void flushFigure() {
  // Beside the build, on the disk the journals would be on in a user's home.
  const QString base = QCoreApplication::applicationDirPath();
  QTemporaryDir dir(base + QStringLiteral("/journal-bench-XXXXXX"));
  std::vector<double> ours;
  {
    RecordStore store;
    Journal journal(store);
    journal.setFolder(dir.filePath(QStringLiteral("norva")));
    journal.setAutoSync(false);
    store.appendLine(norva::store::kHeaderLine1);
    store.appendLine(norva::store::kHeaderLine2);
    store.appendLine(QByteArrayView("5\t1"));
    journal.sync();
    for (int i = 0; i < 200; ++i) {
      store.appendLine(QByteArrayView(countRecordBytes(10 + 5 * i, "17")));
      QElapsedTimer clock;
      clock.start();
      journal.sync();
      ours.push_back(double(clock.nsecsElapsed()) / 1e3);
    }
  }
  std::vector<double> bare;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bare.txt")));
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  for (int i = 0; i < 200 && fd >= 0; ++i) {
    const QByteArray line = countRecordBytes(10 + 5 * i, "17") + "\r\n";
    if (::write(fd, line.constData(), size_t(line.size())) != line.size()) break;
    QElapsedTimer clock;
    clock.start();
    ::fdatasync(fd);
    bare.push_back(double(clock.nsecsElapsed()) / 1e3);
  }
  if (fd >= 0) ::close(fd);
  figure("journal_flush_us_per_record", median(ours), median(bare), "us");
}

// Boxes are not shown while measuring.
class SilentUi : public norva::platform::UiService {
 public:
  void showMessage(const QString&) override {}
  void showError(const QString&) override {}
  std::optional<QString> getSaveFileName(QWidget*, const SaveRequest&) override { return {}; }
  int execDialog(QDialog&) override { return 0; }
};

// Run in a process of its own: resident bytes per record added, printed as "bytes <value>".
int memoryChild(const QString& kind) {
  SilentUi silent;
  norva::platform::setUi(&silent);
  const qint64 n = kind == QLatin1String("widget") ? records() / 10 : records();
  std::unique_ptr<QWidget> keep;
  qint64 before = 0;
  qint64 i = 0;
  QTimer pass;
  pass.setInterval(0);
  if (kind == QLatin1String("widget")) {
    // The text widget the table used to be, filled as it was: one block per line.
    auto* memo = new QPlainTextEdit;
    keep.reset(memo);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->resize(241, 297);
    memo->show();
    memo->appendPlainText(QStringLiteral("t\tcoups\ns\t"));
    QCoreApplication::processEvents();
    before = residentKb();
    QObject::connect(&pass, &QTimer::timeout, [&] {
      QTextCursor cursor(memo->document());
      cursor.movePosition(QTextCursor::End);
      cursor.beginEditBlock();
      cursor.insertBlock();
      cursor.insertText(QString::number(5 * (i + 1)) + QLatin1Char('\t') + QString::number(i % 50));
      cursor.endEditBlock();
      if (++i >= n) QCoreApplication::quit();
    });
  } else {
    // The program's window, its records coming through the reply handler.
    auto* form = new norva::app::TForm1;
    keep.reset(form);
    form->show();
    QCoreApplication::processEvents();
    before = residentKb();
    QObject::connect(&pass, &QTimer::timeout, [&] {
      form->ComDataPacket1Packet(QByteArray::number(i % 50));
      if (++i >= n) QCoreApplication::quit();
    });
  }
  pass.start();
  QCoreApplication::exec();
  QCoreApplication::processEvents();
  const qint64 after = residentKb();
  std::printf("bytes %.1f\n", double(after - before) * 1024.0 / double(n));
  norva::platform::setUi(nullptr);
  return 0;
}

double memoryOf(const QString& kind) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The journal on a memory file system: the figure is the program's own memory, and 10^6
  // flushes to a disk would only make the fill slow.
  QTemporaryDir state(QStringLiteral("/dev/shm/norva-bench-XXXXXX"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), state.isValid() ? state.path() : QDir::tempPath());
  env.insert(QStringLiteral("NORVA_SIMULATED_ONLY"), QStringLiteral("1"));
  // Registry and settings of its own: the window reads and creates keys at start.
  QTemporaryDir config;
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("NORVA_REGISTRY_ROOT"), config.filePath(QStringLiteral("registry")));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory=") + kind});
  child.waitForFinished(-1);
  const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
  return words.size() == 2 ? words[1].toDouble() : 0;
}

// Micro-benchmarks for profiling: the store alone.
void BM_StoreAppend(benchmark::State& state) {
  RecordStore store;
  qint64 i = 0;
  for (auto _ : state)
    store.appendLine(QByteArrayView(countRecordBytes(static_cast<qint32>(++i), "17")));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreAppend);

void BM_StoreFileChunks(benchmark::State& state) {
  RecordStore store;
  for (qint64 i = 0; i < state.range(0); ++i)
    store.appendLine(QByteArrayView(countRecordBytes(static_cast<qint32>(i), "17")));
  for (auto _ : state) benchmark::DoNotOptimize(store.fileChunks().size());
}
BENCHMARK(BM_StoreFileChunks)->Arg(1000000);

}  // namespace

int main(int argc, char** argv) {
  // The view needs a GUI application; without a display, the offscreen platform does.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  norva::app::installContext(norva::app::stationContextFromEnvironment());
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(QLatin1String("--memory="))) return memoryChild(arg.mid(9));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (argc > 1) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  // NORVA_BENCH_TABLE_ONLY names the figures to print (table, flush, memory; comma-separated).
  const QStringList only =
      qEnvironmentVariable("NORVA_BENCH_TABLE_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
  const auto wanted = [&only](const char* name) {
    return only.isEmpty() || only.contains(QLatin1String(name));
  };
  if (wanted("table")) tableFigures();
  if (wanted("flush")) flushFigure();
  if (wanted("memory")) {
    const double ours = memoryOf(QStringLiteral("window"));
    const double widget = memoryOf(QStringLiteral("widget"));
    figure("table_bytes_per_record", ours, widget, "B");
  }
  return 0;
}
