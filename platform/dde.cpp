// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/dde.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QUrl>

#include "platform/local_socket.h"

namespace norva::platform {
namespace {

// Carries DDE-like conversations over local sockets as length-prefixed frames. Encoders build
// whole frames, and one parser cuts them from the front of a byte buffer for both sides. The
// server keeps a buffer and an accepted topic for each connection and answers from socket signals;
// an execute reaches a handler only after a connect has set the topic. The client blocks instead,
// and counts the execute replies it has not read so that a later wait can skip them. Both sides
// derive the socket name from the service and a shared prefix.
void appendU32(QByteArray& out, quint32 v) {
  out.append(static_cast<char>((v >> 24) & 0xFF));
  out.append(static_cast<char>((v >> 16) & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
  out.append(static_cast<char>(v & 0xFF));
}

// The caller must have checked that four bytes exist at `at`. The quint8 casts stop a byte of 0x80
// or more from being sign-extended into the higher bits.
quint32 readU32(QByteArrayView b, qsizetype at) {
  return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
         (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
}

quint16 readU16(QByteArrayView b, qsizetype at) {
  return static_cast<quint16>((quint16(quint8(b[at])) << 8) | quint16(quint8(b[at + 1])));
}

// The length counts the kind byte but not itself: an empty body gives 00 00 00 01 and the kind,
// five bytes in all.
QByteArray frame(DdeKind kind, const QByteArray& body) {
  QByteArray out;
  out.reserve(5 + body.size());
  appendU32(out, static_cast<quint32>(body.size() + 1));
  out.append(static_cast<char>(kind));
  out.append(body);
  return out;
}

// Names longer than a u16 can say are cut: DDE names are short (255 characters on Windows).
QByteArray shortString(const QString& s) {
  QByteArray utf8 = s.toUtf8();
  if (utf8.size() > 0xFFFF) utf8.truncate(0xFFFF);
  QByteArray out;
  out.append(static_cast<char>((utf8.size() >> 8) & 0xFF));
  out.append(static_cast<char>(utf8.size() & 0xFF));
  out.append(utf8);
  return out;
}

// Guards g_prefix, which may be set and read from different threads.
QMutex g_prefixMutex;
QString g_prefix;

}  // namespace

DdeParseResult parseDdeFrame(QByteArrayView buffer) {
  DdeParseResult r;
  if (buffer.size() < 4) return r;  // NeedMore
  const quint32 length = readU32(buffer, 0);
  // Checked before waiting for the body, so an impossible length is refused after four bytes
  // instead of being buffered for. Zero is refused because the kind byte must be there.
  if (length < 1 || length > static_cast<quint32>(kDdeMaxFrame)) {
    r.status = DdeParseResult::Status::Invalid;
    return r;
  }
  if (buffer.size() - 4 < static_cast<qsizetype>(length)) return r;  // NeedMore
  const QByteArrayView payload = buffer.sliced(4, length);
  const QByteArrayView body = payload.sliced(1);
  DdeFrame& f = r.frame;
  // Invalid until the body proves good: every early return below reports a malformed frame, and
  // only the end of the function turns it into Complete.
  r.status = DdeParseResult::Status::Invalid;
  switch (static_cast<quint8>(payload[0])) {
    case static_cast<quint8>(DdeKind::Connect): {
      qsizetype at = 0;
      QString parts[2];
      for (QString& part : parts) {
        // Each name needs its two length bytes and then that many bytes. Names "ab" and "c" arrive
        // as 00 02 61 62 00 01 63, so `at` goes 0, 2, 4, 6, 7 and ends equal to the body size.
        if (body.size() - at < 2) return r;
        const quint16 n = readU16(body, at);
        at += 2;
        if (body.size() - at < n) return r;
        part = QString::fromUtf8(body.sliced(at, n));
        at += n;
      }
      if (at != body.size()) return r;
      f.kind = DdeKind::Connect;
      f.service = parts[0];
      f.topic = parts[1];
      break;
    }
    case static_cast<quint8>(DdeKind::Execute):
      f.kind = DdeKind::Execute;
      f.data = body.toByteArray();
      break;
    case static_cast<quint8>(DdeKind::Request):
      f.kind = DdeKind::Request;
      f.data = body.toByteArray();
      break;
    case static_cast<quint8>(DdeKind::Close):
    case static_cast<quint8>(DdeKind::Ack):
    case static_cast<quint8>(DdeKind::Nack):
      if (!body.isEmpty()) return r;
      f.kind = static_cast<DdeKind>(static_cast<quint8>(payload[0]));
      break;
    default:
      return r;
  }
  r.status = DdeParseResult::Status::Complete;
  // The four length bytes are added back, so the caller can drop exactly this frame and find the
  // next one at the front.
  r.consumed = 4 + static_cast<qsizetype>(length);
  return r;
}

QByteArray encodeDdeConnect(const QString& service, const QString& topic) {
  return frame(DdeKind::Connect, shortString(service) + shortString(topic));
}

QByteArray encodeDdeExecute(const QByteArray& command) {
  // Longer commands cannot be framed; cut rather than send a frame the server must refuse.
  return frame(DdeKind::Execute, command.left(kDdeMaxFrame - 1));
}

QByteArray encodeDdeRequest(const QString& item) {
  // One byte is left for the kind, so the length written never exceeds kDdeMaxFrame.
  return frame(DdeKind::Request, item.toUtf8().left(kDdeMaxFrame - 1));
}

QByteArray encodeDdeClose() {
  return frame(DdeKind::Close, {});
}

QByteArray encodeDdeReply(bool ack) {
  return frame(ack ? DdeKind::Ack : DdeKind::Nack, {});
}

QString ddeSocketName(const QString& service) {
  QString prefix;
  {
    QMutexLocker lock(&g_prefixMutex);
    prefix = g_prefix.isEmpty() ? QStringLiteral("norva-dde") : g_prefix;
  }
  // The name becomes a file name: keep it one path component whatever the service says.
  const QString safe = QString::fromLatin1(QUrl::toPercentEncoding(service.toLower()));
  // The user id keeps the names of different users apart. The encoded service goes in last because
  // it may hold sequences such as %20, which a later arg() could take for a place marker.
  return QStringLiteral("%1-%2-%3").arg(prefix).arg(::getuid()).arg(safe);
}

void setDdeSocketPrefix(const QString& prefix) {
  QMutexLocker lock(&g_prefixMutex);
  g_prefix = prefix;
}

// ---------------------------------------------------------------- server

struct DdeServer::Connection {
  QPointer<LocalSocket> socket;
  QByteArray buffer;
  QString topic;  // empty: no conversation yet
  // Set while onReadyRead is parsing, so that a nested call only adds to the buffer.
  bool busy = false;
};

DdeServer::DdeServer(QString service)
    : service_(std::move(service)), server_(std::make_unique<LocalServer>()) {
  // A live server keeps its name; a socket file left by a program that ended without
  // withdrawing it is taken over.
  if (!server_->listen(ddeSocketName(service_))) {
    error_ = server_->error() == LocalServer::Error::AddressInUse
                 ? QStringLiteral("DDE service %1 is already registered").arg(service_)
                 : server_->errorString();
  }
  QObject::connect(server_.get(), &LocalServer::newConnection, server_.get(),
                   [this] { onNewConnection(); });
}

DdeServer::~DdeServer() {
  // Signals are cut before abort(), otherwise the disconnected handler could erase from
  // connections_ during this loop.
  for (const auto& c : connections_) {
    if (c->socket) {
      QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
      c->socket->abort();
      delete c->socket.data();
    }
  }
  connections_.clear();
  server_->close();
}

bool DdeServer::isListening() const {
  return server_->isListening();
}

QString DdeServer::errorString() const {
  return error_;
}

void DdeServer::addTopic(const QString& topic, ExecuteHandler handler) {
  // Replacing in place keeps one entry per name, whatever its case, which the lookups by name rely
  // on.
  for (Topic& t : topics_) {
    if (t.name.compare(topic, Qt::CaseInsensitive) == 0) {
      t.handler = std::move(handler);
      return;
    }
  }
  topics_.push_back({topic, std::move(handler)});
}

void DdeServer::setPassiveTopics(std::function<QStringList()> topics) {
  passiveTopics_ = std::move(topics);
}

int DdeServer::connectionCount() const {
  return static_cast<int>(connections_.size());
}

bool DdeServer::acceptsTopic(const QString& topic) const {
  for (const Topic& t : topics_)
    if (t.name.compare(topic, Qt::CaseInsensitive) == 0) return true;
  // Asked again at each connect that no registered topic matches, so the list may change over
  // time.
  if (passiveTopics_ && !topic.isEmpty())
    return passiveTopics_().contains(topic, Qt::CaseInsensitive);
  return false;
}

void DdeServer::onNewConnection() {
  while (LocalSocket* socket = server_->nextPendingConnection()) {
    auto conn = std::make_shared<Connection>();
    conn->socket = socket;
    connections_.push_back(conn);
    // The slots hold only a weak pointer: connections_ owns the state, and once it is erased a
    // late signal does nothing.
    std::weak_ptr<Connection> weak = conn;
    QObject::connect(socket, &LocalSocket::readyRead, socket, [this, weak] {
      if (auto c = weak.lock()) onReadyRead(c);
    });
    QObject::connect(socket, &LocalSocket::disconnected, socket, [this, weak, socket] {
      if (auto c = weak.lock()) std::erase(connections_, c);
      // Deferred because the socket is still emitting this signal.
      socket->deleteLater();
    });
    // Bytes that came in before readyRead was connected may not be signalled again, so they are
    // read now.
    if (socket->bytesAvailable() > 0) onReadyRead(conn);
  }
}

void DdeServer::onReadyRead(const std::shared_ptr<Connection>& conn) {
  if (!conn->socket) return;
  conn->buffer += conn->socket->readAll();
  // A handler that runs a nested event loop may see more data arrive; the outer pass reads it.
  if (conn->busy) return;
  conn->busy = true;
  for (;;) {
    const DdeParseResult r = parseDdeFrame(conn->buffer);
    if (r.status == DdeParseResult::Status::NeedMore) break;
    if (r.status == DdeParseResult::Status::Invalid) {
      // Out of step with the peer: nothing after this can be trusted.
      conn->buffer.clear();
      if (conn->socket) conn->socket->abort();
      break;
    }
    // Removed before the handler runs, so bytes appended by a nested pass follow the remaining
    // ones and this frame is not handled twice.
    conn->buffer.remove(0, r.consumed);
    QByteArray reply;
    const bool keep = handleFrame(*conn, r.frame, reply);
    if (!conn->socket) break;  // gone while the handler ran
    if (!reply.isEmpty()) conn->socket->write(reply);
    if (!keep) {
      conn->socket->disconnectFromServer();
      break;
    }
  }
  conn->busy = false;
}

// Returns false when the connection must be closed. An empty reply means nothing is sent back.
bool DdeServer::handleFrame(Connection& conn, const DdeFrame& frame, QByteArray& reply) {
  switch (frame.kind) {
    case DdeKind::Connect: {
      const bool ok =
          frame.service.compare(service_, Qt::CaseInsensitive) == 0 && acceptsTopic(frame.topic);
      // A refused connect also clears a topic accepted earlier, so later executes are answered
      // with Nack.
      conn.topic = ok ? frame.topic : QString();
      reply = encodeDdeReply(ok);
      return true;
    }
    case DdeKind::Execute: {
      bool processed = false;
      if (!conn.topic.isEmpty()) {
        // The handler is copied, so it stays alive even if it registers its own topic again while
        // running. A passive topic has none and ends in Nack.
        ExecuteHandler handler;
        for (const Topic& t : topics_)
          if (t.name.compare(conn.topic, Qt::CaseInsensitive) == 0) handler = t.handler;
        if (handler) {
          // The command is a C string in the original: it ends at its first NUL.
          QByteArray text = frame.data;
          const qsizetype nul = text.indexOf('\0');
          if (nul >= 0) text.truncate(nul);
          try {
            processed = handler(QString::fromLatin1(text));
          } catch (...) {
            // An exception counts as not processed; letting it out would leave `busy` set and pass
            // it into the event loop.
            processed = false;
          }
        }
      }
      reply = encodeDdeReply(processed);
      return true;
    }
    case DdeKind::Request:
      reply = encodeDdeReply(false);  // no data items are offered
      return true;
    case DdeKind::Close:
      return false;
    case DdeKind::Ack:
    case DdeKind::Nack:
      return false;  // replies have no business reaching a server
  }
  return false;
}

// ---------------------------------------------------------------- client

DdeClientConv::DdeClientConv() = default;

DdeClientConv::~DdeClientConv() {
  closeLink();
}

bool DdeClientConv::isOpen() const {
  return open_ && socket_ && socket_->isConnected();
}

bool DdeClientConv::openLink(const QString& service, const QString& topic, int timeoutMs) {
  closeLink();
  // One deadline covers connecting, writing and the reply: if the first two take 300 ms of 1000,
  // the reply gets 700.
  QDeadlineTimer deadline(timeoutMs);
  socket_ = std::make_unique<LocalSocket>();
  if (!socket_->connectToServer(ddeSocketName(service),
                                static_cast<int>(deadline.remainingTime()))) {
    closeLink();
    return false;
  }
  socket_->write(encodeDdeConnect(service, topic));
  while (socket_->bytesToWrite() > 0) {
    if (!socket_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
      closeLink();
      return false;
    }
  }
  const std::optional<bool> answer = awaitReply(static_cast<int>(deadline.remainingTime()));
  // A Nack, a time-out and a malformed answer all count as a refusal.
  if (!answer.value_or(false)) {
    closeLink();
    return false;
  }
  open_ = true;
  return true;
}

// Replies arrive in the order of the requests. After two executes unreadReplies_ is 2, so the next
// two replies are dropped and the third is returned. No value means no usable answer came.
std::optional<bool> DdeClientConv::awaitReply(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    pending_ += socket_->readAll();
    const DdeParseResult r = parseDdeFrame(pending_);
    if (r.status == DdeParseResult::Status::Invalid) return std::nullopt;
    if (r.status == DdeParseResult::Status::Complete) {
      pending_.remove(0, r.consumed);
      if (r.frame.kind != DdeKind::Ack && r.frame.kind != DdeKind::Nack) return std::nullopt;
      if (unreadReplies_ > 0) {
        --unreadReplies_;  // the answer to an execute we did not wait for
        continue;
      }
      return r.frame.kind == DdeKind::Ack;
    }
    // Tested only after reading and parsing, so a reply sent just before the peer closed is still
    // used.
    if (deadline.hasExpired() || !socket_->isConnected()) {
      return std::nullopt;
    }
    if (!socket_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      pending_ += socket_->readAll();
      // Bytes may have come in as the wait failed; a complete or invalid frame goes round the loop
      // once more to be judged there.
      if (parseDdeFrame(pending_).status == DdeParseResult::Status::NeedMore) return std::nullopt;
    }
  }
}

bool DdeClientConv::requestData(const QString& item, int timeoutMs) {
  if (!isOpen()) return false;
  socket_->write(encodeDdeRequest(item));
  return awaitReply(timeoutMs).value_or(false);
}

bool DdeClientConv::execute(const QByteArray& command, int timeoutMs) {
  if (!isOpen()) return false;
  QDeadlineTimer deadline(timeoutMs);
  if (socket_->write(encodeDdeExecute(command)) < 0) return false;
  while (socket_->bytesToWrite() > 0) {
    if (!socket_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  }
  // The server will still answer this command, and awaitReply must skip that answer.
  ++unreadReplies_;
  return true;
}

// Works from any state, including a half-opened link, so openLink uses it both to start afresh and
// to undo a failure.
void DdeClientConv::closeLink() {
  if (socket_) {
    if (socket_->isConnected()) {
      socket_->write(encodeDdeClose());
      // A short wait gives the Close frame a chance to leave before abort() drops the socket.
      socket_->waitForBytesWritten(100);
      socket_->disconnectFromServer();
    }
    socket_->abort();
    socket_.reset();
  }
  pending_.clear();
  open_ = false;
  // A count left over would make the next openLink skip the answer to its own connect.
  unreadReplies_ = 0;
}

}  // namespace norva::platform
