// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated counter's control endpoint under a client that sends much and reads little.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "common/wait.h"
#include "counter/sim_control.h"
#include "counter/simulated_counter.h"

namespace norva::test {
namespace {

using counter::SimulatedCounter;

// A plain client of the endpoint: non-blocking, with a small receive buffer so that what the
// endpoint cannot hand over stays on its side.
class RawClient {
 public:
  explicit RawClient(const QString& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(),
                std::min<std::size_t>(encoded.size(), sizeof address.sun_path - 1));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends what the socket takes now; false once the endpoint has closed the connection.
  bool sendSome(const QByteArray& data, qsizetype& sent) {
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.constData() + sent, std::size_t(data.size() - sent),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += n;
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }
  // Reads what has arrived; false once the endpoint has closed the connection.
  bool readSome(QByteArray& into) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        into.append(buffer, n);
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ControlEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    counter::setRuntimeFolder(runtime_.path());
    control_ = std::make_unique<counter::SimulatedControl>();
  }
  void TearDown() override {
    SimulatedCounter::removeAll();
    control_.reset();
    counter::setRuntimeFolder({});
  }

  QTemporaryDir runtime_;
  std::unique_ptr<counter::SimulatedControl> control_;
};

TEST_F(ControlEndpoint, AClientThatNeverReadsIsClosedAndOneThatReadsIsServedWhole) {
  auto device = SimulatedCounter::create(QStringLiteral("sim:flood"));
  const QString path = counter::controlSocketPath(QStringLiteral("sim:flood"));
  struct Case {
    const char* what;
    QByteArray lines;
    bool reads;  // reads the answers as they come
  };
  const Case cases[] = {
      // 1 MiB of empty lines: each one answered with the list of commands (~130 bytes).
      {"never reads, empty lines", QByteArray(1 << 20, '\n'), false},
      {"never reads, one command a line", QByteArray("status\n").repeated(100000), false},
      {"reads as it goes", QByteArray("status\n").repeated(20000), true},
  };
  for (const Case& c : cases) {
    RawClient client(path);
    ASSERT_TRUE(client.connected()) << c.what;
    qsizetype sent = 0;
    QByteArray answers;
    bool open = true;
    const qsizetype expected = c.lines.count('\n');
    const QDeadlineTimer deadline(30000);
    while (open && !deadline.hasExpired()) {
      open = client.sendSome(c.lines, sent);
      pump(2);
      if (c.reads && open) open = client.readSome(answers);
      if (c.reads && answers.count('\n') >= expected) break;
      if (!c.reads && sent == c.lines.size()) break;
    }
    if (c.reads) {
      EXPECT_TRUE(open) << c.what;
      EXPECT_EQ(answers.count('\n'), expected) << c.what;
      EXPECT_TRUE(answers.startsWith("status cts=on")) << c.what;
      continue;
    }
    // Now the client reads: what reaches it is bounded, then the connection ends (before the
    // bound, the endpoint would hold an answer for every line, over 100 MB).
    const QDeadlineTimer drain(20000);
    while (open && !drain.hasExpired() && answers.size() < 8 * (1 << 20)) {
      pump(2);
      open = client.readSome(answers);
    }
    EXPECT_FALSE(open) << c.what << ": still open after " << answers.size() << " bytes";
    EXPECT_LT(answers.size(), 1 << 20) << c.what;
  }
  // The endpoint still serves a new client.
  RawClient after(path);
  ASSERT_TRUE(after.connected());
  qsizetype sent = 0;
  ASSERT_TRUE(after.sendSome("cts off\n", sent));
  QByteArray answer;
  ASSERT_TRUE(waitFor([&] {
    after.readSome(answer);
    return answer == "ok\n";
  }));
  EXPECT_FALSE(device->cts());
}

}  // namespace
}  // namespace norva::test
