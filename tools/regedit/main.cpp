// SPDX-License-Identifier: GPL-3.0-or-later
// norva-reg: reads and writes values of Norva's registry stand-in, so that an administrator (or
// the demo) can declare serial ports, such as the simulated counter, without the program.
//
//   norva-reg set HKLM|HKCU <key\path> <name> <text>
//   norva-reg setdword HKLM|HKCU <key\path> <name> <number>
//   norva-reg get HKLM|HKCU <key\path> <name>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include "platform/errors.h"
#include "platform/registry.h"

namespace {

int usage() {
  QTextStream(stderr) << "usage: norva-reg set|setdword|get HKLM|HKCU <key\\path> <name> [value]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The same hives as the program's, which reads this variable at its start-up.
  if (const QByteArray root = qgetenv("NORVA_REGISTRY_ROOT"); !root.isEmpty())
    norva::platform::setRegistryLocation(
        norva::platform::registryLocationUnder(QFile::decodeName(root)));
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 4) return usage();
  const QString& verb = args[0];
  const QString root = args[1].toUpper();
  if (root != "HKLM" && root != "HKCU") return usage();
  using norva::platform::RegistryKey;
  using norva::platform::RegRoot;
  RegistryKey key(root == "HKLM" ? RegRoot::LocalMachine : RegRoot::CurrentUser);
  try {
    if (verb == "get") {
      if (!key.openKeyReadOnly(args[2])) return 1;
      QTextStream(stdout) << key.readString(args[3]) << "\n";
      return 0;
    }
    if (args.size() < 5) return usage();
    if (!key.openKey(args[2], true)) {
      QTextStream(stderr) << "cannot open or create the key\n";
      return 1;
    }
    if (verb == "set") {
      key.writeString(args[3], args[4]);
    } else if (verb == "setdword") {
      bool ok = false;
      const uint value = args[4].toUInt(&ok);
      if (!ok) return usage();
      key.writeInteger(args[3], value);
    } else {
      return usage();
    }
  } catch (const norva::Exception& e) {
    QTextStream(stderr) << e.message() << "\n";
    return 1;
  }
  return 0;
}
