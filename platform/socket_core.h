// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace norva::platform {

// What the program's two stream socket stacks (the sharing TCP connections, sharing/socket.h, and
// the local sockets, local_socket.h) do alike on a non-blocking descriptor: read what is there,
// send what waits in order, accept what is queued. The calls retry on EINTR, never block and
// never raise SIGPIPE; each stack keeps its own notifiers, states and signals.

// Makes `fd` non-blocking and close-on-exec; false when the system refused.
bool makeNonBlocking(int fd);

// What one pass of reading found.
struct ReadOutcome {
  qsizetype bytes = 0;        // bytes read in this pass
  bool closedByPeer = false;  // the peer has closed its end (all before it was read)
  int error = 0;              // the errno that broke the connection; 0 if none
};

// Reads from `fd` until the system has nothing more, the peer closed, an error, or `passLimit`
// bytes read in this pass or `into` holding `bufferLimit` bytes (so that a fast peer cannot keep
// the event loop to itself, nor grow what nobody takes without bound). `into` null: what is read
// is dropped (a closing connection is read only to see its end).
ReadOutcome readAvailable(int fd, QByteArray* into, qsizetype passLimit, qsizetype bufferLimit);

// Bytes waiting to be sent, in order. Sent ones are dropped now and then, not after every send,
// so that a long queue sent in small pieces is not moved over and over.
class SendQueue {
 public:
  // Bytes still waiting.
  qsizetype size() const { return data_.size() - head_; }
  bool isEmpty() const { return size() == 0; }
  void clear();

  // Sends `bytes` at once when nothing waits before them and queues what the system did not take
  // (unless that would pass `maxPending` waiting bytes: then nothing is queued and false is
  // returned with *error 0). False with *error set when the send failed.
  bool write(int fd, QByteArrayView bytes, qsizetype maxPending, int* error);
  // Sends what waits until the system takes no more; false with *error set when a send failed.
  bool flush(int fd, int* error);

 private:
  void dropSent();

  QByteArray data_;
  qsizetype head_ = 0;  // start of what still waits in data_
};

// What one accept found.
struct Accepted {
  int fd = -1;    // the new connection (non-blocking, close-on-exec), or -1
  int error = 0;  // with -1: why (EAGAIN: none waits)
  // With -1: the system had no descriptor or memory left; the caller rests a while before
  // accepting again rather than being woken for the same peer over and over.
  bool outOfResources = false;
};
Accepted acceptNext(int listenFd);

}  // namespace norva::platform
