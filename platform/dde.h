// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva::platform {

class LocalServer;
class LocalSocket;

// A small stand-in for Windows DDE conversations: one local socket per service name, user-only
// permissions. A client opens a conversation on (service, topic), sends execute requests and
// closes it; the server acknowledges or refuses each request.
//
// Wire format, both ways: a frame is a 4-byte big-endian length L (1..kDdeMaxFrame) followed by
// L bytes: one kind byte and its body.
//   Connect  0x01: u16 BE length + service (UTF-8), u16 BE length + topic (UTF-8), nothing more
//   Execute  0x02: the command's 8-bit text (Latin-1, the ANSI code page's stand-in), no NUL
//   Request  0x03: the item name (UTF-8): a data item is asked for
//   Close    0x04: empty body
//   Ack      0x80, Nack 0x81: empty body (replies from the server)
inline constexpr qsizetype kDdeMaxFrame = 64 * 1024;

enum class DdeKind : quint8 {
  Connect = 0x01,
  Execute = 0x02,
  Request = 0x03,
  Close = 0x04,
  Ack = 0x80,
  Nack = 0x81,
};

struct DdeFrame {
  DdeKind kind = DdeKind::Close;
  QString service;  // Connect
  QString topic;    // Connect
  QByteArray data;  // Execute: the command bytes; Request: the item name's bytes
};

struct DdeParseResult {
  enum class Status { NeedMore, Invalid, Complete };
  Status status = Status::NeedMore;
  qsizetype consumed = 0;  // bytes of the buffer the frame took (Complete only)
  DdeFrame frame;
};

// Parses the first frame of `buffer`. Pure: any bytes give NeedMore, Invalid or one frame.
DdeParseResult parseDdeFrame(QByteArrayView buffer);

QByteArray encodeDdeConnect(const QString& service, const QString& topic);
QByteArray encodeDdeExecute(const QByteArray& command);
QByteArray encodeDdeRequest(const QString& item);
QByteArray encodeDdeClose();
QByteArray encodeDdeReply(bool ack);

// The local socket name of a service: "norva-dde-<uid>-<service lowercased>" (DDE service names
// are case-insensitive). The prefix can be changed so that parallel tests do not meet.
QString ddeSocketName(const QString& service);
void setDdeSocketPrefix(const QString& prefix);  // empty restores "norva-dde"

// The server side of one service. Lives on the thread that creates it and answers from that
// thread's event loop.
class DdeServer {
 public:
  // true = the command was processed (acknowledged)
  using ExecuteHandler = std::function<bool(const QString& command)>;

  // Registers the service at once; isListening() tells whether that worked.
  explicit DdeServer(QString service);
  ~DdeServer();
  DdeServer(const DdeServer&) = delete;
  DdeServer& operator=(const DdeServer&) = delete;

  const QString& service() const { return service_; }
  bool isListening() const;
  QString errorString() const;

  // Topic names are matched without regard to case. A later registration of the same topic
  // replaces the handler.
  void addTopic(const QString& topic, ExecuteHandler handler);
  // Extra topics accepted for conversations whose execute requests are answered as not
  // processed (the captions of the program's windows).
  void setPassiveTopics(std::function<QStringList()> topics);

  int connectionCount() const;

 private:
  struct Connection;
  void onNewConnection();
  void onReadyRead(const std::shared_ptr<Connection>& conn);
  bool handleFrame(Connection& conn, const DdeFrame& frame, QByteArray& reply);
  bool acceptsTopic(const QString& topic) const;

  QString service_;
  QString error_;
  std::unique_ptr<LocalServer> server_;
  struct Topic {
    QString name;
    ExecuteHandler handler;
  };
  std::vector<Topic> topics_;
  std::function<QStringList()> passiveTopics_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

// The client side of one conversation. Every call blocks the calling thread (at most the given
// time-out), as the original's conversation component did; the server must answer from
// another thread or process.
class DdeClientConv {
 public:
  DdeClientConv();
  ~DdeClientConv();
  DdeClientConv(const DdeClientConv&) = delete;
  DdeClientConv& operator=(const DdeClientConv&) = delete;

  // Connects and asks for the topic; true when the server accepted the conversation. Any open
  // conversation is closed first.
  bool openLink(const QString& service, const QString& topic, int timeoutMs = 1000);
  bool isOpen() const;
  // Asks for a data item; true only if the server acknowledged (ours never offer items).
  bool requestData(const QString& item, int timeoutMs = 1000);
  // Hands the command over: true once it is written to the server. The server's answer is not
  // awaited (the original sent it as an asynchronous transaction).
  bool execute(const QByteArray& command, int timeoutMs = 1000);
  void closeLink();

 private:
  std::optional<bool> awaitReply(int timeoutMs);
  std::unique_ptr<LocalSocket> socket_;
  QByteArray pending_;
  bool open_ = false;
  int unreadReplies_ = 0;  // acks of executes we did not wait for
};

}  // namespace norva::platform
