// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>

#include "sharing/client_list.h"
#include "sharing/socket.h"
#include "sharing/wire.h"
#include "sharing_test_util.h"

namespace norva::sharing {
namespace {

using norva::test::waitFor;
using test::Peer;

// Runs a ClientList against real loopback connections. The fixture's listener hands over what it
// accepts, the tests write lines to the whole list, and the bytes each peer received are compared
// with the expected text. A connection made on the peer's side is not yet in the list, so tests
// wait for the count before they write. The cases go from an empty list through order, closing,
// lost and slow clients to late readers, a crowd of clients and closeAll().
class ClientListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which peers then read from serverPort().
    ASSERT_TRUE(listener.listen(platform::Ipv4Address::localHost(), 0));
    // Drains the queue, since several connections may be waiting by the time the signal is
    // handled.
    QObject::connect(&listener, &TcpListener::newConnection, [this] {
      while (listener.hasPendingConnections()) clients.add(listener.nextPendingConnection());
    });
  }

  // Connects one peer after the other, so the list order is the order here.
  Peer& addPeer() {
    peers.push_back(std::make_unique<Peer>(listener.serverPort()));
    // Has to be read before the new connection is accepted: with two clients in the list the wait
    // is for three, and a later reading would wait for a fourth that never comes.
    const int expected = clients.count() + 1;
    EXPECT_TRUE(waitFor([&] { return clients.count() == expected; }));
    EXPECT_TRUE(peers.back()->waitConnected());
    return *peers.back();
  }

  TcpListener listener;
  ClientList clients;
  // Held by pointer so that the references addPeer() has handed out stay valid when the vector
  // grows.
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(ClientListTest, NoClientSendsNothing) {
  QSignalSpy changed(&clients, &ClientList::countChanged);
  clients.writeToAll("ARR-");
  clients.closeAll();
  EXPECT_EQ(clients.count(), 0);
  // Closing an empty list changes no count, so it must not signal a change either.
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(ClientListTest, ClientsInAcceptanceOrderGetLinesInOrder) {
  Peer& a = addPeer();
  Peer& b = addPeer();
  ASSERT_EQ(clients.count(), 2);
  // The port the server sees as remote is the peer's local port, which tells which connection sits
  // at which index.
  EXPECT_EQ(clients.sockets().at(0)->peerPort(), a.socket.localPort());
  EXPECT_EQ(clients.sockets().at(1)->peerPort(), b.socket.localPort());
  clients.writeToAll("DON-5\t12");
  clients.writeToAll("DON-10\t3");
  clients.writeToAll("ARR-");
  const QByteArray expected("DON-5\t12\r\nDON-10\t3\r\nARR-\r\n");
  // Waiting for at least the expected size lets surplus bytes through to the exact comparisons
  // below, which then fail.
  EXPECT_TRUE(waitFor([&] {
    return a.received.size() >= expected.size() && b.received.size() >= expected.size();
  }));
  EXPECT_EQ(a.received, expected);
  EXPECT_EQ(b.received, expected);
}

TEST_F(ClientListTest, GoneClientDoesNotStopTheOthers) {
  Peer& first = addPeer();
  Peer& second = addPeer();
  Peer& third = addPeer();
  // The second station vanishes without a proper close; the list has not noticed yet.
  second.reset();
  // Makes sure the write below really meets a dead connection; had the list already dropped it,
  // the test would prove nothing.
  ASSERT_EQ(clients.count(), 3);
  clients.writeToAll("DON-5\t12");
  // Each line is 10 bytes: 8 of text and the CR LF that writeToAll() adds.
  EXPECT_TRUE(waitFor([&] { return first.received.size() >= 10 && third.received.size() >= 10; }));
  EXPECT_EQ(first.received, QByteArray("DON-5\t12\r\n"));
  EXPECT_EQ(third.received, QByteArray("DON-5\t12\r\n"));
  EXPECT_TRUE(waitFor([&] { return clients.count() == 2; }));
  // The remaining ones are still served.
  clients.writeToAll("ARR-");
  EXPECT_TRUE(waitFor([&] { return third.received.endsWith("ARR-\r\n"); }));
  EXPECT_EQ(first.received, QByteArray("DON-5\t12\r\nARR-\r\n"));
}

TEST_F(ClientListTest, ClientClosingLeavesTheList) {
  Peer& a = addPeer();
  addPeer();
  // Created after both peers have joined, so the single change counted is the departure.
  QSignalSpy changed(&clients, &ClientList::countChanged);
  a.socket.disconnectFromHost();
  EXPECT_TRUE(waitFor([&] { return clients.count() == 1; }));
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(ClientListTest, SlowClientIsDroppedOthersGetEveryLine) {
  Peer& first = addPeer();
  // A station that never reads, with a tiny receive window.
  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(slow, 0);
  // Set before connect(), because the receive window is first announced during the handshake.
  const int small = 4096;
  ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.serverPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(waitFor([&] { return clients.count() == 2; }));
  Peer& third = addPeer();

  const QByteArray padding(8000, 'p');
  int sent = 0;
  // Ends the loop if the client is never dropped: 67108864 / 8000 gives at most 8388 lines.
  const int limit = (64 << 20) / padding.size();
  while (clients.count() == 3 && sent < limit) {
    clients.writeToAll("DON-" + QByteArray::number(sent) + "\t" + padding);
    ++sent;
    // Lets the two healthy peers read between writes; otherwise their output would pile up like
    // the slow one's.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(clients.count(), 2) << "slow client never dropped after " << sent << " lines";
  // Never dropped before the bound was passed.
  EXPECT_GT(qint64(sent) * (padding.size() + 10), ClientList::kMaxPendingOutput);
  // Goes on with the same numbering after the drop, so sent stays both the next number and the
  // total of lines written.
  for (int i = 0; i < 20; ++i) clients.writeToAll("DON-" + QByteArray::number(sent++) + "\t1");
  // The padding holds no newline, so counting them counts complete lines.
  const auto complete = [&](const Peer& p) { return p.received.count('\n') == sent; };
  EXPECT_TRUE(waitFor([&] { return complete(first) && complete(third); }, 30000));
  LineReader reader;
  reader.append(third.received);
  // Line i must carry number i, which rules out a lost, repeated or reordered line.
  for (int i = 0; i < sent; ++i) {
    const auto line = reader.nextLine();
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->startsWith("DON-" + QByteArray::number(i) + "\t")) << i;
  }
  EXPECT_EQ(first.received, third.received);
  ::close(slow);
}

// A plain client connection, read only when the test says so.
struct PlainPeer {
  // -1 means there is no open descriptor; a test that closes it by hand must set this, or the
  // destructor would close it a second time.
  int fd = -1;
  explicit PlainPeer(quint16 port, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listener's backlog, so this succeeds before the
    // event loop has accepted anything.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PlainPeer() {
    if (fd >= 0) ::close(fd);
  }
  // Never blocks. The result is empty when nothing waits, but also at end of stream or on an
  // error, so callers expecting more must call again and accumulate.
  QByteArray readWaiting() const {
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) all.append(buffer, n);
    return all;
  }
};

TEST_F(ClientListTest, LineHasLeftWhenTheWriteReturns) {
  PlainPeer a(listener.serverPort());
  PlainPeer b(listener.serverPort());
  ASSERT_TRUE(waitFor([&] { return clients.count() == 2; }));
  // No turn of the event loop: the system already holds the line for both.
  clients.writeToAll("DON-5\t12");
  // Takes text that already ends in CR LF and sends it unchanged, unlike writeToAll().
  clients.writeFramedToAll("DON-10\t3\r\n");
  EXPECT_EQ(a.readWaiting(), QByteArray("DON-5\t12\r\nDON-10\t3\r\n"));
  EXPECT_EQ(b.readWaiting(), QByteArray("DON-5\t12\r\nDON-10\t3\r\n"));
  for (TcpConnection* socket : clients.sockets()) EXPECT_EQ(socket->bytesToWrite(), 0);
}

TEST_F(ClientListTest, WhatTheSystemCannotTakeYetFollowsInOrder) {
  // A client that reads late: the system takes part of the lines, the rest waits in the list's
  // buffer, and later lines queue behind it rather than overtaking it.
  PlainPeer late(listener.serverPort(), 4096);
  // The late client must be in the list before the prompt one joins, as the loop below watches
  // index 0.
  ASSERT_TRUE(waitFor([&] { return clients.count() == 1; }));
  Peer& prompt = addPeer();
  ASSERT_EQ(clients.count(), 2);
  const QByteArray padding(1000, 'p');
  QByteArray expected;
  int lines = 0;
  // Writes until the system leaves a remainder for the late client; the cap of 10000 lines ends
  // the loop if that never happens.
  while (clients.sockets().at(0)->bytesToWrite() == 0 && lines < 10000) {
    const QByteArray text = "DON-" + QByteArray::number(lines++) + "\t" + padding;
    clients.writeToAll(text);
    expected += text + "\r\n";
  }
  ASSERT_GT(clients.sockets().at(0)->bytesToWrite(), 0) << "the system never filled up";
  // Short lines now go behind what waits.
  for (int i = 0; i < 5; ++i) {
    const QByteArray text = "DON-" + QByteArray::number(lines++) + "\t1";
    clients.writeToAll(text);
    expected += text + "\r\n";
  }
  QByteArray received;
  ASSERT_TRUE(waitFor([&] {
    // Each read frees room in the receive window, which lets the list send more of what it holds.
    received += late.readWaiting();
    return received.size() >= expected.size();
  }));
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(waitFor([&] { return prompt.received.size() == expected.size(); }));
  EXPECT_EQ(prompt.received, expected);
  EXPECT_EQ(clients.count(), 2);
}

TEST_F(ClientListTest, ReachesEveryOneOfManyClients) {
  std::vector<std::unique_ptr<PlainPeer>> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back(std::make_unique<PlainPeer>(listener.serverPort()));
    // Connecting and accepting share this thread, so the backlog is emptied after every eighth
    // connection (at i = 7 the count must reach 8) before it can fill up.
    if (i % 8 == 7) {
      ASSERT_TRUE(waitFor([&] { return clients.count() == i + 1; }));
    }
  }
  ASSERT_TRUE(waitFor([&] { return clients.count() == 200; }));
  // Every third one vanishes with a reset, unnoticed by the list so far.
  for (size_t i = 1; i < many.size(); i += 3) {
    // Lingering switched on with a zero timeout makes close() send a reset instead of an orderly
    // end.
    const linger hard{1, 0};
    ::setsockopt(many[i]->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(many[i]->fd);
    many[i]->fd = -1;
  }
  clients.writeToAll("DON-5\t12");
  clients.writeToAll("DON-10\t3");
  for (size_t i = 0; i < many.size(); ++i) {
    if (many[i]->fd < 0) continue;
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
      got += many[i]->readWaiting();
      return got.size() >= 19;
    })) << i;
    EXPECT_EQ(got, QByteArray("DON-5\t12\r\nDON-10\t3\r\n")) << i;
  }
  // Indexes 1, 4, ... 199 were closed, 67 in all, which leaves 200 - 67 = 133.
  EXPECT_TRUE(waitFor([&] { return clients.count() == 133; }));
  for (const TcpConnection* socket : clients.sockets()) EXPECT_TRUE(clients.contains(socket));
}

TEST_F(ClientListTest, CloseAllFlushesPendingOutputThenCloses) {
  Peer& a = addPeer();
  Peer& b = addPeer();
  QSignalSpy changed(&clients, &ClientList::countChanged);
  clients.writeToAll("ARR-");
  clients.closeAll();
  // The list is empty as soon as closeAll() returns, although the peers have yet to see their
  // connections end.
  EXPECT_EQ(clients.count(), 0);
  // Two clients leave, but the change is signalled once for the whole operation.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(waitFor([&] { return a.closed && b.closed; }));
  EXPECT_EQ(a.received, QByteArray("ARR-\r\n"));
  EXPECT_EQ(b.received, QByteArray("ARR-\r\n"));
  // Nothing more goes out once closed.
  clients.writeToAll("DON-1\t1");
  EXPECT_EQ(clients.count(), 0);
}

}  // namespace
}  // namespace norva::sharing
