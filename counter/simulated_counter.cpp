// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/simulated_counter.h"

#include <QDateTime>
#include <QMap>
#include <QTimer>

#include "counter/sim_control.h"
#include "platform/errors.h"

namespace norva::counter {
namespace {

// The map shares ownership of the devices: one lives until removeAll() or a create() of the same
// name drops it from here, and longer while a backend still has it open.
QMap<QString, std::shared_ptr<SimulatedCounter>>& devices() {
  static QMap<QString, std::shared_ptr<SimulatedCounter>> map;
  return map;
}

constexpr int kWinAccessDenied = 5;
constexpr int kWinFileNotFound = 2;
constexpr int kWinDeviceNotConnected = 1167;
constexpr int kWinTimeout = 1460;

}  // namespace

// An entry of the same name is replaced; a backend with the old device open goes on with that one
// through its own shared_ptr.
std::shared_ptr<SimulatedCounter> SimulatedCounter::create(const QString& name) {
  auto device = std::make_shared<SimulatedCounter>(name);
  devices().insert(name, device);
  SimulatedControl::attach(*device);
  return device;
}

std::shared_ptr<SimulatedCounter> SimulatedCounter::find(const QString& name) {
  return devices().value(name);
}

bool SimulatedCounter::isSimulatedName(const QString& name) {
  return devices().contains(name) || name.startsWith(QLatin1String(kPrefix));
}

void SimulatedCounter::removeAll() {
  devices().clear();
  openLog().clear();
}

QStringList& SimulatedCounter::openLog() {
  static QStringList log;
  return log;
}

SimulatedCounter::SimulatedCounter(QString name) : name_(std::move(name)) {}

SimulatedCounter::~SimulatedCounter() = default;

// Reads the same clock as the polls, so a decay start taken from here lines up with the periods
// countReply() integrates.
double SimulatedCounter::nowSeconds() const {
  return (clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void SimulatedCounter::setCts(bool on) {
  if (cts_ == on) return;
  cts_ = on;
  if (backend_) emit backend_->modemLinesChanged();
}

void SimulatedCounter::unplug() {
  present_ = false;
  if (backend_) backend_->lost();
}

// Does not revive a backend that lost the device: its lost_ stays set until close(), which also
// detaches it so that open() is accepted again.
void SimulatedCounter::plugIn() {
  present_ = true;
}

QByteArray SimulatedCounter::written() const {
  QByteArray all;
  for (const auto& w : writes_) all += w;
  return all;
}

void SimulatedCounter::inject(const QByteArray& bytes) {
  if (backend_) backend_->deliver(bytes);
}

void SimulatedCounter::attach(SimulatedBackend* backend) {
  backend_ = backend;
  ++openCount_;
  input_.clear();
  // A poll without a start command counts from the open, not from the epoch.
  lastPollMs_ = (clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch());
  openLog().append(name_);
}

void SimulatedCounter::detach(SimulatedBackend* backend) {
  if (backend_ == backend) backend_ = nullptr;
}

// Gathers bytes until they end in a command, so one may come in pieces: "ID" then "RC" still gets
// the identification. The bytes are logged in writes_ even when the counter does not answer.
void SimulatedCounter::received(QByteArrayView bytes) {
  writes_.append(bytes.toByteArray());
  if (!answering_) return;
  input_.append(bytes.data(), bytes.size());
  // The counter acts on whole commands; line ends typed in manual mode are ignored.
  input_.replace("\r", "").replace("\n", "");
  if (input_.endsWith("IDRC")) {
    input_.clear();
    counting_ = true;
    lastPollMs_ = (clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch());
    reply("LGADERC");
  } else if (input_.endsWith("LRC")) {
    input_.clear();
    reply(countReply());
  } else if (input_.endsWith('M')) {
    input_.clear();
    counting_ = false;
  } else if (input_.size() > 64) {
    // Keeps the last 8 bytes of unrecognised input, more than the longest command (4 bytes), so
    // one that has half arrived can still be completed.
    input_ = input_.right(8);
  }
}

// Draws the pulses of the time since the last drawn poll, start command or open: at a background
// of 0.3 and no source, 10 s give a mean of 3. A fixed count leaves lastPollMs_ alone, so the
// first drawn count afterwards also covers the time spent on fixed ones.
QByteArray SimulatedCounter::countReply() {
  int count = 0;
  if (fixedCount_) {
    count = *fixedCount_;
  } else {
    const qint64 now = (clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch());
    // A clock set back gives a period of 0, not a negative one; the source's period is clamped the
    // same way.
    const double seconds = std::max<qint64>(0, now - lastPollMs_) / 1000.0;
    const double mean =
        model_.background() * seconds +
        model_.fromSource(lastPollMs_ / 1000.0, std::max(now, lastPollMs_) / 1000.0);
    lastPollMs_ = now;
    std::poisson_distribution<int> law(std::max(0.0, mean));
    count = law(rng_);
  }
  return "L" + QByteArray::number(count) + "RC";
}

void SimulatedCounter::reply(const QByteArray& reply) {
  QByteArray bytes = reply;
  if (garbage_) {
    // Noise of about the reply's length, never an "L": nothing in it can start a packet.
    static const char kNoise[] = "#%&*+-/0123456789<=>?@ABCDEFGHIJKMNOPQSTUVWXYZ^_abcxyz~\x7f";
    bytes.clear();
    // Both bounds are inclusive and sizeof counts the closing NUL, so size - 2 is the index of the
    // last real character.
    std::uniform_int_distribution<int> pick(0, int(sizeof kNoise) - 2);
    for (qsizetype i = 0; i < reply.size() + 3; ++i) bytes += kNoise[pick(rng_)];
  }
  // The pointer becomes null if the backend dies before the delay is over, and the timer's call is
  // dropped if the device, its context object, dies first.
  QPointer<SimulatedBackend> target = backend_;
  QTimer::singleShot(replyDelayMs_, this, [target, bytes] {
    if (target) target->deliverNow(bytes);
  });
}

SimulatedBackend::~SimulatedBackend() {
  close();
}

void SimulatedBackend::open(const QString& name, const LineSettings& settings) {
  auto device = SimulatedCounter::find(name);
  if (!device && name.startsWith(QLatin1String(SimulatedCounter::kPrefix)))
    device = SimulatedCounter::create(name);
  if (!device || !device->present())
    throw EComPort(QStringLiteral("Unable to open com port"), kWinFileNotFound);
  if (device->busy() || device->isOpen())
    throw EComPort(QStringLiteral("Unable to open com port"), kWinAccessDenied);
  device_ = device;
  settings_ = settings;
  lost_ = false;
  rx_.clear();
  device_->attach(this);
}

void SimulatedBackend::applySettings(const LineSettings& settings) {
  settings_ = settings;
}

// May be called twice or without an open. The device is detached before reset(), which may destroy
// it.
void SimulatedBackend::close() {
  if (device_) device_->detach(this);
  device_.reset();
  rx_.clear();
  lost_ = false;
}

qint64 SimulatedBackend::write(QByteArrayView bytes) {
  if (!device_ || lost_)
    throw EComPort(QStringLiteral("WriteFile function failed"), kWinDeviceNotConnected);
  if (bytes.isEmpty()) return 0;
  // The write time-out passes without the device taking a byte.
  if (device_->stalled()) throw EComPort(QStringLiteral("WriteFile function failed"), kWinTimeout);
  device_->received(bytes);
  return bytes.size();
}

QByteArray SimulatedBackend::readAll() {
  QByteArray out;
  out.swap(rx_);
  out.replace('\0', QByteArray());  // the driver discards NUL bytes
  return out;
}

bool SimulatedBackend::cts() {
  if (!device_ || lost_)
    throw EComPort(QStringLiteral("GetCommModemStatus function failed"), kWinDeviceNotConnected);
  return device_->cts();
}

void SimulatedBackend::deliver(const QByteArray& bytes) {
  if (!device_ || lost_) return;
  rx_.append(bytes);
  emit readyRead();
}

void SimulatedBackend::deliverNow(const QByteArray& bytes) {
  if (!device_ || lost_) return;
  rx_.append(bytes);
  emit readyReadNow();
}

// lost_ is set before the signal, so slots already see write() and cts() throw. Bytes received
// earlier stay in rx_ for readAll().
void SimulatedBackend::lost() {
  if (lost_) return;
  lost_ = true;
  emit deviceLost();
}

}  // namespace norva::counter
