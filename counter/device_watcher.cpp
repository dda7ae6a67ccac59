// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/device_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace norva::counter {

DeviceWatcher::DeviceWatcher(const QString& devDir, const QString& registryDir,
                             const QString& hiveFile, QObject* parent)
    : QObject(parent), devDir_(devDir), registryDir_(registryDir), hiveFile_(hiveFile) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] {
    QStringList created;
    created.swap(created_);
    emit devicesChanged(created);
  });
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (!devDir_.isEmpty()) {
    // A new node, and the change of its group and mode that udev makes just after.
    devWatch_ = ::inotify_add_watch(fd_, QFile::encodeName(devDir_).constData(),
                                    IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_ONLYDIR);
  }
  watchRegistry();
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &DeviceWatcher::onReadable);
}

DeviceWatcher::~DeviceWatcher() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool DeviceWatcher::isAdapterNode(const QString& name) {
  return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

void DeviceWatcher::watchRegistry() {
  if (registryDir_.isEmpty()) return;
  // A folder made between two looks is caught by the next turn.
  for (int turn = 0; turn < 16; ++turn) {
    // The hive is rewritten by a rename over the old file.
    registryWatch_ =
        ::inotify_add_watch(fd_, QFile::encodeName(registryDir_).constData(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    if (registryWatch_ >= 0) {
      if (ancestorWatch_ >= 0) ::inotify_rm_watch(fd_, ancestorWatch_);
      ancestorWatch_ = -1;
      ancestorDir_.clear();
      return;
    }
    // Not there yet: watch the nearest folder that exists for the next one down to be made.
    QString dir = QFileInfo(registryDir_).absolutePath();
    while (!QFileInfo(dir).isDir() && dir != QFileInfo(dir).absolutePath())
      dir = QFileInfo(dir).absolutePath();
    if (dir != ancestorDir_ || ancestorWatch_ < 0) {
      if (ancestorWatch_ >= 0) ::inotify_rm_watch(fd_, ancestorWatch_);
      ancestorDir_ = dir;
      ancestorWatch_ = ::inotify_add_watch(fd_, QFile::encodeName(dir).constData(),
                                           IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }
    // Still the nearest one once watched: nothing was made meanwhile.
    QString nearest = QFileInfo(registryDir_).absolutePath();
    while (!QFileInfo(nearest).isDir() && nearest != QFileInfo(nearest).absolutePath())
      nearest = QFileInfo(nearest).absolutePath();
    if (nearest == ancestorDir_ && !QFileInfo(registryDir_).isDir()) return;
  }
}

void DeviceWatcher::onReadable() {
  alignas(inotify_event) char buffer[8192];
  bool relevant = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event)) + event->len;
      const QString name = event->len ? QFile::decodeName(event->name) : QString();
      if (event->wd == devWatch_ && devWatch_ >= 0) {
        if (!isAdapterNode(name)) continue;
        const QString path = QDir(devDir_).filePath(name);
        if (!created_.contains(path)) created_.append(path);
        relevant = true;
      } else if (event->wd == registryWatch_ && registryWatch_ >= 0) {
        if (name == hiveFile_) relevant = true;
        if (event->mask & IN_IGNORED) {
          registryWatch_ = -1;  // the folder went away
          watchRegistry();
        }
      } else if (event->wd == ancestorWatch_ && ancestorWatch_ >= 0) {
        watchRegistry();
        if (registryWatch_ >= 0) relevant = true;
      }
    }
  }
  if (relevant && !settle_.isActive()) settle_.start();
}

}  // namespace norva::counter
