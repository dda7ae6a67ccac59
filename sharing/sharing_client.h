// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "sharing/socket.h"
#include "sharing/wire.h"

namespace norva::sharing {

// The client side of sharing: one connection to a sharing station, read line by line.
// A connection reset is told apart from an orderly close, as the user is shown a different text
// for each.
class SharingClient : public QObject {
  Q_OBJECT

 public:
  explicit SharingClient(QObject* parent = nullptr);
  ~SharingClient() override;

  // Connecting or connected.
  bool busy() const { return state_ != State::Idle; }
  bool isConnected() const { return state_ == State::Connected; }

  // Starts connecting; returns at once. An empty host is this station itself; a name is looked
  // up without holding the window. Ends with connected() or connectFailed() (refused, time
  // limit, host unknown). Ignored while busy.
  void connectTo(const QString& host, quint16 port, int timeoutMs = 120000);

  // Sends frameLine(text) in one write. Ignored when not connected.
  void writeLine(QByteArrayView text);

  // Closes the connection (or the attempt) quietly.
  void disconnectFromServer();

  // « DON- » lines dropped because no counter produces such a record (control characters, a
  // malformed or negative time, a text too long, a time going back): never shown nor journaled.
  quint64 refusedCount() const { return refused_; }

 signals:
  void connected();
  void connectFailed();
  void lineReceived(const QByteArray& line);
  // The connection was lost without disconnectFromServer(): "Connection Closed Gracefully." when
  // the server closed it, the system's text when it was reset, "Max line length exceeded." for a
  // line too long. The socket is closed by then.
  void readFailed(const QString& text);

 private:
  enum class State { Idle, Resolving, Connecting, Connected };

  void onLookedUp(std::optional<Ipv4Address> address);
  void startConnect(Ipv4Address address);
  void onConnected();
  void failConnect();
  // Delivers the lines received so far; false when the connection ended meanwhile.
  bool deliverLines();
  void onDisconnected();
  bool acceptable(const QByteArray& line);
  void fail(const QString& text);
  void closeSocket();

  State state_ = State::Idle;
  quint16 port_ = 0;
  quint64 generation_ = 0;  // changes at each close, so stale callbacks can tell
  std::unique_ptr<HostLookup> lookup_;
  std::unique_ptr<TcpConnection> socket_;
  QTimer timeout_;
  LineReader reader_;
  quint64 refused_ = 0;
  std::optional<qint32> lastElapsed_;  // of this connection's last reading
};

}  // namespace norva::sharing
