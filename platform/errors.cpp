// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/errors.h"

#include <QCoreApplication>
#include <cerrno>

namespace norva {

// Builds the exceptions the platform layers raise and turns errno values into Windows error codes
// and user texts. An exception formats its message once, at construction; the base also keeps a
// UTF-8 copy, made from message_, so message_ has to stay declared before utf8_, and what() can
// return a pointer into that copy while the object lives. The errno side rests on one constant
// table: systemErrorTexts finds the row, and the lookups after it go through that search, take
// their own column and supply a fallback when the row or the column is empty. The table is
// constexpr, so these lookups need no lock and no order of calls.
Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

// The code ends up both in the text and in winCode_, so a handler can test the number without
// parsing the message: step "Open" with code 5 reads "Open (win error code: 5)".
EComPort::EComPort(const QString& step, int winCode)
    : Exception(QStringLiteral("%1 (win error code: %2)").arg(step).arg(winCode)),
      winCode_(winCode) {}

// The text is kept as given, with no code appended; winCode_ keeps its default 0, so winCode()
// returns 0 for these errors.
EComPort::EComPort(const QString& text) : Exception(text) {}

// Static because the constructor below calls it while the base class is still being built, before
// any member exists. A code without a case keeps its number: 32 gives "I/O error 32".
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

// The message and code_ come from the same winCode, so errorCode() matches the text shown.
EInOutError::EInOutError(int winCode) : Exception(messageFor(winCode)), code_(winCode) {}

namespace {

// Qt's texts, marked for its translation context.
#define NORVA_QT_TEXT(text) QT_TRANSLATE_NOOP("QNativeSocketEngine", text)

// Windows error codes used below.
constexpr int kWinInvalidFunction = 1;    // ERROR_INVALID_FUNCTION
// Also stands for ENXIO and ENODEV, so this code alone does not tell a missing path from a device
// that went away.
constexpr int kWinFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
// Shared by the rows for paths that cannot be resolved: ENOTDIR, ENAMETOOLONG and ELOOP.
constexpr int kWinPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr int kWinTooManyOpenFiles = 4;   // ERROR_TOO_MANY_OPEN_FILES
constexpr int kWinAccessDenied = 5;       // ERROR_ACCESS_DENIED
// Doubles as the fallback of winErrorFromErrno, so a 31 may come from a listed row such as
// ECONNRESET or from an errno with no row.
constexpr int kWinGenFailure = 31;        // ERROR_GEN_FAILURE
constexpr int kWinSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr int kWinInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr int kWinDiskFull = 112;         // ERROR_DISK_FULL
constexpr int kWinIoDevice = 1117;        // ERROR_IO_DEVICE
constexpr int kWinTimeout = 1460;         // ERROR_TIMEOUT

// The French wordings are UTF-8 bytes, which diskErrorReason and connectionErrorReason decode with
// fromUtf8; another decoding would garble the accents. They hold only the reason, in lower case
// and without a final full stop.
constexpr const char* kFolderGone = "le dossier n'existe plus";
constexpr const char* kFolderDenied = "l'accès au dossier est refusé";
constexpr const char* kTooManyFiles = "trop de fichiers ouverts";
constexpr const char* kFirewall = "connexion interdite par le système (pare-feu ?)";
// Used for ECONNRESET and EPIPE, and also for errno 0, so a connection that ended without an error
// value reads as lost instead of showing "code 0".
constexpr const char* kConnectionLost = "connexion perdue";
constexpr const char* kUnreachable = "réseau injoignable";
// Covers ENETDOWN and, for connections, EADDRNOTAVAIL; a bind that fails with EADDRNOTAVAIL has
// its own text in the bind column.
constexpr const char* kNetworkDown = "réseau indisponible";

constexpr const char* kReadOnly = "le disque est en lecture seule";
constexpr const char* kDiskIsFull = "le disque est plein";
constexpr const char* kQuotaExceeded = "le quota du disque est dépassé";
constexpr const char* kDiskIoError = "erreur d'entrée-sortie du disque";
constexpr const char* kTimedOut = "délai de connexion dépassé";
constexpr const char* kRefused = "connexion refusée";
constexpr const char* kTlsFailed = "échec de la connexion chiffrée (TLS)";
constexpr const char* kServerDown = "serveur éteint";
// The macro only marks the literal for translation and leaves the English text in place. That text
// is the lookup key in Qt's catalogue, so changing one character here loses the translation and
// the English shows.
constexpr const char* kAddressProtected = NORVA_QT_TEXT("The address is protected");
constexpr const char* kAddressNotAvailable = NORVA_QT_TEXT("The address is not available");
constexpr const char* kAddressInUse = NORVA_QT_TEXT("The bound address is already in use");
constexpr const char* kDatagramTooLarge = NORVA_QT_TEXT("Datagram was too large to send");

// clang-format off
constexpr SystemErrorTexts kSystemErrors[] = {
//   errno         name             win code              disk            connection       bind                  send               out of resources
    {0,             "0",             0,                    nullptr,        kConnectionLost, nullptr,              nullptr,           false},
    {ENOENT,        "ENOENT",        kWinFileNotFound,     kFolderGone,    nullptr,         nullptr,              nullptr,           false},
    {ENOTDIR,       "ENOTDIR",       kWinPathNotFound,     kFolderGone,    nullptr,         nullptr,              nullptr,           false},
    {ENAMETOOLONG,  "ENAMETOOLONG",  kWinPathNotFound,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ELOOP,         "ELOOP",         kWinPathNotFound,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {EMFILE,        "EMFILE",        kWinTooManyOpenFiles, kTooManyFiles,  nullptr,         nullptr,              nullptr,           true},
    {ENFILE,        "ENFILE",        kWinTooManyOpenFiles, kTooManyFiles,  nullptr,         nullptr,              nullptr,           true},
    {ENOBUFS,       "ENOBUFS",       kWinGenFailure,       nullptr,        nullptr,         nullptr,              nullptr,           true},
    {ENOMEM,        "ENOMEM",        kWinGenFailure,       nullptr,        nullptr,         nullptr,              nullptr,           true},
    {EACCES,        "EACCES",        kWinAccessDenied,     kFolderDenied,  kFirewall,       kAddressProtected,    nullptr,           false},
    {EPERM,         "EPERM",         kWinAccessDenied,     kFolderDenied,  kFirewall,       nullptr,              nullptr,           false},
    {EBUSY,         "EBUSY",         kWinAccessDenied,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {EROFS,         "EROFS",         kWinAccessDenied,     kReadOnly,      nullptr,         nullptr,              nullptr,           false},
    {EISDIR,        "EISDIR",        kWinAccessDenied,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ETXTBSY,       "ETXTBSY",       kWinSharingViolation, nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ENOSPC,        "ENOSPC",        kWinDiskFull,         kDiskIsFull,    nullptr,         nullptr,              nullptr,           false},
    {EDQUOT,        "EDQUOT",        kWinDiskFull,         kQuotaExceeded, nullptr,         nullptr,              nullptr,           false},
    // The device is gone: reported as a missing file.
    {ENXIO,         "ENXIO",         kWinFileNotFound,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ENODEV,        "ENODEV",        kWinFileNotFound,     nullptr,        nullptr,         nullptr,              nullptr,           false},
    {EIO,           "EIO",           kWinIoDevice,         kDiskIoError,   nullptr,         nullptr,              nullptr,           false},
    {EINVAL,        "EINVAL",        kWinInvalidParameter, nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ENOTTY,        "ENOTTY",        kWinInvalidFunction,  nullptr,        nullptr,         nullptr,              nullptr,           false},
    {ETIMEDOUT,     "ETIMEDOUT",     kWinTimeout,          nullptr,        kTimedOut,       nullptr,              nullptr,           false},
    {ECONNREFUSED,  "ECONNREFUSED",  kWinGenFailure,       nullptr,        kRefused,        nullptr,              nullptr,           false},
    {EHOSTUNREACH,  "EHOSTUNREACH",  kWinGenFailure,       nullptr,        kUnreachable,    nullptr,              nullptr,           false},
    {ENETUNREACH,   "ENETUNREACH",   kWinGenFailure,       nullptr,        kUnreachable,    nullptr,              nullptr,           false},
    {ECONNRESET,    "ECONNRESET",    kWinGenFailure,       nullptr,        kConnectionLost, nullptr,              nullptr,           false},
    {EPIPE,         "EPIPE",         kWinGenFailure,       nullptr,        kConnectionLost, nullptr,              nullptr,           false},
    {EPROTO,        "EPROTO",        kWinGenFailure,       nullptr,        kTlsFailed,      nullptr,              nullptr,           false},
    {ENETDOWN,      "ENETDOWN",      kWinGenFailure,       nullptr,        kNetworkDown,    nullptr,              nullptr,           false},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL", kWinGenFailure,       nullptr,        kNetworkDown,    kAddressNotAvailable, nullptr,           false},
    {EADDRINUSE,    "EADDRINUSE",    kWinGenFailure,       nullptr,        nullptr,         kAddressInUse,        nullptr,           false},
    {EHOSTDOWN,     "EHOSTDOWN",     kWinGenFailure,       nullptr,        kServerDown,     nullptr,              nullptr,           false},
    {EMSGSIZE,      "EMSGSIZE",      kWinGenFailure,       nullptr,        nullptr,         nullptr,              kDatagramTooLarge, false},
};
// clang-format on

}  // namespace

// Returns a view of the static table, not a copy; it stays valid for the whole program.
std::span<const SystemErrorTexts> systemErrorTable() {
  return kSystemErrors;
}

// A linear search where the first match wins, so a second row for the same errno would never be
// found. The pointer leads into the static table: it stays valid and the caller must not free it.
const SystemErrorTexts* systemErrorTexts(int err) {
  for (const SystemErrorTexts& row : kSystemErrors)
    if (row.error == err) return &row;
  return nullptr;
}

// ENOSPC gives 112 and an errno without a row gives 31. Errno 0 has a row of its own, so it gives
// 0, not the fallback.
int winErrorFromErrno(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  return row ? row->winCode : kWinGenFailure;
}

// The number is also used when the row exists but its disk column is empty: EINVAL, 22 on Linux,
// gives "erreur système 22".
QString diskErrorReason(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  if (row && row->disk) return QString::fromUtf8(row->disk);
  return QStringLiteral("erreur système %1").arg(err);
}

// Works like diskErrorReason on the connection column: ECONNREFUSED gives "connexion refusée",
// while EADDRINUSE has a row but no text there and falls back to its number.
QString connectionErrorReason(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  if (row && row->connection) return QString::fromUtf8(row->connection);
  // The system's own text may not be French: its number only.
  return QStringLiteral("erreur système (code %1)").arg(err);
}

// An errno without a row counts as false; the row test comes first because the pointer may be
// null.
bool isOutOfResources(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  return row && row->outOfResources;
}

const char* socketCreationText(int err) {
  return isOutOfResources(err) ? NORVA_QT_TEXT("Out of resources") : nullptr;
}

// The bind column wins, then the out-of-resources text. EACCES gives "The address is protected",
// ENOBUFS has no bind text and gives "Out of resources", and EINVAL has neither and gives nullptr,
// which the caller must handle.
const char* socketBindText(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  return row && row->bind ? row->bind : socketCreationText(err);
}

// Unlike the two functions above, this one never returns nullptr. ENOBUFS gets the general text
// here, not "Out of resources", because the resource flag is not consulted.
const char* socketSendText(int err) {
  const SystemErrorTexts* row = systemErrorTexts(err);
  return row && row->send ? row->send : NORVA_QT_TEXT("Unable to send a message");
}

}  // namespace norva
