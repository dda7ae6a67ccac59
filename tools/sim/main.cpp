// SPDX-License-Identifier: GPL-3.0-or-later
// norva-sim: drives the simulated counter of a running Norva from a second terminal.
//
//   norva-sim [-p <port>] <command...>   sends one command, prints the answer
//   norva-sim list                       the simulated ports that can be driven
//
// With one simulated port running, -p may be left out. Commands: see counter/sim_control.h, or
// run `norva-sim --help`.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "counter/sim_control.h"
#include "platform/local_socket.h"

namespace {

// Sends one text command to a simulated counter over a local socket and prints the first line of
// its answer. The words left after the options become a single newline-ended line, and the start
// of the answer decides the exit status. The socket comes either from the port given or from the
// only entry in the control directory, so the runtime folder has to be set before either is looked
// up. Status 0 means success, 1 a failed lookup, connection or command, and 2 a call without a
// command.
constexpr char kUsage[] =
    "usage: norva-sim [-p <port>] <command...>   one command to a running simulated counter\n"
    "       norva-sim list                       the simulated ports that can be driven\n"
    "\n"
    "the counter and its cable:\n"
    "  cts on|off                   the counter holds CTS on / lets it drop\n"
    "  unplug | replug              the adapter is pulled out / put back\n"
    "  mute                         the counter stops answering\n"
    "  garbage                      replies become line noise\n"
    "  answer                       answers normally again\n"
    "  count <n> | count random     every poll answered with <n> / with Poisson counts\n"
    "  send <text>                  <text> arrives from the counter once\n"
    "  status                       what the simulated counter is doing now\n"
    "\n"
    "what it counts (Poisson, known truth):\n"
    "  background <pulses/s>        the natural background (rate <pulses/s>: the same)\n"
    "  source <pulses/s>            a steady source (its rate at 0 cm, unscreened)\n"
    "  source decay <T1/2 s> <A>    a source decaying from A pulses/s now, half-life T1/2\n"
    "  source off                   the source taken away\n"
    "  screen <mu /mm> <mm>         a screen: the source's rate times e^(-mu*thickness)\n"
    "  screen off\n"
    "  distance <cm>                the source at d cm: its rate times 1/(d+1)^2\n"
    "  distance off\n"
    "  seed <n>                     the Poisson draws start again from seed n\n"
    "\n"
    "numbers take a decimal point or comma (0.2 or 0,2).";

// The text goes out in the locale's encoding, so the length written is that of the converted bytes
// plus the newline, not the number of characters.
void out(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// On Unix, QDir::System is what makes sockets appear; ordinary files and folders stay out of the
// list. An entry shows only that the name exists: whether anything answers is known once main
// connects. A missing folder gives an empty list.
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
  // The option is recognised only in first place, and the size test comes first because args[1] is
  // read. A "-p" further along stays part of the command.
  if (args.size() >= 2 && (args[0] == QLatin1String("-p") || args[0] == QLatin1String("--port"))) {
    port = args[1];
    args = args.mid(2);
  }
  // The bare word "help" counts only when it stands alone; followed by other words it is sent to
  // the counter like any command.
  const bool help =
      !args.isEmpty() && (args[0] == QLatin1String("-h") || args[0] == QLatin1String("--help") ||
                          args == QStringList{QStringLiteral("help")});
  if (args.isEmpty() || help) {
    // Asked for: the usage on stdout; a bare call is a mistake, told on stderr.
    out(help ? stdout : stderr, QString::fromLatin1(kUsage));
    return help ? 0 : 2;
  }
  // Needs no connection. With no port to show it prints nothing and still returns 0.
  if (args == QStringList{QStringLiteral("list")}) {
    for (const QString& name : endpoints()) out(stdout, name);
    return 0;
  }
  QString path;
  if (!port.isEmpty()) {
    path = norva::counter::controlSocketPath(port);
  } else {
    const QStringList names = endpoints();
    // Only a single candidate can be chosen without -p; with two or more, the message lists their
    // names so that one can be picked.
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
  // The newline ends the request. For example, the arguments source, decay, 30, 500 leave as the
  // line "source decay 30 500".
  socket.write(args.join(QLatin1Char(' ')).toUtf8() + '\n');
  // The answer may arrive in pieces, so they are gathered until a newline shows up. The 3000 limit
  // applies to each wait, not to the whole answer.
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(3000)) answer += socket.readAll();
  // An answer cut short before its newline is treated as none, and the part received is not
  // printed.
  if (!answer.contains('\n')) {
    out(stderr, QStringLiteral("norva-sim: no answer"));
    return 1;
  }
  const QString line = QString::fromUtf8(answer.left(answer.indexOf('\n')));
  out(stdout, line);
  // A refused command gives status 1 so that scripts can test it, though its text has gone to
  // stdout like any other answer.
  return line.startsWith(QLatin1String("error")) ? 1 : 0;
}
