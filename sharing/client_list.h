// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSet>

namespace norva::sharing {

class TcpConnection;

// The live sharing connections, in the order they were accepted. Readings and the stop notice
// reach the clients through writeToAll(). Everything here runs on the main thread (the sockets
// are asynchronous), so the list needs no lock: no entry can come or go during a walk.
//
// A line goes straight to the client's socket when nothing is queued for it, so it has left
// when writeToAll() returns; only what the system did not take at once (a client that reads
// slowly) waits in the connection's buffer, behind which later lines queue in order.
class ClientList : public QObject {
  Q_OBJECT

 public:
  // Output a client may leave unread before it is dropped.
  static constexpr qint64 kMaxPendingOutput = qint64(1) << 20;
  // A closing connection whose peer never reads is aborted after this time.
  static constexpr int kCloseTimeoutMs = 10000;

  explicit ClientList(QObject* parent = nullptr);
  ~ClientList() override;

  int count() const { return int(sockets_.size()); }
  QList<TcpConnection*> sockets() const { return sockets_; }
  bool contains(const TcpConnection* socket) const;

  // Takes ownership of a connected socket and appends it; it leaves the list when it disconnects.
  void add(TcpConnection* socket);

  // The guarded write to every client: frameLine(text) in one write per client, in list order.
  // A client whose write fails or whose unread output would pass kMaxPendingOutput is dropped;
  // the others are still served and nothing is reported.
  void writeToAll(QByteArrayView text);
  // The same with a line already framed (text and CR LF).
  void writeFramedToAll(QByteArrayView line);

  // Writes frameLine(text) to one client under the same guard; false when it was dropped.
  bool writeTo(TcpConnection* socket, QByteArrayView text);

  // Aborts one connection and removes it; the socket is deleted later.
  void drop(TcpConnection* socket);

  // Closes every connection once its pending output is flushed; sends nothing. The list is empty
  // afterwards.
  void closeAll();

 signals:
  void countChanged();

 private:
  // Sends or queues one framed line; false when the client must be dropped.
  static bool sendLine(TcpConnection* socket, QByteArrayView line);
  bool remove(TcpConnection* socket);
  void release(TcpConnection* socket);
  void onDisconnected(TcpConnection* socket);

  QList<TcpConnection*> sockets_;
  QSet<const TcpConnection*> members_;  // the same sockets, for lookups
};

}  // namespace norva::sharing
