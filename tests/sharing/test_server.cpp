// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>

#include "platform/errors.h"
#include "sharing/client_list.h"
#include "sharing/sharing_server.h"
#include "sharing_test_util.h"

namespace norva::sharing {
namespace {

using norva::test::pump;
using norva::test::waitFor;
using test::Peer;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.activate(endpoints());
    ASSERT_TRUE(server.active());
    ASSERT_NE(server.port(), 0);
  }

  Peer& addPeer() {
    peers.push_back(std::make_unique<Peer>(server.port()));
    const int expected = clients.count() + 1;
    EXPECT_TRUE(peers.back()->waitConnected());
    EXPECT_TRUE(waitFor([&] { return clients.count() == expected; }));
    return *peers.back();
  }

  test::LoopbackEndpoints loopback;
  ClientList clients;
  SharingServer server{clients};
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(ServerTest, AnswersEveryLineButCon) {
  struct Case {
    const char* name;
    QByteArray sent;
    int replies;  // "ARR-" lines expected
  } cases[] = {
      {"CON crlf", "CON\r\n", 0},          {"CON lf", "CON\n", 0},
      {"CON twice", "CON\r\nCON\r\n", 0},  {"lower case", "con\r\n", 1},
      {"trailing space", "CON \r\n", 1},   {"two CR", "CON\r\r\n", 1},
      {"empty line", "\r\n", 1},           {"any text", "hello\n", 1},
      {"mixed", "CON\r\nX\r\n\nCON\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer& peer = addPeer();
    QSignalSpy handled(&server, &SharingServer::lineHandled);
    const int lines = int(c.sent.count('\n'));
    // A last line that is answered for sure tells when everything before has been handled.
    peer.send(c.sent + "end\r\n");
    ASSERT_TRUE(waitFor([&] { return handled.count() == lines + 1; }));
    ASSERT_TRUE(waitFor([&] { return peer.received.count('\n') == c.replies + 1; }));
    QByteArray expected;
    for (int i = 0; i <= c.replies; ++i) expected += "ARR-\r\n";
    EXPECT_EQ(peer.received, expected);
    // The server keeps the connection after replying.
    EXPECT_FALSE(peer.closed);
    EXPECT_EQ(clients.count(), int(peers.size()));
  }
}

TEST_F(ServerTest, SilentClientIsCountedAndServed) {
  Peer& silent = addPeer();
  Peer& announced = addPeer();
  announced.send("CON\r\n");
  EXPECT_EQ(clients.count(), 2);
  clients.writeToAll("DON-5\t12");
  EXPECT_TRUE(waitFor([&] { return silent.received == "DON-5\t12\r\n"; }));
  EXPECT_TRUE(waitFor([&] { return announced.received == "DON-5\t12\r\n"; }));
  // No greeting was ever sent.
}

TEST_F(ServerTest, DeactivateSendsPendingStopNoticeThenCloses) {
  Peer& a = addPeer();
  Peer& b = addPeer();
  clients.writeToAll("ARR-");
  server.deactivate();
  EXPECT_FALSE(server.active());
  EXPECT_EQ(clients.count(), 0);
  EXPECT_TRUE(waitFor([&] { return a.closed && b.closed; }));
  EXPECT_EQ(a.received, QByteArray("ARR-\r\n"));
  EXPECT_EQ(b.received, QByteArray("ARR-\r\n"));
  // Sharing can be switched on again.
  server.activate(endpoints());
  EXPECT_TRUE(server.active());
  addPeer();
}

TEST_F(ServerTest, TooLongLineDropsTheConnectionQuietly) {
  Peer& bad = addPeer();
  Peer& good = addPeer();
  bad.send(QByteArray(20000, 'z'));
  EXPECT_TRUE(waitFor([&] { return bad.closed; }));
  EXPECT_TRUE(bad.received.isEmpty());
  EXPECT_EQ(clients.count(), 1);
  good.send("x\n");
  EXPECT_TRUE(waitFor([&] { return good.received == "ARR-\r\n"; }));
}

TEST_F(ServerTest, ClientClosingOrResettingIsRemoved) {
  Peer& a = addPeer();
  Peer& b = addPeer();
  addPeer();
  a.socket.disconnectFromHost();
  b.reset();
  EXPECT_TRUE(waitFor([&] { return clients.count() == 1; }));
}

TEST_F(ServerTest, ActivateWhileActiveChangesNothing) {
  const quint16 port = server.port();
  server.activate(endpoints());
  EXPECT_EQ(server.port(), port);
}

TEST(ServerBind, PortTakenGivesTheNetworkText) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
  Endpoints e;
  e.tcpPort = holder.serverPort();
  setEndpoints(e);
  ClientList clients;
  SharingServer server(clients);
  try {
    server.activate(endpoints());
    ADD_FAILURE() << "activate succeeded on a taken port";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.message(),
              QStringLiteral("Could not bind socket. Address and port are already in use."));
  }
  EXPECT_FALSE(server.active());
  resetEndpoints();
}

// Out of descriptors: the server stops accepting for a moment, keeps serving, and accepts the
// waiting station once a descriptor is free again.
TEST_F(ServerTest, AcceptResumesAfterDescriptorsRunOut) {
  Peer& served = addPeer();
  // The station's socket exists before the limit is lowered, so only the accept lacks a slot.
  const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(waiting, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor number: nothing new can be opened under it as the limit.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Let the server meet the refusal a few times; the other client is still answered.
  served.send("x\n");
  const bool answered = waitFor([&] { return served.received == "ARR-\r\n"; });
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  pump(300);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto cpuUs = [](const rusage& u) {
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
  };
  const qint64 busyUs = cpuUs(after) - cpuUs(before);
  const int countWhileTight = clients.count();
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(connected, 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(countWhileTight, 1);
  // Waiting for a descriptor must not spin: idle waiting costs next to no CPU time.
  EXPECT_LT(busyUs, 50000) << "CPU time while out of descriptors: " << busyUs << " us";
  EXPECT_TRUE(waitFor([&] { return clients.count() == 2; }));
  // And later stations are accepted as usual.
  addPeer();
  EXPECT_EQ(clients.count(), 3);
  ::close(waiting);
}

TEST(ServerLimits, RaiseOpenFileLimitReachesTheHardLimit) {
  SharingServer::raiseOpenFileLimit();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

}  // namespace
}  // namespace norva::sharing
