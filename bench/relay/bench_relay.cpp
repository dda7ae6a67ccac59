// SPDX-License-Identifier: GPL-3.0-or-later
// A reading from the counter's reply to the last of N sharing clients, beside the limit of this
// machine: N plain send() calls of the same 24-byte line from a minimal loop.
//
// Station side: the real window (TForm1) with sharing active and the simulated counter on its
// port; the clock starts when the counter's reply reaches the port (the moment the simulated
// device hands it over) and runs through the packet assembler and the reply handler.
// Plain side: the clock starts before the first of N send() calls on N connections of their own.
// Both clocks stop at the same event: a reader thread, the same for both, has read the whole
// line on every client connection. Rounds of both sides alternate, so they share the machine's
// load; medians are compared. Also printed: the station's resident memory per connected client.
//
// Output: Google Benchmark's table, then "FIGURE <name> <ours> <anchor> <ratio> <unit>" lines.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "app/environment.h"
#include "app/form1.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/sharing_server.h"
#include "sharing/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds and count text that make a 24-byte reading line: "DON-1000000005\t1234567\r\n".
constexpr qint32 kSeconds = 1000000005;
const QByteArray kCount = "1234567";
const QByteArray kReply = "L" + kCount + "RC";

long residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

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

// Reads every client connection on a thread of its own and tells when a round's bytes are in.
class Readers {
 public:
  Readers() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { run(); });
  }
  ~Readers() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    ::close(epoll_);
  }
  void add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
  // The next `bytes` received complete the round.
  void arm(qint64 bytes) {
    done_.store(false);
    remaining_.store(bytes);
  }
  Clock::time_point wait() {
    done_.wait(false);
    return finished_;
  }

 private:
  void run() {
    epoll_event events[256];
    char buffer[4096];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 256, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) continue;
        if (remaining_.fetch_sub(got) == got) {
          finished_ = Clock::now();
          done_.store(true);
          done_.notify_one();
        }
      }
    }
  }

  int epoll_;
  int wake_;
  std::thread thread_;
  std::atomic<qint64> remaining_{0};
  std::atomic<bool> done_{false};
  Clock::time_point finished_;
};

int connectTo(quint16 port) {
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

// The station with N clients, and N plain connections beside it.
class Bench {
 public:
  explicit Bench(int n) : n_(n) {
    norva::platform::setUi(&ui_);
    sink_.bind(QHostAddress(QHostAddress::LocalHost), 0);
    norva::sharing::Endpoints endpoints;
    endpoints.beaconAddress = norva::platform::Ipv4Address::localHost();
    endpoints.beaconPort = sink_.localPort();
    endpoints.tcpPort = 0;
    norva::sharing::setEndpoints(endpoints);

    // The station's only port is the simulated counter; the first activation finds it.
    norva::platform::setRegistryLocation(
        {dir_.filePath(QStringLiteral("machine")), dir_.filePath(QStringLiteral("user"))});
    {
      norva::platform::RegistryKey key(norva::platform::RegRoot::LocalMachine);
      key.openKey(QString::fromLatin1(norva::counter::kSerialCommKey), true);
      key.writeString(QStringLiteral("\\Device\\Serial0"), QStringLiteral("sim:relay-bench"));
    }
    form_ = std::make_unique<norva::app::TForm1>();
    form_->show();
    form_->FormActivate();
    backend_ =
        qobject_cast<norva::counter::SimulatedBackend*>(form_->station.ports().port().backend());
    form_->Activation1Click();
    form_->station.setElapsedSeconds(kSeconds);
    settle();

    const long before = residentBytes();
    const quint16 port = form_->station.hub().server().port();
    for (int i = 0; i < n; ++i) {
      const int fd = connectTo(port);
      if (fd < 0) break;
      clientFds_.push_back(fd);
      // The listen queue is short: let the station accept as we go.
      if (i % 8 == 7 || i == n - 1) {
        while (form_->station.hub().clients().count() < i + 1)
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      }
    }
    settle();
    stationBytesPerClient_ = double(residentBytes() - before) / n;

    // The plain side: connections of their own, accepted by a plain listener.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4096);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    for (int i = 0; i < n; ++i) {
      const int receiver = connectTo(ntohs(address.sin_port));
      plainReceivers_.push_back(receiver);
      plainSenders_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (int fd : clientFds_) readers_.add(fd);
    for (int fd : plainReceivers_) readers_.add(fd);
    line_ = norva::sharing::frameReading(kSeconds, kCount);
  }

  ~Bench() {
    form_->close();
    form_.reset();
    for (int fd : clientFds_) ::close(fd);
    for (int fd : plainSenders_) ::close(fd);
    for (int fd : plainReceivers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
    norva::platform::setUi(nullptr);
    norva::platform::resetRegistryLocation();
  }

  bool ready() const {
    return backend_ && form_->station.hub().clients().count() == n_ &&
           int(plainSenders_.size()) == n_ && line_.size() == 24;
  }
  double bytesPerClient() const { return stationBytesPerClient_; }

  // One reading through the station; microseconds until every client has read it.
  double station() {
    readers_.arm(qint64(n_) * line_.size());
    const auto start = Clock::now();
    backend_->deliverNow(kReply);
    const auto end = readers_.wait();
    settle();  // the table's repaint and whatever else the reading left for the event loop
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

  // The same line through N plain send() calls.
  double plain() {
    readers_.arm(qint64(n_) * line_.size());
    const auto start = Clock::now();
    for (int fd : plainSenders_)
      ::send(fd, line_.constData(), size_t(line_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    const auto end = readers_.wait();
    settle();
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

 private:
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  int n_;
  SilentUi ui_;
  QTemporaryDir dir_;
  QUdpSocket sink_;  // takes the beacons
  std::unique_ptr<norva::app::TForm1> form_;
  norva::counter::SimulatedBackend* backend_ = nullptr;
  std::vector<int> clientFds_, plainSenders_, plainReceivers_;
  int listener_ = -1;
  double stationBytesPerClient_ = 0;
  QByteArray line_;
  Readers readers_;
};

struct Result {
  double station = 0, plain = 0, bytesPerClient = 0;
};
std::map<int, Result> results;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Relay(benchmark::State& state) {
  const int n = int(state.range(0));
  Bench bench(n);
  if (!bench.ready()) {
    state.SkipWithError("the clients could not be connected");
    return;
  }
  // A few rounds first: caches, allocations, the table's first lines.
  for (int i = 0; i < 5; ++i) {
    bench.station();
    bench.plain();
  }
  std::vector<double> station, plain;
  for (auto _ : state) {
    const double s = bench.station();
    plain.push_back(bench.plain());
    station.push_back(s);
    state.SetIterationTime(s / 1e6);
  }
  Result& r = results[n];
  r.station = median(station);
  r.plain = median(plain);
  r.bytesPerClient = bench.bytesPerClient();
  state.counters["station_us"] = r.station;
  state.counters["plain_send_us"] = r.plain;
  state.counters["ratio"] = r.plain > 0 ? r.station / r.plain : 0;
  state.counters["bytes_per_client"] = r.bytesPerClient;
}
BENCHMARK(BM_Relay)->Arg(1)->Arg(30)->Arg(1000)->Iterations(301)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  norva::app::installContext(norva::app::stationContextFromEnvironment());
  norva::sharing::SharingServer::raiseOpenFileLimit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, r] : results) {
    std::printf("FIGURE relay_n%d %.1f %.1f %.2f us\n", n, r.station, r.plain,
                r.plain > 0 ? r.station / r.plain : 0.0);
  }
  if (results.count(1000))
    std::printf("FIGURE memory_per_client %.0f - - bytes\n", results[1000].bytesPerClient);
  return 0;
}
