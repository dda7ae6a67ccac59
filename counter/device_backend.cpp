// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/device_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>

#include "counter/line_speed.h"
#include "counter/simulated_counter.h"
#include "counter/stable_names.h"
#include "platform/errors.h"

namespace norva::counter {
namespace {

speed_t speedFor(qint32 bps) {
  switch (bps) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;  // not a standard rate
  }
}

// These errors mean that the device does not know the request, as with a pseudo-terminal or a
// plain file. Callers carry on after them and treat other errors as real failures.
bool noModemLines(int err) {
  return err == ENOTTY || err == EINVAL || err == ENOTSUP;
}

// The error code is passed in, not read from errno here, so a caller can save it before a cleanup
// call overwrites it.
[[noreturn]] void fail(const char* step, int err) {
  throw EComPort(QString::fromLatin1(step), winErrorFromErrno(err));
}

}  // namespace

DeviceBackend::DeviceBackend(bool realDevices, QObject* parent)
    : SerialBackend(parent), realDevices_(realDevices) {}

DeviceBackend::~DeviceBackend() {
  close();
}

void DeviceBackend::open(const QString& name, const LineSettings& settings) {
  // Only device paths are opened: a bare Windows-style name such as "COM1" does not exist here.
  if (!realDevices_ || !name.startsWith(QLatin1Char('/'))) fail("Unable to open com port", ENOENT);
  // A stable name stands for whichever device the adapter has today.
  const QByteArray path = resolvePortName(name).toLocal8Bit();
  // O_NONBLOCK keeps the open from waiting for a carrier and gives the read and write loops their
  // EAGAIN. O_NOCTTY keeps the device from becoming the program's controlling terminal.
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("Unable to open com port", errno);
  // Exclusive use, as the counter's port is never shared.
  if (::ioctl(fd, TIOCEXCL) != 0 && !noModemLines(errno)) {
    const int err = errno;
    ::close(fd);
    fail("Unable to open com port", err);
  }
  // The descriptor is stored before the settings are applied, because applySettings does nothing
  // while fd_ is negative and close() needs it to release the device if they are refused.
  fd_ = fd;
  lost_ = false;
  rx_.clear();
  try {
    applySettings(settings);
  } catch (...) {
    close();
    throw;
  }
  ::tcflush(fd_, TCIOFLUSH);
  int bits = 0;
  hasModemLines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
  // This is the starting point for pollModem, which signals only differences from it. The state at
  // opening is therefore not signalled, and the caller reads it with cts().
  lastCts_ = hasModemLines_ && (bits & TIOCM_CTS);
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &DeviceBackend::onReadable);
  modemTimer_.setInterval(kModemPollMs);
  // The timer outlives close(), so without UniqueConnection each reopening would add another poll
  // per tick. The notifier is made anew and needs no such care.
  connect(&modemTimer_, &QTimer::timeout, this, &DeviceBackend::pollModem, Qt::UniqueConnection);
  modemTimer_.start();
}

void DeviceBackend::applySettings(const LineSettings& settings) {
  if (fd_ < 0) return;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    if (noModemLines(errno)) return;  // not a terminal at all: nothing to configure
    fail("SetCommState function failed", errno);
  }
  const qint32 bitsPerSecond = settings.bitsPerSecond();
  if (bitsPerSecond <= 0) fail("SetCommState function failed", EINVAL);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // The fields are cleared first because the values come from the device's present state, and bits
  // left by earlier settings would mix with the new ones.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
  tio.c_cflag &= ~CMSPAR;
#endif
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= kSizes[static_cast<int>(settings.dataBits)];
  switch (settings.parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case Parity::Even:
      tio.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case Parity::Mark:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Parity::Space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
#else
    default:
      break;
#endif
  }
  // termios has one flag for more than one stop bit, so 1.5 and 2 are set alike.
  if (settings.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
  // CRTSCTS covers both directions, so asking for either half of the handshake turns on both.
  if (settings.flow.outCTSFlow || settings.flow.controlRTS == RtsFlow::Handshake)
    tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  if (settings.flow.xonXoffOut) tio.c_iflag |= IXON;
  if (settings.flow.xonXoffIn) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = settings.flow.xonChar;
  tio.c_cc[VSTOP] = settings.flow.xoffChar;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // A rate without a classic constant is set exactly just below.
  const speed_t speed = speedFor(bitsPerSecond);
  ::cfsetispeed(&tio, speed == B0 ? B9600 : speed);
  ::cfsetospeed(&tio, speed == B0 ? B9600 : speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0 && !noModemLines(errno))
    fail("SetCommState function failed", errno);
  if (speed == B0) {
    if (const int err = setLineSpeed(fd_, quint32(bitsPerSecond)); err != 0)
      fail("SetCommState function failed", err);
    // A driver that cannot make the rate says so by the rate it reports in force.
    const auto inForce = lineSpeed(fd_);
    if (!inForce || !speedAccepted(quint32(bitsPerSecond), *inForce))
      fail("SetCommState function failed", EINVAL);
  }
  // DTR on, RTS off while the port is open; a pseudo-terminal has no such lines.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  const bool dtrOn = settings.flow.controlDTR != DtrFlow::Disable;
  const bool rtsOn = settings.flow.controlRTS == RtsFlow::Enable;
  if (::ioctl(fd_, dtrOn ? TIOCMBIS : TIOCMBIC, &dtr) != 0 && !noModemLines(errno))
    fail("SetCommState function failed", errno);
  if (::ioctl(fd_, rtsOn ? TIOCMBIS : TIOCMBIC, &rts) != 0 && !noModemLines(errno))
    fail("SetCommState function failed", errno);
}

// May be called again at no cost: a failed open, the owner and the destructor all come here. lost_
// is kept until the next open, so a later write still reports a missing device instead of a bad
// descriptor.
void DeviceBackend::close() {
  modemTimer_.stop();
  // The notifier goes before the descriptor is closed, so that it never watches a number the
  // system may already have given to another file.
  notifier_.reset();
  if (fd_ >= 0) {
    ::tcflush(fd_, TCIOFLUSH);
    ::close(fd_);
  }
  fd_ = -1;
  rx_.clear();
}

// Blocks the calling thread until all bytes are accepted or the time is up. The limit covers the
// whole call: 20 bytes get 100 * 20 + 1000 = 3000 ms, and partial progress does not renew it.
qint64 DeviceBackend::write(QByteArrayView bytes) {
  if (fd_ < 0 || lost_) fail("WriteFile function failed", lost_ ? ENODEV : EBADF);
  // Write time-outs: 100 ms per byte plus 1000 ms.
  const qint64 limitMs = 100 * bytes.size() + 1000;
  QElapsedTimer clock;
  clock.start();
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      const int err = errno;
      // TComPort receives deviceLost through a queued connection, so the caller gets the exception
      // before the port deals with the loss.
      if (err == EIO || err == ENXIO || err == ENODEV) markLost();
      fail("WriteFile function failed", err);
    }
    const qint64 left = limitMs - clock.elapsed();
    if (left <= 0) fail("WriteFile function failed", ETIMEDOUT);
    // Waits for room in the output queue, at most for the time left. The result is not looked at,
    // since the next write shows whether there is room or an error.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return done;
}

// Swapping empties the buffer, so each byte is handed out once. A batch made only of NUL bytes
// comes back empty, which TComPort ignores.
QByteArray DeviceBackend::readAll() {
  QByteArray out;
  out.swap(rx_);
  out.replace('\0', QByteArray());  // the driver discards NUL bytes
  return out;
}

bool DeviceBackend::cts() {
  if (fd_ < 0 || lost_) fail("GetCommModemStatus function failed", lost_ ? ENODEV : EBADF);
  // A device without modem lines reads as CTS off and is not an error, whereas a closed or lost
  // one throws.
  if (!hasModemLines_) return false;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    if (noModemLines(errno)) return false;
    fail("GetCommModemStatus function failed", errno);
  }
  return bits & TIOCM_CTS;
}

// Reads until the queue is empty, then emits one readyRead for the whole batch, however many reads
// it took.
void DeviceBackend::onReadable() {
  if (fd_ < 0) return;
  char buffer[4096];
  bool got = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      rx_.append(buffer, n);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n == 0 && !hungUp()) break;  // with VMIN = VTIME = 0, "nothing queued" reads as 0
    // A hang-up or an I/O error: the device went away (adapter pulled, other side closed).
    markLost();
    break;
  }
  if (got) emit readyRead();
}

bool DeviceBackend::hungUp() const {
  // No events are requested because poll reports hang-up and error conditions regardless. The zero
  // time-out makes this a check that does not wait.
  pollfd p{fd_, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void DeviceBackend::pollModem() {
  if (fd_ < 0 || lost_ || !hasModemLines_) return;
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    // Only errors that mean the device is gone end the polling; after others the next tick tries
    // again.
    if (errno == EIO || errno == ENXIO || errno == ENODEV) markLost();
    return;
  }
  const bool ctsOn = bits & TIOCM_CTS;
  if (ctsOn != lastCts_) {
    lastCts_ = ctsOn;
    emit modemLinesChanged();
  }
}

// Several paths can notice the same loss, and the flag makes deviceLost go out once per opening.
// The descriptor stays open until close().
void DeviceBackend::markLost() {
  if (lost_) return;
  lost_ = true;
  modemTimer_.stop();
  // A hung-up descriptor stays readable and would wake the event loop endlessly. The notifier is
  // disabled, not deleted, because this may run inside its own signal.
  if (notifier_) notifier_->setEnabled(false);
  emit deviceLost();
}

namespace {
bool& realDevicesByDefault() {
  // Real devices are refused until setRealDevicesAllowed(true) is called.
  static bool allowed = false;
  return allowed;
}
}  // namespace

// Affects backends created afterwards; existing ones keep the value they were built with.
void setRealDevicesAllowed(bool allowed) {
  realDevicesByDefault() = allowed;
}

std::unique_ptr<SerialBackend> createSerialBackend(const QString& name) {
  return serialBackendFactory(realDevicesByDefault())(name);
}

SerialBackendFactory serialBackendFactory(bool realDevices) {
  return [realDevices](const QString& name) -> std::unique_ptr<SerialBackend> {
    // Simulated names are tested first, so they work even when real devices are refused. The name
    // only selects the type here and is given again to open().
    if (SimulatedCounter::isSimulatedName(name)) return std::make_unique<SimulatedBackend>();
    return std::make_unique<DeviceBackend>(realDevices);
  };
}

}  // namespace norva::counter
