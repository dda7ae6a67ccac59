// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/wait.h"
#include "sharing/socket.h"

namespace norva::sharing {
namespace {

using norva::test::pump;
using norva::test::waitFor;
using platform::Ipv4Address;

TEST(Ipv4AddressText, ParseAndFormat) {
  // Only four full decimal parts make an address, alone or in the IPv4-mapped IPv6 form. Short
  // forms such as "127.1", which the system's older parsers accept, give the null address, and so
  // does a trailing space.
  struct Case {
    const char* text;
    const char* formatted;  // "" for the null address
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.1.7", "192.168.1.7"},
      {"::ffff:192.168.1.7", "192.168.1.7"},
      {"::1", ""},
      {"fe80::1", ""},
      {"127.1", ""},
      {"256.0.0.1", ""},
      {"1.2.3.4 ", ""},
      {"1.2.3", ""},
      {"poste-12", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Ipv4Address address{QString::fromLatin1(c.text)};
    EXPECT_EQ(address.isNull(), *c.formatted == '\0');
    EXPECT_EQ(address.toString(), QString::fromLatin1(c.formatted));
  }
  // The length of 8 takes in the NUL after the seven characters. A parser that went through a C
  // string would stop there and accept the text.
  EXPECT_TRUE(Ipv4Address(QStringView(u"1.2.3.4\0", 8)).isNull());
  EXPECT_EQ(Ipv4Address(QStringLiteral("10.1.2.3")).toIPv4Address(), 0x0a010203u);
  EXPECT_EQ(Ipv4Address::localHost().toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Ipv4Address::broadcast().toString(), QStringLiteral("255.255.255.255"));
  // The whole 127 block is loopback, not just 127.0.0.1.
  EXPECT_TRUE(Ipv4Address(QStringLiteral("127.0.1.1")).isLoopback());
  EXPECT_FALSE(Ipv4Address(QStringLiteral("128.0.0.1")).isLoopback());
  EXPECT_FALSE(Ipv4Address().isLoopback());
  EXPECT_NE(Ipv4Address(), Ipv4Address::any());
}

bool closeOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // The sign is tested first because fcntl gives -1 on failure, and -1 has the FD_CLOEXEC bit set
  // as well.
  return flags >= 0 && (flags & FD_CLOEXEC);
}

// A peer made of a plain descriptor, connected to one of our listeners, read only when the test
// says so.
struct PlainPeer {
  int fd = -1;
  // A small receiveBuffer makes the peer a slow reader: the sender's side fills up early. It is
  // set before connecting, since the window offered to the other side depends on it. 0 keeps the
  // system's default.
  PlainPeer(quint16 port, int receiveBuffer = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connection from the listener's queue, so this blocking call
    // returns before our side has accepted. On failure fd is -1, which accept() below reports.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PlainPeer() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    // Marks the descriptor as gone, so that the destructor after an explicit close() does not
    // close a number the system may have given to another socket.
    fd = -1;
  }
  void reset() {
    // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
    // end.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }
  void send(const QByteArray& bytes) const {
    // A fatal assertion leaves only this function; the test that called it goes on.
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
  }
  // Reads what waits; eof tells the connection ended.
  QByteArray readWaiting(bool* eof = nullptr) const {
    QByteArray all;
    char buffer[65536];
    for (;;) {
      // Does not block: with nothing waiting, recv returns -1 and the loop ends with what was read
      // so far.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        all.append(buffer, n);
        continue;
      }
      // Set only on an orderly end, when recv returns 0. "Nothing yet" and a reset both return -1
      // and leave eof as it was, so callers that wait for it call again.
      if (n == 0 && eof) *eof = true;
      break;
    }
    return all;
  }
};

// Our listener on loopback with the connection it accepted.
class ConnectionTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free one, which the tests then read with serverPort().
  void SetUp() override { ASSERT_TRUE(listener.listen(Ipv4Address::localHost(), 0)); }

  // The server side of a new peer's connection.
  std::unique_ptr<TcpConnection> accept(const PlainPeer& peer) {
    EXPECT_GE(peer.fd, 0);
    EXPECT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
    // The caller owns the connection. It is simply the next in the listener's queue, so with
    // several peers this must be called in the order they connected.
    return std::unique_ptr<TcpConnection>(listener.nextPendingConnection());
  }

  TcpListener listener;
};

TEST_F(ConnectionTest, AcceptedInOrderCloseOnExecAndConnected) {
  PlainPeer first(listener.serverPort());
  // The first peer must be in the queue before the second connects, otherwise the order checked
  // below would not be certain.
  ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
  PlainPeer second(listener.serverPort());
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The second peer's own port, chosen by the system, is what identifies its connection on our
  // side.
  ASSERT_EQ(::getsockname(second.fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  std::unique_ptr<TcpConnection> a = accept(first);
  std::unique_ptr<TcpConnection> b = accept(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->peerPort(), ntohs(local.sin_port));
  EXPECT_EQ(b->peerAddress(), Ipv4Address::localHost());
  EXPECT_EQ(b->localPort(), listener.serverPort());
  EXPECT_EQ(a->state(), TcpConnection::State::Connected);
  EXPECT_TRUE(closeOnExec(a->descriptor()));
  EXPECT_TRUE(closeOnExec(listener.descriptor()));
  EXPECT_FALSE(listener.hasPendingConnections());
  EXPECT_EQ(listener.nextPendingConnection(), nullptr);
}

// What the system cannot take at once waits, and leaves in the order written, however the
// writes were cut.
TEST_F(ConnectionTest, PartialWritesKeepOrderUnderASlowReader) {
  PlainPeer slow(listener.serverPort(), 4096);
  std::unique_ptr<TcpConnection> connection = accept(slow);
  ASSERT_TRUE(connection);
  QByteArray expected;
  int chunks = 0;
  const auto writeChunk = [&](int size) {
    // The running number in front of each chunk makes a swap visible. It also keeps the chunk from
    // being empty when size is 0.
    QByteArray chunk = QByteArray::number(chunks++) + ':';
    // chunks has already moved on by one here, so chunk 0 is filled with 'b'.
    chunk += QByteArray(size, char('a' + chunks % 26));
    ASSERT_TRUE(connection->write(chunk));
    expected += chunk;
  };
  while (connection->bytesToWrite() == 0 && chunks < 100000) writeChunk(3000);
  ASSERT_GT(connection->bytesToWrite(), 0) << "the system never filled up";
  // Small writes now queue behind what waits instead of going out first.
  for (int i = 0; i < 50; ++i) writeChunk(i % 7);
  QByteArray received;
  // Reading makes room in the peer's buffer, and the connection sends more while waitFor lets it
  // work, so the two have to alternate until everything is across.
  ASSERT_TRUE(waitFor([&] {
    received += slow.readWaiting();
    return received.size() >= expected.size();
  }));
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(connection->bytesToWrite(), 0);
}

TEST_F(ConnectionTest, WaitingOutputBeyondTheBoundIsRefused) {
  PlainPeer slow(listener.serverPort(), 4096);
  std::unique_ptr<TcpConnection> connection = accept(slow);
  ASSERT_TRUE(connection);
  const QByteArray chunk(4000, 'x');
  // The most that may wait inside the connection. What the system has already taken does not
  // count, so more than this can be written in all.
  constexpr qint64 kBound = 100000;
  int written = 0;
  while (connection->write(chunk, kBound) && written < 100000) ++written;
  EXPECT_LT(written, 100000) << "never refused";
  // Refused whole: what waits stays within the bound and nothing of the refused write got in.
  EXPECT_LE(connection->bytesToWrite(), kBound);
  // Shows the refusal was not too early: with 98000 bytes waiting, for example, another 4000 would
  // make 102000.
  EXPECT_GT(connection->bytesToWrite() + chunk.size(), kBound);
  // Closed once what waits has left: everything sent is read up to the end.
  connection->disconnectFromHost();
  QByteArray received;
  bool eof = false;
  ASSERT_TRUE(waitFor([&] {
    received += slow.readWaiting(&eof);
    return eof;
  }));
  // Only writes that returned true may arrive. One byte more would mean that part of the refused
  // chunk had been kept.
  EXPECT_EQ(received.size(), qint64(written) * chunk.size());
}

TEST_F(ConnectionTest, PeerClosingMidLineDeliversTheBytesThenDisconnectsOnce) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  QByteArray received;
  std::vector<QByteArray> events;
  // Both slots append to one list, so the order of the bytes and the end can be checked, not just
  // their number.
  QObject::connect(connection.get(), &TcpConnection::readyRead, [&] {
    received += connection->readAll();
    events.push_back("read");
  });
  QObject::connect(connection.get(), &TcpConnection::disconnected,
                   [&] { events.push_back("disconnected"); });
  // The second line has no line end. The connection passes on bytes, not lines, so the unfinished
  // piece must be delivered too.
  peer.send("DON-5\t12\r\nDON-6\t1");
  peer.close();
  ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back() == "disconnected"; }));
  // Leaves time for a second disconnected signal, which the count below would catch.
  pump(30);
  EXPECT_EQ(received, QByteArray("DON-5\t12\r\nDON-6\t1"));
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected"), 1);
  EXPECT_EQ(events.front(), QByteArray("read"));
  // An orderly end by the peer is not an error, unlike the reset in the next test.
  EXPECT_EQ(connection->error(), 0);
  EXPECT_EQ(connection->state(), TcpConnection::State::Unconnected);
  EXPECT_FALSE(connection->write("x"));
}

TEST_F(ConnectionTest, ResetIsReportedOnceWithItsError) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  QSignalSpy disconnected(connection.get(), &TcpConnection::disconnected);
  peer.reset();
  ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));
  // Writing to it now neither raises SIGPIPE nor reports again.
  EXPECT_FALSE(connection->write("DON-1\t1\r\n"));
  pump(30);
  EXPECT_EQ(disconnected.count(), 1);
  // The refused write above must not replace the error that ended the connection.
  EXPECT_EQ(connection->error(), ECONNRESET);
}

TEST_F(ConnectionTest, WriteToAVanishedPeerFailsWithoutSignal) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  peer.reset();
  // No turn of the event loop: the connection has not read the reset yet. The first send may
  // still be taken; a later one fails, and the process lives on (no SIGPIPE).
  bool failed = false;
  // Up to 100 tries with a millisecond between them give the system time to process the reset.
  // usleep does not run the event loop, so the failure has to come from write() itself.
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !connection->write("DON-1\t1\r\n");
    if (!failed) QThread::usleep(1000);
  }
  EXPECT_TRUE(failed);
}

TEST_F(ConnectionTest, DisconnectFromHostSendsWhatWaitsThenCloses) {
  PlainPeer slow(listener.serverPort(), 4096);
  std::unique_ptr<TcpConnection> connection = accept(slow);
  ASSERT_TRUE(connection);
  QSignalSpy disconnected(connection.get(), &TcpConnection::disconnected);
  QByteArray expected;
  // Writes until the system takes no more and some output stays in the connection; without that,
  // the closing below would be immediate. The upper limit keeps a failure from looping forever.
  for (int i = 0; connection->bytesToWrite() == 0 && i < 100000; ++i) {
    const QByteArray chunk = QByteArray::number(i) + QByteArray(2000, 'w') + "\r\n";
    ASSERT_TRUE(connection->write(chunk));
    expected += chunk;
  }
  ASSERT_TRUE(connection->write("ARR-\r\n"));
  expected += "ARR-\r\n";
  connection->disconnectFromHost();
  // Output still waits, so the connection stays open to send it but takes nothing new, as the
  // refused "late" shows.
  EXPECT_EQ(connection->state(), TcpConnection::State::Closing);
  EXPECT_FALSE(connection->write("late"));
  QByteArray received;
  bool eof = false;
  ASSERT_TRUE(waitFor([&] {
    received += slow.readWaiting(&eof);
    return eof;
  }));
  EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
  // Reported once the waiting output has gone, not when disconnectFromHost() was called.
  EXPECT_EQ(disconnected.count(), 1);
  EXPECT_EQ(connection->state(), TcpConnection::State::Unconnected);
}

TEST_F(ConnectionTest, DisconnectFromHostWithNothingWaitingClosesAtOnce) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  QSignalSpy disconnected(connection.get(), &TcpConnection::disconnected);
  ASSERT_TRUE(connection->write("ARR-\r\n"));
  connection->disconnectFromHost();
  // With nothing waiting, disconnected comes from inside the call. Code that calls
  // disconnectFromHost() must expect its own slot to run before the call returns.
  EXPECT_EQ(disconnected.count(), 1);
  EXPECT_EQ(connection->state(), TcpConnection::State::Unconnected);
  bool eof = false;
  QByteArray received;
  ASSERT_TRUE(waitFor([&] {
    received += peer.readWaiting(&eof);
    return eof;
  }));
  // The system had already taken the line, so closing does not lose it.
  EXPECT_EQ(received, QByteArray("ARR-\r\n"));
}

TEST_F(ConnectionTest, ReadyReadIsNotReenteredByANestedLoop) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  int depth = 0;
  int deepest = 0;
  QByteArray received;
  QObject::connect(connection.get(), &TcpConnection::readyRead, [&] {
    ++depth;
    // Would become 2 if readyRead came again while the slot is still in its nested loop.
    deepest = std::max(deepest, depth);
    received += connection->readAll();
    // Only the first line opens the nested loop. The second arrives during it and has to be
    // announced after the slot has returned; if that signal were lost, the wait below would fail.
    if (received == "first\n") {
      // A slot that opens a box: the loop runs while more arrives.
      peer.send("second\n");
      QEventLoop nested;
      QTimer::singleShot(100, &nested, &QEventLoop::quit);
      nested.exec();
    }
    --depth;
  });
  peer.send("first\n");
  ASSERT_TRUE(waitFor([&] { return received == "first\nsecond\n"; }));
  EXPECT_EQ(deepest, 1);
}

TEST_F(ConnectionTest, UnreadInputPausesReadingUntilTaken) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  int announced = 0;
  QObject::connect(connection.get(), &TcpConnection::readyRead, [&] { ++announced; });
  // More than the connection keeps, sent from a thread as the system takes it.
  const QByteArray block(1 << 16, 'r');
  // 48 blocks of 64 KiB make 3 MiB.
  constexpr int kBlocks = 48;
  // The plain descriptor blocks once the system's buffers are full, which would stop the test if
  // this ran on its own thread, the one that also has to read.
  std::thread sender([&] {
    for (int i = 0; i < kBlocks; ++i)
      ::send(peer.fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
  });
  ASSERT_TRUE(waitFor([&] { return connection->bytesAvailable() >= TcpConnection::kReadPerTurn; }));
  pump(100);
  // Reading stops once kReadPerTurn bytes wait unread, so even after more time the amount stays
  // less than one block above it. A peer that sends without pause cannot make the buffer grow
  // without limit.
  EXPECT_LT(connection->bytesAvailable(), TcpConnection::kReadPerTurn + block.size());
  // Taking the bytes is what starts the reading again; the loop below repeats it until all has
  // arrived.
  qint64 total = connection->readAll().size();
  EXPECT_TRUE(waitFor([&] {
    total += connection->readAll().size();
    return total == qint64(kBlocks) * block.size();
  })) << total;
  // The thread can finish only when its last block has been taken, so the join comes after the
  // reading.
  sender.join();
  // Once before the pause and at least once after it.
  EXPECT_GE(announced, 2);
}

TEST_F(ConnectionTest, AbortClosesQuietly) {
  PlainPeer peer(listener.serverPort());
  std::unique_ptr<TcpConnection> connection = accept(peer);
  ASSERT_TRUE(connection);
  QSignalSpy disconnected(connection.get(), &TcpConnection::disconnected);
  connection->abort();
  EXPECT_EQ(connection->descriptor(), -1);
  bool eof = false;
  ASSERT_TRUE(waitFor([&] {
    peer.readWaiting(&eof);
    // eof is set only by an orderly end, so this also shows that abort() did not reset the
    // connection.
    return eof;
  }));
  // The side that calls abort() gets no signal and must do its own tidying up after the call.
  EXPECT_EQ(disconnected.count(), 0);
}

TEST_F(ConnectionTest, ConnectsToAListenerAndTalks) {
  TcpConnection client;
  QSignalSpy connected(&client, &TcpConnection::connected);
  client.connectToHost(Ipv4Address::localHost(), listener.serverPort(), 5000);
  EXPECT_EQ(client.state(), TcpConnection::State::Connecting);
  // Reported from the event loop, never from inside the call.
  EXPECT_EQ(connected.count(), 0);
  // The two sides learn of the connection separately, so both are waited for before the accepted
  // one is taken.
  ASSERT_TRUE(waitFor([&] { return connected.count() == 1 && listener.hasPendingConnections(); }));
  EXPECT_TRUE(closeOnExec(client.descriptor()));
  std::unique_ptr<TcpConnection> server(listener.nextPendingConnection());
  ASSERT_TRUE(client.write("CON\r\n"));
  QByteArray got;
  QObject::connect(server.get(), &TcpConnection::readyRead, [&] { got += server->readAll(); });
  EXPECT_TRUE(waitFor([&] { return got == "CON\r\n"; }));
  // The time limit no longer applies once connected.
  pump(50);
  EXPECT_EQ(client.state(), TcpConnection::State::Connected);
}

TEST(Connection, RefusedConnectFails) {
  quint16 port;
  {
    // Borrows a free port from the system. The listener is closed at the end of the block, so
    // nobody listens there when the client connects.
    TcpListener probe;
    ASSERT_TRUE(probe.listen(Ipv4Address::localHost(), 0));
    port = probe.serverPort();
  }
  TcpConnection client;
  QSignalSpy failed(&client, &TcpConnection::connectFailed);
  QSignalSpy connected(&client, &TcpConnection::connected);
  client.connectToHost(Ipv4Address::localHost(), port, 5000);
  ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
  EXPECT_EQ(client.error(), ECONNREFUSED);
  EXPECT_EQ(connected.count(), 0);
  EXPECT_EQ(client.state(), TcpConnection::State::Unconnected);
  // The failed attempt has released its descriptor.
  EXPECT_EQ(client.descriptor(), -1);
}

TEST(Connection, ConnectTimesOut) {
  // A listener whose queue is full and never drained: the next connection never completes.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Even with a backlog of 0, Linux keeps a finished connection in the queue, so the fillers below
  // are needed to use up the room.
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because the connections that find no room would otherwise hold up the test
    // here.
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  pump(20);
  TcpConnection client;
  QSignalSpy failed(&client, &TcpConnection::connectFailed);
  client.connectToHost(Ipv4Address::localHost(), ntohs(address.sin_port), 300);
  ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
  EXPECT_EQ(client.error(), ETIMEDOUT);
  EXPECT_EQ(client.state(), TcpConnection::State::Unconnected);
  // Gives a late answer from the system or the timer the chance to report a second time, which
  // must not happen.
  pump(50);
  EXPECT_EQ(failed.count(), 1);
  for (int fd : fillers) ::close(fd);
  ::close(full);
}

TEST(Listener, TakenPortGivesItsError) {
  TcpListener holder;
  ASSERT_TRUE(holder.listen(Ipv4Address::any(), 0));
  TcpListener second;
  EXPECT_FALSE(second.listen(Ipv4Address::any(), holder.serverPort()));
  EXPECT_EQ(second.error(), EADDRINUSE);
  EXPECT_FALSE(second.isListening());
  // A listener that failed reports port 0, not the one it was asked for.
  EXPECT_EQ(second.serverPort(), 0);
  // Closed, the port can be listened on again at once.
  const quint16 port = holder.serverPort();
  holder.close();
  // The same object listens after its earlier failure: a failed listen() leaves it usable.
  EXPECT_TRUE(second.listen(Ipv4Address::any(), port));
}

TEST(Udp, DatagramsOnLoopbackNameTheirSender) {
  UdpSocket receiver;
  ASSERT_TRUE(receiver.bind(Ipv4Address::localHost(), 0));
  ASSERT_NE(receiver.localPort(), 0);
  UdpSocket sender;
  // An address other than the receiver's, so that the sender check below cannot pass by giving
  // back the receiver's own.
  ASSERT_TRUE(sender.bind(Ipv4Address(QStringLiteral("127.0.0.2")), 0, true));
  EXPECT_TRUE(closeOnExec(sender.descriptor()));
  QSignalSpy ready(&receiver, &UdpSocket::readyRead);
  ASSERT_TRUE(sender.writeDatagram("OK?", Ipv4Address::localHost(), receiver.localPort()));
  ASSERT_TRUE(
      sender.writeDatagram(QByteArray(9000, 'b'), Ipv4Address::localHost(), receiver.localPort()));
  ASSERT_TRUE(sender.writeDatagram("", Ipv4Address::localHost(), receiver.localPort()));
  ASSERT_TRUE(waitFor([&] { return ready.count() >= 1; }));
  const auto first = receiver.receiveDatagram(8192);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, QByteArray("OK?"));
  EXPECT_EQ(first->size, 3);
  EXPECT_EQ(first->sender, Ipv4Address(QStringLiteral("127.0.0.2")));
  EXPECT_EQ(first->senderPort, sender.localPort());
  // A larger one is cut, its full size told.
  std::optional<Datagram> big;
  // The assignment inside the condition keeps the datagram for the checks that follow.
  ASSERT_TRUE(waitFor([&] { return bool(big = receiver.receiveDatagram(8192)); }));
  EXPECT_EQ(big->size, 9000);
  EXPECT_EQ(big->data.size(), 8192);
  std::optional<Datagram> empty;
  // An empty datagram is still a datagram: the optional holds a value with size 0, whereas the
  // last call finds nothing waiting and returns no value.
  ASSERT_TRUE(waitFor([&] { return bool(empty = receiver.receiveDatagram(8192)); }));
  EXPECT_EQ(empty->size, 0);
  EXPECT_FALSE(receiver.receiveDatagram(8192));
}

TEST(Udp, ReadyReadRepeatsWhileDatagramsWait) {
  UdpSocket receiver;
  ASSERT_TRUE(receiver.bind(Ipv4Address::localHost(), 0));
  UdpSocket sender;
  ASSERT_TRUE(sender.bind(Ipv4Address::localHost(), 0));
  // Read one per signal: the others must still be announced.
  int got = 0;
  QObject::connect(&receiver, &UdpSocket::readyRead, [&] {
    // Reads one datagram although up to five wait, so reaching five takes at least five signals.
    if (receiver.receiveDatagram(16)) ++got;
  });
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(sender.writeDatagram("OK?", Ipv4Address::localHost(), receiver.localPort()));
  EXPECT_TRUE(waitFor([&] { return got == 5; }));
}

TEST(Udp, ASocketNobodyReadsLeavesTheLoopIdle) {
  UdpSocket unread;
  ASSERT_TRUE(unread.bind(Ipv4Address::localHost(), 0, true));
  int announced = 0;
  QObject::connect(&unread, &UdpSocket::readyRead, [&] { ++announced; });
  UdpSocket sender;
  ASSERT_TRUE(sender.bind(Ipv4Address::localHost(), 0));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(sender.writeDatagram("OK?", Ipv4Address::localHost(), unread.localPort()));
  // One signal stands for all three datagrams, and as nobody reads, no other may follow.
  ASSERT_TRUE(waitFor([&] { return announced == 1; }));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  pump(300);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto cpuUs = [](const rusage& u) {
    // User and system time together, in microseconds, for the whole process.
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
  };
  EXPECT_EQ(announced, 1);
  // The descriptor stays readable all this time. If it were still watched, the loop would wake
  // without pause and use far more than these 50 ms.
  EXPECT_LT(cpuUs(after) - cpuUs(before), 50000);
  // Reading wakes it up again: the rest is announced.
  int read = 0;
  QObject::connect(&unread, &UdpSocket::readyRead, [&] {
    while (unread.receiveDatagram(16)) ++read;
  });
  // One read is enough to have the socket watched again. The new slot then drains the other two of
  // the three sent.
  ASSERT_TRUE(unread.receiveDatagram(16));
  EXPECT_TRUE(waitFor([&] { return read == 2; }));
}

TEST(Udp, TakenPortIsNotShared) {
  UdpSocket holder;
  ASSERT_TRUE(holder.bind(Ipv4Address::any(), 0, true));
  UdpSocket second;
  // Both sockets pass true as the last argument, and the port is still refused to the second.
  EXPECT_FALSE(second.bind(Ipv4Address::any(), holder.localPort(), true));
  EXPECT_EQ(second.error(), EADDRINUSE);
  EXPECT_FALSE(second.isBound());
}

// The user has always been shown the texts of Qt's network layer for beacon failures; Qt's own
// socket, in the same situation, is the reference.
TEST(Udp, FailureTextsAreThoseQtGave) {
  QUdpSocket holder;
  ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
  struct Case {
    const char* name;
    // ours and qts must do the same thing and return true on success, as their results and error
    // texts are compared directly.
    std::function<bool(UdpSocket&)> ours;
    std::function<bool(QUdpSocket&)> qts;
  } cases[] = {
      {"port taken", [&](UdpSocket& s) { return s.bind(Ipv4Address::any(), holder.localPort()); },
       [&](QUdpSocket& s) {
         return s.bind(QHostAddress::AnyIPv4, holder.localPort(),
                       QAbstractSocket::DontShareAddress);
       }},
      {"address of no interface",
       [](UdpSocket& s) { return s.bind(Ipv4Address(QStringLiteral("10.255.255.1")), 0); },
       [](QUdpSocket& s) { return s.bind(QHostAddress(QStringLiteral("10.255.255.1")), 0); }},
      {"datagram too large",
       [](UdpSocket& s) {
         // 70000 bytes is more than an IPv4 UDP datagram can carry, so it is the write that has to
         // fail; the bind before it must succeed.
         return s.bind(Ipv4Address::localHost(), 0) &&
                s.writeDatagram(QByteArray(70000, 'x'), Ipv4Address::localHost(), 9);
       },
       [](QUdpSocket& s) {
         // Qt returns the number of bytes sent, or -1 on failure, hence the comparison with 0.
         return s.bind(QHostAddress::LocalHost, 0) &&
                s.writeDatagram(QByteArray(70000, 'x'), QHostAddress::LocalHost, 9) >= 0;
       }},
      {"no port",
       [](UdpSocket& s) {
         return s.bind(Ipv4Address::localHost(), 0) &&
                s.writeDatagram("OK?", Ipv4Address::localHost(), 0);
       },
       [](QUdpSocket& s) {
         return s.bind(QHostAddress::LocalHost, 0) &&
                s.writeDatagram("OK?", QHostAddress::LocalHost, 0) >= 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSocket ours;
    QUdpSocket qts;
    // Keeps an application or system proxy from changing how Qt's socket behaves and what it
    // reports.
    qts.setProxy(QNetworkProxy::NoProxy);
    const bool qtDid = c.qts(qts);
    EXPECT_EQ(c.ours(ours), qtDid);
    // The texts are compared only where Qt failed. Where Qt succeeds, ours has to succeed too and
    // there is no error text to check.
    if (!qtDid) {
      EXPECT_EQ(ours.errorString(), qts.errorString());
    }
  }
}

TEST(Lookup, NameFoundOffTheThreadAndCancelled) {
  QObject context;
  // The outer optional tells whether the answer has come, the inner one whether it holds an
  // address. "Not yet" and "not found" therefore stay apart.
  std::optional<std::optional<Ipv4Address>> result;
  const auto lookup =
      std::make_unique<HostLookup>(QStringLiteral("localhost"), &context,
                                   [&](std::optional<Ipv4Address> address) { result = address; });
  // Never answered from inside the call.
  EXPECT_FALSE(result);
  ASSERT_TRUE(waitFor([&] { return bool(result); }, 30000));
  ASSERT_TRUE(*result) << "localhost has no IPv4 address";
  EXPECT_TRUE((*result)->isLoopback());

  bool called = false;
  auto cancelled = std::make_unique<HostLookup>(QStringLiteral("localhost"), &context,
                                                [&](std::optional<Ipv4Address>) { called = true; });
  // Destroying the lookup cancels it: the callback must not run afterwards, even if the name is
  // found meanwhile. This matters because the callback refers to variables of its owner.
  cancelled.reset();
  pump(200);
  EXPECT_FALSE(called);
}

TEST(Lookup, UnknownNameHasNoAddress) {
  QObject context;
  std::optional<std::optional<Ipv4Address>> result;
  // The .invalid domain is reserved and does not resolve, so the test does not depend on the
  // network it runs in.
  HostLookup lookup(QStringLiteral("no-such-station.invalid"), &context,
                    [&](std::optional<Ipv4Address> address) { result = address; });
  ASSERT_TRUE(waitFor([&] { return bool(result); }, 30000));
  // The callback has run and brought no address: a failed lookup is answered too, not left silent.
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace norva::sharing
