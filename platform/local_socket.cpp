// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace norva::platform {
namespace {

// How long listen() gives a server already there to take the probing connection: a live one
// whose queue is full is still a live one.
constexpr int kProbeMs = 200;
// As many connections may wait for accept() as QLocalServer let wait.
constexpr int kBacklog = 50;
// One pass of the event loop reads or accepts no more than this, so that a busy peer cannot
// keep the thread from everything else.
constexpr qsizetype kReadPerPass = 1024 * 1024;
constexpr int kAcceptPerPass = 64;
// How long a listener out of descriptors waits before it accepts again.
constexpr int kRestMs = 100;

QString systemError(const char* what, int code) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), qt_error_string(code));
}

// Fills `addr` with `path`; false when it does not fit.
bool socketAddress(const QString& path, sockaddr_un& addr) {
  const QByteArray encoded = QFile::encodeName(path);
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (encoded.isEmpty() || static_cast<size_t>(encoded.size()) >= sizeof(addr.sun_path))
    return false;
  std::copy(encoded.cbegin(), encoded.cend(), addr.sun_path);
  return true;
}

// A blocking connect that gives up after `timeoutMs` (negative: never); the descriptor is
// returned blocking, or -1 with errno set.
int connectTo(const sockaddr_un& addr, int timeoutMs) {
  const int fd =
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (timeoutMs == 0 ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (timeoutMs > 0) {
    // A full queue of new connections makes a blocking connect wait; this bounds the wait.
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

QString localSocketPath(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return name;
  QString dir = QDir::tempPath();
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir + name;
}

// ---------------------------------------------------------------- connection

LocalSocket::LocalSocket(QObject* parent) : QObject(parent) {}

LocalSocket::~LocalSocket() {
  if (readNotifier_) readNotifier_->setEnabled(false);
  if (writeNotifier_) writeNotifier_->setEnabled(false);
  if (fd_ >= 0) ::close(fd_);
}

bool LocalSocket::connectToServer(const QString& name, int timeoutMs) {
  abort();
  in_.clear();
  error_.clear();
  sockaddr_un addr;
  if (!socketAddress(localSocketPath(name), addr)) {
    error_ = QStringLiteral("connect: invalid name");
    return false;
  }
  const int fd = connectTo(addr, timeoutMs);
  if (fd < 0) {
    error_ = systemError("connect", errno);
    return false;
  }
  if (!makeNonBlocking(fd)) {
    error_ = systemError("fcntl", errno);
    ::close(fd);
    return false;
  }
  adopt(fd);
  return true;
}

void LocalSocket::adopt(int fd) {
  fd_ = fd;
  closing_ = false;
  out_.clear();
  // Notifiers of an earlier connection may be the very ones whose signal runs now.
  if (readNotifier_) readNotifier_->deleteLater();
  if (writeNotifier_) writeNotifier_->deleteLater();
  readNotifier_ = nullptr;
  writeNotifier_ = nullptr;
  // A thread without an event loop (a plain std::thread) can only use the blocking waits.
  if (!QAbstractEventDispatcher::instance()) return;
  readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  writeNotifier_->setEnabled(false);
  connect(readNotifier_, &QSocketNotifier::activated, this, &LocalSocket::onReadable);
  connect(writeNotifier_, &QSocketNotifier::activated, this, &LocalSocket::onWritable);
}

QByteArray LocalSocket::readAll() {
  QByteArray all;
  all.swap(in_);
  return all;
}

qsizetype LocalSocket::write(QByteArrayView data) {
  if (!isConnected()) return -1;
  if (data.isEmpty()) return 0;
  // Whatever the peer takes now goes at once, the rest when it is ready: from the front of the
  // queue only, so order holds.
  int error = 0;
  if (!out_.write(fd_, data, std::numeric_limits<qsizetype>::max(), &error)) {
    error_ = systemError("write", error);
    finish();
    return data.size();  // queued as far as the caller knows; the loss is reported as a drop
  }
  updateWriteNotifier();
  return data.size();
}

bool LocalSocket::readSome(bool* gotBytes) {
  const ReadOutcome read =
      readAvailable(fd_, &in_, kReadPerPass, std::numeric_limits<qsizetype>::max());
  *gotBytes = read.bytes > 0;
  if (read.error != 0) error_ = systemError("read", read.error);
  return !read.closedByPeer && read.error == 0;
}

bool LocalSocket::sendSome() {
  int error = 0;
  if (out_.flush(fd_, &error)) return true;
  error_ = systemError("write", error);
  return false;
}

void LocalSocket::updateWriteNotifier() {
  if (writeNotifier_) writeNotifier_->setEnabled(fd_ >= 0 && bytesToWrite() > 0);
}

void LocalSocket::onReadable() {
  if (fd_ < 0 || closing_) return;
  bool got = false;
  const bool open = readSome(&got);
  QPointer<LocalSocket> self(this);
  if (got) emit readyRead();
  if (!self || open || fd_ < 0) return;
  // The peer will send no more; what is still queued for it goes out first (it may still be
  // reading), then the connection ends.
  closing_ = true;
  if (readNotifier_) readNotifier_->setEnabled(false);
  if (!sendSome() || bytesToWrite() == 0)
    finish();
  else
    updateWriteNotifier();
}

void LocalSocket::onWritable() {
  if (fd_ < 0) return;
  if (!sendSome() || (closing_ && bytesToWrite() == 0)) {
    finish();
    return;
  }
  updateWriteNotifier();
}

bool LocalSocket::waitForReadyRead(int msecs) {
  if (!isConnected()) return false;
  const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                          : QDeadlineTimer(msecs));
  for (;;) {
    // Queued bytes go out meanwhile: the answer awaited may depend on them.
    pollfd p{fd_, static_cast<short>(POLLIN | (bytesToWrite() > 0 ? POLLOUT : 0)), 0};
    const qint64 left = deadline.remainingTime();
    const int r = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if ((p.revents & POLLOUT) && !sendSome()) {
      finish();
      return false;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      bool got = false;
      if (!readSome(&got)) {
        closing_ = true;
        if (readNotifier_) readNotifier_->setEnabled(false);
        if (!sendSome() || bytesToWrite() == 0) finish();
        return got;
      }
      if (got) return true;
    }
    updateWriteNotifier();
    if (deadline.hasExpired()) return false;
  }
}

bool LocalSocket::waitForBytesWritten(int msecs) {
  const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                          : QDeadlineTimer(msecs));
  for (;;) {
    if (fd_ < 0) return false;
    if (!sendSome()) {
      finish();
      return false;
    }
    if (bytesToWrite() == 0) {
      if (closing_) finish();
      updateWriteNotifier();
      return true;
    }
    pollfd p{fd_, POLLOUT, 0};
    const qint64 left = deadline.remainingTime();
    const int r = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      updateWriteNotifier();
      return false;
    }
  }
}

void LocalSocket::disconnectFromServer() {
  if (!isConnected()) return;
  closing_ = true;
  if (readNotifier_) readNotifier_->setEnabled(false);
  if (bytesToWrite() == 0) finish();
}

void LocalSocket::abort() {
  out_.clear();
  finish();
}

void LocalSocket::finish() {
  if (fd_ < 0) return;
  // Off before the descriptor goes: a notifier must never watch a closed (or reused) number.
  for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
    if (!n) continue;
    n->setEnabled(false);
    n->deleteLater();
  }
  readNotifier_ = nullptr;
  writeNotifier_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  closing_ = false;
  out_.clear();
  // Reported from the event loop: the code that ended the connection may be in the middle of
  // something the handler would pull from under it.
  QMetaObject::invokeMethod(this, &LocalSocket::disconnected, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- listener

LocalServer::LocalServer(QObject* parent) : QObject(parent) {}

LocalServer::~LocalServer() {
  close();
}

bool LocalServer::listen(const QString& name) {
  close();
  errorKind_ = Error::None;
  error_.clear();
  path_ = localSocketPath(name);
  const auto fail = [this](Error kind, QString why) {
    errorKind_ = kind;
    error_ = std::move(why);
    return false;
  };
  sockaddr_un addr;
  if (!socketAddress(path_, addr))
    return fail(Error::Other, QStringLiteral("listen: invalid name"));

  // Someone answering there keeps the name. A file nobody answers on was left by a program
  // that ended without removing it (or is no socket at all): it is replaced.
  const int probe = connectTo(addr, kProbeMs);
  if (probe >= 0) {
    ::close(probe);
    return fail(Error::AddressInUse, QStringLiteral("listen: %1 is in use").arg(path_));
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK)  // alive, only too busy to take us in time
    return fail(Error::AddressInUse, QStringLiteral("listen: %1 is in use").arg(path_));
  if (errno == ECONNREFUSED) ::unlink(addr.sun_path);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::Other, systemError("socket", errno));
  // Linux makes the socket file with the socket's own mode (less the umask): set first, the
  // file is the user's only from the instant it exists.
  ::fchmod(fd, S_IRWXU);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int saved = errno;
    ::close(fd);
    // Another server made the name between the probe and now: it keeps it.
    return fail(saved == EADDRINUSE ? Error::AddressInUse : Error::Other,
                systemError("bind", saved));
  }
  struct stat st {};
  if (::lstat(addr.sun_path, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(Error::Other, systemError("stat", saved));
  }
  // A file others could use is refused rather than narrowed: a connect that passed its
  // permission check before a chmod still gets in once the socket listens.
  if ((st.st_mode & 077) != 0) {
    ::unlink(addr.sun_path);
    ::close(fd);
    return fail(Error::Other, QStringLiteral("listen: %1 would be open to others").arg(path_));
  }
  // Owner bits an odd umask took away only keep the user out; given back, they let no one else
  // in.
  if ((st.st_mode & S_IRWXU) != S_IRWXU && ::chmod(addr.sun_path, S_IRWXU) != 0) {
    const int saved = errno;
    ::unlink(addr.sun_path);
    ::close(fd);
    return fail(Error::Other, systemError("chmod", saved));
  }
  if (::listen(fd, kBacklog) != 0) {
    const int saved = errno;
    ::unlink(addr.sun_path);
    ::close(fd);
    return fail(Error::Other, systemError("listen", saved));
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &LocalServer::onReadable);
  return true;
}

void LocalServer::close() {
  qDeleteAll(pending_);
  pending_.clear();
  if (fd_ < 0) return;
  notifier_->setEnabled(false);
  notifier_->deleteLater();
  notifier_ = nullptr;
  ::close(fd_);
  fd_ = -1;
  // Only the file this server made: a later server may have taken the name since.
  const QByteArray encoded = QFile::encodeName(path_);
  struct stat st {};
  if (::lstat(encoded.constData(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(encoded.constData());
}

LocalSocket* LocalServer::nextPendingConnection() {
  return pending_.isEmpty() ? nullptr : pending_.takeFirst();
}

void LocalServer::onReadable() {
  bool any = false;
  for (int i = 0; i < kAcceptPerPass && fd_ >= 0; ++i) {
    const Accepted next = acceptNext(fd_);
    if (next.fd < 0) {
      if (next.outOfResources) {
        // Out of descriptors: the waiting peer stays queued, and the listener rests a while
        // rather than being woken for it again and again.
        notifier_->setEnabled(false);
        QTimer::singleShot(kRestMs, notifier_, [this, n = notifier_] {
          if (notifier_ == n && fd_ >= 0) n->setEnabled(true);
        });
      }
      break;  // EAGAIN: none left
    }
    auto* socket = new LocalSocket(this);
    socket->adopt(next.fd);
    pending_.append(socket);
    any = true;
  }
  if (any) emit newConnection();
}

}  // namespace norva::platform
