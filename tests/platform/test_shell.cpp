// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's "open" of an executable file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/wait.h"
#include "platform/shell.h"

namespace norva::platform {
namespace {

// The mode is set by chmod after the file is closed, so the umask can't alter it. The ASSERTs
// return from this helper only; the calling test goes on after a failure.
void writeScript(const QString& path, const QByteArray& body, int mode = 0755) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body + "\n");
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

TEST(ShellOpen, FailureCodes) {
  QTemporaryDir dir;
  writeScript(dir.filePath(QStringLiteral("plain.txt")), "exit 0", 0644);
  // The folder "evariste" is never made in the temporary directory, hence 3 rather than 2. The
  // Windows path holds no '/', so here it is one relative file name that doesn't exist: 2, not 3.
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
  // The marker's folder comes from $0, so it doesn't depend on the working directory; the inner
  // quotes keep the script's own spaces and semicolon in one word.
  writeScript(script, "touch \"$(dirname \"$0\")/started\"");
  EXPECT_GE(shellOpen(script), 32u);
  // The script runs in its own process, so the marker may appear only after shellOpen has
  // returned.
  EXPECT_TRUE(test::waitFor([&] { return QFile::exists(marker); }));
  // A shell splitting the name would run "touch pwned" in its working directory, so both likely
  // places are checked.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
  EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
}

}  // namespace
}  // namespace norva::platform
