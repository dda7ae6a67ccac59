// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QSignalSpy>

#include "sharing/client_list.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_server.h"
#include "sharing_test_util.h"

namespace norva::sharing {
namespace {

using norva::test::pump;
using norva::test::waitFor;

// A test server that hands its accepted connection to the test.
class ClientTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port. Both handlers are in place before any test connects,
  // so lines and failures hold all that the client reports, in order.
  void SetUp() override {
    ASSERT_TRUE(listener.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QObject::connect(&client, &SharingClient::lineReceived,
                     [this](const QByteArray& line) { lines.push_back(line); });
    QObject::connect(&client, &SharingClient::readFailed,
                     [this](const QString& text) { failures << text; });
  }

  // Connects the client and returns the server's side of the connection.
  QTcpSocket* connectClient() {
    QSignalSpy connected(&client, &SharingClient::connected);
    client.connectTo(QStringLiteral("127.0.0.1"), listener.serverPort());
    // The attempt counts as busy as soon as connectTo returns, well before the connection is made.
    EXPECT_TRUE(client.busy());
    // The two sides learn of the connection separately and in no fixed order, so both are awaited;
    // otherwise nextPendingConnection could return null.
    EXPECT_TRUE(
        waitFor([&] { return connected.count() == 1 && listener.hasPendingConnections(); }));
    EXPECT_TRUE(client.isConnected());
    // Qt makes the socket a child of the listener, which would delete it in the end; tests delete
    // it themselves when done.
    return listener.nextPendingConnection();
  }

  QTcpServer listener;
  SharingClient client;
  std::vector<QByteArray> lines;
  QStringList failures;
};

TEST_F(ClientTest, RefusedConnectionFails) {
  // A port nobody listens on: take one, then free it.
  quint16 port;
  {
    // The probe closes at the end of this block, which leaves a port number that was free a moment
    // ago and now refuses connections.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    port = probe.serverPort();
  }
  QSignalSpy failed(&client, &SharingClient::connectFailed);
  QSignalSpy connected(&client, &SharingClient::connected);
  client.connectTo(QStringLiteral("127.0.0.1"), port);
  ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
  EXPECT_EQ(connected.count(), 0);
  EXPECT_FALSE(client.busy());
  // A new attempt can be made.
  connectClient();
}

TEST_F(ClientTest, UnknownHostFails) {
  QSignalSpy failed(&client, &SharingClient::connectFailed);
  client.connectTo(QStringLiteral("no-such-station.invalid"), 1);
  // The .invalid domain is reserved and never resolves, but the resolver may take its time to say
  // so, hence the longer limit.
  ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }, 30000));
  EXPECT_FALSE(client.busy());
}

// Linux drops new requests to a listener whose queue is full instead of refusing them, so the
// client hears nothing and only its own time limit can end the attempt.
TEST_F(ClientTest, TimeLimitFails) {
  // A listener whose queue is full and never drained: the next connection never completes.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof address;
  // The socket was bound with port 0; this reads back the port the system chose, in network order.
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  // With a backlog of 0 Linux still queues one connection, so three fillers are more than enough.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, or connect would hang the test itself once the queue is full.
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  pump(20);
  QSignalSpy failed(&client, &SharingClient::connectFailed);
  QSignalSpy connected(&client, &SharingClient::connected);
  // The last argument is the time limit under test, kept short so that the test ends soon.
  client.connectTo(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 300);
  EXPECT_TRUE(client.busy());
  ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
  EXPECT_EQ(connected.count(), 0);
  EXPECT_FALSE(client.busy());
  for (int fd : fillers) ::close(fd);
  ::close(full);
}

TEST_F(ClientTest, EmptyHostIsThisStation) {
  // Declared before the server, which registers its connections in it, so that the list outlives
  // the server.
  ClientList clients;
  Endpoints e;
  e.tcpPort = 0;
  setEndpoints(e);
  SharingServer server(clients);
  server.activate(endpoints());
  QSignalSpy connected(&client, &SharingClient::connected);
  client.connectTo(QString(), server.port());
  // An EXPECT, so that the endpoints are reset below even when the wait fails.
  EXPECT_TRUE(waitFor([&] { return connected.count() == 1 && clients.count() == 1; }));
  resetEndpoints();
}

TEST_F(ClientTest, ConnectWhileBusyIsIgnored) {
  QTcpSocket* peer = connectClient();
  QSignalSpy connected(&client, &SharingClient::connected);
  // Were this call obeyed, the present connection would be dropped or a failure reported; pump
  // gives either one time to show.
  client.connectTo(QStringLiteral("127.0.0.1"), 1);
  EXPECT_TRUE(client.isConnected());
  pump(20);
  EXPECT_EQ(connected.count(), 0);
  delete peer;
}

TEST_F(ClientTest, WritesFramedLinesAndDeliversLinesInOrder) {
  QTcpSocket* peer = connectClient();
  client.writeLine("CON");
  // TCP may deliver the line in pieces, so the test waits for all five bytes: three letters, CR
  // and LF.
  ASSERT_TRUE(waitFor([&] { return peer->bytesAvailable() >= 5; }));
  EXPECT_EQ(peer->readAll(), QByteArray("CON\r\n"));
  // Three lines in one write, the second ended by a bare LF, which is accepted like CR LF.
  peer->write("DON-5\t12\r\nDON-10\t7\nARR-\r\n");
  ASSERT_TRUE(waitFor([&] { return lines.size() == 3; }));
  EXPECT_EQ(lines, (std::vector<QByteArray>{"DON-5\t12", "DON-10\t7", "ARR-"}));
  EXPECT_TRUE(failures.isEmpty());
  delete peer;
}

// A « DON- » line is a record only when a counter could have produced it; others are dropped
// and counted, never shown nor journaled. Other lines pass as they are.
TEST_F(ClientTest, DonLinesNoCounterProducesAreDropped) {
  QTcpSocket* peer = connectClient();
  struct Case {
    QByteArray line;
    bool taken;
  };
  // Order matters, as times are compared with those already taken: after DON-10, DON-5 is refused,
  // while a second DON-10 passes, so equal times are allowed. The XYZ line ends in a CR of its own
  // and must keep it, since only the line ending is removed.
  const Case cases[] = {
      {"DON-5\t12", true},
      {"DON-3\r999", false},
      {QByteArray("DON-10\t3\0", 9), false},
      {"DON-10\t\x1b[2J", false},
      {"DON-10\t3\t4", false},
      {"DON--1\t3", false},
      {"DON-010\t3", false},
      // The longest rows a line can carry (16384 bytes).
      {"DON-10\t" + QByteArray(16000, '7'), false},
      {"DON-" + QByteArray(16000, '7') + "\t3", false},
      {"DON-10\t7", true},
      {"DON-5\t2", false},  // back in time
      {"DON-10\tGADE?", true},
      {"XYZ-\t\r", true},
      {"DON-15\t", true},
  };
  // Filled from the table while sending, so a new case needs no other change as long as the last
  // one is taken.
  std::vector<QByteArray> expected;
  quint64 refused = 0;
  for (const Case& c : cases) {
    peer->write(c.line + "\r\n");
    if (c.taken)
      expected.push_back(c.line);
    else
      ++refused;
  }
  // The last line sent is taken: once it has come, all those before it have been dealt with.
  ASSERT_TRUE(waitFor([&] { return lines.size() >= expected.size(); }));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(client.refusedCount(), refused);
  EXPECT_TRUE(failures.isEmpty());

  // A new connection starts its times again.
  client.disconnectFromServer();
  delete peer;
  lines.clear();
  peer = connectClient();
  peer->write("DON-5\t3\r\n");
  ASSERT_TRUE(waitFor([&] { return lines.size() == 1; }));
  EXPECT_EQ(lines.front(), QByteArray("DON-5\t3"));
  delete peer;
}

TEST_F(ClientTest, ServerCloseDeliversLinesThenFails) {
  QTcpSocket* peer = connectClient();
  peer->write("DON-5\t12\r\nDON-10\t7\r\n");
  // Qt sends what is still waiting to be written before it closes, so both lines are on their way
  // ahead of the end.
  peer->disconnectFromHost();
  ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
  EXPECT_EQ(lines, (std::vector<QByteArray>{"DON-5\t12", "DON-10\t7"}));
  // An orderly close by the server is reported as a failure too, and only after the lines that
  // came before it.
  EXPECT_EQ(failures, QStringList{QStringLiteral("Connection Closed Gracefully.")});
  EXPECT_FALSE(client.busy());
  delete peer;
}

TEST_F(ClientTest, ResetGivesTheSystemText) {
  QTcpSocket* peer = connectClient();
  // Lingering with a time of 0 makes the close send a reset instead of the normal end of
  // connection, which the client must tell apart from a graceful close.
  const linger hard{1, 0};
  ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer->abort();
  ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
  EXPECT_EQ(failures, QStringList{QStringLiteral("Connection reset by peer")});
  EXPECT_FALSE(client.busy());
  delete peer;
}

TEST_F(ClientTest, LongLineFails) {
  QTcpSocket* peer = connectClient();
  // One byte over the 16384 a line may have. The valid line in front must still be delivered, and
  // the connection ends afterwards.
  peer->write("DON-5\t1\r\n" + QByteArray(16385, 'x') + "\r\n");
  ASSERT_TRUE(waitFor([&] { return !failures.isEmpty(); }));
  EXPECT_EQ(lines, (std::vector<QByteArray>{"DON-5\t1"}));
  EXPECT_EQ(failures, QStringList{QStringLiteral("Max line length exceeded.")});
  EXPECT_FALSE(client.busy());
  delete peer;
}

TEST_F(ClientTest, DisconnectInsideLineHandlerStopsQuietly) {
  QTcpSocket* peer = connectClient();
  // Connected after the fixture's handler, and Qt calls slots in order of connection, so the line
  // is recorded before the client disconnects.
  QObject::connect(&client, &SharingClient::lineReceived, [this](const QByteArray& line) {
    if (line == "ARR-") client.disconnectFromServer();
  });
  peer->write("ARR-\r\nDON-5\t1\r\n");
  peer->disconnectFromHost();
  ASSERT_TRUE(waitFor([&] { return !client.busy(); }));
  // Leaves time for a wrong late arrival: the DON-5 line already sent, or a failure for the
  // server's close. After the client's own disconnect neither may be reported.
  pump(50);
  EXPECT_EQ(lines, (std::vector<QByteArray>{"ARR-"}));
  EXPECT_TRUE(failures.isEmpty());
  delete peer;
}

TEST_F(ClientTest, AgainstTheSharingServer) {
  ClientList clients;
  Endpoints e;
  e.tcpPort = 0;
  setEndpoints(e);
  SharingServer server(clients);
  server.activate(endpoints());
  client.connectTo(QStringLiteral("127.0.0.1"), server.port());
  ASSERT_TRUE(waitFor([&] { return client.isConnected() && clients.count() == 1; }));
  client.writeLine("CON");
  client.writeLine("hello");
  // CON is answered by a single ARR-. The greeting after it brings no line back, or the indexes
  // checked below would be off.
  ASSERT_TRUE(waitFor([&] { return lines.size() == 1; }));
  EXPECT_EQ(lines[0], QByteArray("ARR-"));
  clients.writeToAll("DON-5\t9");
  clients.writeToAll("ARR-");
  // Stops the server right after the two writes; they must still reach the client before the close
  // is reported.
  server.deactivate();
  ASSERT_TRUE(waitFor([&] { return lines.size() == 3 && !failures.isEmpty(); }));
  EXPECT_EQ(lines[1], QByteArray("DON-5\t9"));
  EXPECT_EQ(lines[2], QByteArray("ARR-"));
  EXPECT_EQ(failures, QStringList{QStringLiteral("Connection Closed Gracefully.")});
  resetEndpoints();
}

}  // namespace
}  // namespace norva::sharing
