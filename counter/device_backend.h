// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "counter/serial_backend.h"

namespace norva::counter {

// A real serial device (a path under /dev) driven through termios. CTS is watched by a short
// poll of the modem lines, since the kernel gives no notification a Qt event loop can wait on.
class DeviceBackend : public SerialBackend {
  Q_OBJECT
 public:
  static constexpr int kModemPollMs = 50;

  // `realDevices` false: every open is refused, whatever the name (tests, the demo).
  explicit DeviceBackend(bool realDevices, QObject* parent = nullptr);
  ~DeviceBackend() override;
  void open(const QString& name, const LineSettings& settings) override;
  void applySettings(const LineSettings& settings) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  qint64 write(QByteArrayView bytes) override;
  QByteArray readAll() override;
  bool cts() override;

  // Whether the device has modem lines at all (a pseudo-terminal has none).
  bool hasModemLines() const { return hasModemLines_; }

 private:
  void onReadable();
  bool hungUp() const;
  void pollModem();
  void markLost();

  bool realDevices_;
  int fd_ = -1;
  bool hasModemLines_ = true;
  bool lastCts_ = false;
  bool lost_ = false;
  QByteArray rx_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer modemTimer_;
};

}  // namespace norva::counter
