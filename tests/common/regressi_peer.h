// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "common/wait.h"

class QObject;

namespace norva::test {

// A DDE server of its own, in a second thread with its own event loop, playing a program that
// answers our conversations (the analysis program, in the transfer tests). It records every
// execute request it receives.
class PeerThread {
 public:
  using Handler = std::function<bool(const QString&)>;
  // `handler` decides the answer (default: acknowledged).
  PeerThread(QString service, QString topic, Handler handler = nullptr);
  ~PeerThread();

  bool listening() const { return listening_; }
  QStringList commands() const;
  // Waits (without running the caller's event loop) until `n` commands arrived.
  bool waitForCommands(int n, int timeoutMs = kWaitMs) const;
  // Runs in the peer's thread; blocks until done.
  int connectionCount() const;
  bool waitForConnectionCount(int n, int timeoutMs = kWaitMs) const;

 private:
  QString service_;
  QString topic_;
  Handler handler_;
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;
  std::function<int()> countConnections_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ready_ = false;
  bool listening_ = false;
  QStringList commands_;
};

}  // namespace norva::test
