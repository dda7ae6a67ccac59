/*
 * Checks the two means used to decide on a program start: a probe for a named semaphore and
 * shellOpen, which starts a file and returns a code. The semaphore tests share a prefix set per
 * test, from which both the probe and the helpers build the system name. The shell tests use
 * scripts in temporary folders and look for the files these leave.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>

#include "platform/semaphore.h"
#include "platform/shell.h"

namespace norva::platform {
namespace {

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // Process id and counter keep the names apart from those of other tests and of a real program.
    setSemaphorePrefix(
        QStringLiteral("norva-test-%1-%2-").arg(::getpid()).arg(counter.fetch_add(1)));
  }
  void TearDown() override {
    ::sem_unlink(systemName().constData());
    setSemaphorePrefix(QString());
  }
  static QByteArray systemName() {
    return QFile::encodeName(semaphoreSystemName(QStringLiteral("Regressi")));
  }
  static bool exists() {
    // Without O_CREAT a missing semaphore stays missing, so this check does not disturb what it
    // observes.
    sem_t* s = ::sem_open(systemName().constData(), 0);
    if (s == SEM_FAILED) return false;
    ::sem_close(s);
    return true;
  }
};

TEST_F(SemaphoreTest, NameCarriesThePrefixAndTheUser) {
  setSemaphorePrefix(QString());
  // The real user id ends the name: for user 1000 it is "/Regressi-1000".
  EXPECT_EQ(semaphoreSystemName(QStringLiteral("Regressi")),
            QStringLiteral("/Regressi-%1").arg(::getuid()));
}

// Another user's sign, made by the same code running as that user in a child process.
TEST_F(SemaphoreTest, AnotherUsersSignIsNotThisUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr uid_t kOther = 65534;  // nobody
  const QString prefix = QStringLiteral("norva-test-%1-users-").arg(::getpid());
  setSemaphorePrefix(prefix);
  // Written out by hand, because semaphoreSystemName called in this process gives the name for
  // this user.
  const QByteArray otherName =
      QFile::encodeName(QStringLiteral("/%1Regressi-%2").arg(prefix).arg(kOther));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    // The group changes first, as the process may no longer do so once it has given up root. Exit
    // code 2 means the switch failed, 3 that the semaphore could not be created.
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    // Regressi running for the other user (or its stale sign).
    sem_t* s = ::sem_open(systemName().constData(), O_CREAT, 0600, 0U);
    ::_exit(s == SEM_FAILED ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // This user's probe does not take it for its own Regressi, and leaves it alone.
  EXPECT_FALSE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  sem_t* other = ::sem_open(otherName.constData(), 0);
  EXPECT_NE(other, SEM_FAILED) << "the other user's sign was removed";
  if (other != SEM_FAILED) ::sem_close(other);
  ::sem_unlink(otherName.constData());
  // This user's own sign is still seen.
  sem_t* own = ::sem_open(systemName().constData(), O_CREAT | O_EXCL, 0600, 0U);
  ASSERT_NE(own, SEM_FAILED);
  EXPECT_TRUE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  ::sem_close(own);
}

TEST_F(SemaphoreTest, AbsentSemaphoreIsNotLeftBehindByTheProbe) {
  EXPECT_FALSE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  EXPECT_FALSE(exists());
  // A second probe still finds nothing: the program would be started again.
  EXPECT_FALSE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  EXPECT_FALSE(exists());
}

TEST_F(SemaphoreTest, ExistingSemaphoreIsSeenAndKept) {
  sem_t* s = ::sem_open(systemName().constData(), O_CREAT | O_EXCL, 0600, 0U);
  ASSERT_NE(s, SEM_FAILED);
  EXPECT_TRUE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  // Asked twice, since the first probe must not remove the semaphore.
  EXPECT_TRUE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  EXPECT_TRUE(exists());
  ::sem_close(s);
}

// ---------------------------------------------------------------- shell open

bool waitForFile(const QString& path, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!QFile::exists(path)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

void writeScript(const QString& path, const QByteArray& body, int mode = 0755) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body + "\n");
  f.close();
  // A newly written file has no execute permission, so the mode is set explicitly; 0644 makes the
  // file that cannot be run.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

TEST(ShellOpen, FailureCodes) {
  QTemporaryDir dir;
  writeScript(dir.filePath(QStringLiteral("plain.txt")), "exit 0", 0644);
  // Codes below 32 mean failure. The Windows path gives 2, not 3: its backslashes are ordinary
  // characters here, so it is one missing file name and not a missing folder.
  const struct {
    const char* name;
    QString path;
    quintptr code;
  } cases[] = {
      {"empty path", QString(), 2},
      {"missing file", dir.filePath(QStringLiteral("regressi.exe")), 2},
      {"missing folder", dir.filePath(QStringLiteral("evariste/regressi.exe")), 3},
      {"Windows default path",
       QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe"), 2},
      {"not executable", dir.filePath(QStringLiteral("plain.txt")), 5},
      {"a folder", dir.path(), 31},
  };
  for (const auto& c : cases) EXPECT_EQ(shellOpen(c.path), c.code) << c.name;
}

TEST(ShellOpen, StartsTheFileItselfWithoutAShell) {
  QTemporaryDir dir;
  // Shell syntax in the name must stay a name.
  const QString script = dir.filePath(QStringLiteral("run; touch pwned"));
  const QString marker = dir.filePath(QStringLiteral("started"));
  // The script finds its folder from its own path, so the marker lands there whatever the working
  // directory is.
  writeScript(script, "touch \"$(dirname \"$0\")/started\"");
  EXPECT_GE(shellOpen(script), 32u);
  EXPECT_TRUE(waitForFile(marker));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
  // A shell would have run the part after the semicolon in the working directory, so that place is
  // checked too.
  EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

}  // namespace
}  // namespace norva::platform
