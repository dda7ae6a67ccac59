// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include "platform/errors.h"
#include "sharing/endpoints.h"
#include "sharing/socket.h"

namespace norva::sharing {

// The system had no descriptor left for the listening socket ("Cannot allocate socket.").
class ESocketOutOfResources : public ESocketError {
 public:
  using ESocketError::ESocketError;
};

class ClientList;
class LineReader;

// The sharing server: listens for client stations, puts every accepted connection in the client
// list, and answers each line a client sends ("CON" gets nothing, anything else "ARR-").
// Running out of descriptors pauses accepting (see TcpListener) rather than spinning.
class SharingServer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kListenBacklog = 15;
  // Pause before accepting again after the system refused a new descriptor.
  static constexpr int kAcceptRetryMs = TcpListener::kAcceptRetryMs;

  explicit SharingServer(ClientList& clients, QObject* parent = nullptr);
  ~SharingServer() override;

  bool active() const;
  // Listens on every IPv4 interface, `where`.tcpPort. Already active: nothing. Throws
  // ESocketError with the network layer's text when it cannot (ESocketOutOfResources when the
  // system has no descriptor left).
  void activate(const Endpoints& where);
  // Stops listening and closes every connection after its pending output; never fails.
  void deactivate();
  // The port listened on (0 while inactive).
  quint16 port() const;

  // Raises the soft limit of open descriptors to the hard limit, so many clients fit.
  static void raiseOpenFileLimit();

 signals:
  // A client line has been read and answered.
  void lineHandled();

 private:
  void acceptPending();
  void serve(TcpConnection* socket);
  void readLines(TcpConnection* socket, LineReader* reader);

  ClientList& clients_;
  TcpListener listener_;
};

}  // namespace norva::sharing
