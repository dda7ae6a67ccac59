// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <vector>

#include "stats/count_statistics.h"
#include "web/page_server.h"
#include "web/page_source.h"

class QTcpSocket;

namespace norva::web {

class WebServer;
// A file of the page's own (web_server.cpp).
struct Asset;

// Accepts connections up to the limit; beyond it, answers 503 and closes at once, without
// making a socket object for them.
class BoundedListener : public QTcpServer {
  Q_OBJECT
 public:
  explicit BoundedListener(WebServer& server);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  WebServer& server_;
};

// The class page's HTTP server: the page, its assets, the two downloads and the live stream of
// readings (Server-Sent Events), nothing else, and nothing that changes the station. Requests
// are parsed by Qt HTTP Server; this class decides what to answer and keeps every connection
// within the limits (a request that is too long, too slow or not a GET is cut short; a live page
// that stops reading waits with a bounded backlog, then is dropped).
class WebServer : public QAbstractHttpServer, public PageServer {
  Q_OBJECT
 public:
  WebServer(PageSource& source, const ServerLimits& limits);
  ~WebServer() override;

  bool listen(const QString& address, quint16 port, QString* error) override;
  bool listen(const QHostAddress& address, quint16 port, QString* error);
  QStringList pageAddresses() const override;
  void close() override;
  bool isListening() const override;
  quint16 port() const override;
  int connectionCount() const override;
  int streamCount() const override;

  // The event every live page gets for the table's lines [from, to), as the stream sends it;
  // when `to` is the end of the table it carries the statistics and charts of the whole table.
  QByteArray linesEvent(qsizetype from, qsizetype to);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  friend class BoundedListener;
  enum class Kind { Request, Answered, Stream };
  struct Connection {
    QPointer<QTcpSocket> socket;
    Kind kind = Kind::Request;
    bool download = false;
    bool lineChecked = false;
    qint64 received = 0;
    QElapsedTimer since;  // accepted, or last progress of its writes
    qint64 written = 0;   // bytes the socket has written so far
    // Live pages: the next table line to send, and whether the last event sent brought the page
    // up to date (statistics included).
    qsizetype next = 0;
    bool upToDate = false;
  };

  bool hasRoom();
  void track(QTcpSocket* socket);
  Connection* find(QTcpSocket* socket);
  void prune();
  void onReadyRead(QTcpSocket* socket);
  void refuse(Connection& c, QByteArrayView status, const QByteArray& body);
  void answer(Connection& c, QByteArrayView status, QByteArrayView type, const QByteArray& body,
              bool head, QByteArrayView extraHeaders = {});
  void answerAsset(Connection& c, const QHttpServerRequest& request, QByteArrayView type,
                   const Asset& asset, bool head);
  void startStream(Connection& c, bool head);
  void pump(Connection& c);
  void drop(Connection& c);
  void sweep();
  void onLineAppended(qsizetype index);
  void onCleared();
  void onStateChanged();
  // The statistics and charts of the whole table, as JSON (made once per change).
  const QByteArray& currentStats();
  void sendExperiments();
  QByteArray resetEvent() const;
  QByteArray stateEvent() const;
  void rescan();

  PageSource& source_;
  const store::RecordStore& records_;
  ServerLimits limits_;
  QPointer<BoundedListener> listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  stats::CountSeries series_;
  qsizetype seriesNext_ = 0;
  QByteArray statsEvent_;
  QTimer sweepTimer_;
  QTimer experimentTimer_;
  QByteArray experimentEvent_;  // the last "experience" event, sent to pages opened since
  static constexpr int kExperimentDelayMs = 250;
  static constexpr int kExperimentPoints = 600;  // per run, for the page's chart
  QElapsedTimer sinceHeartbeat_;
  QHostAddress address_;
};

}  // namespace norva::web

// The library's entry points (see page_server.h).
extern "C" Q_DECL_EXPORT norva::web::PageServer* norva_make_page_server(
    norva::web::PageSource& source, const norva::web::ServerLimits& limits);
extern "C" Q_DECL_EXPORT int norva_web_qr_matrix(const char* text, unsigned char* modules,
                                                 int capacity);
