// SPDX-License-Identifier: GPL-3.0-or-later
// The class page under a crowd, in a real program process on loopback: 200 live pages each get
// every reading of a series, in order; pages that never read, a thousand connection attempts,
// oversized and garbage requests leave the station counting and answering, its memory bounded.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <memory>
#include <vector>

#include "load/station_process.h"
#include "sse_client.h"

namespace norva::test {
namespace {

using load::Station;

class WebLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(station.waitReady(true));
    const auto line = station.ask(QStringLiteral("web 0"), QStringLiteral("web port="));
    ASSERT_TRUE(line.has_value());
    port = quint16(line->section(QLatin1Char('='), 1).toUInt());
    ASSERT_NE(port, 0);
  }

  QStringList table() {
    const qsizetype from = station.lines().size();
    station.send(QStringLiteral("table"));
    station.waitLine(QStringLiteral("table end"), 15000, from);
    QStringList result;
    for (qsizetype i = from; i < station.lines().size(); ++i)
      if (station.lines()[i].startsWith(QLatin1String("line ")))
        result.append(station.lines()[i].mid(5));
    return result;
  }

  int status(const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    waitFor([&] {
      all += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    all += socket.readAll();
    return all.startsWith("HTTP/1.1 ") ? all.mid(9, 3).toInt() : 0;
  }

  Station station;
  quint16 port = 0;
};

TEST_F(WebLoadTest, TwoHundredLivePagesGetEveryReadingInOrder) {
  constexpr int kPages = 200;
  std::vector<std::unique_ptr<SseClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<SseClient>());
    pages.back()->open(port);
  }
  ASSERT_TRUE(waitFor(
      [&] {
        return std::all_of(pages.begin(), pages.end(),
                           [](const auto& p) { return !p->lastStats.isEmpty(); });
      },
      30000));
  station.send(QStringLiteral("start"));
  station.send(QStringLiteral("fast 50"));
  pump(load::loadSeconds(5) * 1000);
  station.send(QStringLiteral("fast 0"));
  pump(300);
  const QStringList lines = table();
  ASSERT_GT(lines.size(), 20);
  ASSERT_TRUE(waitFor(
      [&] {
        return std::all_of(pages.begin(), pages.end(),
                           [&](const auto& p) { return p->lines.size() >= lines.size(); });
      },
      30000));
  int wrong = 0;
  for (const auto& page : pages) {
    if (page->lines != lines || page->gaps != 0 || page->closed) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "pages whose table differs from the station's";
  const auto stats = station.stats();
  std::printf("web-load: pages=%d readings=%lld rss_kb=%lld stall_max_ms=%lld\n", kPages,
              static_cast<long long>(lines.size() - 2), static_cast<long long>(stats["rss_kb"]),
              static_cast<long long>(stats["stall_max_ms"]));
}

TEST_F(WebLoadTest, HostileClientsLeaveTheStationCountingAndAnswering) {
  station.send(QStringLiteral("start"));
  station.send(QStringLiteral("fast 50"));
  pump(500);
  const qint64 rssBefore = station.stats()["rss_kb"];
  const qint64 seqBefore = station.stats()["seq"];

  // Pages that never read, while the table grows.
  std::vector<std::unique_ptr<SseClient>> stuck;
  for (int i = 0; i < 50; ++i) {
    stuck.push_back(std::make_unique<SseClient>());
    stuck.back()->reading = false;
    stuck.back()->socket.setReadBufferSize(512);
    // A small receive window, as a phone that went to sleep: the station's data waits on its
    // side rather than in this test's kernel buffers.
    stuck.back()->socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stuck.back()->open(port);
  }
  station.send(QStringLiteral("bulk 200000"));
  // A thousand connection attempts, closed at once, in bursts.
  for (int burst = 0; burst < 10; ++burst) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 100; ++i) {
      sockets.push_back(std::make_unique<QTcpSocket>());
      sockets.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    waitFor(
        [&] {
          return std::all_of(sockets.begin(), sockets.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState ||
                   s->state() == QAbstractSocket::UnconnectedState;
          });
        },
        5000);
    sockets.clear();
  }
  // Oversized headers and garbage.
  std::vector<std::unique_ptr<QTcpSocket>> hostile;
  for (int i = 0; i < 60; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QByteArray request;
    switch (i % 4) {
      case 0:
        request = "GET / HTTP/1.1\r\nX-Big: " + QByteArray(200000, 'x') + "\r\n\r\n";
        break;
      case 1:
        request = QByteArray(5000, '\x01');
        break;
      case 2:
        request = "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n" +
                  QByteArray(100000, 'b');
        break;
      default:
        request = "POST /events HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
        break;
    }
    socket->write(request);
    hostile.push_back(std::move(socket));
  }
  pump(3000);

  // Still counting, still answering, and the page still served.
  const auto pong = station.ask(QStringLiteral("ping"), QStringLiteral("pong"), 5000);
  EXPECT_LT(station.stats()["stall_max_ms"], 5000);
  EXPECT_TRUE(pong.has_value());
  EXPECT_GT(station.stats()["seq"], seqBefore + 20);
  EXPECT_EQ(status("/"), 200);
  SseClient late;
  late.open(port);
  EXPECT_TRUE(waitFor([&] { return !late.lastStats.isEmpty(); }, 30000));
  // Pages that stopped reading cost the station a bounded backlog each; the ones the kernel's
  // buffers kept up with are still whole and in order once they read again, the others were
  // dropped (a socket that does not read never sees that: they read again to find out). The
  // dropping itself is tested in test_web_server.
  pump(12000);
  station.send(QStringLiteral("fast 0"));
  const qsizetype total = table().size();
  for (auto& page : stuck) {
    page->socket.setReadBufferSize(0);
    page->reading = true;
    page->read();
  }
  EXPECT_TRUE(waitFor(
      [&] {
        return std::all_of(stuck.begin(), stuck.end(), [&](const auto& p) {
          return p->socket.state() == QAbstractSocket::UnconnectedState || p->lines.size() == total;
        });
      },
      30000));
  for (const auto& page : stuck) EXPECT_EQ(page->gaps, 0);
  // Memory stays bounded (the table itself grew by 200000 records, about 3 MB).
  const qint64 rssAfter = station.stats()["rss_kb"];
  EXPECT_LT(rssAfter - rssBefore, 96 * 1024) << rssBefore << " -> " << rssAfter;
  std::printf("web-hostile: rss_kb %lld -> %lld\n", static_cast<long long>(rssBefore),
              static_cast<long long>(rssAfter));
}

}  // namespace
}  // namespace norva::test
