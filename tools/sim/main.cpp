// norva-sim: drives the simulated counter of a running Norva from a second terminal.
//
//   norva-sim [-p <port>] <command...>   sends one command, prints the answer
//   norva-sim list                       the simulated ports that can be driven
//
// With one simulated port running, -p may be left out. Commands: see counter/sim_control.h, or
// run `norva-sim help`.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "counter/sim_control.h"
#include "platform/local_socket.h"

namespace {

void out(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

QStringList endpoints() {
  QStringList names;
  const QDir dir(norva::counter::controlDirectory());
  for (const QFileInfo& entry : dir.entryInfoList(QDir::System | QDir::NoDotAndDotDot, QDir::Name))
    names.append(entry.fileName());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The program's simulated counters take commands in the runtime folder its start-up read.
  norva::counter::setRuntimeFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  QStringList args = app.arguments().mid(1);
  QString port;
  if (args.size() >= 2 && (args[0] == QLatin1String("-p") || args[0] == QLatin1String("--port"))) {
    port = args[1];
    args = args.mid(2);
  }
  if (args.isEmpty() || args[0] == QLatin1String("-h") || args[0] == QLatin1String("--help")) {
    out(stderr, QStringLiteral("usage: norva-sim [-p <port>] <command...> | norva-sim list"));
    out(stderr, QStringLiteral("commands: cts on|off, unplug, replug, mute, garbage, answer, "
                               "count <n>|random, rate <pulses/s>, send <text>, status"));
    return 2;
  }
  if (args == QStringList{QStringLiteral("list")}) {
    for (const QString& name : endpoints()) out(stdout, name);
    return 0;
  }
  QString path;
  if (!port.isEmpty()) {
    path = norva::counter::controlSocketPath(port);
  } else {
    const QStringList names = endpoints();
    if (names.size() != 1) {
      out(stderr, names.isEmpty() ? QStringLiteral("norva-sim: no simulated counter is running")
                                  : QStringLiteral("norva-sim: several simulated ports, choose "
                                                   "one with -p: ") +
                                        names.join(QLatin1Char(' ')));
      return 1;
    }
    path = QDir(norva::counter::controlDirectory()).filePath(names.first());
  }
  norva::platform::LocalSocket socket;
  if (!socket.connectToServer(path, 3000)) {
    out(stderr, QStringLiteral("norva-sim: %1: %2").arg(path, socket.errorString()));
    return 1;
  }
  socket.write(args.join(QLatin1Char(' ')).toUtf8() + '\n');
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(3000)) answer += socket.readAll();
  if (!answer.contains('\n')) {
    out(stderr, QStringLiteral("norva-sim: no answer"));
    return 1;
  }
  const QString line = QString::fromUtf8(answer.left(answer.indexOf('\n')));
  out(stdout, line);
  return line.startsWith(QLatin1String("error")) ? 1 : 0;
}
