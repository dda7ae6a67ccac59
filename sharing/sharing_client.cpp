#include "sharing/sharing_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <cerrno>

#include "platform/errors.h"

namespace norva::sharing {
namespace {

// Bytes read per readable event, so that a fast server cannot keep the event loop to itself.
constexpr qsizetype kReadPerTurn = 1 << 20;

// Deletes a notifier that may be the one currently emitting.
void discard(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier.release()->deleteLater();
}

}  // namespace

SharingClient::SharingClient(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    if (state_ == State::Resolving || state_ == State::Connecting) failConnect();
  });
}

SharingClient::~SharingClient() {
  closeSocket();
}

void SharingClient::connectTo(const QString& host, quint16 port, int timeoutMs) {
  if (busy()) return;
  port_ = port;
  state_ = State::Resolving;
  timeout_.start(timeoutMs);
  const QString name = host.trimmed();
  // No host: this station itself.
  if (name.isEmpty()) {
    startConnect(QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    return;
  }
  const QHostAddress literal(name);
  bool isIPv4 = false;
  const quint32 ipv4 = literal.toIPv4Address(&isIPv4);
  if (isIPv4) {
    startConnect(ipv4);
    return;
  }
  lookupId_ = QHostInfo::lookupHost(name, this, &SharingClient::onLookedUp);
}

void SharingClient::onLookedUp(const QHostInfo& info) {
  if (state_ != State::Resolving || info.lookupId() != lookupId_) return;
  lookupId_ = -1;
  for (const QHostAddress& address : info.addresses()) {
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    if (ok) {
      startConnect(ipv4);
      return;
    }
  }
  failConnect();
}

void SharingClient::startConnect(quint32 ipv4) {
  state_ = State::Connecting;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ >= 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(ipv4);
    int result;
    do {
      result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EINPROGRESS) {
      // Success or failure shows as the socket becoming writable.
      writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
      connect(writeNotifier_.get(), &QSocketNotifier::activated, this,
              &SharingClient::onConnectReady);
      return;
    }
  }
  // Reported from the event loop, like every other outcome of connectTo().
  const quint64 generation = generation_;
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == generation_ && state_ == State::Connecting) failConnect();
  });
}

void SharingClient::onConnectReady() {
  if (state_ != State::Connecting) return;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    failConnect();
    return;
  }
  timeout_.stop();
  state_ = State::Connected;
  writeNotifier_->setEnabled(false);
  disconnect(writeNotifier_.get(), nullptr, this, nullptr);
  connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &SharingClient::onWritable);
  readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(readNotifier_.get(), &QSocketNotifier::activated, this, &SharingClient::onReadable);
  emit connected();
}

void SharingClient::failConnect() {
  closeSocket();
  emit connectFailed();
}

void SharingClient::writeLine(QByteArrayView text) {
  if (state_ != State::Connected) return;
  pendingOutput_.append(frameLine(text));
  flushOutput();
}

void SharingClient::onWritable() {
  flushOutput();
}

void SharingClient::flushOutput() {
  while (!pendingOutput_.isEmpty()) {
    const ssize_t sent = ::send(fd_, pendingOutput_.constData(), size_t(pendingOutput_.size()),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      pendingOutput_.remove(0, sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writeNotifier_->setEnabled(true);
      return;
    }
    // A broken connection: the pending read reports it.
    pendingOutput_.clear();
    break;
  }
  if (writeNotifier_) writeNotifier_->setEnabled(false);
}

void SharingClient::onReadable() {
  if (state_ != State::Connected) return;
  const quint64 generation = generation_;
  bool closedByPeer = false;
  int error = 0;
  char buffer[65536];
  qsizetype total = 0;
  while (total < kReadPerTurn) {
    const ssize_t received = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received > 0) {
      reader_.append(QByteArrayView(buffer, received));
      total += received;
      continue;
    }
    if (received == 0) {
      closedByPeer = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
    }
    break;
  }
  // Every line that arrived before the connection ended is delivered first.
  for (;;) {
    std::optional<QByteArray> line;
    try {
      line = reader_.nextLine();
    } catch (const ESocketError& e) {
      fail(e.message());
      return;
    }
    if (!line) break;
    emit lineReceived(*line);
    // A slot may have closed the connection (the stop notice) or started another one.
    if (generation != generation_) return;
  }
  if (closedByPeer) {
    fail(QStringLiteral("Connection Closed Gracefully."));
  } else if (error != 0) {
    fail(qt_error_string(error));
  }
}

void SharingClient::disconnectFromServer() {
  closeSocket();
}

void SharingClient::fail(const QString& text) {
  closeSocket();
  emit readFailed(text);
}

void SharingClient::closeSocket() {
  ++generation_;
  timeout_.stop();
  if (lookupId_ >= 0) {
    QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
  }
  discard(readNotifier_);
  discard(writeNotifier_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  state_ = State::Idle;
  reader_.clear();
  pendingOutput_.clear();
}

}  // namespace norva::sharing
