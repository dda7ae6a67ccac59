#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;
class QTcpSocket;

namespace norva::sharing {

class ClientList;
class LineReader;

// The sharing server: listens for client stations, puts every accepted connection in the client
// list, and answers each line a client sends ("CON" gets nothing, anything else "ARR-").
// The listening socket is our own descriptor rather than a QTcpServer, because running out of
// descriptors must pause accepting (QTcpServer retries at once and spins the event loop).
class SharingServer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kListenBacklog = 15;
  // Pause before accepting again after the system refused a new descriptor.
  static constexpr int kAcceptRetryMs = 100;

  explicit SharingServer(ClientList& clients, QObject* parent = nullptr);
  ~SharingServer() override;

  bool active() const;
  // Listens on every IPv4 interface, endpoints().tcpPort. Already active: nothing. Throws
  // ESocketError with the network layer's text when it cannot.
  void activate();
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
  void serve(QTcpSocket* socket);
  void readLines(QTcpSocket* socket, LineReader* reader);

  ClientList& clients_;
  int listenFd_ = -1;
  quint16 port_ = 0;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  QTimer acceptRetry_;
};

}  // namespace norva::sharing
