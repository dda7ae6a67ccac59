// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/web_server.h"

#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>

#include "store/record_store.h"
#include "web/experiment_view.h"
#include "web/page_content.h"

namespace norva::web {
namespace {

// Lines per event while a page catches up with the table.
constexpr qsizetype kBatchLines = 512;
// Columns of the counts against time the page draws.
constexpr int kPlotColumns = 600;
// A comment line keeps idle streams open through proxies and finds dead peers.
constexpr qint64 kHeartbeatMs = 15000;

QByteArray asset(const char* name) {
  QFile file(QStringLiteral(":/norva-web/") + QLatin1String(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the answers say of caching: the page, its stream and the downloads are never kept.
constexpr QByteArrayView kNoStore = "Cache-Control: no-store\r\n";

// What every answer says: nothing is framed elsewhere, and the page loads nothing from outside.
constexpr QByteArrayView kCommonHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; style-src 'self'; script-src 'self'; "
    "img-src 'self' data:; frame-ancestors 'none'\r\n";

// "GET /path HTTP/1.1": the only requests served (HEAD too). False with the status to answer.
bool requestLineOk(QByteArrayView line, QByteArrayView* status) {
  if (line.endsWith('\r')) line.chop(1);
  const qsizetype sp1 = line.indexOf(' ');
  const qsizetype sp2 = line.lastIndexOf(' ');
  if (sp1 <= 0 || sp2 <= sp1 + 1) {
    *status = "400 Bad Request";
    return false;
  }
  const QByteArrayView method = line.first(sp1);
  const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
  const QByteArrayView version = line.sliced(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    *status = "400 Bad Request";
    return false;
  }
  if (method != "GET" && method != "HEAD") {
    *status = "405 Method Not Allowed";
    return false;
  }
  if (!target.startsWith('/') || target.contains(' ')) {
    *status = "400 Bad Request";
    return false;
  }
  return true;
}

}  // namespace

// A file of the page's own, with the tag that names its bytes.
struct Asset {
  explicit Asset(const char* name)
      : bytes(asset(name)),
        tag('"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32) +
            '"') {}
  QByteArray bytes;
  QByteArray tag;
};

BoundedListener::BoundedListener(WebServer& server) : server_(server) {}

void BoundedListener::incomingConnection(qintptr descriptor) {
  if (!server_.hasRoom()) {
    // Full: a short answer straight on the descriptor, never waiting for it.
    static constexpr char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 5\r\n"
        "Connection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t n =
        ::send(int(descriptor), busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(int(descriptor));
    return;
  }
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    ::close(int(descriptor));
    return;
  }
  server_.track(socket);
  addPendingConnection(socket);
}

WebServer::WebServer(PageSource& source, const ServerLimits& limits)
    : source_(source), records_(source.records()), limits_(limits) {
  sweepTimer_.setInterval(500);
  connect(&sweepTimer_, &QTimer::timeout, this, &WebServer::sweep);
  connect(&records_, &store::RecordStore::lineAppended, this, &WebServer::onLineAppended);
  connect(&records_, &store::RecordStore::cleared, this, &WebServer::onCleared);
  connect(&source_, &PageSource::stateChanged, this, &WebServer::onStateChanged);
  // The experiments' analyses follow the table off a reading's path: once readings settle, made
  // once for every page.
  experimentTimer_.setSingleShot(true);
  experimentTimer_.setInterval(kExperimentDelayMs);
  connect(&experimentTimer_, &QTimer::timeout, this, &WebServer::sendExperiments);
  const auto experimentsLater = [this] {
    if (!experimentTimer_.isActive()) experimentTimer_.start();
  };
  connect(&records_, &store::RecordStore::lineAppended, this, experimentsLater);
  connect(&records_, &store::RecordStore::cleared, this, experimentsLater);
  connect(&records_, &store::RecordStore::runsChanged, this, experimentsLater);
  rescan();
}

WebServer::~WebServer() {
  close();
}

bool WebServer::listen(const QString& address, quint16 port, QString* error) {
  return listen(address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(address), port,
                error);
}

QStringList WebServer::pageAddresses() const {
  const quint16 p = port();
  if (address_ != QHostAddress(QHostAddress::Any))
    return {QStringLiteral("http://%1:%2/").arg(address_.toString()).arg(p)};
  QStringList lan;
  QStringList loopback;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
    const QString url = QStringLiteral("http://%1:%2/").arg(a.toString()).arg(p);
    (a.isLoopback() ? loopback : lan).append(url);
  }
  return lan.isEmpty() ? loopback : lan;
}

bool WebServer::listen(const QHostAddress& address, quint16 port, QString* error) {
  close();
  auto* listener = new BoundedListener(*this);
  listener->setParent(this);
  listener->setMaxPendingConnections(limits_.maxConnections);
  if (!listener->listen(address, port)) {
    if (error) {
      *error = listener->serverError() == QAbstractSocket::AddressInUseError
                   ? QStringLiteral(
                         "Le port %1 est déjà utilisé par un autre programme : la page "
                         "web de la classe n'est pas ouverte. Choisissez un autre port "
                         "dans Partage › Page web de la classe…")
                         .arg(port)
                   : QStringLiteral(
                         "La page web de la classe ne peut pas écouter sur le port %1 "
                         ": %2")
                         .arg(port)
                         .arg(listener->errorString());
    }
    delete listener;
    return false;
  }
  listener_ = listener;
  address_ = address;
  bind(listener);
  sinceHeartbeat_.start();
  sweepTimer_.start();
  return true;
}

void WebServer::close() {
  sweepTimer_.stop();
  for (auto& c : connections_)
    if (c->socket) {
      c->socket->abort();
      c->socket->deleteLater();
    }
  connections_.clear();
  if (listener_) {
    listener_->close();
    // The sockets it made are its children; they go with it, later.
    listener_->deleteLater();
    listener_ = nullptr;
  }
}

bool WebServer::isListening() const {
  return listener_ && listener_->isListening();
}

quint16 WebServer::port() const {
  return listener_ ? listener_->serverPort() : 0;
}

int WebServer::connectionCount() const {
  return int(std::count_if(connections_.begin(), connections_.end(),
                           [](const auto& c) { return !c->socket.isNull(); }));
}

int WebServer::streamCount() const {
  return int(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    return !c->socket.isNull() && c->kind == Kind::Stream;
  }));
}

void WebServer::prune() {
  std::erase_if(connections_, [](const auto& c) {
    return c->socket.isNull() || c->socket->state() == QAbstractSocket::UnconnectedState;
  });
}

bool WebServer::hasRoom() {
  prune();
  return int(connections_.size()) < limits_.maxConnections;
}

void WebServer::track(QTcpSocket* socket) {
  auto c = std::make_unique<Connection>();
  c->socket = socket;
  c->since.start();
  // Before the library's own handler: this one checks the request's size and first line.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 bytes) {
    if (Connection* w = find(socket)) {
      w->written += bytes;
      w->since.restart();
      if (w->kind == Kind::Stream) pump(*w);
    }
  });
  connections_.push_back(std::move(c));
}

WebServer::Connection* WebServer::find(QTcpSocket* socket) {
  for (auto& c : connections_)
    if (c->socket == socket) return c.get();
  return nullptr;
}

void WebServer::onReadyRead(QTcpSocket* socket) {
  Connection* c = find(socket);
  if (!c) return;
  if (c->kind != Kind::Request) {
    // Nothing more is expected from a page once it is answered.
    socket->readAll();
    return;
  }
  // The library reads everything at each turn: what is available now is new.
  c->received += socket->bytesAvailable();
  if (c->received > limits_.maxRequestBytes) {
    refuse(*c, "431 Request Header Fields Too Large", "Requête trop longue.\n");
    return;
  }
  if (!c->lineChecked) {
    const QByteArray head = socket->peek(socket->bytesAvailable());
    const qsizetype end = head.indexOf('\n');
    if (end < 0) return;
    c->lineChecked = true;
    QByteArrayView status;
    if (!requestLineOk(QByteArrayView(head).first(end), &status))
      refuse(*c, status, "Seules les pages de la classe sont servies ici, en lecture.\n");
  }
}

void WebServer::refuse(Connection& c, QByteArrayView status, const QByteArray& body) {
  // Taken away from the library's parser, which then finds nothing to read.
  c.socket->readAll();
  answer(c, status, "text/plain; charset=utf-8", body, false);
}

void WebServer::answer(Connection& c, QByteArrayView status, QByteArrayView type,
                       const QByteArray& body, bool head, QByteArrayView extraHeaders) {
  QByteArray out;
  out.reserve(512 + (head ? 0 : body.size()));
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: ";
  out += QByteArray::number(body.size());
  out += "\r\n";
  out += kNoStore;
  out += kCommonHeaders;
  out += extraHeaders;
  out += "Connection: close\r\n\r\n";
  if (!head) out += body;
  c.kind = Kind::Answered;
  c.since.restart();
  c.socket->write(out);
  c.socket->disconnectFromHost();
}

void WebServer::answerAsset(Connection& c, const QHttpServerRequest& request, QByteArrayView type,
                            const Asset& asset, bool head) {
  // Kept by the browser, which asks each time whether it is still the same: its bytes are then
  // not sent again, and the browser keeps what it compiled of the scripts, so a page opened
  // again starts sooner. A program updated changes the tag, and the browser takes the new bytes.
  const bool same = request.value("If-None-Match") == asset.tag;
  QByteArray out;
  out.reserve(512 + (head || same ? 0 : asset.bytes.size()));
  if (same) {
    out += "HTTP/1.1 304 Not Modified\r\n";
  } else {
    out += "HTTP/1.1 200 OK\r\nContent-Type: ";
    out += type;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(asset.bytes.size());
    out += "\r\n";
  }
  out += "Cache-Control: no-cache\r\nETag: ";
  out += asset.tag;
  out += "\r\n";
  out += kCommonHeaders;
  out += "Connection: close\r\n\r\n";
  if (!head && !same) out += asset.bytes;
  c.kind = Kind::Answered;
  c.since.restart();
  c.socket->write(out);
  c.socket->disconnectFromHost();
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  Connection* c = find(socket);
  if (!c || c->kind != Kind::Request) return true;
  const bool head = request.method() == QHttpServerRequest::Method::Head;
  if (!head && request.method() != QHttpServerRequest::Method::Get) {
    answer(*c, "405 Method Not Allowed", "text/plain; charset=utf-8",
           "Seules les pages de la classe sont servies ici, en lecture.\n", head);
    return true;
  }
  const QString path = request.url().path();
  if (path == QLatin1String("/") || path == QLatin1String("/index.html")) {
    static const QByteArray page = asset("index.html");
    answer(*c, "200 OK", "text/html; charset=utf-8", page, head);
  } else if (path == QLatin1String("/norva.js")) {
    static const Asset script("norva.js");
    answerAsset(*c, request, "text/javascript; charset=utf-8", script, head);
  } else if (path == QLatin1String("/norva.css")) {
    static const Asset style("norva.css");
    answerAsset(*c, request, "text/css; charset=utf-8", style, head);
  } else if (path == QLatin1String("/favicon.svg") || path == QLatin1String("/favicon.ico")) {
    // The program's own icon; browsers ask for /favicon.ico by themselves, and take an SVG for
    // it when it is said to be one.
    static const Asset icon("favicon.svg");
    answerAsset(*c, request, "image/svg+xml", icon, head);
  } else if (path == QLatin1String("/chart.min.js")) {
    static const Asset chart("chart.min.js");
    answerAsset(*c, request, "text/javascript; charset=utf-8", chart, head);
  } else if (path == QLatin1String("/Comptage.txt") || path == QLatin1String("/Comptage.csv")) {
    prune();
    const auto downloads = std::count_if(connections_.begin(), connections_.end(),
                                         [](const auto& d) { return d->download; });
    if (downloads >= limits_.maxDownloads) {
      answer(*c, "503 Service Unavailable", "text/plain; charset=utf-8",
             "Trop de téléchargements en cours : réessayez dans un instant.\n", head,
             "Retry-After: 5\r\n");
      return true;
    }
    c->download = true;
    if (path.endsWith(QLatin1String(".txt")))
      // The very bytes « Enregistrer » writes: every line followed by CR LF, in Latin-1.
      answer(*c, "200 OK", "text/plain; charset=iso-8859-1", records_.fileBytes(), head,
             "Content-Disposition: attachment; filename=\"Comptage.txt\"\r\n");
    else
      answer(*c, "200 OK", "text/csv; charset=utf-8", csvBytes(records_), head,
             "Content-Disposition: attachment; filename=\"Comptage.csv\"\r\n");
  } else if (path == QLatin1String("/events")) {
    startStream(*c, head);
  } else {
    answer(*c, "404 Not Found", "text/plain; charset=utf-8", "Page introuvable.\n", head);
  }
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
  if (Connection* c = find(socket))
    answer(*c, "404 Not Found", "text/plain; charset=utf-8", "Page introuvable.\n", false);
}

QByteArray WebServer::stateEvent() const {
  QByteArray out("{\"name\":");
  appendJsonString(out, source_.stationName());
  out += ",\"state\":\"";
  out += stateKey(source_.state());
  out += "\",\"stateText\":";
  appendJsonString(out, stateText(source_.state()));
  out += ",\"lines\":";
  out += QByteArray::number(records_.lineCount());
  out += '}';
  return out;
}

QByteArray WebServer::resetEvent() const {
  return "event: reset\ndata: " + stateEvent() + "\n\n";
}

QByteArray WebServer::linesEvent(qsizetype from, qsizetype to) {
  QByteArray out("event: lines\ndata: {\"from\":");
  out += QByteArray::number(from);
  out += ",\"lines\":[";
  for (qsizetype i = from; i < to; ++i) {
    if (i > from) out += ',';
    appendJsonString(out, records_.line(i));
  }
  out += ']';
  // The batch that brings a page up to date carries the statistics of the whole table with it:
  // a row is never shown without the statistics and charts that count it.
  if (to == records_.lineCount()) {
    out += ",\"stats\":";
    out += currentStats();
  }
  out += "}\n\n";
  return out;
}

void WebServer::startStream(Connection& c, bool head) {
  QByteArray out(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
      "X-Accel-Buffering: no\r\n");
  out += kNoStore;
  out += kCommonHeaders;
  out += "\r\n";
  if (head) {
    c.kind = Kind::Answered;
    c.socket->write(out);
    c.socket->disconnectFromHost();
    return;
  }
  // A page that loses us tries again after 2 s; it then gets the whole table again.
  out += "retry: 2000\n\n";
  out += resetEvent();
  // The experiments as last analysed (a page opened late does not wait for the next reading).
  if (experimentEvent_.isEmpty()) sendExperiments();
  out += experimentEvent_;
  c.kind = Kind::Stream;
  c.next = 0;
  c.since.restart();
  c.socket->setReadBufferSize(4096);
  c.socket->write(out);
  pump(c);
}

void WebServer::pump(Connection& c) {
  QTcpSocket* socket = c.socket;
  if (!socket || c.kind != Kind::Stream) return;
  // A page just reset has no line yet: it gets one event with none, and the statistics.
  while ((c.next < records_.lineCount() || !c.upToDate) &&
         socket->bytesToWrite() < limits_.streamBacklog) {
    const qsizetype to = std::min(records_.lineCount(), c.next + kBatchLines);
    socket->write(linesEvent(c.next, to));
    c.next = to;
    c.upToDate = to == records_.lineCount();
  }
}

void WebServer::drop(Connection& c) {
  if (!c.socket) return;
  c.socket->abort();
  c.socket->deleteLater();
  c.socket = nullptr;
}

void WebServer::sweep() {
  const bool heartbeat = sinceHeartbeat_.elapsed() >= kHeartbeatMs;
  if (heartbeat) sinceHeartbeat_.restart();
  for (auto& c : connections_) {
    QTcpSocket* socket = c->socket;
    if (!socket) continue;
    switch (c->kind) {
      case Kind::Request:
        // Too slow to ask, or a request the library could not read (it then stops listening
        // to the socket).
        if (c->since.elapsed() > limits_.requestMs) drop(*c);
        break;
      case Kind::Answered:
        // Not taking its answer.
        if (socket->bytesToWrite() > 0 && c->since.elapsed() > limits_.stallMs)
          drop(*c);
        else if (socket->bytesToWrite() == 0 &&
                 socket->state() == QAbstractSocket::ConnectedState &&
                 c->since.elapsed() > limits_.stallMs)
          drop(*c);
        break;
      case Kind::Stream:
        if (socket->bytesToWrite() >= limits_.streamBacklog && c->since.elapsed() > limits_.stallMs)
          drop(*c);  // a page that stopped reading
        else if (heartbeat && socket->bytesToWrite() == 0)
          socket->write(": \n\n");
        break;
    }
  }
  prune();
}

void WebServer::rescan() {
  series_.clear();
  const qsizetype count = records_.lineCount();
  for (qsizetype i = 0; i < count; ++i) series_.addLine(records_.line(i), i);
  seriesNext_ = count;
  statsEvent_.clear();
}

void WebServer::onLineAppended(qsizetype index) {
  if (index != seriesNext_) {
    rescan();
  } else {
    series_.addLine(records_.line(index), index);
    ++seriesNext_;
  }
  statsEvent_.clear();
  // One event made once, for every page that is up to date; the others catch up as they read.
  QByteArray event;
  for (auto& c : connections_) {
    QTcpSocket* socket = c->socket;
    if (!socket || c->kind != Kind::Stream || c->next != index) continue;
    if (socket->bytesToWrite() >= limits_.streamBacklog) {
      // Waits with its backlog; it catches up, statistics included, as it reads.
      c->upToDate = false;
      continue;
    }
    if (event.isEmpty()) event = linesEvent(index, index + 1);
    c->next = index + 1;
    c->upToDate = true;
    // Sent now, straight to the connection when nothing waits before it (no copy, no signal):
    // what the kernel does not take goes through the socket's buffer, in order.
    qsizetype sent = 0;
    if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0) {
      const ssize_t n = ::send(int(socket->socketDescriptor()), event.constData(),
                               size_t(event.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent = n;
        c->since.restart();
      }
    }
    if (sent < event.size()) {
      socket->write(event.constData() + sent, event.size() - sent);
      socket->flush();
    }
  }
}

void WebServer::onCleared() {
  rescan();
  const QByteArray event = resetEvent();
  for (auto& c : connections_) {
    if (!c->socket || c->kind != Kind::Stream) continue;
    c->socket->write(event);
    c->next = 0;
    c->upToDate = false;
    pump(*c);
  }
}

void WebServer::onStateChanged() {
  const QByteArray event = "event: state\ndata: " + stateEvent() + "\n\n";
  for (auto& c : connections_)
    if (c->socket && c->kind == Kind::Stream) c->socket->write(event);
}

void WebServer::sendExperiments() {
  experimentTimer_.stop();
  // The same reports as the plot window's « Expérience », for each experiment.
  QByteArray data("{\"rapports\":[");
  bool first = true;
  for (const stats::Experiment e : {stats::Experiment::Random, stats::Experiment::Decay,
                                    stats::Experiment::Absorption, stats::Experiment::Distance}) {
    if (!first) data += ',';
    first = false;
    data += reportJson(analyseTable(records_, e), kExperimentPoints);
  }
  data += "]}";
  experimentEvent_ = "event: experience\ndata: " + data + "\n\n";
  for (auto& c : connections_)
    if (c->socket && c->kind == Kind::Stream) c->socket->write(experimentEvent_);
}

const QByteArray& WebServer::currentStats() {
  if (statsEvent_.isEmpty()) statsEvent_ = seriesJson(series_, kPlotColumns);
  return statsEvent_;
}

}  // namespace norva::web

norva::web::PageServer* norva_make_page_server(norva::web::PageSource& source,
                                               const norva::web::ServerLimits& limits) {
  return new norva::web::WebServer(source, limits);
}

int norva_web_qr_matrix(const char* text, unsigned char* modules, int capacity) {
  QRcode* code = QRcode_encodeString8bit(text, 0, QR_ECLEVEL_M);
  if (!code) return 0;
  const int width = code->width;
  if (width * width > capacity) {
    QRcode_free(code);
    return 0;
  }
  for (int i = 0; i < width * width; ++i) modules[i] = code->data[i] & 1;
  QRcode_free(code);
  return width;
}
