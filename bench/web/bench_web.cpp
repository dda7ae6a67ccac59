// SPDX-License-Identifier: GPL-3.0-or-later
// The class page's figures.
//
// A reading reaching 200 live pages: the page server (in this process, on loopback) with 200
// connections to its event stream; the clock starts when the line is added to the table and stops
// when a reader thread has received the reading's event (with the statistics it changes) on every
// connection. Beside it, the same
// event bytes by 200 plain send() calls on connections of their own, read by the same thread.
// Rounds of both sides alternate so they share the machine's load; medians are compared.
//
// The first complete render: headless Chromium opens the page of a table of 1000 records; the
// time from navigation to the page holding the table, the charts and the statistics
// (performance.now() at that moment, in the page).
//
// Output: "FIGURE <name> <ours> <anchor> <ratio> <unit>" lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "chromium.h"
#include "store/record_store.h"
#include "web/page_content.h"
#include "web/web_server.h"

namespace {

class Source : public norva::web::PageSource {
 public:
  const norva::store::RecordStore& records() const override { return store; }
  QString stationName() const override { return QStringLiteral("banc"); }
  norva::web::StationState state() const override { return norva::web::StationState::Counting; }
  norva::store::RecordStore store;
};

// Reads every registered connection on a thread of its own; counts the bytes.
class Readers {
 public:
  Readers() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Readers() {
    stop_ = true;
    thread_.join();
    ::close(epoll_);
  }
  void add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
  qint64 total() const { return total_.load(); }

 private:
  void run() {
    char buffer[65536];
    epoll_event events[256];
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        for (;;) {
          const ssize_t got = ::recv(events[i].data.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (got <= 0) break;
          total_ += got;
        }
      }
    }
  }
  int epoll_;
  std::atomic<qint64> total_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int connectTo(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Runs the event loop until the readers have seen nothing new for a while.
void quiet(const Readers& readers) {
  qint64 last = -1;
  QElapsedTimer still;
  still.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (readers.total() != last) {
      last = readers.total();
      still.restart();
    } else if (still.elapsed() > 300) {
      return;
    }
  }
}

double waitBytes(const Readers& readers, qint64 target, const QElapsedTimer& clock) {
  while (readers.total() < target) std::this_thread::yield();
  return double(clock.nsecsElapsed()) / 1000.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void readingToPages() {
  constexpr int kPages = 200;
  constexpr int kRounds = 40;
  Source source;
  source.store.appendLine(norva::store::kHeaderLine1);
  source.store.appendLine(norva::store::kHeaderLine2);
  norva::web::ServerLimits limits;
  limits.maxConnections = kPages + 10;
  norva::web::WebServer server(source, limits);
  // A server that does not listen, on a copy of the table: it tells the bytes of each event.
  Source twinSource;
  twinSource.store.appendLine(norva::store::kHeaderLine1);
  twinSource.store.appendLine(norva::store::kHeaderLine2);
  norva::web::WebServer twin(twinSource, limits);
  QString error;
  if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) {
    std::printf("cannot listen: %s\n", qPrintable(error));
    return;
  }
  Readers readers;
  std::vector<int> pages;
  for (int i = 0; i < kPages; ++i) {
    const int fd = connectTo(server.port());
    static constexpr char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    pages.push_back(fd);
    // The listener's backlog is short: it accepts as we go.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  while (server.streamCount() < kPages) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  for (int fd : pages) readers.add(fd);
  // The plain side: connections of its own.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, kPages);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> senders, receivers;
  for (int i = 0; i < kPages; ++i) {
    receivers.push_back(connectTo(ntohs(address.sin_port)));
    senders.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    const int one = 1;
    ::setsockopt(senders.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  for (int fd : receivers) readers.add(fd);
  quiet(readers);

  std::vector<double> ours, plain;
  for (int round = 0; round < kRounds + 5; ++round) {
    const qsizetype index = source.store.lineCount();
    const QByteArray line = norva::store::countRecordBytes(qint32(index), "1234");
    // The reading's event, with the statistics it changes, as a server of the same table makes
    // it.
    twinSource.store.appendLine(line);
    const QByteArray event = twin.linesEvent(index, index + 1);
    // Ours: from the line added to the table to its event on every page.
    quiet(readers);
    qint64 start = readers.total();
    QElapsedTimer clock;
    clock.start();
    source.store.appendLine(line);
    const double us = waitBytes(readers, start + qint64(kPages) * event.size(), clock);
    // Plain: the same bytes, one send() per connection.
    quiet(readers);
    start = readers.total();
    clock.restart();
    for (int fd : senders) ::send(fd, event.constData(), size_t(event.size()), MSG_NOSIGNAL);
    const double plainUs = waitBytes(readers, start + qint64(kPages) * event.size(), clock);
    if (round >= 5) {  // the first rounds warm caches and allocations
      ours.push_back(us);
      plain.push_back(plainUs);
    }
  }
  const double o = median(ours);
  const double p = median(plain);
  std::printf("FIGURE web_reading_200_pages %.1f %.1f %.2f us\n", o, p, p > 0 ? o / p : 0.0);
  ::close(listener);
  for (int fd : pages) ::close(fd);
  for (int fd : senders) ::close(fd);
  for (int fd : receivers) ::close(fd);
}

void firstRender() {
  if (norva::test::Chromium::executable().isEmpty()) {
    std::printf("first render: Chromium is not installed (Debian package chromium)\n");
    return;
  }
  Source source;
  source.store.appendLine(norva::store::kHeaderLine1);
  source.store.appendLine(norva::store::kHeaderLine2);
  for (int i = 1; i <= 1000; ++i)
    source.store.appendLine(norva::store::countRecordBytes(i * 5, QByteArray::number(8 + i % 9)));
  norva::web::WebServer server(source, {});
  QString error;
  if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) return;
  std::vector<double> times;
  for (int run = 0; run < 3; ++run) {
    norva::test::Chromium browser;
    QString why;
    if (!browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()), &why)) {
      std::printf("first render: %s\n", qPrintable(why));
      return;
    }
    if (!browser.waitUntil(QStringLiteral("document.body.dataset.pret === 'oui'"), 30000)) {
      std::printf("first render: the page never got ready\n");
      return;
    }
    times.push_back(browser.evaluate(QStringLiteral("window.norvaPret")).toDouble());
  }
  std::printf("FIGURE web_first_render_1000_records %.0f - - ms\n", median(times));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  readingToPages();
  firstRender();
  return 0;
}
