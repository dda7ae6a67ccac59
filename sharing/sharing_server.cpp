#include "sharing/sharing_server.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <cerrno>

#include "platform/errors.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/wire.h"

namespace norva::sharing {
namespace {

// The system refused a descriptor or the memory for a socket.
bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

SharingServer::SharingServer(ClientList& clients, QObject* parent)
    : QObject(parent), clients_(clients) {
  acceptRetry_.setSingleShot(true);
  acceptRetry_.setInterval(kAcceptRetryMs);
  connect(&acceptRetry_, &QTimer::timeout, this, [this] {
    if (!acceptNotifier_) return;
    acceptNotifier_->setEnabled(true);
    acceptPending();
  });
}

SharingServer::~SharingServer() {
  acceptNotifier_.reset();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool SharingServer::active() const {
  return listenFd_ >= 0;
}

quint16 SharingServer::port() const {
  return port_;
}

void SharingServer::activate() {
  if (active()) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (outOfResources(errno)) throw ESocketError(QStringLiteral("Cannot allocate socket."));
    throw ESocketError(qt_error_string(errno));
  }
  // A restart right after deactivation must not trip over connections still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoints().tcpPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) {
      throw ESocketError(
          QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    if (outOfResources(error)) throw ESocketError(QStringLiteral("Cannot allocate socket."));
    throw ESocketError(qt_error_string(error));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, &SharingServer::acceptPending);
}

void SharingServer::deactivate() {
  acceptRetry_.stop();
  if (acceptNotifier_) {
    acceptNotifier_->setEnabled(false);
    acceptNotifier_.release()->deleteLater();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  port_ = 0;
  clients_.closeAll();
}

void SharingServer::raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void SharingServer::acceptPending() {
  while (listenFd_ >= 0) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (outOfResources(error) && acceptNotifier_) {
        // The station stays in the queue; try again shortly instead of spinning, while the
        // connected clients go on being served.
        acceptNotifier_->setEnabled(false);
        acceptRetry_.start();
      }
      return;
    }
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fd)) {
      ::close(fd);
      delete socket;
      continue;
    }
    serve(socket);
  }
}

void SharingServer::serve(QTcpSocket* socket) {
  // No greeting: the connection counts as a client from now on.
  clients_.add(socket);
  // The reader lives as long as the socket.
  auto* reader = new LineReader;
  connect(socket, &QObject::destroyed, [reader] { delete reader; });
  connect(socket, &QIODevice::readyRead, this,
          [this, socket, reader] { readLines(socket, reader); });
  if (socket->bytesAvailable() > 0) readLines(socket, reader);
}

void SharingServer::readLines(QTcpSocket* socket, LineReader* reader) {
  QPointer<QTcpSocket> guard(socket);
  // A slot of lineHandled may run a nested event loop, which does not re-emit readyRead for this
  // socket: keep going until nothing is left.
  while (guard && clients_.contains(socket) && socket->bytesAvailable() > 0) {
    reader->append(socket->readAll());
    for (;;) {
      std::optional<QByteArray> line;
      try {
        line = reader->nextLine();
      } catch (const ESocketError&) {
        // Too long a line: the connection is dropped, quietly.
        clients_.drop(socket);
        return;
      }
      if (!line) break;
      if (!isConnectLine(*line) && !clients_.writeTo(socket, kStopNotice)) return;
      emit lineHandled();
      if (!guard || !clients_.contains(socket)) return;
    }
  }
}

}  // namespace norva::sharing
