// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/comport.h"

#include "platform/errors.h"
#include "platform/ui.h"

namespace norva::counter {
namespace {
constexpr int kWinInvalidHandle = 6;
constexpr int kWinDeviceNotConnected = 1167;
}  // namespace

TComPort::TComPort(QObject* parent) : QObject(parent) {
  packet_.onPacket = [this](const QByteArray& text) {
    if (OnPacket) OnPacket(text);
  };
  reconnectTimer_.setInterval(kReconnectMs);
  connect(&reconnectTimer_, &QTimer::timeout, this, &TComPort::tryReconnect);
}

TComPort::~TComPort() {
  reconnectTimer_.stop();
  if (backend_) backend_->close();
}

std::unique_ptr<SerialBackend> TComPort::makeBackend() const {
  return factory_ ? factory_(port_) : createSerialBackend(port_);
}

void TComPort::attachBackend(std::unique_ptr<SerialBackend> backend) {
  backend_ = std::move(backend);
  // Line events reach the port through the event loop, one at a time, as a watcher would hand
  // them over.
  connect(backend_.get(), &SerialBackend::readyRead, this, &TComPort::onReadyRead,
          Qt::QueuedConnection);
  connect(backend_.get(), &SerialBackend::readyReadNow, this, &TComPort::onReadyRead,
          Qt::DirectConnection);
  connect(backend_.get(), &SerialBackend::modemLinesChanged, this, &TComPort::onModemLines,
          Qt::QueuedConnection);
  connect(backend_.get(), &SerialBackend::deviceLost, this, &TComPort::onDeviceLost,
          Qt::QueuedConnection);
}

void TComPort::setPort(const QString& name) {
  if (name == port_) return;
  if (!connected_) {
    port_ = name;
    return;
  }
  Close();
  port_ = name;
  Open();
}

void TComPort::setConnected(bool connected) {
  if (connected)
    Open();
  else
    Close();
}

void TComPort::Open() {
  if (connected_) return;
  auto backend = makeBackend();
  backend->open(port_, settings_);  // throws: the port stays closed, nothing is reported
  attachBackend(std::move(backend));
  connected_ = true;
  lost_ = false;
  settingsDirty_ = false;
  emit connLampChanged(true);
  if (OnAfterOpen) OnAfterOpen();
  reportCts(backend_->cts());
}

void TComPort::Close() {
  if (!connected_) return;
  // Reports first, while the port is still open; the port is released even when a handler
  // fails, and the error then goes to the caller.
  std::exception_ptr failure;
  try {
    reportCts(false);
  } catch (...) {
    failure = std::current_exception();
  }
  reconnectTimer_.stop();
  if (backend_) {
    backend_->disconnect(this);
    backend_->close();
    backend_.reset();
  }
  connected_ = false;
  lost_ = false;
  emit connLampChanged(false);
  if (failure) std::rethrow_exception(failure);
}

void TComPort::setSettings(const LineSettings& settings) {
  settings_ = settings;
  if (updateDepth_ > 0) {
    settingsDirty_ = true;
    return;
  }
  if (connected_ && backend_ && !lost_) backend_->applySettings(settings_);
}

void TComPort::BeginUpdate() {
  ++updateDepth_;
}

void TComPort::EndUpdate() {
  if (updateDepth_ > 0) --updateDepth_;
  if (updateDepth_ == 0 && settingsDirty_) {
    settingsDirty_ = false;
    if (connected_ && backend_ && !lost_) backend_->applySettings(settings_);
  }
}

qint64 TComPort::WriteStr(QByteArrayView bytes) {
  if (!connected_ || !backend_)
    throw EComPort(QStringLiteral("WriteFile function failed"), kWinInvalidHandle);
  if (lost_) throw EComPort(QStringLiteral("WriteFile function failed"), kWinDeviceNotConnected);
  if (bytes.isEmpty()) return 0;
  return backend_->write(bytes);
}

void TComPort::WriteCommand(std::initializer_list<const char*> groups) {
  for (const char* group : groups) WriteStr(QByteArrayView(group));
}

bool TComPort::CTS() {
  if (!connected_ || !backend_ || lost_)
    throw EComPort(QStringLiteral("GetCommModemStatus function failed"), kWinInvalidHandle);
  return backend_->cts();
}

void TComPort::reportCts(bool on) {
  lastCts_ = on;
  emit ctsLampChanged(on);
  if (OnCTSChange) OnCTSChange(on);
}

void TComPort::runLineEvent(const std::function<void()>& event) {
  inLineEvent_ = true;
  try {
    event();
  } catch (const Exception& e) {
    const QString message = e.message();
    // Shown after the hand-over returns, so the box never runs inside the port's reception.
    QTimer::singleShot(0, this, [this, message] {
      if (OnLineEventError)
        OnLineEventError(message);
      else
        platform::showErrorBox(message);
    });
  } catch (const std::exception& e) {
    const QString message = QString::fromLocal8Bit(e.what());
    QTimer::singleShot(0, this, [message] { platform::showErrorBox(message); });
  }
  inLineEvent_ = false;
  drainPending();
}

void TComPort::drainPending() {
  // Events that came while a handler ran (inside a modal box, say) are handled afterwards, in
  // the watcher's order: bytes before the CTS change.
  if (pendingRx_) {
    pendingRx_ = false;
    QMetaObject::invokeMethod(this, &TComPort::onReadyRead, Qt::QueuedConnection);
  }
  if (pendingModem_) {
    pendingModem_ = false;
    QMetaObject::invokeMethod(this, &TComPort::onModemLines, Qt::QueuedConnection);
  }
}

void TComPort::onReadyRead() {
  if (!connected_ || !backend_ || lost_) return;
  if (inLineEvent_) {
    pendingRx_ = true;
    return;
  }
  QByteArray chunk;
  try {
    chunk = backend_->readAll();
  } catch (const Exception&) {
    return;
  }
  if (chunk.isEmpty()) return;
  runLineEvent([this, &chunk] { packet_.handleChunk(chunk); });
}

void TComPort::onModemLines() {
  if (!connected_ || !backend_ || lost_) return;
  if (inLineEvent_) {
    pendingModem_ = true;
    return;
  }
  bool on = false;
  try {
    on = backend_->cts();
  } catch (const Exception&) {
    return;
  }
  if (on == lastCts_) return;
  runLineEvent([this, on] { reportCts(on); });
}

void TComPort::onDeviceLost() {
  if (!connected_ || lost_) return;
  // The adapter was pulled: the port stays "open" for the program, shows CTS off, and is
  // opened again as soon as the device comes back.
  lost_ = true;
  if (backend_) {
    backend_->disconnect(this);
    backend_->close();
  }
  reconnectTimer_.start();
  if (lastCts_) {
    if (inLineEvent_) {
      lastCts_ = false;
      QTimer::singleShot(0, this, [this] {
        runLineEvent([this] {
          emit ctsLampChanged(false);
          if (OnCTSChange) OnCTSChange(false);
        });
      });
      return;
    }
    runLineEvent([this] { reportCts(false); });
  }
}

void TComPort::tryReconnect() {
  if (!connected_ || !lost_ || inLineEvent_) return;
  auto backend = makeBackend();
  try {
    backend->open(port_, settings_);
  } catch (const Exception&) {
    return;  // not back yet
  }
  reconnectTimer_.stop();
  attachBackend(std::move(backend));
  lost_ = false;
  onModemLines();
}

}  // namespace norva::counter
