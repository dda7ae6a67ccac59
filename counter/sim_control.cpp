// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/sim_control.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <cmath>
#include <optional>
#include <utility>

#include "counter/simulated_counter.h"
#include "platform/local_socket.h"

namespace norva::counter {
namespace {

// Gives a simulated counter a local socket on which text commands, one per line, change its state
// and get an answer. SimulatedControl switches the endpoints on for its lifetime; attach places a
// ControlEndpoint in the device itself, and a list of weak references lets the destructor take it
// out again. Bytes go from serve into a buffer per client, through answer and runControlCommand,
// and back to the socket. When a client leaves its answers unread, its commands are held back and
// retried by a timer, up to a limit.
constexpr qsizetype kMaxLine = 4096;
// A client that sends faster than it reads its answers: once this much of its answers is
// unread, its further commands wait (unanswered) until it reads...
constexpr qsizetype kMaxUnreadAnswers = 64 * 1024;
// ...and once this much of its commands waits so, it is closed: it is not reading at all.
constexpr qsizetype kMaxWaitingCommands = 256 * 1024;
// How often waiting commands are tried again.
constexpr int kRetryMs = 5;

bool& endpointsOn() {
  static bool on = false;
  return on;
}

// Being listed here does not keep a device alive; entries of destroyed devices stay until the list
// is cleared.
QList<std::weak_ptr<SimulatedCounter>>& knownDevices() {
  static QList<std::weak_ptr<SimulatedCounter>> list;
  return list;
}

// A folder of the user's own: made with mode 0700 when missing; refused when it is a link, or
// belongs to someone else, or others may enter it.
bool privateFolder(const QString& path) {
  const QByteArray encoded = QFile::encodeName(path);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // Unlike stat, lstat does not follow a link, so a link fails the S_ISDIR test below.
  if (::lstat(encoded.constData(), &st) != 0) return false;
  // The mask 077 covers every group and other bit: 0700 leaves 0 and passes, 0750 leaves 050 and
  // is refused.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Serves one device through a plain reference, so it must not outlive it; attach stores the
// endpoint in that same device.
class ControlEndpoint : public QObject {
 public:
  // When listen fails the object remains with no signal connected, and attach will not try again
  // while control_ is set.
  ControlEndpoint(SimulatedCounter& device, const QString& path) : device_(device) {
    // A live endpoint of another program instance keeps its name; a stale one is replaced.
    if (!server_.listen(path)) return;
    connect(&server_, &platform::LocalServer::newConnection, this, &ControlEndpoint::accept);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
      // The set is emptied before the loop because answer puts back each socket that still has
      // whole lines waiting; changing the set while walking it would break the iteration.
      const QSet<platform::LocalSocket*> waiting = std::exchange(waiting_, {});
      for (platform::LocalSocket* socket : waiting) answer(socket);
      if (waiting_.isEmpty()) retry_.stop();
    });
  }

 private:
  void accept() {
    while (platform::LocalSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      connect(socket, &platform::LocalSocket::disconnected, this, [this, socket] {
        // Both containers are keyed by the socket's pointer, so the entries go before the socket
        // is destroyed.
        forget(socket);
        socket->deleteLater();
      });
      connect(socket, &platform::LocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
  }

  void forget(platform::LocalSocket* socket) {
    pending_.remove(socket);
    waiting_.remove(socket);
  }

  void serve(platform::LocalSocket* socket) {
    // The first bytes of a client create its buffer. A read may end in the middle of a line; that
    // part stays until the rest arrives.
    pending_[socket] += socket->readAll();
    answer(socket);
  }

  // Answers the whole lines received, as long as the client keeps up with reading them.
  void answer(platform::LocalSocket* socket) {
    // A lookup that does not create an entry: a socket already forgotten must not get a new
    // buffer.
    const auto found = pending_.find(socket);
    if (found == pending_.end()) return;
    QByteArray& pending = *found;
    qsizetype from = 0;
    qsizetype end;
    while (socket->bytesToWrite() <= kMaxUnreadAnswers &&
           (end = pending.indexOf('\n', from)) >= 0) {
      // The line is a view into pending, so answered lines are only stepped over here and cut off
      // once after the loop.
      const QByteArrayView line(pending.constData() + from, end - from);
      from = end + 1;
      socket->write(runControlCommand(device_, line).toUtf8() + '\n');
    }
    pending.remove(0, from);
    // Measured after the answered lines are cut, so it counts only what still waits. Calling
    // forget destroys the buffer that pending refers to, hence the immediate return.
    if (pending.size() > kMaxWaitingCommands) {
      forget(socket);
      socket->abort();
      return;
    }
    // A whole line is left only when the loop stopped for unread answers. The timer takes over
    // from here, since the client may send nothing more to trigger serve.
    if (pending.contains('\n')) {
      waiting_.insert(socket);
      if (!retry_.isActive()) retry_.start();
      return;
    }
    // No newline is left at this point, so the size is that of one unfinished line: 4096 bytes may
    // wait for more, 4097 end the connection.
    if (pending.size() > kMaxLine) {
      socket->write("error line too long\n");
      socket->disconnectFromServer();
      forget(socket);
    }
  }

  SimulatedCounter& device_;
  platform::LocalServer server_;
  QHash<platform::LocalSocket*, QByteArray> pending_;
  QSet<platform::LocalSocket*> waiting_;  // with commands waiting for their answers to be read
  QTimer retry_;
};

constexpr double kMaxRate = 100000;

// A finite number in [low, high]; a decimal comma is taken as a point (French keyboards).
std::optional<double> number(QString text, double low, double high) {
  bool valid = false;
  const double value = text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&valid);
  if (!valid || !std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

QString onOff(bool value) {
  return value ? QStringLiteral("on") : QStringLiteral("off");
}

}  // namespace

SimulatedControl::SimulatedControl() {
  endpointsOn() = true;
}

// The flag goes off first, so attach makes no endpoint from then on. Devices still alive lose only
// their endpoint; those already gone fail the lock and are passed over.
SimulatedControl::~SimulatedControl() {
  endpointsOn() = false;
  for (const auto& weak : std::as_const(knownDevices()))
    if (auto device = weak.lock()) device->control_.reset();
  knownDevices().clear();
}

// Does nothing without a live SimulatedControl or when the device already has an endpoint, so
// repeated calls are allowed. A refused folder leaves the device without an endpoint.
void SimulatedControl::attach(SimulatedCounter& device) {
  if (!endpointsOn() || device.control_) return;
  const QString dir = controlDirectory();
  if (!privateFolder(dir)) return;
  device.control_ = std::make_unique<ControlEndpoint>(device, controlSocketPath(device.name()));
  // The weak entry needs a shared pointer, which the plain reference cannot give, so the device is
  // looked up by name.
  if (auto shared = SimulatedCounter::find(device.name())) knownDevices().append(shared);
}

namespace {
QString& runtimeFolderInUse() {
  static QString folder;
  return folder;
}
}  // namespace

void setRuntimeFolder(const QString& folder) {
  runtimeFolderInUse() = folder;
}

// In the shared temporary folder the user id keeps users apart: id 1000 gives norva-1000.
QString controlDirectory() {
  const QString& runtime = runtimeFolderInUse();
  if (!runtime.isEmpty()) return runtime + QStringLiteral("/norva");
  return QDir::tempPath() + QStringLiteral("/norva-%1").arg(::getuid());
}

// Replacing every character outside the plain set keeps the name a single path component:
// /dev/ttyS0 becomes _dev_ttyS0.
QString controlSocketPath(const QString& portName) {
  QString file = portName;
  for (QChar& c : file) {
    const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                       (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                       c == QLatin1Char('-') || c == QLatin1Char('_');
    if (!plain) c = QLatin1Char('_');
  }
  // One or two dots pass the filter but name folders, so they become "_." and "_.."; an empty name
  // becomes "_".
  if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
    file = QStringLiteral("_") + file;
  return controlDirectory() + QLatin1Char('/') + file;
}

// Branches are tried in turn. Commands that check their own values return their own error, while a
// known word with an unexpected argument, such as "cts maybe", falls through to the command list
// at the end.
QString runControlCommand(SimulatedCounter& device, QByteArrayView line) {
  const QString text = QString::fromUtf8(line).trimmed();
  const QString command = text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLower();
  // Keeps its case for send; the lower-cased arg serves the comparisons and numbers.
  const QString argument = text.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
  const QString arg = argument.toLower();
  const QString ok = QStringLiteral("ok");
  if (command == QLatin1String("cts") &&
      (arg == QLatin1String("on") || arg == QLatin1String("off"))) {
    device.setCts(arg == QLatin1String("on"));
    return ok;
  }
  if (command == QLatin1String("unplug") && arg.isEmpty()) {
    device.unplug();
    return ok;
  }
  if (command == QLatin1String("replug") && arg.isEmpty()) {
    device.plugIn();
    return ok;
  }
  if (command == QLatin1String("mute") && arg.isEmpty()) {
    device.setStalled(true);
    return ok;
  }
  if (command == QLatin1String("garbage") && arg.isEmpty()) {
    device.setGarbage(true);
    return ok;
  }
  if (command == QLatin1String("answer") && arg.isEmpty()) {
    device.setStalled(false);
    device.setGarbage(false);
    device.setAnswering(true);
    return ok;
  }
  if (command == QLatin1String("count")) {
    if (arg == QLatin1String("random")) {
      device.setFixedCount(std::nullopt);
      return ok;
    }
    // Within this block the flag hides the function number.
    bool number = false;
    const int count = arg.toInt(&number);
    if (!number || count < 0)
      return QStringLiteral("error count: a whole number 0 or more, or random");
    device.setFixedCount(count);
    return ok;
  }
  if (command == QLatin1String("rate") || command == QLatin1String("background")) {
    const std::optional<double> rate = number(arg, 0, kMaxRate);
    if (!rate) return QStringLiteral("error %1: pulses per second, 0 to 100000").arg(command);
    device.setRate(*rate);
    return ok;
  }
  const QStringList words = arg.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (command == QLatin1String("source")) {
    if (words == QStringList{QStringLiteral("off")}) {
      device.model().removeSource();
      return ok;
    }
    if (words.size() == 3 && words[0] == QLatin1String("decay")) {
      const std::optional<double> halfLife = number(words[1], 0, 1e9);
      const std::optional<double> initial = number(words[2], 0, kMaxRate);
      // number accepts 0 as the low bound, which a half-life cannot be, hence the extra test. A
      // failed check falls to the usage error below.
      if (halfLife && initial && *halfLife > 0) {
        device.model().setDecay(*halfLife, *initial, device.nowSeconds());
        return ok;
      }
    } else if (words.size() == 1) {
      if (const std::optional<double> rate = number(words[0], 0, kMaxRate)) {
        device.model().setSource(*rate);
        return ok;
      }
    }
    return QStringLiteral(
        "error source: <pulses/s> | decay <half-life s> <initial pulses/s> | off");
  }
  if (command == QLatin1String("screen")) {
    if (words == QStringList{QStringLiteral("off")}) {
      device.model().removeScreen();
      return ok;
    }
    // The word count is tested before indexing, since reading past the list is out of bounds; a
    // wrong count leaves both values empty and gives the usage error.
    const std::optional<double> mu = words.size() == 2 ? number(words[0], 0, 1000) : std::nullopt;
    const std::optional<double> mm = words.size() == 2 ? number(words[1], 0, 10000) : std::nullopt;
    if (!mu || !mm) return QStringLiteral("error screen: <mu per mm> <thickness mm> | off");
    device.model().setScreen(*mu, *mm);
    return ok;
  }
  if (command == QLatin1String("distance")) {
    if (arg == QLatin1String("off")) {
      device.model().removeDistance();
      return ok;
    }
    const std::optional<double> cm = number(arg, 0, 10000);
    if (!cm) return QStringLiteral("error distance: <cm> (0 to 10000) | off");
    device.model().setDistance(*cm);
    return ok;
  }
  if (command == QLatin1String("seed")) {
    bool whole = false;
    const qulonglong seed = arg.toULongLong(&whole);
    // The limit is the largest 32-bit unsigned value, so the cast below loses nothing.
    if (!whole || seed > 0xFFFFFFFFull) return QStringLiteral("error seed: 0 to 4294967295");
    device.setSeed(unsigned(seed));
    return ok;
  }
  if (command == QLatin1String("send") && !argument.isEmpty()) {
    // The line was trimmed and toLatin1 makes one byte per character, so the bytes handed over
    // carry no line ending.
    device.inject(argument.toLatin1());
    return ok;
  }
  if (command == QLatin1String("status") && arg.isEmpty()) {
    // The answering field joins two flags: after mute it shows off even if the device's answering
    // flag is still set.
    return QStringLiteral(
               "status cts=%1 present=%2 open=%3 answering=%4 garbage=%5 count=%6 rate=%7")
               .arg(onOff(device.cts()), onOff(device.present()), onOff(device.isOpen()),
                    onOff(device.answering() && !device.stalled()), onOff(device.garbage()),
                    device.fixedCount() ? QString::number(*device.fixedCount())
                                        : QStringLiteral("random"),
                    QString::number(device.rate())) +
           (device.model().describe().isEmpty() ? QString()
                                                : QLatin1Char(' ') + device.model().describe());
  }
  return QStringLiteral(
      "error commands: cts on|off, unplug, replug, mute, garbage, answer, count <n>|random, "
      "rate|background <pulses/s>, source <pulses/s>|decay <half-life s> <pulses/s>|off, "
      "screen <mu/mm> <mm>|off, distance <cm>|off, seed <n>, send <text>, status");
}

}  // namespace norva::counter
