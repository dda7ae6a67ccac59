// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/errors.h"

namespace norva::store {

namespace {

const QString kOpenSuffix = QStringLiteral(".en-cours.txt");
const QString kFinalSuffix = QStringLiteral(".txt");
const QString kStampFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
constexpr qint64 kMaxRunsFileSize = 16 * 1024 * 1024;

// "<date>_<time>[-n]" then ".en-cours.txt" or ".txt".
const QRegularExpression& journalName() {
  static const QRegularExpression re(
      QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})(-\d+)?(\.en-cours)?\.txt$)"));
  return re;
}

QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}

// Creates `path` and its missing parents, for the user alone; errno on failure.
bool makeFolder(const QString& path, int& err) {
  const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
  QString current;
  for (const QString& part : parts) {
    current += part.isEmpty() && current.isEmpty()
                   ? QStringLiteral("/")
                   : (current.endsWith(QLatin1Char('/')) ? part : QLatin1Char('/') + part);
    if (part.isEmpty()) continue;
    if (::mkdir(native(current).constData(), 0700) != 0 && errno != EEXIST) {
      err = errno;
      return false;
    }
  }
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  return true;
}

void syncFolder(const QString& folder) {
  const int dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  ::fsync(dirFd);
  ::close(dirFd);
}

// Renames `from` to "<base><n>.txt", the first name not taken; false when none could be given.
bool renameToFinal(const QString& from, QString* to = nullptr) {
  const QFileInfo info(from);
  QString base = info.fileName();
  if (!base.endsWith(kOpenSuffix)) return false;
  base.chop(kOpenSuffix.size());
  for (int n = 1; n < 1000; ++n) {
    const QString name = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
    const QString final = info.dir().filePath(name + kFinalSuffix);
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(final).constData(),
                    RENAME_NOREPLACE) == 0) {
      // The runs go with their journal (none is fine: a journal may have no side file).
      ::rename(native(runsFileFor(from)).constData(), native(runsFileFor(final)).constData());
      if (to) *to = final;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

namespace {
QString& stateFolderInUse() {
  static QString folder;
  return folder;
}
}  // namespace

void setStateFolder(const QString& folder) {
  stateFolderInUse() = folder;
}

QString journalFolder() {
  return journalFolderUnder(stateFolderInUse());
}

QString journalFolderUnder(QString state) {
  // XDG_STATE_HOME must be absolute: a relative one is ignored, as other programs do.
  if (state.isEmpty() || !QDir::isAbsolutePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/norva");
}

QString journalErrorReason(int err) {
  return diskErrorReason(err);
}

// ---- Interrupted series ---------------------------------------------------------------------

InterruptedJournal::InterruptedJournal(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

InterruptedJournal::~InterruptedJournal() {
  if (fd_ >= 0) ::close(fd_);
}

QDateTime InterruptedJournal::started() const {
  const auto match = journalName().match(QFileInfo(path_).fileName());
  return QDateTime::fromString(match.captured(1), kStampFormat);
}

JournalContents InterruptedJournal::read() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  std::vector<qsizetype> fileLines;
  JournalContents contents = readJournal(bytes, &fileLines);
  QFile runsFile(runsFileFor(path_));
  // A side file too large or not ours is left aside: the records' times still show the runs.
  if (runsFile.open(QIODevice::ReadOnly) && runsFile.size() <= kMaxRunsFileSize) {
    const QByteArray json = runsFile.readAll();
    if (const auto runs = decodeRuns(json)) contents.runs = runsOnRecords(*runs, fileLines);
    // A dead time that is not one reads as none: the series comes back all the same.
    contents.deadTimeMicroseconds = decodeDeadTime(json);
  }
  return contents;
}

void InterruptedJournal::markFinished() {
  QString final;
  if (!renameToFinal(path_, &final)) return;
  syncFolder(QFileInfo(path_).absolutePath());
  path_ = final;
}

std::vector<std::unique_ptr<InterruptedJournal>> findInterruptedJournals(const QString& folder) {
  std::vector<std::unique_ptr<InterruptedJournal>> found;
  const QStringList names = QDir(folder).entryList({QStringLiteral("*") + kOpenSuffix}, QDir::Files,
                                                   QDir::Name | QDir::Reversed);
  for (const QString& name : names) {
    if (!journalName().match(name).hasMatch()) continue;
    const QString path = QDir(folder).filePath(name);
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A program still writing it holds it locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    found.push_back(std::make_unique<InterruptedJournal>(path, fd));
  }
  return found;
}

// ---- The journal ----------------------------------------------------------------------------

Journal::Journal(RecordStore& records, QObject* parent) : QObject(parent), records_(records) {
  syncSoon_.setSingleShot(true);
  syncSoon_.setInterval(0);
  connect(&syncSoon_, &QTimer::timeout, this, &Journal::sync);
  connect(&records_, &RecordStore::lineAppended, this, &Journal::onLineAppended);
  connect(&records_, &RecordStore::cleared, this, &Journal::onCleared);
  connect(&records_, &RecordStore::runsChanged, this, [this] {
    runsDirty_ = true;
    if (autoSync_ && !syncSoon_.isActive()) syncSoon_.start();
  });
}

Journal::~Journal() {
  finishSeries();
}

QString Journal::folder() const {
  return folder_.isEmpty() ? journalFolder() : folder_;
}

bool Journal::isHeader(qsizetype index) const {
  return index < 2 && records_.line(index) == (index == 0 ? kHeaderLine1 : kHeaderLine2);
}

void Journal::onLineAppended(qsizetype index) {
  if (isHeader(index)) return;
  // A series begins with its first record (the counting may start long after the program).
  if (!seriesStart_.isValid()) seriesStart_ = platform::Clock::currentDateTime();
  if (fd_ < 0) {
    // After a failure, a new file is tried once the delay has passed.
    if (failing_ && failedAtMs_ >= 0 &&
        platform::Clock::monotonicMs() - failedAtMs_ < retryDelayMs_)
      return;
    openNewFile();
    return;
  }
  // Lines from the last one written on (normally just this one), as they sit in the store.
  while (written_ <= index) {
    const QByteArrayView line = records_.line(written_);
    if (!writeAll(QByteArrayView(line.data(), line.size() + 2))) return;
    ++written_;
  }
  dirty_ = true;
  if (autoSync_ && !syncSoon_.isActive()) syncSoon_.start();
}

void Journal::sync() {
  if (fd_ < 0) return;
  if (dirty_) {
    if (::fdatasync(fd_) != 0) {
      fail(errno);
      return;
    }
    dirty_ = false;
  }
  if (runsDirty_) writeRuns();
}

void Journal::writeRuns() {
  if (fd_ < 0 || !linked_) return;
  // Written whole beside the journal, then put in place: a side file is never half written. A
  // failure leaves the runs to be written at the next sync; the records are safe either way.
  // Runs that the times show and nobody labelled, without a dead time, need no side file: the
  // folder stays as it was for a class that does not label its runs.
  if (records_.runsShownByTimes() && records_.deadTimeMicroseconds() == 0) {
    ::unlink(native(runsFileFor(path_)).constData());
    runsDirty_ = false;
    return;
  }
  QSaveFile file(runsFileFor(path_));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(encodeRunsFile(records_.runs(), fileLineOffset_, records_.deadTimeMicroseconds()));
  if (file.commit()) runsDirty_ = false;
}

bool Journal::writeAll(QByteArrayView bytes) {
  const char* data = bytes.data();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    if (n == 0) {
      fail(ENOSPC);
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Journal::openNewFile() {
  const QString dir = folder();
  int err = 0;
  if (!seriesStart_.isValid()) seriesStart_ = platform::Clock::currentDateTime();
  const QString stamp = seriesStart_.toString(kStampFormat);
  if (!makeFolder(dir, err)) {
    path_ = QDir(dir).filePath(stamp + kOpenSuffix);
    fail(err);
    path_.clear();
    return false;
  }
  // The file appears in the folder complete and already locked, so another program never takes
  // it for an interrupted series.
  fd_ = ::open(native(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  const bool anonymous = fd_ >= 0;
  QString name;
  if (!anonymous) {
    for (int n = 1; n < 1000 && fd_ < 0; ++n) {
      name = (n == 1 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(n)) + kOpenSuffix;
      fd_ = ::open(native(QDir(dir).filePath(name)).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      path_ = QDir(dir).filePath(stamp + kOpenSuffix);
      fail(errno);
      path_.clear();
      return false;
    }
    path_ = QDir(dir).filePath(name);
    linked_ = true;
  } else {
    path_ = QDir(dir).filePath(stamp + kOpenSuffix);
  }
  ::flock(fd_, LOCK_EX | LOCK_NB);

  // The whole series so far: the header lines, then every record of the table.
  bool ok = true;
  fileLineOffset_ = 0;
  if (!isHeader(0) || records_.lineCount() < 2 || !isHeader(1)) {
    fileLineOffset_ = 2;
    ok = writeAll(QByteArrayView("t\tcoups\r\ns\t\r\n"));
    for (qsizetype i = 0; ok && i < records_.lineCount(); ++i) {
      const QByteArrayView line = records_.line(i);
      ok = writeAll(QByteArrayView(line.data(), line.size() + 2));
    }
  } else {
    for (const QByteArrayView piece : records_.fileChunks())
      if (ok) ok = writeAll(piece);
  }
  if (!ok) return false;
  if (::fdatasync(fd_) != 0) {
    fail(errno);
    return false;
  }
  if (anonymous) {
    const QByteArray procPath = QByteArray("/proc/self/fd/") + QByteArray::number(fd_);
    bool linked = false;
    for (int n = 1; n < 1000 && !linked; ++n) {
      const QString base = n == 1 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(n);
      // Neither an open nor a finished journal may have the name already.
      if (QFileInfo::exists(QDir(dir).filePath(base + kFinalSuffix))) continue;
      path_ = QDir(dir).filePath(base + kOpenSuffix);
      if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, native(path_).constData(),
                   AT_SYMLINK_FOLLOW) == 0) {
        linked = true;
        linked_ = true;
      } else if (errno != EEXIST)
        break;
    }
    if (!linked) {
      err = errno;
      path_ = QDir(dir).filePath(stamp + kOpenSuffix);
      fail(err);
      return false;
    }
  }
  syncFolder(dir);
  written_ = records_.lineCount();
  dirty_ = false;
  // Writing works again: the files a failure left incomplete are replaced by this one.
  for (const auto& [path, fd] : brokenFiles_) {
    ::unlink(native(path).constData());
    ::unlink(native(runsFileFor(path)).constData());
    ::close(fd);
  }
  brokenFiles_.clear();
  failing_ = false;
  reported_ = false;
  if (!records_.runs().empty()) writeRuns();
  prune();
  return true;
}

void Journal::fail(int err) {
  const QString path = path_;
  if (fd_ >= 0) {
    if (linked_)
      brokenFiles_.emplace_back(path_, fd_);  // kept locked until replaced
    else
      ::close(fd_);
  }
  linked_ = false;
  fd_ = -1;
  path_.clear();
  written_ = 0;
  dirty_ = false;
  failing_ = true;
  failedAtMs_ = platform::Clock::monotonicMs();
  if (reported_) return;
  reported_ = true;
  emit failed(QStringLiteral("Le journal des mesures ne peut pas être écrit dans le fichier "
                             "« %1 » : %2. Le comptage continue et le tableau garde toutes les "
                             "mesures ; le journal reprendra dans un nouveau fichier dès que "
                             "l'écriture sera de nouveau possible.")
                  .arg(QDir::toNativeSeparators(path), journalErrorReason(err)));
}

void Journal::finishSeries() {
  syncSoon_.stop();
  sync();
  if (fd_ >= 0) {
    renameToFinal(path_);
    syncFolder(QFileInfo(path_).absolutePath());
    ::close(fd_);
  }
  fd_ = -1;
  linked_ = false;
  // What a failure left behind is all there is of the series: kept, as finished.
  for (const auto& [path, fd] : brokenFiles_) {
    renameToFinal(path);
    ::close(fd);
  }
  brokenFiles_.clear();
  path_.clear();
  written_ = 0;
  dirty_ = false;
  failing_ = false;
  reported_ = false;
}

bool Journal::takeOver(const InterruptedJournal& interrupted, const QDateTime& started) {
  syncSoon_.stop();
  sync();
  if (fd_ < 0 || !linked_ || failing_) return false;
  // This file holds the whole table, the old file's records with it, and is on the disk: it
  // replaces the old one under its name, so that there is never a moment without either.
  const QString old = interrupted.path();
  if (started.isValid()) {
    // The series is the old one: its file name and start go on.
    if (::rename(native(path_).constData(), native(old).constData()) != 0) return false;
    ::unlink(native(runsFileFor(old)).constData());
    ::rename(native(runsFileFor(path_)).constData(), native(runsFileFor(old)).constData());
    path_ = old;
    seriesStart_ = started;
  } else if (::unlink(native(old).constData()) != 0) {
    return false;
  } else {
    ::unlink(native(runsFileFor(old)).constData());
  }
  // The runs as this table holds them now, under the file's name.
  runsDirty_ = true;
  writeRuns();
  syncFolder(QFileInfo(old).absolutePath());
  return true;
}

void Journal::onCleared() {
  finishSeries();
  seriesStart_ = QDateTime();
}

void Journal::prune() {
  const QDir dir(folder());
  QStringList names = dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const QString& n) { return !journalName().match(n).hasMatch(); }),
              names.end());
  std::sort(names.begin(), names.end(), std::greater<>());
  for (qsizetype i = kKept; i < names.size(); ++i) {
    const QString path = dir.filePath(names[i]);
    if (names[i].endsWith(kOpenSuffix)) {
      // Never one that a running program is writing.
      const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue;
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (free) {
        ::unlink(native(path).constData());
        ::unlink(native(runsFileFor(path)).constData());
      }
      ::close(fd);
    } else {
      ::unlink(native(path).constData());
      ::unlink(native(runsFileFor(path)).constData());
    }
  }
}

}  // namespace norva::store
