// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

namespace norva::counter {

class TComPort;

// The port probe's decisions, apart from any window: which ports are tried, which one is kept
// open, and what the user must be told. The window shows what it decided; the last open's
// reports reach the window's CTS handler as usual.
class PortProbe {
 public:
  struct Failure {
    QString port;
    QString reason;  // the port layer's text
    bool operator==(const Failure&) const = default;
  };

  explicit PortProbe(TComPort& port);
  ~PortProbe();
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;

  // Tries the ports in order and stops at the first whose CTS reads on right after opening. A
  // port that cannot be opened is skipped and remembered; when the last one of the list fails,
  // the last port that did open is opened again, so that the station still has a port.
  void search(const QStringList& names);

  // No port is open after the search: "Problème avec le port".
  bool portProblem() const;

  // Closes the port, runs `arm`, then opens the chosen port once more: its open reports now
  // reach the armed handlers. A port that cannot be opened joins the failures (once per port);
  // an error of a handler run by the open (the port being open) is returned for the caller to
  // raise once it has shown the failures.
  std::exception_ptr reopen(const std::function<void()>& arm);

  // Every port that could not be opened, in the order tried, each once.
  const QList<Failure>& failures() const { return failures_; }
  // Whether the counter holds CTS on the port kept.
  bool counterFound() const { return ctsLit_; }
  // What the user is told of the failures: one line per port, "<port> : <reason>"; empty when
  // the counter was found or nothing failed.
  QString failureReport() const;
  // No port could be opened at all: the station must still listen for a sharing station.
  bool listenWithoutPort() const;

 private:
  void fail(const QString& port, const QString& reason);

  TComPort& port_;
  QList<Failure> failures_;
  bool ctsLit_ = false;
  QMetaObject::Connection ctsLamp_;
};

}  // namespace norva::counter
