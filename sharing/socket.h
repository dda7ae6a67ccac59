// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "platform/ipv4_address.h"
#include "platform/socket_core.h"

class QSocketNotifier;

namespace norva::sharing {

using platform::Ipv4Address;

// The sockets of sharing: plain non-blocking IPv4 descriptors (close-on-exec) watched by the
// event loop. Nothing here ever blocks the thread, asks for a proxy or raises SIGPIPE.

// One TCP connection, accepted by a TcpListener or made with connectToHost().
//
// Reading: what arrives is kept until readAll(); readyRead() says more is there. It is not
// emitted again while a slot of it runs (a nested event loop then leaves the rest in the system's
// buffer, which bounds it), and reading pauses while kReadPerTurn bytes lie unread. When the peer
// closes or resets, what arrived before is announced first, then disconnected() once; error() tells
// a reset (its errno) from an orderly close (0).
//
// Writing: write() hands the bytes to the system at once when nothing waits before them; what
// the system does not take waits here and leaves, in order, as the peer reads.
class TcpConnection : public QObject {
  Q_OBJECT

 public:
  enum class State { Unconnected, Connecting, Connected, Closing };

  // Bytes read from the system per turn of the event loop, so that a fast peer cannot keep the
  // loop to itself.
  static constexpr qsizetype kReadPerTurn = qsizetype(1) << 20;

  explicit TcpConnection(QObject* parent = nullptr);
  ~TcpConnection() override;

  // Takes over a connected descriptor (an accepted one); false, descriptor untouched, when this
  // connection is already in use or the descriptor is not valid.
  bool adopt(int fd);

  // Starts connecting and returns at once. The outcome always comes from the event loop:
  // connected(), or connectFailed() with error() set (ETIMEDOUT when timeoutMs passed first;
  // 0 means no time limit). Ignored unless unconnected.
  void connectToHost(Ipv4Address address, quint16 port, int timeoutMs = 0);

  State state() const { return state_; }
  bool isOpen() const { return state_ == State::Connected || state_ == State::Closing; }
  int descriptor() const { return fd_; }
  // The errno that ended the connection or the attempt; 0 for an orderly close.
  int error() const { return error_; }
  quint16 localPort() const;
  quint16 peerPort() const;
  Ipv4Address peerAddress() const;

  qint64 bytesAvailable() const { return readBuffer_.size(); }
  QByteArray readAll();

  // Output waiting here for the system to take it.
  qint64 bytesToWrite() const { return writeQueue_.size(); }
  // Sends the bytes, or queues what the system did not take behind what already waits. False,
  // with nothing more queued, when the connection is not connected, a send failed (the peer is
  // gone: the read side reports it), or the waiting output would pass maxPending.
  bool write(QByteArrayView bytes, qint64 maxPending = std::numeric_limits<qint64>::max());

  // Closes once the waiting output has left; disconnected() then (at once when nothing waits).
  void disconnectFromHost();
  // Closes at once; waiting output is dropped and no signal is emitted.
  void abort();

 signals:
  void connected();
  void connectFailed();
  void readyRead();
  void disconnected();

 private:
  void timerEvent(QTimerEvent* event) override;
  void onConnectReady();
  void failConnect(int error);
  void onReadable();
  void onWritable();
  void watch();
  // Has the event loop send what waits as soon as the system takes more.
  void waitForWritable();
  void stopConnectTimer();
  // Closes the descriptor and drops the notifiers; the state becomes Unconnected.
  void closeDescriptor();
  void finish(int error);

  State state_ = State::Unconnected;
  int fd_ = -1;
  int error_ = 0;
  bool broken_ = false;
  bool inReadyRead_ = false;
  quint64 generation_ = 0;  // changes at each close, so that stale callbacks can tell
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  int connectTimer_ = 0;  // a timer id: no timer object for each of many connections
  QByteArray readBuffer_;
  platform::SendQueue writeQueue_;
};

// A listening TCP socket. Accepted connections wait in order for nextPendingConnection().
// Running out of descriptors pauses accepting for kAcceptRetryMs instead of spinning; the
// station stays in the system's queue meanwhile.
class TcpListener : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultBacklog = 50;
  static constexpr int kAcceptRetryMs = 100;

  explicit TcpListener(QObject* parent = nullptr);
  ~TcpListener() override;

  // Binds (reusing an address in TIME_WAIT) and listens; port 0 lets the system choose. False
  // with error() set when it cannot.
  bool listen(Ipv4Address address, quint16 port, int backlog = kDefaultBacklog);
  // Stops listening; connections not yet taken are closed.
  void close();
  bool isListening() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  quint16 serverPort() const { return port_; }
  int error() const { return error_; }

  bool hasPendingConnections() const { return !pending_.empty(); }
  // The oldest accepted connection, now owned by the caller (no parent); null when none waits.
  TcpConnection* nextPendingConnection();

 signals:
  void newConnection();

 private:
  void acceptPending();

  int fd_ = -1;
  int error_ = 0;
  quint16 port_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer retry_;
  std::deque<std::unique_ptr<TcpConnection>> pending_;
};

// A received datagram.
struct Datagram {
  QByteArray data;     // at most the size asked for
  qsizetype size = 0;  // its full size, larger than data when it was cut
  Ipv4Address sender;
  quint16 senderPort = 0;
};

// A UDP socket. readyRead() is emitted on every turn of the event loop while datagrams wait and
// its slots read them; once no slot read anything, only after the next receiveDatagram().
class UdpSocket : public QObject {
  Q_OBJECT

 public:
  explicit UdpSocket(QObject* parent = nullptr);
  ~UdpSocket() override;

  // Binds address:port (0: the system chooses), the address not shared with other sockets, and
  // with broadcasting allowed when asked. False with error() and errorString() set when it
  // cannot.
  bool bind(Ipv4Address address, quint16 port, bool broadcast = false);
  void close();
  bool isBound() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  quint16 localPort() const { return port_; }
  // The errno of the last failure, and the text the user is shown for it: the socket texts of
  // Qt's own network layer ("Unable to send a message"), through the installed translators, as
  // the program has always shown them.
  int error() const { return error_; }
  QString errorString() const;

  // Sends one datagram; false with error() and errorString() set when the system refused it.
  bool writeDatagram(QByteArrayView data, Ipv4Address address, quint16 port);
  // The next waiting datagram, cut to maxSize; nullopt when none waits.
  std::optional<Datagram> receiveDatagram(qsizetype maxSize);

 signals:
  void readyRead();

 private:
  void onReadable();
  void fail(int error, const char* text);

  bool readSinceNotified_ = false;
  int fd_ = -1;
  int error_ = 0;
  const char* errorText_ = nullptr;
  quint16 port_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// A host name looked up on a thread of its own, so that a slow name service never holds the
// window. `done` runs later on the thread of `context` with the name's first IPv4 address, or
// nullopt when it has none. Destroying the lookup first means `done` never runs.
class HostLookup {
 public:
  using Done = std::function<void(std::optional<Ipv4Address>)>;

  HostLookup(const QString& name, QObject* context, Done done);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace norva::sharing
