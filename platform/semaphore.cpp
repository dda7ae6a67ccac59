// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/semaphore.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>

namespace norva::platform {
namespace {

QMutex g_mutex;
QString g_prefix;

// Whether the existing semaphore is this user's: another local user can make one under our
// name first (the folder of named semaphores is writable by all), and must not be able to make
// us believe the program runs. glibc keeps "/name" as /dev/shm/sem.name.
bool ownedByUs(const QByteArray& systemName) {
  const QByteArray file = "/dev/shm/sem." + systemName.mid(1);
  struct stat info {};
  if (::lstat(file.constData(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

QString semaphoreSystemName(const QString& name) {
  QMutexLocker lock(&g_mutex);
  return QStringLiteral("/%1%2-%3").arg(g_prefix, name).arg(::getuid());
}

void setSemaphorePrefix(const QString& prefix) {
  QMutexLocker lock(&g_mutex);
  g_prefix = prefix;
}

bool namedSemaphoreExisted(const QString& name) {
  const QByteArray systemName = QFile::encodeName(semaphoreSystemName(name));
  sem_t* sem = ::sem_open(systemName.constData(), O_CREAT | O_EXCL, 0600, 0U);
  if (sem == SEM_FAILED) {
    // Any other failure (no handle) counts as "not running", as in the original.
    return errno == EEXIST && ownedByUs(systemName);
  }
  ::sem_close(sem);
  ::sem_unlink(systemName.constData());
  return false;
}

}  // namespace norva::platform
