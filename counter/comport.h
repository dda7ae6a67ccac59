// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "counter/line_settings.h"
#include "counter/packet_assembler.h"
#include "counter/serial_backend.h"

namespace norva {
class Exception;
}

namespace norva::counter {

// The serial port component: settings, open and close with their reports, blocking writes and
// the hand-over of line events (bytes received, CTS changes) to the main thread.
class TComPort : public QObject {
  Q_OBJECT
 public:
  static constexpr int kReconnectMs = 500;

  explicit TComPort(QObject* parent = nullptr);
  ~TComPort() override;

  const QString& Port() const { return port_; }
  // Another name while open closes the port and opens the port of the new name.
  void setPort(const QString& name);
  bool Connected() const { return connected_; }
  void setConnected(bool connected);
  void Open();
  void Close();

  const LineSettings& settings() const { return settings_; }
  // Takes effect at once when open, at the end of the update when inside one.
  void setSettings(const LineSettings& settings);
  void BeginUpdate();
  void EndUpdate();

  // Blocking write of the whole string; an empty string writes nothing.
  qint64 WriteStr(QByteArrayView bytes);
  // Writes each group as one write, in order; a failing write stops the command there.
  void WriteCommand(std::initializer_list<const char*> groups);
  bool CTS();

  // How the port makes its device's backend (default: createSerialBackend).
  void setBackendFactory(SerialBackendFactory factory) { factory_ = std::move(factory); }

  ComDataPacket& dataPacket() { return packet_; }
  SerialBackend* backend() const { return backend_.get(); }
  // True while the device of an open port has gone away and is being waited for.
  bool deviceLost() const { return lost_; }
  // True while one of the handlers below runs: the line's next events wait until it returns.
  bool inLineEvent() const { return inLineEvent_; }

  // Handlers, named as the component's events.
  std::function<void()> OnAfterOpen;
  std::function<void(bool)> OnCTSChange;
  std::function<void(const QByteArray&)> OnPacket;
  // How an error escaping a handler run for a line event is reported (default: the standard
  // error box, shown once the hand-over has returned).
  std::function<void(const QString&)> OnLineEventError;

 signals:
  // The lamps: ComLed1 follows the open state, ComLed3 the CTS input.
  void connLampChanged(bool lit);
  void ctsLampChanged(bool lit);

 private:
  void attachBackend(std::unique_ptr<SerialBackend> backend);
  void reportCts(bool on);
  void onReadyRead();
  void onModemLines();
  void onDeviceLost();
  void tryReconnect();
  void runLineEvent(const std::function<void()>& event);
  void drainPending();

  QString port_ = QStringLiteral("COM1");
  LineSettings settings_;
  bool connected_ = false;
  bool lost_ = false;
  bool lastCts_ = false;
  int updateDepth_ = 0;
  bool settingsDirty_ = false;
  bool inLineEvent_ = false;
  bool pendingRx_ = false;
  bool pendingModem_ = false;
  std::unique_ptr<SerialBackend> makeBackend() const;

  SerialBackendFactory factory_;
  std::unique_ptr<SerialBackend> backend_;
  ComDataPacket packet_;
  QTimer reconnectTimer_;
};

}  // namespace norva::counter
