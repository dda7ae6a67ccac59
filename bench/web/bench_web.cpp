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
// (performance.now() at that moment, in the page), in a browser that already showed it (warm),
// beside the same browser's load of a static document holding the same rendered table and no
// script; and the first navigation of a fresh browser to the page (cold).
//
// Output: "FIGURE <name> <ours> <anchor> <ratio> <unit>" lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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

// Serves one HTML document on loopback, whatever the path asked (the favicon gets a 404), with
// the page server's caching: the static anchor of the first render.
class StaticPage {
 public:
  explicit StaticPage(QByteArray html) : html_(std::move(html)) {
    server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          request_[socket] += socket->readAll();
          const QByteArray& r = request_[socket];
          if (!r.contains("\r\n\r\n")) return;
          const bool page = r.startsWith("GET / ") || r.startsWith("GET /?");
          request_.remove(socket);
          const QByteArray body = page ? html_ : QByteArray("Page introuvable.\n");
          socket->write((page ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                              : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n") +
                        QByteArray("Cache-Control: no-store\r\nContent-Length: ") +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }

 private:
  QByteArray html_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> request_;
};

// CPU time used so far by process `root` and its descendants, in milliseconds: what a render
// costs the browser, whatever else the machine runs.
double treeCpuMs(qint64 root) {
  QHash<qint64, qint64> parent;
  QHash<qint64, double> cpu;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // After the command's name in parentheses: state, ppid, ... utime (14th), stime (15th).
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13) continue;
    parent.insert(pid, f[1].toLongLong());
    cpu.insert(pid, (f[11].toDouble() + f[12].toDouble()) * 1000.0 / tick);
  }
  double total = 0;
  for (auto it = cpu.begin(); it != cpu.end(); ++it) {
    for (qint64 p = it.key(); p > 1; p = parent.value(p, 0)) {
      if (p == root) {
        total += it.value();
        break;
      }
    }
  }
  return total;
}

// Polls `expression` in the page every 20 ms (a tighter loop would keep the page's thread busy
// answering while it renders); false after `timeoutMs`.
bool pollUntil(norva::test::Chromium& browser, const QString& expression, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (browser.evaluate(expression).toBool()) return true;
    norva::test::pump(20);
  }
  return false;
}

// Navigates the browser's page to `url` (a query naming the run, so that the previous page is
// never taken for this one), waits for `ready` and returns `time` evaluated in the page: both
// read milliseconds from the navigation's start. -1 on failure.
double renderTime(norva::test::Chromium& browser, const QString& url, int run, const QString& ready,
                  const QString& time) {
  const QString search = QStringLiteral("?essai=%1").arg(run);
  browser.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url + search}});
  if (!pollUntil(browser, QStringLiteral("location.search === '%1' && (%2)").arg(search, ready),
                 30000))
    return -1;
  return browser.evaluate(time).toDouble();
}

// Where a warm render's time goes: navigation and resource timings, the stream's events and
// the page's handlers (NORVA_BENCH_WEB_DETAIL).
void detail(const QString& page) {
  norva::test::Chromium browser;
  QString why;
  if (!browser.start(QStringLiteral("about:blank"), &why)) return;
  browser.call(QStringLiteral("Page.enable"));
  const QJsonObject added = browser.call(
      QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
      {{QStringLiteral("source"),
        QStringLiteral("window.__t = []; const mark = (n, f) => function (...a) {"
                       " const s = performance.now(); const r = f.apply(this, a);"
                       " window.__t.push([n, Math.round(s), Math.round(performance.now() - s)]);"
                       " return r; };"
                       "const add = EventSource.prototype.addEventListener;"
                       "EventSource.prototype.addEventListener = function (t, f, o) {"
                       " return add.call(this, t, mark('event ' + t, f), o); };"
                       "const wadd = window.addEventListener;"
                       "window.addEventListener = function (t, f, o) {"
                       " return wadd.call(this, t, mark('window ' + t, f), o); };"
                       "const raf = window.requestAnimationFrame;"
                       "window.requestAnimationFrame = (f) => raf((x) => mark('frame', f)(x));")}});
  std::printf("%s\n", QJsonDocument(added).toJson().constData());
  for (int run = 1; run <= 4; ++run) {
    const bool profile = run == 4;
    if (profile) {
      browser.call(QStringLiteral("Profiler.enable"));
      browser.call(QStringLiteral("Profiler.setSamplingInterval"),
                   {{QStringLiteral("interval"), 200}});
      browser.call(QStringLiteral("Profiler.start"));
    }
    renderTime(browser, page, 1000 + run, QStringLiteral("document.body.dataset.pret === 'oui'"),
               QStringLiteral("window.norvaPret"));
    norva::test::pump(300);
    const QString text =
        browser
            .evaluate(QStringLiteral(
                "(() => { const n = performance.getEntriesByType('navigation')[0];"
                " let s = `pret ${Math.round(window.norvaPret)} responseEnd"
                " ${Math.round(n.responseEnd)} domInteractive ${Math.round(n.domInteractive)}"
                " dcl ${Math.round(n.domContentLoadedEventEnd)} load"
                " ${Math.round(n.loadEventEnd)}\\n`;"
                " for (const r of performance.getEntriesByType('resource')) s += `  ${r.name}"
                " start ${Math.round(r.startTime)} end ${Math.round(r.responseEnd)} bytes "
                "${r.transferSize}\\n`;"
                " for (const t of (window.__t || [])) s += `  ${t[0]} at ${t[1]} took ${t[2]}\\n`;"
                " return s; })()"))
            .toString();
    std::printf("%s\n", qPrintable(text));
    if (profile) {
      const QJsonObject p =
          browser.call(QStringLiteral("Profiler.stop")).value(QStringLiteral("profile")).toObject();
      QHash<QString, double> self;
      QHash<int, QString> names;
      const QJsonArray nodes = p.value(QStringLiteral("nodes")).toArray();
      for (const auto& v : nodes) {
        const QJsonObject n = v.toObject();
        const QJsonObject f = n.value(QStringLiteral("callFrame")).toObject();
        names.insert(n.value(QStringLiteral("id")).toInt(),
                     f.value(QStringLiteral("functionName")).toString() + QStringLiteral(" ") +
                         f.value(QStringLiteral("url")).toString().section(QLatin1Char('/'), -1) +
                         QStringLiteral(":") +
                         QString::number(f.value(QStringLiteral("lineNumber")).toInt()) +
                         QStringLiteral(":") +
                         QString::number(f.value(QStringLiteral("columnNumber")).toInt()));
      }
      const QJsonArray samples = p.value(QStringLiteral("samples")).toArray();
      const QJsonArray deltas = p.value(QStringLiteral("timeDeltas")).toArray();
      for (int i = 0; i < samples.size(); ++i)
        self[names.value(samples[i].toInt())] += deltas[i].toDouble() / 1000.0;
      std::vector<std::pair<double, QString>> top;
      for (auto it = self.begin(); it != self.end(); ++it) top.push_back({it.value(), it.key()});
      std::sort(top.rbegin(), top.rend());
      for (size_t i = 0; i < std::min<size_t>(top.size(), 40); ++i)
        std::printf("  %7.1f ms %s\n", top[i].first, qPrintable(top[i].second));
    }
    std::printf("%s\n",
                QJsonDocument(browser.call(QStringLiteral("Runtime.evaluate"),
                                           {{QStringLiteral("expression"),
                                             QStringLiteral("JSON.stringify(window.__t)")}}))
                    .toJson()
                    .constData());
  }
}

// The first complete render of the page of a 1000-record table (rows, charts and statistics:
// the page says when, in performance.now()) beside a static HTML document holding the same
// rendered table and page with no script (its load event's end), both served on loopback with
// the same caching. Each browser's first navigation to the page is the cold figure; then the
// page and the anchor alternate in the same, warm, browser. Medians.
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
  const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
  const QString pageReady = QStringLiteral("document.body && document.body.dataset.pret === 'oui'");
  const QString pageTime = QStringLiteral("window.norvaPret");
  const QString anchorReady = QStringLiteral(
      "performance.getEntriesByType('navigation').length > 0 && "
      "performance.getEntriesByType('navigation')[0].loadEventEnd > 0");
  const QString anchorTime =
      QStringLiteral("performance.getEntriesByType('navigation')[0].loadEventEnd");
  constexpr int kBrowsers = 3;
  const int kRounds = qEnvironmentVariableIntValue("NORVA_BENCH_WEB_ROUNDS") > 0
                          ? qEnvironmentVariableIntValue("NORVA_BENCH_WEB_ROUNDS")
                          : 8;
  std::unique_ptr<StaticPage> anchor;
  std::vector<double> cold, ours, plain, oursCpu, plainCpu;
  int run = 0;
  for (int b = 0; b < kBrowsers; ++b) {
    norva::test::Chromium browser;
    QString why;
    if (!browser.start(QStringLiteral("about:blank"), &why)) {
      std::printf("first render: %s\n", qPrintable(why));
      return;
    }
    const double first = renderTime(browser, page, ++run, pageReady, pageTime);
    if (first < 0) {
      std::printf("first render: the page never got ready\n");
      return;
    }
    cold.push_back(first);
    if (!anchor) {
      // The page as rendered, its scripts taken out and its style written in: the same table.
      const QString html =
          browser
              .evaluate(QStringLiteral(
                  "(() => { const d = document.documentElement.cloneNode(true);"
                  " d.querySelectorAll('script, link[rel=stylesheet]').forEach((e) => e.remove());"
                  " return '<!DOCTYPE html>\\n' + d.outerHTML; })()"))
              .toString();
      const QByteArray style = norva::test::Chromium::httpGet(server.port(), "/norva.css");
      QByteArray doc = html.toUtf8();
      doc.replace("</head>", "<style>\n" + style + "</style>\n</head>");
      anchor = std::make_unique<StaticPage>(doc);
    }
    const QString still = QStringLiteral("http://127.0.0.1:%1/").arg(anchor->port());
    // The anchor once too, so that both are warm.
    renderTime(browser, still, ++run, anchorReady, anchorTime);
    for (int round = 0; round < kRounds; ++round) {
      double cpu = treeCpuMs(browser.processId());
      const double o = renderTime(browser, page, ++run, pageReady, pageTime);
      double now = treeCpuMs(browser.processId());
      oursCpu.push_back(now - cpu);
      cpu = now;
      const double a = renderTime(browser, still, ++run, anchorReady, anchorTime);
      plainCpu.push_back(treeCpuMs(browser.processId()) - cpu);
      if (o < 0 || a < 0) {
        std::printf("first render: a warm page never got ready\n");
        return;
      }
      ours.push_back(o);
      plain.push_back(a);
    }
  }
  if (qEnvironmentVariableIsSet("NORVA_BENCH_WEB_DETAIL")) detail(page);
  const double o = median(ours);
  const double a = median(plain);
  std::printf("first render, warm, %zu each: page %.0f–%.0f ms, static document %.0f–%.0f ms\n",
              ours.size(), *std::min_element(ours.begin(), ours.end()),
              *std::max_element(ours.begin(), ours.end()),
              *std::min_element(plain.begin(), plain.end()),
              *std::max_element(plain.begin(), plain.end()));
  std::printf(
      "first render, warm: the browser's CPU time (its processes, until ready): page %.0f ms,"
      " static document %.0f ms (medians)\n",
      median(oursCpu), median(plainCpu));
  std::printf("FIGURE web_first_render_1000_records %.0f %.0f %.2f ms\n", o, a, o / a);
  std::printf("FIGURE web_first_render_cold_1000_records %.0f - - ms\n", median(cold));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // An argument "relais" or "rendu" runs that part alone.
  const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (only.isEmpty() || only == QLatin1String("relais")) readingToPages();
  if (only.isEmpty() || only == QLatin1String("rendu")) firstRender();
  return 0;
}
