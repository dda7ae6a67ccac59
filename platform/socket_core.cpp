// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/socket_core.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace norva::platform {
namespace {

// Sent bytes are dropped from the queue's front only past this much, and only once they are at
// least half of it.
constexpr qsizetype kCompactAfter = 64 * 1024;

bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

ReadOutcome readAvailable(int fd, QByteArray* into, qsizetype passLimit, qsizetype bufferLimit) {
  ReadOutcome outcome;
  char buffer[65536];
  while (outcome.bytes < passLimit && (!into || into->size() < bufferLimit)) {
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received > 0) {
      if (into) into->append(buffer, received);
      outcome.bytes += received;
      continue;
    }
    if (received == 0) {
      outcome.closedByPeer = true;
    } else if (errno == EINTR) {
      continue;
    } else if (!wouldBlock(errno)) {
      outcome.error = errno;
    }
    break;
  }
  return outcome;
}

void SendQueue::clear() {
  data_.clear();
  head_ = 0;
}

bool SendQueue::write(int fd, QByteArrayView bytes, qsizetype maxPending, int* error) {
  *error = 0;
  qsizetype taken = 0;
  if (isEmpty()) {
    // Nothing waits before these bytes: they go to the system now, without waiting for a turn
    // of the event loop.
    for (;;) {
      // MSG_NOSIGNAL: a peer gone away is an error to handle, not a SIGPIPE to die of.
      const ssize_t sent =
          ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        taken = sent;
        break;
      }
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) break;
      *error = errno;
      return false;
    }
    if (taken == bytes.size()) return true;
  }
  const qsizetype rest = bytes.size() - taken;
  if (size() + rest > maxPending) return false;
  data_.append(bytes.data() + taken, rest);
  return true;
}

bool SendQueue::flush(int fd, int* error) {
  *error = 0;
  while (head_ < data_.size()) {
    const ssize_t sent = ::send(fd, data_.constData() + head_, size_t(data_.size() - head_),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      head_ += sent;
      continue;
    }
    if (sent == 0) break;  // takes nothing more for now
    if (errno == EINTR) continue;
    if (wouldBlock(errno)) break;
    *error = errno;
    return false;
  }
  dropSent();
  return true;
}

void SendQueue::dropSent() {
  if (head_ == data_.size()) {
    // Gives the memory back: a peer that once lagged does not keep a large buffer.
    clear();
  } else if (head_ >= kCompactAfter && head_ * 2 >= data_.size()) {
    data_.remove(0, head_);
    head_ = 0;
  }
}

Accepted acceptNext(int listenFd) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return {fd, 0, false};
    const int error = errno;
    // A peer that gave up while queued, or a signal: the next one may be there.
    if (error == EINTR || error == ECONNABORTED) continue;
    return {-1, error, isOutOfResources(error)};
  }
}

}  // namespace norva::platform
