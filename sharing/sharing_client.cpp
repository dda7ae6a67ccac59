// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/sharing_client.h"

#include "platform/errors.h"
#include "store/record_rules.h"

namespace norva::sharing {

SharingClient::SharingClient(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    if (state_ == State::Resolving || state_ == State::Connecting) failConnect();
  });
}

SharingClient::~SharingClient() {
  // Nothing of ours is emitting any more: the connection can go at once.
  lookup_.reset();
  socket_.reset();
}

void SharingClient::connectTo(const QString& host, quint16 port, int timeoutMs) {
  if (busy()) return;
  port_ = port;
  state_ = State::Resolving;
  timeout_.start(timeoutMs);
  const QString name = host.trimmed();
  // No host: this station itself.
  if (name.isEmpty()) {
    startConnect(Ipv4Address::localHost());
    return;
  }
  const Ipv4Address literal(name);
  if (!literal.isNull()) {
    startConnect(literal);
    return;
  }
  lookup_ = std::make_unique<HostLookup>(
      name, this, [this](std::optional<Ipv4Address> address) { onLookedUp(address); });
}

void SharingClient::onLookedUp(std::optional<Ipv4Address> address) {
  if (state_ != State::Resolving) return;
  lookup_.reset();
  if (!address) {
    failConnect();
    return;
  }
  startConnect(*address);
}

void SharingClient::startConnect(Ipv4Address address) {
  state_ = State::Connecting;
  socket_ = std::make_unique<TcpConnection>();
  connect(socket_.get(), &TcpConnection::connected, this, &SharingClient::onConnected);
  connect(socket_.get(), &TcpConnection::connectFailed, this, &SharingClient::failConnect);
  connect(socket_.get(), &TcpConnection::readyRead, this, [this] { deliverLines(); });
  connect(socket_.get(), &TcpConnection::disconnected, this, &SharingClient::onDisconnected);
  // The time limit counts from connectTo(), the name's lookup included.
  socket_->connectToHost(address, port_);
}

void SharingClient::onConnected() {
  if (state_ != State::Connecting) return;
  timeout_.stop();
  state_ = State::Connected;
  emit connected();
}

void SharingClient::failConnect() {
  closeSocket();
  emit connectFailed();
}

void SharingClient::writeLine(QByteArrayView text) {
  if (state_ != State::Connected) return;
  // A failed send means the server is gone: the read side reports it.
  socket_->write(frameLine(text));
}

bool SharingClient::deliverLines() {
  if (state_ != State::Connected) return false;
  const quint64 generation = generation_;
  reader_.append(socket_->readAll());
  for (;;) {
    std::optional<QByteArray> line;
    try {
      line = reader_.nextLine();
    } catch (const ESocketError& e) {
      fail(e.message());
      return false;
    }
    if (!line) return true;
    if (!acceptable(*line)) {
      ++refused_;
      continue;
    }
    emit lineReceived(*line);
    // A slot may have closed the connection (the stop notice) or started another one.
    if (generation != generation_) return false;
  }
}

bool SharingClient::acceptable(const QByteArray& line) {
  const Message split = splitMessage(line);
  if (split.prefix != "DON") return true;
  const auto record = store::parseCountRecord(split.rest);
  // Within one connection the station's series only goes forward: its stop ends the connection.
  if (!record || (lastElapsed_ && record->elapsedSeconds < *lastElapsed_)) return false;
  lastElapsed_ = record->elapsedSeconds;
  return true;
}

void SharingClient::onDisconnected() {
  // Every line that arrived before the connection ended is delivered first.
  const int error = socket_->error();
  if (!deliverLines()) return;
  fail(error == 0 ? QStringLiteral("Connection Closed Gracefully.") : qt_error_string(error));
}

void SharingClient::disconnectFromServer() {
  closeSocket();
}

void SharingClient::fail(const QString& text) {
  closeSocket();
  emit readFailed(text);
}

void SharingClient::closeSocket() {
  ++generation_;
  timeout_.stop();
  lookup_.reset();
  if (socket_) {
    // It may be the one emitting right now.
    socket_->disconnect(this);
    socket_->abort();
    socket_.release()->deleteLater();
  }
  state_ = State::Idle;
  reader_.clear();
  lastElapsed_.reset();
}

}  // namespace norva::sharing
