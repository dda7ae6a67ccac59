// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <atomic>

#include "common/regressi_peer.h"
#include "common/wait.h"
#include "platform/dde.h"

namespace norva::platform {
namespace {

using Status = DdeParseResult::Status;
using test::PeerThread;
using test::waitFor;

// A socket prefix per test, so that test binaries running side by side never meet.
class DdeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id tells binaries apart and the counter tells the tests of one process apart:
    // the third test run in process 4242 gets norva-dde-test-4242-2.
    static std::atomic<int> counter{0};
    setDdeSocketPrefix(
        QStringLiteral("norva-dde-test-%1-%2").arg(::getpid()).arg(counter.fetch_add(1)));
  }
  void TearDown() override { setDdeSocketPrefix(QString()); }
};

// ---------------------------------------------------------------- parser

QByteArray rawFrame(quint32 length, const QByteArray& payload) {
  // Writes the length as four bytes, most significant first, then the payload. The length is
  // passed separately so that a case can announce a size its payload does not have: rawFrame(0,
  // {}) is four zero bytes and nothing else.
  QByteArray out;
  out.append(static_cast<char>(length >> 24));
  out.append(static_cast<char>(length >> 16));
  out.append(static_cast<char>(length >> 8));
  out.append(static_cast<char>(length));
  return out + payload;
}

TEST(DdeParser, RoundTrips) {
  const auto connect =
      parseDdeFrame(encodeDdeConnect(QStringLiteral("Régressi"), QStringLiteral("ServeurDDE")));
  ASSERT_EQ(connect.status, Status::Complete);
  EXPECT_EQ(connect.frame.kind, DdeKind::Connect);
  EXPECT_EQ(connect.frame.service, QStringLiteral("Régressi"));
  EXPECT_EQ(connect.frame.topic, QStringLiteral("ServeurDDE"));

  // The size is given explicitly because the literal holds a NUL: 9 bytes of CLIP|LOAD, the NUL
  // and 4 bytes of tail make 14. The parser must hand back all 14; cutting a command at its NUL is
  // left to the server, as ServerAnswers shows.
  const QByteArray command("CLIP|LOAD\0tail", 14);
  const QByteArray exec = encodeDdeExecute(command);
  const auto e = parseDdeFrame(exec);
  ASSERT_EQ(e.status, Status::Complete);
  EXPECT_EQ(e.frame.kind, DdeKind::Execute);
  EXPECT_EQ(e.frame.data, command);
  EXPECT_EQ(e.consumed, exec.size());

  const auto req = parseDdeFrame(encodeDdeRequest(QStringLiteral("ServeurItem")));
  ASSERT_EQ(req.status, Status::Complete);
  EXPECT_EQ(req.frame.kind, DdeKind::Request);
  EXPECT_EQ(req.frame.data, QByteArray("ServeurItem"));

  // These kinds carry no body, so each frame is the four length bytes plus one kind byte: 5
  // consumed.
  for (const auto& [bytes, kind] :
       {std::pair{encodeDdeClose(), DdeKind::Close}, std::pair{encodeDdeReply(true), DdeKind::Ack},
        std::pair{encodeDdeReply(false), DdeKind::Nack}}) {
    const auto r = parseDdeFrame(bytes);
    ASSERT_EQ(r.status, Status::Complete);
    EXPECT_EQ(r.frame.kind, kind);
    EXPECT_EQ(r.consumed, 5);
  }
}

TEST(DdeParser, IncompleteAndInvalidInput) {
  const QByteArray connect = encodeDdeConnect(QStringLiteral("a"), QStringLiteral("b"));
  // NeedMore means that further bytes could still complete the frame; Invalid means that none
  // could. An excessive length is refused from the length bytes alone, without waiting for the
  // payload: the huge case supplies nothing after them. In the case of a name past its end, the
  // service claims 9 bytes while only two follow.
  const struct {
    const char* name;
    QByteArray bytes;
    Status status;
  } cases[] = {
      {"empty", QByteArray(), Status::NeedMore},
      {"part of the length", QByteArray("\0\0", 2), Status::NeedMore},
      {"part of the payload", connect.left(connect.size() - 1), Status::NeedMore},
      {"zero length", rawFrame(0, {}), Status::Invalid},
      {"longer than allowed", rawFrame(kDdeMaxFrame + 1, "\x02"), Status::Invalid},
      {"huge length", QByteArray("\xFF\xFF\xFF\xFF", 4), Status::Invalid},
      {"unknown kind", rawFrame(1, "\x07"), Status::Invalid},
      {"connect without topic", rawFrame(4, QByteArray("\x01\0\x01x", 4)), Status::Invalid},
      {"connect name past its end", rawFrame(5, QByteArray("\x01\0\x09x\0", 5)), Status::Invalid},
      {"connect with trailing bytes", rawFrame(7, QByteArray("\x01\0\0\0\0zz", 7)),
       Status::Invalid},
      {"close with a body", rawFrame(2, "\x04z"), Status::Invalid},
      {"ack with a body", rawFrame(2, QByteArray("\x80z", 2)), Status::Invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDdeFrame(c.bytes).status, c.status) << c.name;
}

TEST(DdeParser, TakesOnlyTheFirstFrameOfABuffer) {
  // The consumed count must stop at the end of the first frame, because a reader removes that many
  // bytes and parses what is left, as RawClient::ask does. What follows, even junk, must not
  // change the result for the first frame.
  const QByteArray first = encodeDdeExecute("ONE");
  const auto r = parseDdeFrame(first + encodeDdeExecute("TWO") + "junk");
  ASSERT_EQ(r.status, Status::Complete);
  EXPECT_EQ(r.consumed, first.size());
  EXPECT_EQ(r.frame.data, QByteArray("ONE"));
}

TEST_F(DdeTest, SocketNameHoldsTheUserAndTheLowercasedService) {
  setDdeSocketPrefix(QString());
  // The numeric user id keeps the stations of two users on one machine apart, and lowercasing lets
  // a client that writes the service name in another case reach the same socket.
  EXPECT_EQ(ddeSocketName(QStringLiteral("Regressi")),
            QStringLiteral("norva-dde-%1-regressi").arg(::getuid()));
  // A service name cannot reach outside the socket folder.
  EXPECT_FALSE(ddeSocketName(QStringLiteral("../x/y")).contains(QLatin1Char('/')));
}

// ---------------------------------------------------------------- client against a peer

TEST_F(DdeTest, ConversationWithAPeerInAnotherThread) {
  // The peer needs a thread of its own: the client's calls block this one without running its
  // event loop, so a server living here could not answer them.
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  ASSERT_TRUE(peer.listening());
  DdeClientConv conv;
  // Service and topic are matched without regard to case.
  ASSERT_TRUE(conv.openLink(QStringLiteral("REGRESSI"), QStringLiteral("serveurdde"), 1000));
  EXPECT_TRUE(conv.isOpen());
  EXPECT_FALSE(conv.requestData(QStringLiteral("ServeurItem"), 1000));  // no items offered
  EXPECT_TRUE(conv.execute("CLIP|LOAD"));
  // The single byte E9 is é in Latin-1 and is not valid UTF-8 by itself. The peer must still read
  // the command as Café, which fixes the encoding of commands on the wire.
  EXPECT_TRUE(conv.execute(QByteArray("Caf\xE9", 4)));
  // An answer we did not wait for does not confuse the next exchange.
  EXPECT_FALSE(conv.requestData(QStringLiteral("ServeurItem"), 1000));
  ASSERT_TRUE(peer.waitForCommands(2));
  EXPECT_THAT(peer.commands(),
              ::testing::ElementsAre(QStringLiteral("CLIP|LOAD"), QStringLiteral("Café")));
  EXPECT_EQ(peer.connectionCount(), 1);
  conv.closeLink();
  EXPECT_FALSE(conv.isOpen());
  // Once closed, the conversation refuses commands. The last check, made after the peer has seen
  // the connection go, confirms that LATE never arrived: the count is still 2.
  EXPECT_FALSE(conv.execute("LATE"));
  EXPECT_TRUE(peer.waitForConnectionCount(0));
  EXPECT_EQ(peer.commands().size(), 2);
}

TEST_F(DdeTest, RefusedConversations) {
  PeerThread peer(QStringLiteral("Regressi"), QStringLiteral("ServeurDDE"));
  DdeClientConv conv;
  // The service exists but the topic does not, so the peer itself refuses. A failed openLink must
  // leave the conversation closed, so that execute fails too, and the same object can then be used
  // for another attempt.
  EXPECT_FALSE(conv.openLink(QStringLiteral("Regressi"), QStringLiteral("Autre"), 1000));
  EXPECT_FALSE(conv.isOpen());
  EXPECT_FALSE(conv.execute("CLIP|LOAD"));
  // Nobody listens (how soon it is refused is timed in tests/load/test_load_waits.cpp).
  EXPECT_FALSE(conv.openLink(QStringLiteral("Absent"), QStringLiteral("ServeurDDE"), 1000));
  EXPECT_FALSE(conv.isOpen());
  EXPECT_TRUE(peer.commands().isEmpty());
}

// ---------------------------------------------------------------- server answers

// A raw client on this thread, with the server on this thread too: the event loop is pumped
// while the answers are awaited.
class RawClient {
 public:
  explicit RawClient(const QString& service) { socket.connectToServer(ddeSocketName(service)); }
  // Sends one frame and returns the kind of the next answer, or nullopt when none is complete
  // within 2 seconds. Answers are matched to questions by order alone, so each one has to be read
  // before the next question is asked.
  std::optional<DdeKind> ask(const QByteArray& frame) {
    socket.write(frame);
    std::optional<DdeKind> answer;
    waitFor(
        [&] {
          // Bytes already received stay in the buffer and are still parsed after the socket
          // closes; only the reading is skipped then.
          if (socket.isOpen()) buffer += socket.readAll();
          const auto r = parseDdeFrame(buffer);
          if (r.status != Status::Complete) return false;
          // Only the parsed frame is removed. Bytes of a following answer stay for the next call.
          buffer.remove(0, r.consumed);
          answer = r.frame.kind;
          return true;
        },
        2000);
    return answer;
  }
  bool waitForDrop() {
    return waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000);
  }
  QLocalSocket socket;
  QByteArray buffer;
};

TEST_F(DdeTest, ServerAnswers) {
  DdeServer server(QStringLiteral("Norva"));
  ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
  QStringList seen;
  // The handler's result becomes the answer: true gives Ack, false gives Nack. It also records
  // what it was given, so the test can tell which commands reached it.
  server.addTopic(QStringLiteral("ServeurDDE"), [&](const QString& c) {
    seen << c;
    return c != QStringLiteral("REFUSE");
  });
  // An exception from a handler must come back to the client as a Nack and not escape into the
  // event loop that called the server.
  server.addTopic(QStringLiteral("Throws"),
                  [](const QString&) -> bool { throw std::runtime_error("x"); });
  server.setPassiveTopics([] { return QStringList{QStringLiteral("Compteur")}; });

  // All these questions use one connection, so their order matters. A Nack leaves the connection
  // usable, and each accepted connect replaces the topic that later commands go to.
  RawClient c(QStringLiteral("Norva"));
  EXPECT_EQ(c.ask(encodeDdeExecute("EARLY")), DdeKind::Nack);  // no conversation yet
  EXPECT_EQ(c.ask(encodeDdeConnect(QStringLiteral("Other"), QStringLiteral("ServeurDDE"))),
            DdeKind::Nack);
  EXPECT_EQ(c.ask(encodeDdeConnect(QStringLiteral("Norva"), QStringLiteral("Inconnu"))),
            DdeKind::Nack);
  EXPECT_EQ(c.ask(encodeDdeConnect(QStringLiteral("norva"), QStringLiteral("SERVEURDDE"))),
            DdeKind::Ack);
  // The 13 bytes are FOCUS, a NUL and 7 bytes of garbage. The server passes on only what stands
  // before the NUL, which is why the list below holds plain FOCUS.
  EXPECT_EQ(c.ask(encodeDdeExecute(QByteArray("FOCUS\0garbage", 13))), DdeKind::Ack);
  EXPECT_EQ(c.ask(encodeDdeExecute("REFUSE")), DdeKind::Nack);
  EXPECT_EQ(c.ask(encodeDdeRequest(QStringLiteral("ServeurItem"))), DdeKind::Nack);
  EXPECT_THAT(seen, ::testing::ElementsAre(QStringLiteral("FOCUS"), QStringLiteral("REFUSE")));

  EXPECT_EQ(c.ask(encodeDdeConnect(QStringLiteral("Norva"), QStringLiteral("compteur"))),
            DdeKind::Ack);
  EXPECT_EQ(c.ask(encodeDdeExecute("FOCUS")), DdeKind::Nack);  // a caption topic processes nothing
  EXPECT_EQ(c.ask(encodeDdeConnect(QStringLiteral("Norva"), QStringLiteral("Throws"))),
            DdeKind::Ack);
  EXPECT_EQ(c.ask(encodeDdeExecute("X")), DdeKind::Nack);
  // Still the two commands from before: neither the caption topic nor the throwing one passed its
  // command to the first handler.
  EXPECT_EQ(seen.size(), 2);

  // Bytes out of step end the connection; the server goes on serving others.
  c.socket.write(QByteArray("\xFF\xFF\xFF\xFF garbage", 12));
  // Read as a length, the four FF bytes exceed the allowed frame size. With no trustworthy length
  // there is no telling where the next frame starts, so the server has to drop the connection.
  EXPECT_TRUE(c.waitForDrop());
  RawClient again(QStringLiteral("Norva"));
  EXPECT_EQ(again.ask(encodeDdeConnect(QStringLiteral("Norva"), QStringLiteral("ServeurDDE"))),
            DdeKind::Ack);
  // The dropped connection must leave the count as well, so that only the new client remains.
  EXPECT_TRUE(waitFor([&] { return server.connectionCount() == 1; }));
}

TEST_F(DdeTest, FramesSplitAcrossWritesAndSeveralInOneWrite) {
  DdeServer server(QStringLiteral("Split"));
  QStringList seen;
  server.addTopic(QStringLiteral("T"), [&](const QString& c) {
    seen << c;
    return true;
  });
  RawClient c(QStringLiteral("Split"));
  const QByteArray all = encodeDdeConnect(QStringLiteral("Split"), QStringLiteral("T")) +
                         encodeDdeExecute("A") + encodeDdeExecute("B");
  // Running the event loop after every byte lets the server see partial frames, which it must keep
  // until the rest arrives.
  for (char byte : all) {
    c.socket.write(&byte, 1);
    c.socket.flush();
    QCoreApplication::processEvents();
  }
  // The answers are not read here. Commands sent before a conversation are refused, so seeing both
  // A and B also shows that the connect frame was put together correctly.
  EXPECT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_THAT(seen, ::testing::ElementsAre(QStringLiteral("A"), QStringLiteral("B")));
}

TEST_F(DdeTest, StaleSocketFileIsTakenOverButALiveServerKeepsItsName) {
  const QString name = ddeSocketName(QStringLiteral("Stale"));
  const QString path = QDir::temp().filePath(name);
  {
    // A plain file stands in for the socket left behind by a process that ended abruptly: the name
    // is taken, but nobody answers on it.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  {
    DdeServer server(QStringLiteral("Stale"));
    EXPECT_TRUE(server.isListening()) << server.errorString().toStdString();
    {
      // Lowercase on purpose: both spellings lead to the same socket name, so the two servers
      // really compete for it.
      DdeServer second(QStringLiteral("stale"));
      EXPECT_FALSE(second.isListening());
    }
    // The refused second server did not take the name away from the first.
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(QFile::exists(path));
    // A file that exists does not prove that anyone serves it. An answer does, and Nack is the
    // expected one for a request outside a conversation.
    RawClient c(QStringLiteral("Stale"));
    EXPECT_EQ(c.ask(encodeDdeRequest(QStringLiteral("x"))), DdeKind::Nack);
  }
  EXPECT_FALSE(QFile::exists(path));  // withdrawn when the server ends
}

}  // namespace
}  // namespace norva::platform
