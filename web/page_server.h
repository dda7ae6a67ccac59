// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace norva::web {

class PageSource;

// Bounds of the class page's server: what a crowd of pages, or a hostile client, may cost.
struct ServerLimits {
  int maxConnections = 200;            // open connections of every kind; beyond, refused with 503
  int maxDownloads = 8;                // table downloads being sent at once; beyond, 503
  qint64 streamBacklog = 64 * 1024;    // bytes queued for one live page before it waits
  int stallMs = 10000;                 // a connection that takes nothing for this long is dropped
  int requestMs = 10000;               // time to send a whole request
  qint64 maxRequestBytes = 32 * 1024;  // request line and headers
};

// The class page's server, as the program sees it (the implementation is in libnorva_web.so).
class PageServer {
 public:
  virtual ~PageServer() = default;
  // Listens on `address`:`port` (an empty address: every address of the computer; port 0: the
  // system chooses). False, with the French message for the user in `error`, when it cannot
  // (the port taken, most often). Addresses are text so that the program itself needs no
  // network module before the page is switched on.
  virtual bool listen(const QString& address, quint16 port, QString* error) = 0;
  virtual void close() = 0;
  virtual bool isListening() const = 0;
  virtual quint16 port() const = 0;
  // Open connections, and among them the live pages.
  virtual int connectionCount() const = 0;
  virtual int streamCount() const = 0;
  // The page's addresses, "http://<address>:<port>/": the local network's first (loopback only
  // when there is nothing else), or the one address listened on.
  virtual QStringList pageAddresses() const = 0;
};

// The library's entry points (extern "C"), found by name once it is loaded.
using PageServerFactory = PageServer* (*)(PageSource& source, const ServerLimits& limits);
inline constexpr char kPageServerSymbol[] = "norva_make_page_server";
// The QR code of the NUL-terminated UTF-8 `text`: one byte per module (1 dark) written to
// `modules`, row by row; returns the modules a side, 0 when it cannot be encoded or does not fit
// in `capacity` bytes (kQrMaxModules is always enough). Plain C types, as the name is C.
using QrMatrixFunction = int (*)(const char* text, unsigned char* modules, int capacity);
inline constexpr int kQrMaxModules = 177 * 177;
inline constexpr char kQrMatrixSymbol[] = "norva_web_qr_matrix";
inline constexpr char kWebLibraryFile[] = "libnorva_web.so";

}  // namespace norva::web
