// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/text_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/ui.h"

namespace norva::exporting {
namespace {

FileWriteFunction& writeFunction() {
  static FileWriteFunction fn;
  return fn;
}

ssize_t writeBytes(int fd, const iovec* pieces, int count) {
  const auto& fn = writeFunction();
  return fn ? fn(fd, pieces, count) : ::writev(fd, pieces, count);
}

[[noreturn]] void fail(int err) {
  throw EInOutError(winErrorFromErrno(err));
}

// Creating a file: a missing folder of the path is "path not found" (3), as on Windows.
[[noreturn]] void failCreate(int err) {
  if (err == ENOENT || err == ENOTDIR) throw EInOutError(3);
  fail(err);
}

// Removes the temporary file unless the save went through.
struct TempFile {
  QByteArray path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.isEmpty()) ::unlink(path.constData());
  }
};

}  // namespace

void saveTableFile(const store::RecordStore& records, const QString& path) {
  const std::vector<QByteArrayView> pieces = records.fileChunks();
  saveTableFile(std::span<const QByteArrayView>(pieces), path);
}

void saveTableFile(std::span<const QByteArrayView> pieces, const QString& path) {
  if (path.isEmpty()) throw EInOutError(3);

  // Replace the file a symbolic link points to, not the link.
  QString target = path;
  const QFileInfo info(path);
  if (info.isSymLink() && info.exists()) target = info.canonicalFilePath();
  const QByteArray nativeTarget = QFile::encodeName(target);

  struct stat old {};
  bool existed = false;
  if (::stat(nativeTarget.constData(), &old) == 0) {
    existed = true;
    // Renaming over a device or a pipe would replace the node itself; a folder cannot be a file.
    if (!S_ISREG(old.st_mode)) throw EInOutError(5);
    // A file nobody may write is read-only, also for the superuser (the Windows attribute).
    if ((old.st_mode & 0222) == 0) throw EInOutError(5);
    const int probe = ::open(nativeTarget.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) fail(errno);
    ::close(probe);
  } else if (errno != ENOENT) {
    failCreate(errno);
  }

  const QString dir = QFileInfo(target).absolutePath();
  TempFile tmp;
  for (int attempt = 0; tmp.fd < 0; ++attempt) {
    const QString name =
        QStringLiteral("%1/.~norva-%2.tmp")
            .arg(dir)
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QByteArray nativeTmp = QFile::encodeName(name);
    // 0666 less the umask for a new file, as any program creating one gets.
    const int fd = ::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.path = nativeTmp;
    } else if (errno != EEXIST || attempt >= 16) {
      failCreate(errno);
    }
  }

  if (existed) {
    // Best effort: only the superuser may give the file back to another owner.
    [[maybe_unused]] const int chownResult = ::fchown(tmp.fd, old.st_uid, old.st_gid);
    // Also best effort: some file systems (FAT) have no permission bits to keep.
    [[maybe_unused]] const int chmodResult = ::fchmod(tmp.fd, old.st_mode & 07777);
  }

  // The table's chunks go out a thousand at a time in one writev() (IOV_MAX is 1024 on Linux),
  // not one write() each: a 10^6-record table is about a hundred chunks, so one system call.
  constexpr std::size_t kBatch = 1024;
  std::vector<iovec> batch;
  batch.reserve(std::min(kBatch, pieces.size()));
  for (std::size_t next = 0; next < pieces.size();) {
    batch.clear();
    for (; next < pieces.size() && batch.size() < kBatch; ++next)
      if (!pieces[next].isEmpty())
        batch.push_back({const_cast<char*>(pieces[next].data()),
                         static_cast<std::size_t>(pieces[next].size())});
    iovec* at = batch.data();
    int left = static_cast<int>(batch.size());
    while (left > 0) {
      ssize_t n = writeBytes(tmp.fd, at, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (n == 0) fail(ENOSPC);
      // A short write: skip what went out, go on from the middle of a piece if need be.
      while (left > 0 && static_cast<std::size_t>(n) >= at->iov_len) {
        n -= static_cast<ssize_t>(at->iov_len);
        ++at;
        --left;
      }
      if (left > 0) {
        at->iov_base = static_cast<char*>(at->iov_base) + n;
        at->iov_len -= static_cast<std::size_t>(n);
      }
    }
  }
  if (::fsync(tmp.fd) != 0) fail(errno);
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
  if (::rename(tmp.path.constData(), nativeTarget.constData()) != 0) fail(errno);
  tmp.keep = true;

  // Make the rename itself durable; the file is already in place if this fails.
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

QString withDefaultExtension(const QString& path, const QString& ext) {
  if (path.isEmpty() || ext.isEmpty()) return path;
  const QString name = QFileInfo(path).fileName();
  if (name.isEmpty() || name.lastIndexOf(QLatin1Char('.')) > 0) return path;
  return path + QLatin1Char('.') + ext;
}

void EnregistreBtnClick(QWidget* parent, const store::RecordStore& records) {
  const platform::UiService::SaveRequest request{QStringLiteral("Fichier Texte|*.txt"),
                                                 QStringLiteral("txt"), QStringLiteral("Comptage")};
  const std::optional<QString> chosen = platform::ui().getSaveFileName(parent, request);
  if (!chosen) return;
  const QString path = withDefaultExtension(*chosen, request.defaultExt);
  try {
    // The store is read now, with the readings that came while the dialog was open.
    saveTableFile(records, path);
  } catch (const Exception& e) {
    platform::showErrorBox(e.message());
  }
}

void setFileWriteFunction(FileWriteFunction write) {
  writeFunction() = std::move(write);
}

}  // namespace norva::exporting
