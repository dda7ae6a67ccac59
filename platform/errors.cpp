// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/errors.h"

#include <cerrno>

namespace norva {

Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

EComPort::EComPort(const QString& step, int winCode)
    : Exception(QStringLiteral("%1 (win error code: %2)").arg(step).arg(winCode)),
      winCode_(winCode) {}

EComPort::EComPort(const QString& text) : Exception(text) {}

QString EInOutError::messageFor(int winCode) {
  switch (winCode) {
    case 2:
      return QStringLiteral("File not found");
    case 3:
      return QStringLiteral("Invalid filename");
    case 4:
      return QStringLiteral("Too many open files");
    case 5:
      return QStringLiteral("File access denied");
    case 100:
      return QStringLiteral("Read beyond end of file");
    case 101:
      return QStringLiteral("Disk full");
    case 106:
      return QStringLiteral("Invalid numeric input");
    default:
      return QStringLiteral("I/O error %1").arg(winCode);
  }
}

EInOutError::EInOutError(int winCode) : Exception(messageFor(winCode)), code_(winCode) {}

int winErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case EISDIR:
      return 5;  // ERROR_ACCESS_DENIED
    case ETXTBSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case ENOSPC:
    case EDQUOT:
      return 112;  // ERROR_DISK_FULL
    case ENXIO:
    case ENODEV:
      return 2;  // the device is gone: reported as a missing file
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENOTTY:
      return 1;  // ERROR_INVALID_FUNCTION
    case ETIMEDOUT:
      return 1460;  // ERROR_TIMEOUT
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

}  // namespace norva
