// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include "platform/socket_core.h"

class QSocketNotifier;

namespace norva::platform {

// Local (AF_UNIX stream) sockets on plain POSIX calls driven by the event loop, so that the
// program's local endpoints need nothing beyond QtCore.
//
// Names are placed as the program always placed them: an absolute path is used as it is, any
// other name is a file of that name in the temp folder (QDir::tempPath()).
QString localSocketPath(const QString& name);

// One end of a connection. Reads arrive from the event loop (readyRead); writes are queued and
// go out as the peer takes them, in order, without ever blocking the thread. disconnected() is
// reported once, from the event loop, whichever way the connection ends. Lives on the thread
// that made it.
class LocalSocket : public QObject {
  Q_OBJECT

 public:
  explicit LocalSocket(QObject* parent = nullptr);
  ~LocalSocket() override;
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Connects to the server listening on `name`; true when connected. Waits at most `timeoutMs`
  // (a server whose queue of new connections is full); a name nobody listens on fails at once.
  bool connectToServer(const QString& name, int timeoutMs = 3000);
  bool isConnected() const { return fd_ >= 0 && !closing_; }
  QString errorString() const { return error_; }

  qsizetype bytesAvailable() const { return in_.size(); }
  QByteArray readAll();
  // Queues `data`; -1 when not connected (nor when closing).
  qsizetype write(QByteArrayView data);
  qsizetype bytesToWrite() const { return out_.size(); }

  // Blocking waits for code that has no event loop to run (at most `msecs`; negative: no limit).
  // Bytes read arrive in the buffer without readyRead().
  bool waitForReadyRead(int msecs);
  // Until every queued byte is out; false when time ran out or the connection broke.
  bool waitForBytesWritten(int msecs);

  // Closes once the queued bytes are out; nothing more is read.
  void disconnectFromServer();
  // Closes at once; queued bytes are dropped.
  void abort();

 signals:
  void readyRead();
  void disconnected();

 private:
  friend class LocalServer;
  void adopt(int fd);
  void onReadable();
  void onWritable();
  // Reads what the socket holds into in_; false at end of stream or on an error.
  bool readSome(bool* gotBytes);
  // Sends from out_ until empty or the peer is full; false on an error.
  bool sendSome();
  void finish();  // closes the descriptor and reports disconnected() later
  void updateWriteNotifier();

  int fd_ = -1;
  bool closing_ = false;  // disconnectFromServer(): no more reads, the rest of out_ goes out
  QByteArray in_;
  SendQueue out_;
  QString error_;
  QSocketNotifier* readNotifier_ = nullptr;
  QSocketNotifier* writeNotifier_ = nullptr;
};

// A listening socket of the user's own: the socket file has mode 0700 from the instant it
// exists (no other user may connect). A file left there by a program that is gone is replaced;
// a live server keeps its name and listen() fails. The file goes when the server closes.
class LocalServer : public QObject {
  Q_OBJECT

 public:
  enum class Error { None, AddressInUse, Other };

  explicit LocalServer(QObject* parent = nullptr);
  ~LocalServer() override;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool listen(const QString& name);
  void close();
  bool isListening() const { return fd_ >= 0; }
  QString fullServerName() const { return path_; }
  Error error() const { return errorKind_; }
  QString errorString() const { return error_; }

  bool hasPendingConnections() const { return !pending_.isEmpty(); }
  // The next accepted connection, a child of the server; nullptr when there is none.
  LocalSocket* nextPendingConnection();

 signals:
  void newConnection();

 private:
  void onReadable();

  int fd_ = -1;
  QString path_;
  quint64 dev_ = 0;  // the socket file we made, so that close() removes only that one
  quint64 ino_ = 0;
  Error errorKind_ = Error::None;
  QString error_;
  QList<LocalSocket*> pending_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace norva::platform
