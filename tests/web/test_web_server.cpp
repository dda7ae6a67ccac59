// SPDX-License-Identifier: GPL-3.0-or-later
// The class page's server on loopback, driven with plain sockets: what it serves and refuses,
// the downloads' bytes, the live stream, and the limits that keep a crowd or a hostile client
// from costing the station more than they should.
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "common/wait.h"
#include "export/text_export.h"
#include "sse_client.h"
#include "stats/count_statistics.h"
#include "store/record_store.h"
#include "web/page_content.h"
#include "web/web_server.h"

namespace {

using norva::test::SseClient;
using norva::test::waitFor;
using norva::web::StationState;

// The tests act as the station through this source: they append to the public store directly and
// change the state with set(), and the server under test answers from both.
class TestSource : public norva::web::PageSource {
 public:
  const norva::store::RecordStore& records() const override { return store; }
  QString stationName() const override { return name; }
  StationState state() const override { return current; }
  // The new state is stored before the signal goes out, so a slot that runs during the emit and
  // asks state() already gets the new value.
  void set(StationState s) {
    current = s;
    emit stateChanged();
  }
  norva::store::RecordStore store;
  QString name = QStringLiteral("Poste-Prof");
  StationState current = StationState::Stopped;
};

struct Reply {
  QByteArray status;  // "HTTP/1.1 200 OK"
  QByteArray headers;
  QByteArray body;
  // False means that exchange() ran out of time with the connection still open. A refused
  // connection also ends as true, with the other fields empty, so tests that expect an answer
  // check the status too.
  bool closed = false;
};

// Sends `request` as it is and reads until the server closes.
Reply exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  // The socket queues bytes written before the connection is made and sends them once connected,
  // so there is no wait in between.
  socket.write(request);
  QByteArray all;
  Reply reply;
  reply.closed = waitFor(
      [&] {
        // Bytes are gathered at each check, because the answer may come in several pieces before
        // the server closes.
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      timeoutMs);
  all += socket.readAll();
  // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the blank line is found at 21, so the headers are the
  // first 21 bytes, status line included, and the body starts at 25. Without a blank line, end is
  // -1 and both headers and body stay empty.
  const qsizetype end = all.indexOf("\r\n\r\n");
  reply.status = all.left(all.indexOf("\r\n"));
  reply.headers = all.left(end);
  reply.body = end < 0 ? QByteArray() : all.mid(end + 4);
  return reply;
}

// The request does not ask for the connection to be closed, yet exchange() waits for that. A
// server that kept it open would cost every call the full timeout.
Reply get(quint16 port, const QByteArray& path) {
  return exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // SetUp() starts a server with the default limits; a test that needs others calls this again.
  // The new server is listening on its own system-chosen port (0 asks for a free one) in place of
  // the old one, and port follows it, so clients must be opened afterwards.
  void start(const norva::web::ServerLimits& limits = {}) {
    server = std::make_unique<norva::web::WebServer>(source, limits);
    QString error;
    ASSERT_TRUE(server->listen(QHostAddress(QHostAddress::LocalHost), 0, &error))
        << error.toStdString();
    port = server->port();
  }
  // Leaves records + 2 lines in an empty store. The counts cycle from 10 to 16: record 1 holds 11,
  // record 3 holds 13, record 7 holds 10. The CSV test spells out the first three.
  void fill(int records) {
    source.store.appendLine(norva::store::kHeaderLine1);
    source.store.appendLine(norva::store::kHeaderLine2);
    for (int i = 1; i <= records; ++i)
      source.store.appendLine(norva::store::countRecordBytes(i, QByteArray::number(10 + i % 7)));
  }
  // Declared before server so that it is destroyed after it: the server works from this object as
  // long as it lives.
  TestSource source;
  std::unique_ptr<norva::web::WebServer> server;
  quint16 port = 0;
};

TEST_F(WebServerTest, ServesThePageItsAssetsAndNothingElse) {
  struct Case {
    QByteArray request;
    QByteArray status;
    QByteArray type;  // expected in the headers ("" = any)
  };
  // Each request is sent raw, so the malformed ones reach the server unchanged. The binary one
  // gives its length, 12, because it contains a zero byte at which a plain C string would end.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "text/html; charset=utf-8"},
      {"GET /index.html?v=2 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "text/html"},
      {"GET /norva.js HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "text/javascript"},
      {"GET /norva.css HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "text/css"},
      {"GET /chart.min.js HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "text/javascript"},
      // The program's icon, where every browser looks for it and where the page says it is.
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "image/svg+xml"},
      {"GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "image/svg+xml"},
      // No path reaches a file.
      {"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /norva.js/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      // Read-only: no other method.
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405", ""},
      {"PUT /Comptage.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405", ""},
      {"DELETE /Comptage.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405", ""},
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405", ""},
      {"BREW / HTTP/1.1\r\n\r\n", "HTTP/1.1 405", ""},
      // Not HTTP.
      {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400", ""},
      {"GET\r\n\r\n", "HTTP/1.1 400", ""},
      {QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12), "HTTP/1.1 400", ""},
      {"GET nopath HTTP/1.1\r\n\r\n", "HTTP/1.1 400", ""},
  };
  for (const Case& c : cases) {
    const Reply reply = exchange(port, c.request);
    EXPECT_TRUE(reply.closed) << c.request.toStdString();
    // A prefix is compared, so "HTTP/1.1 405" leaves the wording after the code free.
    EXPECT_TRUE(reply.status.startsWith(c.status))
        << c.request.toStdString() << " -> " << reply.status.toStdString();
    // With an empty type this still requires a Content-Type header, so refusals must carry one as
    // well.
    EXPECT_TRUE(reply.headers.contains("Content-Type: " + c.type)) << c.request.toStdString();
  }
  EXPECT_TRUE(get(port, "/chart.min.js").body.contains("Chart.js v3"));
  QFile icon(QStringLiteral(NORVA_PROGRAM_ICON));
  ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
  // The .ico path gives the bytes of the program's own icon file, which is why its type above is
  // SVG.
  EXPECT_EQ(get(port, "/favicon.ico").body, icon.readAll());
  const Reply page = get(port, "/");
  EXPECT_TRUE(page.body.contains("<html lang=\"fr\">"));
  // Nothing from outside: the page loads its own script and Chart.js from the station.
  EXPECT_FALSE(page.body.contains("http://"));
  EXPECT_FALSE(page.body.contains("https://"));
  // HEAD must give the status of GET and stop after the headers.
  const Reply head = exchange(port, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(head.status.startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(head.body.isEmpty());
}

// The value of header `name` in `headers` ("" when absent).
QByteArray header(const QByteArray& headers, const QByteArray& name) {
  // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes. For "ETag"
  // the value starts at 4 + 2 = 6, past the colon and the space. The name must match in case, and
  // the first match wins.
  for (const QByteArray& line : headers.split('\n'))
    if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed();
  return {};
}

TEST_F(WebServerTest, PageFilesAreKeptButAskedAgainWhileThePageTableAndStreamAreNeverKept) {
  // The page's own files: kept by the browser, always checked; their bytes only when changed.
  for (const QByteArray path : {"/norva.js", "/norva.css", "/chart.min.js", "/favicon.svg"}) {
    const Reply first = get(port, path);
    EXPECT_EQ(header(first.headers, "Cache-Control"), "no-cache") << path.toStdString();
    const QByteArray tag = header(first.headers, "ETag");
    // An entity tag is a quoted string. More than 10 characters also means it cannot equal the
    // made-up "0123" tag below, which has 6 with its quotes.
    ASSERT_TRUE(tag.startsWith('"') && tag.endsWith('"') && tag.size() > 10) << path.toStdString();
    struct Case {
      const char* name;
      QByteArray ifNoneMatch;
      QByteArray method;
      QByteArray status;
      QByteArray body;
    };
    // A matching tag saves the body for GET and HEAD alike; a different tag or none brings the
    // whole file again.
    const Case cases[] = {
        {"same bytes", tag, "GET", "HTTP/1.1 304 Not Modified", ""},
        {"other bytes", "\"0123\"", "GET", "HTTP/1.1 200 OK", first.body},
        {"no tag", "", "GET", "HTTP/1.1 200 OK", first.body},
        {"head, same bytes", tag, "HEAD", "HTTP/1.1 304 Not Modified", ""},
    };
    for (const Case& c : cases) {
      QByteArray request = c.method + " " + path + " HTTP/1.1\r\nHost: x\r\n";
      if (!c.ifNoneMatch.isEmpty()) request += "If-None-Match: " + c.ifNoneMatch + "\r\n";
      const Reply reply = exchange(port, request + "\r\n");
      EXPECT_EQ(reply.status, c.status) << path.toStdString() << ", " << c.name;
      EXPECT_EQ(reply.body, c.body) << path.toStdString() << ", " << c.name;
      // The 304 answers repeat the tag too, so the browser can go on using it for its next check.
      EXPECT_EQ(header(reply.headers, "ETag"), tag) << path.toStdString() << ", " << c.name;
      // The security headers on every answer.
      EXPECT_TRUE(reply.headers.contains("Content-Security-Policy: default-src 'self'"))
          << path.toStdString() << ", " << c.name;
    }
  }
  // What changes with the table is never kept, nor given a tag.
  for (const QByteArray path : {"/", "/Comptage.txt", "/Comptage.csv", "/nowhere"}) {
    const Reply reply =
        exchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: \"x\"\r\n\r\n");
    EXPECT_EQ(header(reply.headers, "Cache-Control"), "no-store") << path.toStdString();
    EXPECT_TRUE(header(reply.headers, "ETag").isEmpty()) << path.toStdString();
  }
  // The stream stays open after its headers, so exchange() would wait for a close until its
  // timeout. The headers are read by hand instead.
  QTcpSocket stream;
  stream.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  stream.write("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray head;
  ASSERT_TRUE(waitFor([&] {
    head += stream.readAll();
    return head.contains("\r\n\r\n");
  }));
  // Events may already follow the blank line, so the text is cut there before the header is looked
  // up.
  EXPECT_EQ(header(head.left(head.indexOf("\r\n\r\n")), "Cache-Control"), "no-store");
}

TEST_F(WebServerTest, TextDownloadIsTheSavedFileByteForByte) {
  fill(30);
  // Lines the table can hold: Latin-1 text, a CR inside a line, an empty reply.
  source.store.appendLine(QByteArray("31\tr\xe9ponse"));
  source.store.appendLine(QByteArray("32\ta\rb"));
  source.store.appendLine(QByteArray("33\t"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Comptage.txt"));
  // The expected bytes come from the program's own save function, so the download is held to
  // whatever that writes.
  norva::exporting::saveTableFile(source.store, path);
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const Reply reply = get(port, "/Comptage.txt");
  EXPECT_TRUE(reply.status.startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(reply.headers.contains("attachment; filename=\"Comptage.txt\""));
  EXPECT_EQ(reply.body, saved.readAll());
  // An empty table downloads as an empty file.
  source.store.clear();
  EXPECT_EQ(get(port, "/Comptage.txt").body, QByteArray());
}

TEST(WebCsv, LinesForAFrenchSpreadsheet) {
  struct Case {
    QByteArray line;
    QByteArray csv;
  };
  // Tabs become semicolons and Latin-1 becomes UTF-8. A decimal point turns into a comma in a real
  // number (1.5) but not in 1.2.3. Text starting like a formula gets an apostrophe, while -3 and
  // -0.25 are numbers and keep their sign bare. The apostrophe is added first, so it ends up
  // inside the quotes when a field needs them.
  const Case cases[] = {
      {"t\tcoups", "t;coups\r\n"},
      {"s\t", "s;\r\n"},
      {"12\t34", "12;34\r\n"},
      {"5\t1.5", "5;1,5\r\n"},
      {"5\t-0.25", "5;-0,25\r\n"},
      {"5\t-3", "5;-3\r\n"},
      {"5\t1.2.3", "5;1.2.3\r\n"},
      {"5\ta;b", "5;\"a;b\"\r\n"},
      {"5\ta\"b", "5;\"a\"\"b\"\r\n"},
      {"5\ta\rb", "5;\"a\rb\"\r\n"},
      {"5\t=HYPERLINK(\"x\")", "5;\"'=HYPERLINK(\"\"x\"\")\"\r\n"},
      {"5\t+1+1", "5;'+1+1\r\n"},
      {"5\t@SUM(A1)", "5;'@SUM(A1)\r\n"},
      {"5\t-", "5;'-\r\n"},
      {"5\t\xe9t\xe9", "5;\xc3\xa9t\xc3\xa9\r\n"},
      {"", "\r\n"},
      {"a\tb\tc", "a;b;c\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(norva::web::csvLine(c.line), c.csv) << c.line.toStdString();
}

TEST_F(WebServerTest, CsvDownloadHasTheByteOrderMarkAndEveryLine) {
  fill(3);
  const Reply reply = get(port, "/Comptage.csv");
  EXPECT_TRUE(reply.headers.contains("Content-Type: text/csv; charset=utf-8"));
  // The three bytes in front are the UTF-8 byte order mark, by which spreadsheets recognise the
  // encoding. The header lines are converted like the others, giving "s;" for an empty unit.
  EXPECT_EQ(reply.body, QByteArray("\xEF\xBB\xBFt;coups\r\ns;\r\n1;11\r\n2;12\r\n3;13\r\n"));
}

TEST_F(WebServerTest, LivePageGetsTheWholeTableThenEveryReadingAndState) {
  fill(1500);  // more than one batch
  SseClient page;
  page.open(port);
  ASSERT_TRUE(waitFor([&] { return !page.lastStats.isEmpty(); }));
  EXPECT_EQ(page.status, QByteArray("HTTP/1.1 200 OK"));
  EXPECT_EQ(page.lines, source.store.lines());
  EXPECT_EQ(page.gaps, 0);
  EXPECT_EQ(page.lastState.value(QStringLiteral("name")).toString(), QStringLiteral("Poste-Prof"));
  EXPECT_EQ(page.lastState.value(QStringLiteral("state")).toString(), QStringLiteral("arret"));
  // The statistics are the plot window's, from the same code.
  norva::stats::CountSeries series;
  // The same lines are fed, with their indexes, to a separate series, to compare its text with the
  // one the page received.
  for (qsizetype i = 0; i < source.store.lineCount(); ++i) series.addLine(source.store.line(i), i);
  EXPECT_EQ(page.lastStats.value(QStringLiteral("text")).toString(),
            norva::stats::statisticsText(series.statistics()));

  source.store.appendLine(QByteArray("1501\t42"));
  ASSERT_TRUE(waitFor([&] { return page.lines.size() == source.store.lineCount(); }));
  EXPECT_EQ(page.lines.last(), QStringLiteral("1501\t42"));
  series.addLine(source.store.line(1502), 1502);
  ASSERT_TRUE(waitFor([&] {
    return page.lastStats.value(QStringLiteral("text")).toString() ==
           norva::stats::statisticsText(series.statistics());
  }));

  source.set(StationState::Counting);
  ASSERT_TRUE(waitFor([&] { return page.events.endsWith(QStringLiteral("state")); }));
  EXPECT_EQ(page.lastState.value(QStringLiteral("stateText")).toString(),
            QStringLiteral("Comptage en cours"));

  // « Nouvelle Acquisition »: the page starts over.
  source.store.clear();
  source.store.appendLine(norva::store::kHeaderLine1);
  // The second reset comes from clear(); the first came with the table sent on opening. Waiting
  // for the one line as well avoids looking at the page between the reset and the new header.
  ASSERT_TRUE(waitFor([&] { return page.resets == 2 && page.lines.size() == 1; }));
  EXPECT_EQ(page.lines, source.store.lines());
  EXPECT_EQ(page.gaps, 0);
  EXPECT_FALSE(page.closed);
}

// A reading and the statistics that count it come in one event: a page never holds a row that
// its statistics leave out, even when the station stops serving right after the reading.
TEST_F(WebServerTest, ReadingComesWithItsStatisticsEvenWhenTheStationStopsRightAfter) {
  fill(3);
  SseClient page;
  page.open(port);
  // All 5 lines must be accounted for before the next step, so that the reading added below
  // travels in an event of its own.
  ASSERT_TRUE(waitFor([&] { return page.linesCounted == source.store.lineCount(); }));
  EXPECT_EQ(page.lastStats.value(QStringLiteral("n")).toInt(), 3);
  // Computed from the store at the time of the call, so the call at the end includes the reading
  // added in between.
  const auto statisticsOf = [&] {
    norva::stats::CountSeries series;
    for (qsizetype i = 0; i < source.store.lineCount(); ++i)
      series.addLine(source.store.line(i), i);
    return norva::stats::statisticsText(series.statistics());
  };
  // The test runs no event loop between this line and the server's end, so a reading or statistics
  // left for a later timer would never reach the page.
  source.store.appendLine(norva::store::countRecordBytes(4, "42"));
  // The server stops at once (the program quits, the page is switched off).
  server.reset();
  ASSERT_TRUE(waitFor([&] { return page.closed; }));
  // Takes what may still lie in the socket after the close, before the page is compared.
  page.read();
  EXPECT_EQ(page.lines, source.store.lines());
  EXPECT_EQ(page.linesCounted, source.store.lineCount());
  EXPECT_EQ(page.lastStats.value(QStringLiteral("n")).toInt(), 4);
  EXPECT_EQ(page.lastStats.value(QStringLiteral("text")).toString(), statisticsOf());
  // One event for the table on opening and one for the reading: statistics sent separately from
  // their lines would not satisfy the checks above.
  EXPECT_EQ(page.events.count(QStringLiteral("lines")), 2);
}

TEST_F(WebServerTest, RefusesConnectionsBeyondTheLimit) {
  norva::web::ServerLimits limits;
  limits.maxConnections = 5;
  start(limits);
  std::vector<std::unique_ptr<SseClient>> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(std::make_unique<SseClient>());
    pages.back()->open(port);
  }
  // The clients connect in the background. Until the server counts all five streams, the request
  // below could take a free place and be answered with 200.
  ASSERT_TRUE(waitFor([&] { return server->streamCount() == 5; }));
  // The sixth connection is told why with a 503 instead of just being closed.
  const Reply refused = get(port, "/");
  EXPECT_TRUE(refused.status.startsWith("HTTP/1.1 503")) << refused.status.toStdString();
  // One goes: there is room again.
  pages.pop_back();
  // The server learns of the closed socket a little later, so the place is free once its own count
  // has dropped.
  ASSERT_TRUE(waitFor([&] { return server->streamCount() == 4; }));
  EXPECT_TRUE(get(port, "/").status.startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, OversizedSlowAndBrokenRequestsAreCutShort) {
  norva::web::ServerLimits limits;
  // Far below the 5000 ms that exchange() waits, so a request that never ends is seen to be closed
  // by the server and not given up by the test.
  limits.requestMs = 500;
  start(limits);
  struct Case {
    const char* what;
    QByteArray request;
    QByteArray status;  // "" = closed without an answer
  };
  const Case cases[] = {
      {"oversized header", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"endless request line", "GET /" + QByteArray(100000, 'a'), "HTTP/1.1 431"},
      {"never finished", "GET / HTTP/1.1\r\nHost: x\r\n", ""},
      {"broken header", "GET / HTTP/1.1\r\n\x01\x02 broken\r\n\r\n", ""},
      {"nothing at all", "", ""},
  };
  for (const Case& c : cases) {
    const Reply reply = exchange(port, c.request, 5000);
    EXPECT_TRUE(reply.closed) << c.what;
    // For the cases with an empty status, the closing is what is checked.
    if (!c.status.isEmpty()) {
      EXPECT_TRUE(reply.status.startsWith(c.status)) << c.what;
    }
  }
  // No connection may linger after these requests, or a series of them would use up the places for
  // real pages.
  ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
  EXPECT_TRUE(get(port, "/").status.startsWith("HTTP/1.1 200"));
}

TEST_F(WebServerTest, PageThatStopsReadingWaitsWithABoundedBacklogThenIsDropped) {
  norva::web::ServerLimits limits;
  // Both limits are set low so that the drop comes within the test's wait: the time a page may
  // stall, and the bytes that may wait for it.
  limits.stallMs = 800;
  limits.streamBacklog = 16 * 1024;
  start(limits);
  SseClient stuck;
  stuck.reading = false;
  // With its small buffer full, the socket stops taking data from the system, whose own buffers
  // then fill up until the server can send no more.
  stuck.socket.setReadBufferSize(1024);
  stuck.open(port);
  SseClient live;
  live.open(port);
  // Both streams must be counted first; otherwise the count of 1 awaited below could mean that the
  // second page had not arrived yet.
  ASSERT_TRUE(waitFor([&] { return server->streamCount() == 2; }));
  // Far more than the socket buffers hold.
  fill(200000);
  // The reading page gets all 200002 lines without a gap, so its stuck neighbour must not hold it
  // back.
  ASSERT_TRUE(waitFor([&] { return live.lines.size() == source.store.lineCount(); }, 30000));
  EXPECT_EQ(live.gaps, 0);
  ASSERT_TRUE(waitFor([&] { return server->streamCount() == 1; }, 10000));
  // Shows that the stream left is the page that reads, so the stuck one was dropped.
  EXPECT_FALSE(live.closed);
}

TEST_F(WebServerTest, PortTakenGivesOneFrenchMessage) {
  QTcpServer other;
  // A plain server holds a port chosen by the system, so the clash is certain on any machine.
  ASSERT_TRUE(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
  norva::web::WebServer second(source, {});
  QString error;
  EXPECT_FALSE(second.listen(QHostAddress(QHostAddress::LocalHost), other.serverPort(), &error));
  // The whole text is compared, port number included, since this is what the user reads.
  EXPECT_EQ(error, QStringLiteral("Le port %1 est déjà utilisé par un autre programme : la page "
                                  "web de la classe n'est pas ouverte. Choisissez un autre port "
                                  "dans Partage › Page web de la classe…")
                       .arg(other.serverPort()));
  EXPECT_FALSE(second.isListening());
}

}  // namespace
