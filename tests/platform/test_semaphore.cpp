// SPDX-License-Identifier: GPL-3.0-or-later
// The named semaphore: the sign that another program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <atomic>

#include "platform/semaphore.h"

namespace norva::platform {
namespace {

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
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
    sem_t* s = ::sem_open(systemName().constData(), 0);
    if (s == SEM_FAILED) return false;
    ::sem_close(s);
    return true;
  }
};

TEST_F(SemaphoreTest, NameCarriesThePrefixAndTheUser) {
  setSemaphorePrefix(QString());
  EXPECT_EQ(semaphoreSystemName(QStringLiteral("Regressi")),
            QStringLiteral("/Regressi-%1").arg(::getuid()));
}

// Another user's sign, made by the same code running as that user in a child process.
TEST_F(SemaphoreTest, AnotherUsersSignIsNotThisUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr uid_t kOther = 65534;  // nobody
  const QString prefix = QStringLiteral("norva-test-%1-users-").arg(::getpid());
  setSemaphorePrefix(prefix);
  const QByteArray otherName =
      QFile::encodeName(QStringLiteral("/%1Regressi-%2").arg(prefix).arg(kOther));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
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

// Another user makes a semaphore under this user's own name first (the folder of named
// semaphores is writable by everyone): it is not this user's sign, and the probe leaves it alone.
TEST_F(SemaphoreTest, ASignUnderOurNameMadeByAnotherUserIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr uid_t kOther = 65534;  // nobody
  const struct {
    const char* what;
    mode_t mode;
  } cases[] = {{"private to its owner", 0600}, {"open to all", 0666}};
  const QByteArray ours = systemName();  // in the child, the user's id is the other's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(10);
      if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
      ::umask(0);
      sem_t* s = ::sem_open(ours.constData(), O_CREAT | O_EXCL, c.mode, 0U);
      ::_exit(s == SEM_FAILED ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(namedSemaphoreExisted(QStringLiteral("Regressi")));
    EXPECT_TRUE(exists()) << "the other user's semaphore was removed";
    ::sem_unlink(ours.constData());
  }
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
  EXPECT_TRUE(namedSemaphoreExisted(QStringLiteral("Regressi")));
  EXPECT_TRUE(exists());
  ::sem_close(s);
}

}  // namespace
}  // namespace norva::platform
