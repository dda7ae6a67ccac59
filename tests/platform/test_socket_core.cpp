// SPDX-License-Identifier: GPL-3.0-or-later
// The core under both stream socket stacks, on a connected pair of local sockets: a read pass, the
// queue of what waits to be sent, and accepting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <limits>

#include "platform/socket_core.h"

namespace norva::platform {
namespace {

constexpr qsizetype kNoLimit = std::numeric_limits<qsizetype>::max();

// A connected pair, both ends non-blocking; closed at the end of the scope.
struct Pair {
  int a = -1;
  int b = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
      makeNonBlocking(a);
      makeNonBlocking(b);
    }
  }
  ~Pair() {
    closeA();
    if (b >= 0) ::close(b);
  }
  void closeA() {
    if (a >= 0) ::close(a);
    a = -1;
  }
};

void send(int fd, const QByteArray& bytes) {
  ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL),
            ssize_t(bytes.size()));
}

TEST(SocketCore, AReadPassTakesWhatIsThereAndSaysHowItEnded) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> peer;  // what the other end does first
    qsizetype passLimit;
    bool keep;  // false: what is read is dropped
    QByteArray read;
    bool closedByPeer;
  };
  const Case cases[] = {
      {"nothing there", [](Pair&) {}, kNoLimit, true, {}, false},
      {"bytes there", [](Pair& p) { send(p.a, "ARR-1\n"); }, kNoLimit, true, "ARR-1\n", false},
      {"bytes then the end", [](Pair& p) { send(p.a, "fin\n"), p.closeA(); }, kNoLimit, true,
       "fin\n", true},
      {"the end alone", [](Pair& p) { p.closeA(); }, kNoLimit, true, {}, true},
      {"dropped while closing",
       [](Pair& p) { send(p.a, "x"), p.closeA(); },
       kNoLimit,
       false,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_GE(pair.b, 0);
    c.peer(pair);
    QByteArray buffer;
    const ReadOutcome outcome =
        readAvailable(pair.b, c.keep ? &buffer : nullptr, c.passLimit, kNoLimit);
    EXPECT_EQ(buffer, c.read);
    EXPECT_EQ(outcome.closedByPeer, c.closedByPeer);
    EXPECT_EQ(outcome.error, 0);
    if (c.keep) {
      EXPECT_EQ(outcome.bytes, c.read.size());
    }
  }
}

TEST(SocketCore, AReadPassStopsAtItsLimitsAndLeavesTheRestForTheNext) {
  Pair pair;
  const QByteArray big(200 * 1024, 'x');
  send(pair.a, big.left(100 * 1024));
  QByteArray buffer;
  // Per pass: at least one read, never more once the pass limit is reached.
  ReadOutcome outcome = readAvailable(pair.b, &buffer, 1, kNoLimit);
  EXPECT_GT(outcome.bytes, 0);
  EXPECT_LT(outcome.bytes, 100 * 1024);
  // What nobody took counts against the buffer limit: a full buffer reads nothing.
  outcome = readAvailable(pair.b, &buffer, kNoLimit, buffer.size());
  EXPECT_EQ(outcome.bytes, 0);
  outcome = readAvailable(pair.b, &buffer, kNoLimit, kNoLimit);
  EXPECT_EQ(buffer.size(), 100 * 1024);
}

TEST(SocketCore, WhatTheSystemDoesNotTakeWaitsAndLeavesInOrder) {
  Pair pair;
  int size = 4096;
  ::setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  SendQueue queue;
  QByteArray sent;
  int error = -1;
  // Enough to fill the system's buffer: the rest waits in the queue.
  for (int i = 0; queue.isEmpty() && i < 1000; ++i) {
    const QByteArray chunk(1000, char('a' + i % 26));
    ASSERT_TRUE(queue.write(pair.a, chunk, kNoLimit, &error));
    EXPECT_EQ(error, 0);
    sent += chunk;
  }
  ASSERT_FALSE(queue.isEmpty());
  // Later bytes queue behind, even once there is room.
  ASSERT_TRUE(queue.write(pair.a, "fin", kNoLimit, &error));
  sent += "fin";
  // A write that would pass the limit leaves the queue as it is and breaks nothing.
  const qsizetype waiting = queue.size();
  EXPECT_FALSE(queue.write(pair.a, "trop", waiting, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(queue.size(), waiting);

  QByteArray received;
  for (int turn = 0; turn < 10000 && received.size() < sent.size(); ++turn) {
    readAvailable(pair.b, &received, kNoLimit, kNoLimit);
    ASSERT_TRUE(queue.flush(pair.a, &error));
  }
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_EQ(received, sent);
}

TEST(SocketCore, APeerGoneIsAnErrorNotASignal) {
  Pair pair;
  ::close(pair.b);
  pair.b = -1;
  SendQueue queue;
  int error = 0;
  EXPECT_FALSE(queue.write(pair.a, "OK?", kNoLimit, &error));
  EXPECT_EQ(error, EPIPE);
  EXPECT_TRUE(queue.isEmpty());
}

TEST(SocketCore, AcceptTakesWhatWaitsThenSaysNoneWaits) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = dir.filePath(QStringLiteral("s")).toLocal8Bit();
  ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
  std::copy(path.cbegin(), path.cend(), address.sun_path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  Accepted none = acceptNext(listener);
  EXPECT_EQ(none.fd, -1);
  EXPECT_TRUE(none.error == EAGAIN || none.error == EWOULDBLOCK);
  EXPECT_FALSE(none.outOfResources);

  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Accepted one = acceptNext(listener);
  ASSERT_GE(one.fd, 0);
  // Ready for the event loop: never blocks, never leaks into a program started later.
  EXPECT_TRUE(::fcntl(one.fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(one.fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(acceptNext(listener).fd, -1);
  ::close(one.fd);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace norva::platform
