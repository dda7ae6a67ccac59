// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/recording_ui.h"
#include "export/text_export.h"
#include "platform/errors.h"
#include "store/record_store.h"

namespace norva::exporting {
namespace {

using ::testing::ElementsAre;

using store::RecordStore;

// Checks that a table save either puts the full bytes in place or leaves the old file and folder
// as they were. Tables built from a fixed formula go to saveTableFile directly, or through
// EnregistreBtnClick with a RecordingUi that answers the dialog and collects the boxes. The
// resulting file and the folder listing are then compared with what is expected. Write failures
// come from a replaceable write function that the fixture resets after each test, or from a tiny
// or read-only tmpfs mounted in a child process, which can report back only as text.
const QByteArray kHeaderFile("t\tcoups\r\ns\t\r\n");

// An unreadable file yields a marker text rather than empty bytes, so a failed open cannot pass
// for an empty file in a comparison.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return f.readAll();
}

// Must return void because ASSERT_* returns from the enclosing function. A failure here ends only
// this helper; the calling test is marked failed but runs on.
void writeRaw(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Hidden and System make the listing include dot files and special files such as pipes, so a
// leftover temporary file shows up even under a hidden name.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The data table as the window holds it: the two header lines, then `count` records.
std::unique_ptr<RecordStore> tableWithRecords(int count) {
  auto records = std::make_unique<RecordStore>();
  records->appendLine(store::kHeaderLine1);
  records->appendLine(store::kHeaderLine2);
  // Record i depends on i alone: 1 gives "10\t1", 7 gives "70\t0". A shorter table is therefore a
  // prefix of a longer one, which the second-save test relies on.
  for (int i = 1; i <= count; ++i)
    records->appendLine(QByteArray::number(i * 10) + '\t' + QByteArray::number(i % 7));
  return records;
}

std::unique_ptr<RecordStore> header() {
  return tableWithRecords(0);
}

// Turns the outcome into a number, 0 meaning that nothing was thrown. An exception of another type
// passes through and fails the test.
int errorCodeOf(const RecordStore& records, const QString& path) {
  try {
    saveTableFile(records, path);
  } catch (const EInOutError& e) {
    return e.errorCode();
  }
  return 0;
}

// Resets the write seam whatever a test does.
class TextExportTest : public ::testing::Test {
 protected:
  // Runs after the test body has ended. The disk-full test installs a lambda that holds a
  // reference to a local counter, so it must not stay installed for a later save.
  void TearDown() override { setFileWriteFunction(nullptr); }
  QTemporaryDir dir;
  QString file(const QString& name) const { return dir.filePath(name); }
};

// ---------------------------------------------------------------- bytes

TEST(WithDefaultExtension, Cases) {
  // The edge cases are dots that do not start an extension: one in a folder name ("/d.x/essai")
  // and one that opens the file name (".cache"). Both still get ".txt".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/d/essai", "/d/essai.txt"},     {"/d/essai.dat", "/d/essai.dat"},
      {"/d/essai.txt", "/d/essai.txt"}, {"/d.x/essai", "/d.x/essai.txt"},
      {"/d/.cache", "/d/.cache.txt"},   {"essai", "essai.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withDefaultExtension(QString::fromUtf8(c.in), QStringLiteral("txt")),
              QString::fromUtf8(c.out))
        << c.in;
  }
}

// ---------------------------------------------------------------- saving

TEST_F(TextExportTest, WritesTheTableAndLeavesNoTemporaryFile) {
  const QString path = file(QStringLiteral("Comptage.txt"));
  saveTableFile(*tableWithRecords(2), path);
  EXPECT_EQ(readAll(path), QByteArray("t\tcoups\r\ns\t\r\n10\t1\r\n20\t2\r\n"));
  EXPECT_THAT(entries(dir.path()), ElementsAre(QStringLiteral("Comptage.txt")));
}

TEST_F(TextExportTest, ReplacesAnExistingFileKeepingItsPermissions) {
  const QString path = file(QStringLiteral("old.txt"));
  // Far longer than the 13 bytes that replace it, so a save that overwrote in place without
  // truncating would leave a visible tail of x's.
  writeRaw(path, QByteArray(5000, 'x'));
  // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
  // created with default permissions would be noticed.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  saveTableFile(*header(), path);
  EXPECT_EQ(readAll(path), kHeaderFile);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path()).size(), 1);
}

TEST_F(TextExportTest, SecondSaveHoldsTheFirstLinesPlusTheNewRecords) {
  const QString first = file(QStringLiteral("a.txt"));
  const QString second = file(QStringLiteral("b.txt"));
  saveTableFile(*tableWithRecords(1), first);
  saveTableFile(*tableWithRecords(3), second);
  EXPECT_TRUE(readAll(second).startsWith(readAll(first)));
  EXPECT_EQ(readAll(second), tableWithRecords(3)->fileBytes());
}

TEST_F(TextExportTest, ThroughASymbolicLinkTheLinkStaysAndItsTargetIsReplaced) {
  const QString real = file(QStringLiteral("real.txt"));
  const QString link = file(QStringLiteral("link.txt"));
  writeRaw(real, "old");
  ASSERT_TRUE(QFile::link(real, link));
  saveTableFile(*header(), link);
  // A rename onto the link's own path would turn it into a regular file and leave "old" in the
  // target; this check and the next one rule out both.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(real), kHeaderFile);
}

TEST_F(TextExportTest, ErrorCodes) {
  QDir(dir.path()).mkdir(QStringLiteral("folder"));
  writeRaw(file(QStringLiteral("plain")), "x");
  const QString readOnly = file(QStringLiteral("ro.txt"));
  writeRaw(readOnly, "keep me");
  // Replacing a file by rename needs write permission on the folder, not on the file, and root may
  // open it whatever its bits. The refusal expected below therefore has to come from looking at
  // the file's mode.
  ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
  // Opening a pipe for writing normally blocks until a reader appears, so a save that simply
  // opened it would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(file(QStringLiteral("fifo"))).constData(), 0644), 0);

  const struct {
    const char* name;
    QString path;
    int code;
    const char* message;
  } cases[] = {
      {"missing folder", file(QStringLiteral("nope/x.txt")), 3, "Invalid filename"},
      {"a file used as folder", file(QStringLiteral("plain/x.txt")), 3, "Invalid filename"},
      {"empty name", QString(), 3, "Invalid filename"},
      {"a folder as target", file(QStringLiteral("folder")), 5, "File access denied"},
      {"read-only file (also for root)", readOnly, 5, "File access denied"},
      {"a pipe", file(QStringLiteral("fifo")), 5, "File access denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorCodeOf(*header(), c.path), c.code) << c.name;
    EXPECT_EQ(EInOutError::messageFor(c.code), QString::fromUtf8(c.message)) << c.name;
  }
  // The refused targets must also be untouched: the read-only file keeps its text and the pipe is
  // still a pipe, not a regular file renamed over it.
  EXPECT_EQ(readAll(readOnly), QByteArray("keep me"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file(QStringLiteral("fifo"))).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(TextExportTest, DiskFullMidwayLeavesTheOldFileAndNoTemporaryFile) {
  const QString path = file(QStringLiteral("Comptage.txt"));
  const QByteArray old = "t\tcoups\r\ns\t\r\nold content\r\n";
  writeRaw(path, old);
  int calls = 0;
  // The first write goes through halfway, the next one finds the disk full.
  setFileWriteFunction([&calls](int fd, const iovec* pieces, int) -> ssize_t {
    // Returning half the length is a legal short write, not an error, so the saver has to call
    // again for the rest and only then meets ENOSPC, with part of the data already written.
    if (++calls == 1) return ::write(fd, pieces[0].iov_base, pieces[0].iov_len / 2);
    errno = ENOSPC;
    return -1;
  });
  test::RecordingUi ui;
  ui.saveAnswer = path;
  EnregistreBtnClick(nullptr, *tableWithRecords(500));
  // A second call shows that the short first write was followed up; otherwise the failure branch
  // would never have been reached.
  EXPECT_GE(calls, 2);
  EXPECT_THAT(ui.errors, ElementsAre(QStringLiteral("I/O error 112.")));
  EXPECT_EQ(readAll(path), old);
  EXPECT_THAT(entries(dir.path()), ElementsAre(QStringLiteral("Comptage.txt")));
}

TEST_F(TextExportTest, ShortWritesAreCompleted) {
  // Each call writes at most 7 bytes, or up to the end of its first piece and 3 bytes into the
  // next: a write stops in the middle of a piece and at a piece's end.
  struct Case {
    const char* name;
    std::function<ssize_t(int, const iovec*, int)> write;
  };
  const Case cases[] = {
      {"seven bytes at a time",
       [](int fd, const iovec* pieces, int) -> ssize_t {
         return ::write(fd, pieces[0].iov_base, std::min<std::size_t>(pieces[0].iov_len, 7));
       }},
      {"across a piece's end",
       [](int fd, const iovec* pieces, int count) -> ssize_t {
         // Copies the descriptors so that the caller's array is not changed. With a first piece of
         // 65536 bytes and a longer second one, a call writes 65539 bytes, and the saver must
         // resume 3 bytes into the second piece. With a single piece, the empty second entry is
         // left out of the count.
         iovec two[2] = {pieces[0], count > 1 ? pieces[1] : iovec{}};
         two[1].iov_len = std::min<std::size_t>(two[1].iov_len, 3);
         return ::writev(fd, two, count > 1 ? 2 : 1);
       }},
  };
  // Several pieces: the store's chunks hold 64 KiB each.
  const auto table = tableWithRecords(40000);
  // Guards the premise of the test: 40000 records make 388907 bytes, nearly six chunks of 64 KiB.
  // With a single chunk the second case would never cross a piece's end.
  ASSERT_GT(table->fileChunks().size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFileWriteFunction(c.write);
    const QString path = file(QStringLiteral("short.txt"));
    // A small save of 144 bytes comes first, then the large table replaces it at the same path
    // under the same write function.
    saveTableFile(*tableWithRecords(20), path);
    EXPECT_EQ(readAll(path), tableWithRecords(20)->fileBytes());
    saveTableFile(*table, path);
    EXPECT_EQ(readAll(path), table->fileBytes());
  }
}

// ---------------------------------------------------------------- the button

TEST_F(TextExportTest, ButtonAsksWithTheDialogSettingsAndCancelWritesNothing) {
  test::RecordingUi ui;
  // No saveAnswer is set, which stands for a cancelled dialog.
  EnregistreBtnClick(nullptr, *header());
  // An ASSERT, because the lines below index the first request and would read out of bounds on an
  // empty list.
  ASSERT_EQ(ui.saveRequests.size(), 1u);
  EXPECT_EQ(ui.saveRequests[0].filter, QStringLiteral("Fichier Texte|*.txt"));
  EXPECT_EQ(ui.saveRequests[0].defaultExt, QStringLiteral("txt"));
  EXPECT_EQ(ui.saveRequests[0].proposedName, QStringLiteral("Comptage"));
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST_F(TextExportTest, ButtonAddsTheExtensionOnlyWhenThereIsNone) {
  test::RecordingUi ui;
  ui.saveAnswer = file(QStringLiteral("essai"));
  EnregistreBtnClick(nullptr, *header());
  ui.saveAnswer = file(QStringLiteral("mesure.dat"));
  EnregistreBtnClick(nullptr, *header());
  EXPECT_TRUE(ui.all.isEmpty());
  QStringList names = entries(dir.path());
  names.sort();
  EXPECT_THAT(names, ElementsAre(QStringLiteral("essai.txt"), QStringLiteral("mesure.dat")));
  // The two header lines alone: 9 bytes for "t\tcoups\r\n" and 4 for "s\t\r\n".
  EXPECT_EQ(readAll(file(QStringLiteral("essai.txt"))).size(), 13);
}

TEST_F(TextExportTest, ButtonSavesTheRecordsThatCameWhileTheDialogWasOpen) {
  test::RecordingUi ui;
  const auto table = tableWithRecords(1);
  ui.saveAnswer = file(QStringLiteral("late.txt"));
  // Readings go on arriving while the teacher picks the file name.
  ui.whileSaveDialogOpen = [&] { table->appendLine(QByteArray("20\t4")); };
  EnregistreBtnClick(nullptr, *table);
  EXPECT_EQ(readAll(file(QStringLiteral("late.txt"))), kHeaderFile + "10\t1\r\n20\t4\r\n");
}

TEST_F(TextExportTest, ButtonShowsAMissingFolderAsInvalidFilename) {
  test::RecordingUi ui;
  ui.saveAnswer = file(QStringLiteral("absent/Comptage.txt"));
  EnregistreBtnClick(nullptr, *header());
  EXPECT_THAT(ui.errors, ElementsAre(QStringLiteral("Invalid filename.")));
  EXPECT_TRUE(ui.messages.isEmpty());
  EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// ---------------------------------------------------------------- real file systems

// Runs `body` in a child process with a private mount namespace in which a tmpfs of `options` is
// mounted on `mountPoint` (then made read-only when asked). The child's report comes back as
// text; an empty optional with `skip` filled when namespaces are not available here.
std::optional<std::string> inPrivateTmpfs(const QString& mountPoint, const char* options,
                                          bool readOnly, const std::function<std::string()>& body,
                                          std::string& skip) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    skip = "pipe failed";
    return std::nullopt;
  }
  const QByteArray target = QFile::encodeName(mountPoint);
  // The child works on a copy of the test's memory: expectations failing there would not be
  // counted in the parent. This is why body returns a string to compare.
  const pid_t pid = ::fork();
  if (pid < 0) {
    skip = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string report;
    // The order matters: first a mount namespace of its own, then private propagation so that the
    // tmpfs does not spread to the host's mounts, then the tmpfs, and last the read-only remount.
    // A step that fails, for example for lack of privilege, becomes a "SKIP " report instead of a
    // test failure.
    if (::unshare(CLONE_NEWNS) != 0) {
      report = std::string("SKIP unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("tmpfs", target.constData(), "tmpfs", 0, options) != 0) {
      report = std::string("SKIP mount tmpfs: ") + std::strerror(errno);
    } else if (readOnly && ::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                                   nullptr) != 0) {
      report = std::string("SKIP remount read-only: ") + std::strerror(errno);
    } else {
      report = body();
    }
    // write may take only part of the report, hence the loop. The child then leaves through _exit,
    // which runs no destructors, so its copy of the fixture's QTemporaryDir does not delete the
    // folder the parent still uses.
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t n = ::write(pipeFds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // The parent's write end must be closed by now, or read would never see the end of the stream.
  // Reading comes before waitpid because a report larger than the pipe's capacity would otherwise
  // block the child while the parent waits for it.
  std::string report;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The prefix is reserved: a body whose own report began with "SKIP " would be taken for a
  // missing namespace.
  if (report.rfind("SKIP ", 0) == 0) {
    skip = report;
    return std::nullopt;
  }
  return report;
}

std::string join(const QStringList& list) {
  return list.join(QLatin1Char('|')).toStdString();
}

TEST_F(TextExportTest, ReadOnlyFolderShowsFileAccessDeniedAndCreatesNothing) {
  const QString folder = file(QStringLiteral("ro"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ro")));
  // Returns "<errors>#<folder entries>". The listing is made inside the attempt because a tmpfs
  // mounted in the child cannot be seen from the parent.
  const auto attempt = [folder]() -> std::string {
    test::RecordingUi ui;
    ui.saveAnswer = folder + QStringLiteral("/Comptage");
    EnregistreBtnClick(nullptr, *header());
    return join(ui.errors) + "#" + join(entries(folder));
  };
  std::string report;
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    report = attempt();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
  } else {
    // Permission bits do not stop the superuser: use a read-only file system instead.
    std::string skip;
    auto r = inPrivateTmpfs(folder, "size=64k", true, attempt, skip);
    if (!r) GTEST_SKIP() << "read-only folder needs a private mount namespace: " << skip;
    report = *r;
  }
  // Nothing after the '#' means that the folder stayed empty.
  EXPECT_EQ(report, "File access denied.#");
}

TEST_F(TextExportTest, FullFileSystemKeepsTheOldFileByteForByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tiny tmpfs needs root (the write seam test covers it)";
  const QString folder = file(QStringLiteral("tiny"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tiny")));
  std::string skip;
  // The 3-record table fits easily in 64 KiB, while the 20000-record one cannot, so the second
  // save runs out of space on a real file system.
  const auto r = inPrivateTmpfs(
      folder, "size=64k", false,
      [folder]() -> std::string {
        const QString path = folder + QStringLiteral("/Comptage.txt");
        const auto oldTable = tableWithRecords(3);
        saveTableFile(*oldTable, path);
        test::RecordingUi ui;
        ui.saveAnswer = path;
        EnregistreBtnClick(nullptr, *tableWithRecords(20000));  // about 200 kB
        // Compared in the child, since the file disappears with its private mount once the child
        // exits.
        const bool intact = readAll(path) == oldTable->fileBytes();
        return join(ui.errors) + "#" + (intact ? "intact" : "changed") + "#" +
               join(entries(folder));
      },
      skip);
  if (!r) GTEST_SKIP() << "needs a private mount namespace: " << skip;
  EXPECT_EQ(*r, "I/O error 112.#intact#Comptage.txt");
}

}  // namespace
}  // namespace norva::exporting
