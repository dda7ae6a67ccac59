// SPDX-License-Identifier: GPL-3.0-or-later
// The version string of an executable file, as the About box shows it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "about/versionstring.h"
#include "platform/errors.h"

namespace norva::about {
namespace {

const QString kHelper = QStringLiteral(NORVA_VERSIONED_HELPER);

// The error text GetVersionString raises for `path`, or "" when it raises none.
QString versionErrorOf(const QString& path) {
  try {
    GetVersionString(path);
  } catch (const Exception& e) {
    return e.message();
  }
  return {};
}

class VersionStringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

  // A file that is not a program.
  QString textFile() {
    const QString path = tmp_.filePath(QStringLiteral("notes.txt"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no version here\n");
    return path;
  }

  QTemporaryDir tmp_;
};

TEST_F(VersionStringTest, VersionNumbersAreJoinedWithoutLeadingZeros) {
  const std::pair<quint64, const char*> cases[] = {
      {0x0002000A0003000Full, "2.10.3.15"},
      {0x0001000100000000ull, "1.1.0.0"},
      {0, "0.0.0.0"},
      {0xFFFFFFFFFFFFFFFFull, "65535.65535.65535.65535"},
      {0x0100001000000001ull, "256.16.0.1"},
  };
  for (const auto& [version, text] : cases) {
    EXPECT_EQ(formatFileVersion(version), QString::fromLatin1(text));
  }
}

TEST_F(VersionStringTest, VersionStringOfExecutables) {
  EXPECT_EQ(GetVersionString(kHelper), QStringLiteral("2.10.3.15"));
  EXPECT_EQ(GetVersionString(), QStringLiteral("1.1.0.0"));  // this program's own file
}

TEST_F(VersionStringTest, FileWithoutVersionFails) {
  const QString expected = QStringLiteral("Les informations de version de sont pas inclues");
  EXPECT_EQ(versionErrorOf(textFile()), expected);
  EXPECT_EQ(versionErrorOf(QStringLiteral("/bin/true")), expected);
  EXPECT_EQ(versionErrorOf(tmp_.filePath(QStringLiteral("missing"))), expected);
}

}  // namespace
}  // namespace norva::about
