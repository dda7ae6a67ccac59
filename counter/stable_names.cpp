// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/stable_names.h"

#include <QDir>
#include <QFileInfo>

namespace norva::counter {

namespace {
QString& byIdDirInUse() {
  static QString dir;
  return dir;
}
}  // namespace

QString serialByIdDir() {
  const QString& dir = byIdDirInUse();
  return dir.isEmpty() ? QString::fromLatin1(kSerialByIdDir) : dir;
}

void setSerialByIdDir(const QString& dir) {
  byIdDirInUse() = dir;
}

QList<StableName> stablePortNames(const QString& dir) {
  QList<StableName> names;
  const QDir folder(dir);
  // System is needed for links to device nodes, which Files alone leaves out.
  const auto entries =
      folder.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (!entry.isSymLink()) continue;
    // Follows the whole chain of links, and is empty when the target does not exist.
    const QString device = entry.canonicalFilePath();
    if (device.isEmpty()) continue;  // dangling: the adapter is not plugged in
    names.append({entry.absoluteFilePath(), device});
  }
  return names;
}

// Compares folders as text, without resolving links in them: /dev/ttyUSB0 lies in /dev, not in the
// default folder, and comes back unchanged.
QString resolvePortName(const QString& name, const QString& dir) {
  const QFileInfo link(name);
  if (!link.isAbsolute() || link.absolutePath() != QDir(dir).absolutePath()) return name;
  if (!link.isSymLink()) return name;
  const QString device = link.canonicalFilePath();
  return device.isEmpty() ? name : device;
}

}  // namespace norva::counter
