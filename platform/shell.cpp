// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>

namespace norva::platform {
namespace {

// Checks a path with stat and access, starts it as a detached process and folds each outcome into
// one number: the codes here, all below 32, for failure, 32 or more for success.
constexpr quintptr kFileNotFound = 2;
constexpr quintptr kPathNotFound = 3;
constexpr quintptr kAccessDenied = 5;
constexpr quintptr kNoAssociation = 31;

}  // namespace

quintptr shellOpen(const QString& path) {
  if (path.isEmpty()) return kFileNotFound;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) {
    if (errno == EACCES) return kAccessDenied;
    if (errno == ENOENT) {
      // ENOENT covers a missing file and a missing folder alike; looking for the parent folder
      // tells them apart.
      const QString dir = QFileInfo(path).absolutePath();
      return QFileInfo::exists(dir) ? kFileNotFound : kPathNotFound;
    }
    return kPathNotFound;
  }
  if (!S_ISREG(st.st_mode)) return kNoAssociation;
  if (::access(native.constData(), X_OK) != 0) return kAccessDenied;
  // The file is the program itself: no shell, so nothing in the path is interpreted.
  qint64 pid = 0;
  if (!QProcess::startDetached(QFileInfo(path).absoluteFilePath(), {}, QString(), &pid)) {
    return kAccessDenied;
  }
  // A pid below 32 would read as an error, so pid 7 gives 32 while pid 4100 stays 4100.
  return pid >= 32 ? static_cast<quintptr>(pid) : 32;
}

}  // namespace norva::platform
