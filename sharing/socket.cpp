// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QUrl>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/errors.h"

namespace norva::sharing {
namespace {

// Deletes a notifier that may be the one currently emitting. (Notifiers are children of their
// socket, so one still waiting for its deletion goes with the socket at the latest.)
void discard(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier.release()->deleteLater();
}

sockaddr_in socketAddress(Ipv4Address address, quint16 port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address.toIPv4Address());
  return result;
}

Ipv4Address addressOf(const sockaddr_in& address) {
  return Ipv4Address(ntohl(address.sin_addr.s_addr));
}

// The port a descriptor is bound to (its own end, or the peer's); 0 when unknown.
quint16 portOf(int fd, bool peer) {
  if (fd < 0) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return result == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

}  // namespace

// ---- TcpConnection ------------------------------------------------------------------------

TcpConnection::TcpConnection(QObject* parent) : QObject(parent) {}

TcpConnection::~TcpConnection() {
  // Nothing of ours is emitting any more: the notifiers can go at once.
  readNotifier_.reset();
  writeNotifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool TcpConnection::adopt(int fd) {
  if (state_ != State::Unconnected || fd < 0 || !platform::makeNonBlocking(fd)) return false;
  fd_ = fd;
  error_ = 0;
  broken_ = false;
  readBuffer_.clear();
  state_ = State::Connected;
  watch();
  return true;
}

void TcpConnection::connectToHost(Ipv4Address address, quint16 port, int timeoutMs) {
  if (state_ != State::Unconnected) return;
  error_ = 0;
  broken_ = false;
  readBuffer_.clear();
  state_ = State::Connecting;
  int error = 0;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error = errno;
  } else {
    const sockaddr_in to = socketAddress(address, port);
    int result;
    do {
      result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EINPROGRESS || errno == EALREADY) {
      // Success or failure shows as the socket becoming writable.
      writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write, this);
      connect(writeNotifier_.get(), &QSocketNotifier::activated, this,
              &TcpConnection::onConnectReady);
      if (timeoutMs > 0) connectTimer_ = startTimer(timeoutMs);
      return;
    }
    error = errno;
  }
  // Reported from the event loop, like every other outcome.
  const quint64 generation = generation_;
  QTimer::singleShot(0, this, [this, generation, error] {
    if (generation == generation_ && state_ == State::Connecting) failConnect(error);
  });
}

void TcpConnection::onConnectReady() {
  if (state_ != State::Connecting) return;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    failConnect(error);
    return;
  }
  stopConnectTimer();
  state_ = State::Connected;
  // Not needed until output has to wait.
  discard(writeNotifier_);
  watch();
  emit connected();
}

void TcpConnection::failConnect(int error) {
  closeDescriptor();
  error_ = error;
  emit connectFailed();
}

void TcpConnection::watch() {
  readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read, this);
  connect(readNotifier_.get(), &QSocketNotifier::activated, this, &TcpConnection::onReadable);
}

void TcpConnection::waitForWritable() {
  if (!writeNotifier_) {
    // Made only once output has to wait: most connections never need one.
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write, this);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &TcpConnection::onWritable);
  }
  writeNotifier_->setEnabled(true);
}

void TcpConnection::timerEvent(QTimerEvent* event) {
  if (event->timerId() != connectTimer_) return QObject::timerEvent(event);
  stopConnectTimer();
  if (state_ == State::Connecting) failConnect(ETIMEDOUT);
}

void TcpConnection::stopConnectTimer() {
  if (connectTimer_ != 0) killTimer(connectTimer_);
  connectTimer_ = 0;
}

quint16 TcpConnection::localPort() const {
  return portOf(fd_, false);
}

quint16 TcpConnection::peerPort() const {
  return portOf(fd_, true);
}

Ipv4Address TcpConnection::peerAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET)
    return {};
  return addressOf(address);
}

QByteArray TcpConnection::readAll() {
  // Room again: reading resumes if a full buffer had paused it.
  if (readNotifier_ && state_ == State::Connected && !inReadyRead_) readNotifier_->setEnabled(true);
  return std::exchange(readBuffer_, QByteArray());
}

void TcpConnection::onReadable() {
  if (!isOpen() || inReadyRead_) return;
  const quint64 generation = generation_;
  // What nobody has taken yet counts too, so that it cannot grow without bound. A closing
  // connection is read only to see its end: nobody takes the bytes any more.
  const platform::ReadOutcome read = platform::readAvailable(
      fd_, state_ == State::Connected ? &readBuffer_ : nullptr, kReadPerTurn, kReadPerTurn);
  const bool closedByPeer = read.closedByPeer;
  const int error = read.error;
  const qsizetype total = read.bytes;
  if (state_ == State::Connected && !readBuffer_.isEmpty() && total > 0) {
    // Not again while a slot runs: a nested event loop must not re-enter the reader.
    inReadyRead_ = true;
    readNotifier_->setEnabled(false);
    const QPointer<TcpConnection> guard(this);
    emit readyRead();
    if (!guard) return;
    inReadyRead_ = false;
    // Closed by a slot: it said so itself.
    if (generation != generation_) return;
    // Left unread, a full buffer pauses reading until readAll().
    if (!closedByPeer && error == 0) readNotifier_->setEnabled(readBuffer_.size() < kReadPerTurn);
  } else if (state_ == State::Connected && readBuffer_.size() >= kReadPerTurn) {
    readNotifier_->setEnabled(false);
  }
  if (closedByPeer || error != 0) finish(error);
}

bool TcpConnection::write(QByteArrayView bytes, qint64 maxPending) {
  if (state_ != State::Connected || broken_) return false;
  int error = 0;
  if (!writeQueue_.write(fd_, bytes, maxPending, &error)) {
    broken_ = error != 0;
    return false;
  }
  if (bytesToWrite() > 0) waitForWritable();
  return true;
}

void TcpConnection::onWritable() {
  if (!isOpen()) return;
  int error = 0;
  if (!writeQueue_.flush(fd_, &error)) {
    // A broken connection: in use, its read side reports it; closing, it is over.
    broken_ = true;
    writeQueue_.clear();
    writeNotifier_->setEnabled(false);
    if (state_ == State::Closing) finish(error);
    return;
  }
  if (bytesToWrite() > 0) return;
  writeNotifier_->setEnabled(false);
  if (state_ == State::Closing) finish(0);
}

void TcpConnection::disconnectFromHost() {
  if (state_ == State::Closing) return;
  if (state_ != State::Connected) {
    closeDescriptor();
    return;
  }
  state_ = State::Closing;
  readBuffer_.clear();
  int error = 0;
  if (!broken_ && writeQueue_.flush(fd_, &error) && bytesToWrite() > 0) {
    waitForWritable();
    return;
  }
  finish(0);
}

void TcpConnection::abort() {
  closeDescriptor();
  readBuffer_.clear();
  error_ = 0;
}

void TcpConnection::finish(int error) {
  closeDescriptor();
  error_ = error;
  emit disconnected();
}

void TcpConnection::closeDescriptor() {
  ++generation_;
  stopConnectTimer();
  inReadyRead_ = false;
  discard(readNotifier_);
  discard(writeNotifier_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  state_ = State::Unconnected;
  writeQueue_.clear();
}

// ---- TcpListener --------------------------------------------------------------------------

TcpListener::TcpListener(QObject* parent) : QObject(parent) {
  retry_.setSingleShot(true);
  retry_.setInterval(kAcceptRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (!notifier_) return;
    notifier_->setEnabled(true);
    acceptPending();
  });
}

TcpListener::~TcpListener() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool TcpListener::listen(Ipv4Address address, quint16 port, int backlog) {
  if (fd_ >= 0) {
    error_ = EISCONN;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // A restart right after a close must not trip over connections still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound = socketAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(fd, backlog) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  error_ = 0;
  fd_ = fd;
  port_ = portOf(fd, false);
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read, this);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TcpListener::acceptPending);
  return true;
}

void TcpListener::close() {
  retry_.stop();
  discard(notifier_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  port_ = 0;
  pending_.clear();
}

TcpConnection* TcpListener::nextPendingConnection() {
  if (pending_.empty()) return nullptr;
  TcpConnection* next = pending_.front().release();
  pending_.pop_front();
  return next;
}

void TcpListener::acceptPending() {
  bool accepted = false;
  while (fd_ >= 0) {
    const platform::Accepted next = platform::acceptNext(fd_);
    if (next.fd < 0) {
      if (next.outOfResources && notifier_) {
        // Try again shortly instead of spinning; the connections already made go on working.
        notifier_->setEnabled(false);
        retry_.start();
      }
      break;
    }
    auto connection = std::make_unique<TcpConnection>();
    if (!connection->adopt(next.fd)) {
      ::close(next.fd);
      continue;
    }
    pending_.push_back(std::move(connection));
    accepted = true;
  }
  if (accepted) emit newConnection();
}

// ---- UdpSocket ----------------------------------------------------------------------------

namespace {

// The texts are those of Qt's network layer (platform/errors.h), so that its French translation
// still applies; an errno it has no text for gives the system's own.
const char* const kUnknownError = QT_TRANSLATE_NOOP("QNativeSocketEngine", "Unknown error");

}  // namespace

UdpSocket::UdpSocket(QObject* parent) : QObject(parent) {}

QString UdpSocket::errorString() const {
  if (errorText_) return QCoreApplication::translate(kSocketTextContext, errorText_);
  if (error_ != 0) return qt_error_string(error_);
  return QCoreApplication::translate(kSocketTextContext, kUnknownError);
}

void UdpSocket::fail(int error, const char* text) {
  error_ = error;
  errorText_ = text;
}

UdpSocket::~UdpSocket() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::bind(Ipv4Address address, quint16 port, bool broadcast) {
  if (fd_ >= 0) {
    error_ = EINVAL;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(errno, socketCreationText(errno));
    return false;
  }
  const int on = 1;
  if (broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    fail(errno, nullptr);
    ::close(fd);
    return false;
  }
  const sockaddr_in bound = socketAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    fail(errno, socketBindText(errno));
    ::close(fd);
    return false;
  }
  fail(0, nullptr);
  fd_ = fd;
  port_ = portOf(fd, false);
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read, this);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &UdpSocket::onReadable);
  return true;
}

void UdpSocket::close() {
  discard(notifier_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  port_ = 0;
}

bool UdpSocket::writeDatagram(QByteArrayView data, Ipv4Address address, quint16 port) {
  if (fd_ < 0) {
    fail(EBADF, socketSendText(EBADF));
    return false;
  }
  const sockaddr_in to = socketAddress(address, port);
  for (;;) {
    const ssize_t sent =
        ::sendto(fd_, data.data(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == data.size()) return true;
    if (sent < 0 && errno == EINTR) continue;
    const int error = sent < 0 ? errno : EMSGSIZE;
    fail(error, socketSendText(error));
    return false;
  }
}

void UdpSocket::onReadable() {
  readSinceNotified_ = false;
  const QPointer<UdpSocket> guard(this);
  emit readyRead();
  // Nobody reads this socket (a sender's): stop being told until someone does.
  if (guard && !readSinceNotified_ && notifier_) notifier_->setEnabled(false);
}

std::optional<Datagram> UdpSocket::receiveDatagram(qsizetype maxSize) {
  if (fd_ < 0) return std::nullopt;
  readSinceNotified_ = true;
  if (notifier_) notifier_->setEnabled(true);
  Datagram datagram;
  datagram.data.resize(maxSize);
  sockaddr_in from{};
  for (;;) {
    socklen_t length = sizeof from;
    // MSG_TRUNC: the full size is returned even when the datagram is cut.
    const ssize_t received =
        ::recvfrom(fd_, datagram.data.data(), size_t(maxSize), MSG_DONTWAIT | MSG_TRUNC,
                   reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno, nullptr);
      return std::nullopt;
    }
    datagram.size = received;
    datagram.data.resize(std::min<qsizetype>(received, maxSize));
    datagram.sender = addressOf(from);
    datagram.senderPort = ntohs(from.sin_port);
    return datagram;
  }
}

// ---- HostLookup ---------------------------------------------------------------------------

struct HostLookup::Shared {
  std::mutex mutex;
  bool cancelled = false;  // set on the context's thread, read by the worker under the lock
  QObject* context = nullptr;
  Done done;

  // On the context's thread.
  static void deliver(const std::shared_ptr<Shared>& shared, std::optional<Ipv4Address> result) {
    Done done;
    {
      const std::lock_guard lock(shared->mutex);
      if (shared->cancelled) return;
      shared->cancelled = true;
      done = std::move(shared->done);
    }
    // The callback may destroy the lookup: nothing of it is used afterwards.
    done(result);
  }
};

namespace {

std::optional<Ipv4Address> lookUp(const QByteArray& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.constData(), nullptr, &hints, &list) != 0) return std::nullopt;
  std::optional<Ipv4Address> result;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr) {
      result = addressOf(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

}  // namespace

HostLookup::HostLookup(const QString& name, QObject* context, Done done)
    : shared_(std::make_shared<Shared>()) {
  shared_->context = context;
  shared_->done = std::move(done);
  // Internationalised names go out in their ASCII form, as the name service expects.
  QByteArray ascii = QUrl::toAce(name);
  if (ascii.isEmpty()) ascii = name.toUtf8();
  const std::shared_ptr<Shared> shared = shared_;
  const auto post = [shared](std::optional<Ipv4Address> result) {
    const std::lock_guard lock(shared->mutex);
    if (shared->cancelled) return;
    QMetaObject::invokeMethod(
        shared->context, [shared, result] { Shared::deliver(shared, result); },
        Qt::QueuedConnection);
  };
  try {
    std::thread([post, ascii] { post(lookUp(ascii)); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the name stays unknown.
    post(std::nullopt);
  }
}

HostLookup::~HostLookup() {
  const std::lock_guard lock(shared_->mutex);
  shared_->cancelled = true;
  shared_->done = nullptr;
}

}  // namespace norva::sharing
