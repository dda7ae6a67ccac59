// SPDX-License-Identifier: GPL-3.0-or-later
// Relay cost: from ClientList::writeToAll of one reading line until every one of N loopback
// clients has received it. The clients are QTcpSockets read on the same event loop as the list,
// as on a station that shares to itself. Beside it, the time N plain ::send() calls of the same
// line take on N other loopback connections, and the resident memory each connected client costs.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <chrono>
#include <memory>
#include <vector>

#include "sharing/client_list.h"
#include "sharing/sharing_server.h"
#include "sharing/socket.h"
#include "sharing/wire.h"

namespace {

using norva::sharing::ClientList;

const QByteArray kLine = "DON-125\t37";

long residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

struct Reader {
  QTcpSocket socket;
  qint64 received = 0;
};

// Connected pairs of plain descriptors for the ::send() baseline.
struct RawPairs {
  int listener = -1;
  std::vector<int> senders, receivers;

  explicit RawPairs(int n) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1024);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    for (int i = 0; i < n; ++i) {
      const int r = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(r, reinterpret_cast<sockaddr*>(&address), sizeof address);
      receivers.push_back(r);
      senders.push_back(::accept(listener, nullptr, nullptr));
    }
  }
  ~RawPairs() {
    for (int fd : senders) ::close(fd);
    for (int fd : receivers) ::close(fd);
    ::close(listener);
  }
  void drain() {
    char buffer[4096];
    for (int fd : receivers) {
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
    }
  }
};

void BM_WriteToAll(benchmark::State& state) {
  const int n = int(state.range(0));
  norva::sharing::SharingServer::raiseOpenFileLimit();

  const long rssBefore = residentBytes();
  norva::sharing::TcpListener listener;
  // Room for every client at once: dropped SYNs would stall the set-up for seconds.
  listener.listen(norva::platform::Ipv4Address::localHost(), 0, 4096);
  ClientList clients;
  QObject::connect(&listener, &norva::sharing::TcpListener::newConnection, [&] {
    while (listener.hasPendingConnections()) clients.add(listener.nextPendingConnection());
  });
  std::vector<std::unique_ptr<Reader>> readers;
  qint64 total = 0;
  for (int i = 0; i < n; ++i) {
    auto reader = std::make_unique<Reader>();
    Reader* r = reader.get();
    QObject::connect(&r->socket, &QIODevice::readyRead, [r, &total] {
      const qint64 got = r->socket.readAll().size();
      r->received += got;
      total += got;
    });
    r->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.serverPort());
    readers.push_back(std::move(reader));
  }
  while (clients.count() < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const long rssAfter = residentBytes();

  RawPairs raw(n);
  const QByteArray framed = norva::sharing::frameLine(kLine);
  double sendSeconds = 0;
  double relaySeconds = 0;
  qint64 expected = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    clients.writeToAll(kLine);
    expected += qint64(n) * framed.size();
    while (total < expected) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto relayed = std::chrono::steady_clock::now();

    const auto sendStart = std::chrono::steady_clock::now();
    for (int fd : raw.senders) ::send(fd, framed.constData(), size_t(framed.size()), MSG_NOSIGNAL);
    const auto sent = std::chrono::steady_clock::now();

    const double relay = std::chrono::duration<double>(relayed - start).count();
    relaySeconds += relay;
    sendSeconds += std::chrono::duration<double>(sent - sendStart).count();
    state.SetIterationTime(relay);
    raw.drain();
  }
  const double iterations = double(state.iterations());
  state.counters["relay_us"] = relaySeconds / iterations * 1e6;
  state.counters["plain_send_us"] = sendSeconds / iterations * 1e6;
  state.counters["relay_over_send"] = sendSeconds > 0 ? relaySeconds / sendSeconds : 0;
  // Both ends of each connection live in this process: the list's socket and the reader's.
  state.counters["rss_per_client_bytes"] = double(rssAfter - rssBefore) / n;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WriteToAll)
    ->Arg(1)
    ->Arg(30)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Cutting lines out of a stream that arrives in small pieces must stay linear.
void BM_LineReader(benchmark::State& state) {
  QByteArray stream;
  for (int i = 0; i < 1000; ++i) stream += "DON-" + QByteArray::number(i * 5) + "\t37\r\n";
  const qsizetype piece = state.range(0);
  for (auto _ : state) {
    norva::sharing::LineReader reader;
    int lines = 0;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
      reader.append(QByteArrayView(stream).sliced(at, qMin(piece, stream.size() - at)));
      while (reader.nextLine()) ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_LineReader)->Arg(1)->Arg(7)->Arg(4096);

// A long line trickling in byte by byte must not be rescanned from its start each time.
void BM_LineReaderLongLineBytewise(benchmark::State& state) {
  const QByteArray line(norva::sharing::kMaxLineLength, 'x');
  for (auto _ : state) {
    norva::sharing::LineReader reader;
    for (char c : line) {
      reader.append(QByteArrayView(&c, 1));
      benchmark::DoNotOptimize(reader.nextLine());
    }
    reader.append("\n");
    benchmark::DoNotOptimize(reader.nextLine());
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_LineReaderLongLineBytewise);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
