// SPDX-License-Identifier: GPL-3.0-or-later
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/wait.h"
#include "platform/local_socket.h"

namespace norva::platform {
namespace {

using test::settle;
using test::waitFor;

// A socket name of its own for each test, so that test programs running side by side never meet.
class LocalSocketTest : public ::testing::Test {
 protected:
  static QString uniqueName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("norva-ls-test-%1-%2").arg(::getpid()).arg(counter.fetch_add(1));
  }

  // A server and one accepted connection of it, both on this thread.
  struct Pair {
    LocalServer server;
    LocalSocket client;
    QPointer<LocalSocket> accepted;
    int clientDrops = 0;
    int acceptedDrops = 0;
    QByteArray atServer;
    QByteArray atClient;
  };
  std::unique_ptr<Pair> connectedPair() {
    auto p = std::make_unique<Pair>();
    if (!p->server.listen(uniqueName())) return nullptr;
    QObject::connect(&p->client, &LocalSocket::disconnected, [q = p.get()] { ++q->clientDrops; });
    QObject::connect(&p->client, &LocalSocket::readyRead,
                     [q = p.get()] { q->atClient += q->client.readAll(); });
    if (!p->client.connectToServer(p->server.fullServerName(), 1000)) return nullptr;
    if (!waitFor([&] { return p->server.hasPendingConnections(); })) return nullptr;
    p->accepted = p->server.nextPendingConnection();
    QObject::connect(p->accepted, &LocalSocket::disconnected,
                     [q = p.get()] { ++q->acceptedDrops; });
    QObject::connect(p->accepted, &LocalSocket::readyRead,
                     [q = p.get()] { q->atServer += q->accepted->readAll(); });
    return p;
  }
};

QByteArray pattern(qsizetype size, int seed) {
  QByteArray out(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
  return out;
}

TEST_F(LocalSocketTest, RelativeNamesLiveInTheTempFolderAndMeetQtPeersBothWays) {
  const QString name = uniqueName();
  EXPECT_EQ(localSocketPath(name), QDir::tempPath() + QLatin1Char('/') + name);
  EXPECT_EQ(localSocketPath(QStringLiteral("/run/x/y")), QStringLiteral("/run/x/y"));

  // A Qt client finds our server under the same name.
  LocalServer server;
  ASSERT_TRUE(server.listen(name)) << server.errorString().toStdString();
  EXPECT_TRUE(QFileInfo(QDir::temp().filePath(name)).exists());
  QLocalSocket qtClient;
  qtClient.connectToServer(name);
  ASSERT_TRUE(qtClient.waitForConnected(2000));
  ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
  LocalSocket* ours = server.nextPendingConnection();
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->parent(), &server);
  ours->write("hello\n");
  QByteArray got;
  ASSERT_TRUE(waitFor([&] {
    got += qtClient.readAll();
    return got == "hello\n";
  }));

  // Our client finds a Qt server under the same name.
  const QString other = uniqueName();
  QLocalServer qtServer;
  ASSERT_TRUE(qtServer.listen(other));
  LocalSocket client;
  ASSERT_TRUE(client.connectToServer(other, 1000)) << client.errorString().toStdString();
  ASSERT_TRUE(qtServer.waitForNewConnection(2000));
  QLocalSocket* peer = qtServer.nextPendingConnection();
  peer->write("pong");
  peer->flush();
  ASSERT_TRUE(client.waitForReadyRead(2000));
  EXPECT_EQ(client.readAll(), "pong");

  // Nobody listening: refused at once, with a reason.
  LocalSocket nobody;
  EXPECT_FALSE(nobody.connectToServer(uniqueName(), 1000));
  EXPECT_FALSE(nobody.errorString().isEmpty());
  EXPECT_FALSE(nobody.isConnected());
}

TEST_F(LocalSocketTest, SocketFileIsTheUsersOnlyWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  LocalServer server;
  const bool listening = server.listen(uniqueName());
  ::umask(saved);
  ASSERT_TRUE(listening) << server.errorString().toStdString();
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(server.fullServerName()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// Another user tries to connect all the time while servers come and go: it never gets in, not
// even in the instant between the socket file's creation and the server's listening.
TEST_F(LocalSocketTest, AnotherUserCannotConnectEvenWhileTheServerStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr uid_t kOther = 65534;  // nobody
  // In /tmp itself (sticky, open to all): the socket file's own mode is the only guard.
  const QByteArray path = QFile::encodeName(QStringLiteral("/tmp/") + uniqueName());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof addr.sun_path);
  std::copy(path.cbegin(), path.cend(), addr.sun_path);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    ::close(ready[0]);
    if (::write(ready[1], "x", 1) != 1) ::_exit(2);
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int denied = 0;
    do {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) ::_exit(1);
      if (errno == EACCES) ++denied;
      ::close(fd);
      ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < 2);
    ::_exit(denied > 0 ? 0 : 3);  // 3: the server was never seen at all
  }
  ::close(ready[1]);
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  int status = 0;
  int rounds = 0;
  // Whatever the umask would let others do.
  const mode_t savedMask = ::umask(0);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    LocalServer server;
    if (!server.listen(QFile::decodeName(path))) break;
    ++rounds;
  }
  ::umask(savedMask);
  if (::waitpid(child, &status, WNOHANG) == 0) ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the other user got in; 3: it never met the server (" << rounds << " servers)";
  EXPECT_FALSE(QFile::exists(QFile::decodeName(path)));
}

TEST_F(LocalSocketTest, TwoListenersOnOneNameTheFirstKeepsItAndAStaleFileIsReplaced) {
  const QString name = uniqueName();
  const QString path = localSocketPath(name);
  {
    // A socket file left by a server that ended without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::copy(encoded.cbegin(), encoded.cend(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(QFileInfo::exists(path));
  LocalServer first;
  ASSERT_TRUE(first.listen(name)) << first.errorString().toStdString();
  {
    LocalServer second;
    EXPECT_FALSE(second.listen(name));
    EXPECT_EQ(second.error(), LocalServer::Error::AddressInUse);
    EXPECT_FALSE(second.isListening());
  }
  // The refused one took nothing away: the file is there and the first one answers on it.
  ASSERT_TRUE(QFileInfo::exists(path));
  LocalSocket client;
  ASSERT_TRUE(client.connectToServer(name, 1000));
  EXPECT_TRUE(waitFor([&] { return first.hasPendingConnections(); }));
  first.close();
  EXPECT_FALSE(QFileInfo::exists(path)) << "the server withdraws its file";
  LocalServer third;
  EXPECT_TRUE(third.listen(name)) << third.errorString().toStdString();
}

// A listener that cannot accept for want of descriptors keeps the peer waiting and takes it in
// once some are free again.
TEST_F(LocalSocketTest, ListenerOutOfDescriptorsAcceptsLater) {
  LocalServer server;
  ASSERT_TRUE(server.listen(uniqueName()));
  LocalSocket client;
  ASSERT_TRUE(client.connectToServer(server.fullServerName(), 1000));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  {
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  }
  // Nothing to wait for: the point is that no connection is taken meanwhile. The listener tries
  // again after resting kRestMs; a few of its attempts are the bound.
  test::pump(300);
  EXPECT_FALSE(server.hasPendingConnections());
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
  LocalSocket* accepted = server.nextPendingConnection();
  client.write("late");
  ASSERT_TRUE(waitFor([&] { return accepted->bytesAvailable() == 4; }));
}

// Writes never block, whatever their size and however slowly the peer reads; what arrives is
// every byte in the order written.
TEST_F(LocalSocketTest, LargeAndPartialWritesKeepTheirOrder) {
  auto p = connectedPair();
  ASSERT_TRUE(p);
  QByteArray sent;
  // Far more than the socket buffers hold, so the queue is sent in pieces; the peer's event
  // loop does not run while they are written.
  const qsizetype sizes[] = {1, 3 * 1024 * 1024 + 7, 5, 64 * 1024, 1, 2 * 1024 * 1024, 17};
  int seed = 0;
  for (qsizetype size : sizes) {
    const QByteArray chunk = pattern(size, ++seed);
    EXPECT_EQ(p->client.write(chunk), size);
    sent += chunk;
  }
  EXPECT_GT(p->client.bytesToWrite(), 0);
  ASSERT_TRUE(waitFor([&] { return p->atServer.size() >= sent.size(); }));
  EXPECT_TRUE(p->atServer == sent);
  EXPECT_EQ(p->client.bytesToWrite(), 0);

  // The same the other way.
  const QByteArray back = pattern(4 * 1024 * 1024, 99);
  p->accepted->write(back.first(1000));
  p->accepted->write(back.sliced(1000));
  ASSERT_TRUE(waitFor([&] { return p->atClient.size() >= back.size(); }));
  EXPECT_TRUE(p->atClient == back);
}

// The blocking wait sends the whole queue to a peer that takes it in small reads.
TEST_F(LocalSocketTest, BlockingWaitDrainsTheQueueToASlowReader) {
  const QByteArray path = QFile::encodeName(localSocketPath(uniqueName()));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.cbegin(), path.cend(), addr.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  QByteArray received;
  std::thread reader([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char chunk[1000];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) received.append(chunk, n);
    ::close(fd);
  });
  QByteArray sent;
  // A thread without an event loop, as a conversation may be held from.
  std::thread writer([&] {
    LocalSocket client;
    EXPECT_TRUE(client.connectToServer(QFile::decodeName(path), 1000));
    for (int i = 0; i < 4; ++i) {
      const QByteArray chunk = pattern(i % 2 ? 3 : 1024 * 1024 + i, i);
      client.write(chunk);
      sent += chunk;
    }
    EXPECT_TRUE(client.waitForBytesWritten(10000));
    EXPECT_EQ(client.bytesToWrite(), 0);
    client.disconnectFromServer();
  });
  writer.join();
  reader.join();
  ::close(listener);
  ::unlink(path.constData());
  EXPECT_TRUE(received == sent);
}

TEST_F(LocalSocketTest, BlockingWaitsKeepToTheirTimeLimit) {
  auto p = connectedPair();
  ASSERT_TRUE(p);
  // Nothing comes, and a peer that does not read lets the queue fill up: both waits give up.
  EXPECT_FALSE(p->client.waitForReadyRead(50));
  p->client.write(pattern(16 * 1024 * 1024, 1));
  EXPECT_FALSE(p->client.waitForBytesWritten(50));
  EXPECT_TRUE(p->client.isConnected());
  EXPECT_GT(p->client.bytesToWrite(), 0);
}

// However a connection ends, each side hears of it once; bytes that came before the end are read
// first, and a peer gone while our bytes are queued costs no SIGPIPE.
TEST_F(LocalSocketTest, EndsAreReportedOnce) {
  {
    SCOPED_TRACE("the peer closes in the middle of a line");
    auto p = connectedPair();
    ASSERT_TRUE(p);
    p->client.write("cts of");
    p->client.disconnectFromServer();
    EXPECT_FALSE(p->client.isConnected());
    EXPECT_EQ(p->client.write("more"), -1);
    ASSERT_TRUE(waitFor([&] { return p->acceptedDrops == 1; }));
    EXPECT_EQ(p->atServer, "cts of");
    settle();
    EXPECT_EQ(p->acceptedDrops, 1);
    EXPECT_EQ(p->clientDrops, 1);
  }
  {
    SCOPED_TRACE("closing with much still queued: it all goes out first");
    auto p = connectedPair();
    ASSERT_TRUE(p);
    const QByteArray big = pattern(6 * 1024 * 1024, 5);
    p->accepted->write(big);
    p->accepted->disconnectFromServer();
    ASSERT_TRUE(waitFor([&] { return p->clientDrops == 1 && p->acceptedDrops == 1; }));
    EXPECT_TRUE(p->atClient == big);
  }
  {
    SCOPED_TRACE("the peer goes while our bytes are queued");
    auto p = connectedPair();
    ASSERT_TRUE(p);
    p->client.write(pattern(8 * 1024 * 1024, 3));
    ASSERT_GT(p->client.bytesToWrite(), 0);
    delete p->accepted.data();
    ASSERT_TRUE(waitFor([&] { return p->clientDrops == 1; }));
    EXPECT_FALSE(p->client.isConnected());
    EXPECT_EQ(p->client.bytesToWrite(), 0);
    settle();
    EXPECT_EQ(p->clientDrops, 1);
  }
  {
    SCOPED_TRACE("abort");
    auto p = connectedPair();
    ASSERT_TRUE(p);
    p->client.abort();
    p->client.abort();
    ASSERT_TRUE(waitFor([&] { return p->acceptedDrops == 1 && p->clientDrops == 1; }));
    settle();
    EXPECT_EQ(p->acceptedDrops, 1);
    EXPECT_EQ(p->clientDrops, 1);
  }
}

TEST_F(LocalSocketTest, DescriptorsAreNotInheritedByChildPrograms) {
  auto p = connectedPair();
  ASSERT_TRUE(p);
  int sockets = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System)) {
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + entry);
    char target[64] = {};
    if (::readlink(link.constData(), target, sizeof target - 1) <= 0) continue;
    if (!QByteArray(target).startsWith("socket:")) continue;
    const int fd = entry.toInt();
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(sockets, 3);  // the listener and both ends
}

}  // namespace
}  // namespace norva::platform
