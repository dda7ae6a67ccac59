// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/port_list.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

#include "platform/errors.h"
#include "platform/registry.h"

namespace norva::counter {
namespace {

// Builds the list of serial port names from one of two sources, not a mix: the registry key when
// it opens, otherwise a scan of sysfs. A key that opens but holds no values therefore gives an
// empty list, with no fallback to the kernel's devices. Whichever source is used, the names pass
// through the same sort before they are returned.
QStringList kernelSerialDevices() {
  // Every tty with a device behind it (real UARTs, USB adapters); virtual consoles have none.
  QStringList names;
  const QDir classDir(QStringLiteral("/sys/class/tty"));
  const auto entries = classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
  for (const QString& entry : entries) {
    if (!QFileInfo::exists(classDir.filePath(entry + QStringLiteral("/device")))) continue;
    const QString path = QStringLiteral("/dev/") + entry;
    if (QFileInfo::exists(path)) names << path;
  }
  return names;
}

}  // namespace

void sortPortNames(QStringList& names) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
    const int c = collator.compare(a, b);
    // Names the collator holds equal are compared again by their case-folded characters; names
    // that tie here too, such as COM1 and com1, keep their incoming order through the stable sort.
    return c != 0 ? c < 0 : a.compare(b, Qt::CaseInsensitive) < 0;
  });
}

QStringList enumComPorts() {
  QStringList names;
  platform::RegistryKey key(platform::RegRoot::LocalMachine);
  if (key.openKeyReadOnly(QString::fromLatin1(kSerialCommKey))) {
    try {
      for (const QString& value : key.valueNames()) names << key.readString(value);
    } catch (const Exception&) {
      throw EComPort(QStringLiteral("Registry error"), 13);  // ERROR_INVALID_DATA
    }
  } else {
    names = kernelSerialDevices();
  }
  sortPortNames(names);
  return names;
}

}  // namespace norva::counter
