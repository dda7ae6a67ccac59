// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/regressi_peer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include "platform/dde.h"

namespace norva::test {

// Runs a DDE server in a second thread, whose stack holds the server and the context object while
// the event loop runs. The constructor waits for ready_, so listening_ has its final value before
// a caller can read it without the lock. mutex_ guards the command list and the two members
// through which connectionCount() reaches the thread.
PeerThread::PeerThread(QString service, QString topic, Handler handler)
    : service_(std::move(service)), topic_(std::move(topic)), handler_(std::move(handler)) {
  thread_.reset(QThread::create([this] {
    platform::DdeServer server(service_);
    QObject context;
    server.addTopic(topic_, [this](const QString& command) {
      {
        std::lock_guard lock(mutex_);
        commands_ << command;
      }
      // Waiters wake before the handler has answered, so a listed command may still be in
      // progress.
      changed_.notify_all();
      return handler_ ? handler_(command) : true;
    });
    {
      std::lock_guard lock(mutex_);
      context_ = &context;
      countConnections_ = [&server] { return server.connectionCount(); };
      listening_ = server.isListening();
      ready_ = true;
    }
    changed_.notify_all();
    QEventLoop loop;
    loop.exec();
    // Clears both members while the server and context they refer to still exist.
    std::lock_guard lock(mutex_);
    context_ = nullptr;
    countConnections_ = nullptr;
  }));
  thread_->start();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ready_; });
}

PeerThread::~PeerThread() {
  thread_->quit();
  thread_->wait();
}

QStringList PeerThread::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool PeerThread::waitForCommands(int n, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return commands_.size() >= n; });
}

int PeerThread::connectionCount() const {
  int n = -1;
  QObject* context = nullptr;
  std::function<int()> count;
  {
    std::lock_guard lock(mutex_);
    context = context_;
    count = countConnections_;
  }
  if (!context) return n;
  // Blocking keeps the captured locals alive until the count is written. Called from the peer's
  // own thread, for instance in the handler, this would deadlock.
  QMetaObject::invokeMethod(
      context, [&n, &count] { n = count(); }, Qt::BlockingQueuedConnection);
  return n;
}

bool PeerThread::waitForConnectionCount(int n, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (connectionCount() != n) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(2);
  }
  return true;
}

}  // namespace norva::test
