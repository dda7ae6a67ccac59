// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace norva::counter {

// Tells when a serial device may have appeared: a new /dev/ttyUSB* or /dev/ttyACM* node, or a
// change of the machine registry hive (where ports are declared). inotify on the two folders,
// read on the main event loop: nothing is polled. Events that come close together are told
// once, a moment later, with the device nodes created meanwhile.
class DeviceWatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSettleMs = 150;

  // `devDir` empty: no device folder is watched (only simulated ports exist).
  DeviceWatcher(const QString& devDir, const QString& registryDir, const QString& hiveFile,
                QObject* parent = nullptr);
  ~DeviceWatcher() override;

  bool watching() const { return fd_ >= 0; }

  // Whether a node name in the device folder is a serial adapter's (ttyUSB*, ttyACM*).
  static bool isAdapterNode(const QString& name);

 signals:
  // `created`: the device paths that appeared (may be empty when only the registry changed).
  void devicesChanged(const QStringList& created);

 private:
  void onReadable();
  void watchRegistry();

  int fd_ = -1;
  int devWatch_ = -1;
  int registryWatch_ = -1;
  int ancestorWatch_ = -1;  // the nearest existing parent while the registry folder is missing
  QString devDir_;
  QString registryDir_;
  QString ancestorDir_;
  QString hiveFile_;
  QStringList created_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer settle_;
};

}  // namespace norva::counter
