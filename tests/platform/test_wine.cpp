// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a Windows program in a Wine prefix: the registry file's text format and the
// case-insensitive path look-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/recording_ui.h"
#include "platform/wine.h"
#include "platform/wine_bridge.h"

namespace norva::platform {
namespace {

// A user.reg as Wine writes it: header, relative key names with doubled backslashes, a time
// stamp after each key, escapes inside strings.
const char kUserReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Regressi] 1700000000\n"
    "#time=1d9c8b7a6f5e4d3\n"
    "\"Path\"=\"C:\\\\wrong-key.exe\"\n"
    "\n"
    "[Software\\\\Regressi\\\\Regressi] 1700000001\n"
    "#time=1d9c8b7a6f5e4d4\n"
    "@=\"default value\"\n"
    "\"Count\"=dword:00000007\n"
    "\"Bytes\"=hex:01,02,\\\n"
    "  03,04\n"
    "\"PATH\"=\"C:\\\\Program Files\\\\\\x00c9variste\\\\R\\\"q\\\".exe\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\regressi.exe\"\n"
    "\"Octal\"=\"a\\11b\\ec\"\n"
    "\"Utf8\"=\"Radioactivit\xc3\xa9\"\n"
    "\r\n"
    "[Software\\\\Other] 1700000002\n"
    "\"Path\"=\"C:\\\\other.exe\"\n";

TEST(WineRegistryFile, ReadsStringValuesOfTheNamedKey) {
  struct Case {
    const char* key;
    const char* value;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      // Names in any letter case; escapes \\, \", \x (a UTF-16 unit) decoded.
      {"Software\\Regressi\\Regressi", "Path",
       QStringLiteral("C:\\Program Files\\Évariste\\R\"q\".exe")},
      {"SOFTWARE\\regressi\\REGRESSI", "path",
       QStringLiteral("C:\\Program Files\\Évariste\\R\"q\".exe")},
      // REG_EXPAND_SZ is taken as text, variables not expanded.
      {"Software\\Regressi\\Regressi", "Expand", QStringLiteral("%ProgramFiles%\\regressi.exe")},
      {"Software\\Regressi\\Regressi", "", QStringLiteral("default value")},
      {"Software\\Regressi\\Regressi", "Octal",
       QStringLiteral("a\tb\x1b"
                      "c")},
      {"Software\\Regressi\\Regressi", "Utf8", QStringLiteral("Radioactivité")},
      {"Software\\Regressi", "Path", QStringLiteral("C:\\wrong-key.exe")},
      {"Software\\Other", "Path", QStringLiteral("C:\\other.exe")},
      // Not text, missing value, missing key, a key's prefix only.
      {"Software\\Regressi\\Regressi", "Count", std::nullopt},
      {"Software\\Regressi\\Regressi", "Bytes", std::nullopt},
      {"Software\\Regressi\\Regressi", "Missing", std::nullopt},
      {"Software\\Absent", "Path", std::nullopt},
      {"Software", "Path", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.value);
    EXPECT_EQ(readWineRegistryString(QByteArrayView(kUserReg), QString::fromLatin1(c.key),
                                     QString::fromLatin1(c.value)),
              c.expected);
  }
}

TEST(WineRegistryFile, BrokenTextGivesNothing) {
  const char* texts[] = {
      "",
      "[Software\\\\Regressi\\\\Regressi",                       // key never closes
      "[Software\\\\Regressi\\\\Regressi]\n\"Path\"=\"C:\\\\x",  // value never closes
      "[Software\\\\Regressi\\\\Regressi]\n\"Path\"=",
      "[Software\\\\Regressi\\\\Regressi]\n\"Path\"",
      "[Software\\\\Regressi\\\\Regressi]\n\"Path\"=\"ends in a backslash\\",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(
        readWineRegistryString(QByteArrayView(text), QStringLiteral("Software\\Regressi\\Regressi"),
                               QStringLiteral("Path")),
        std::nullopt);
  }
}

class WindowsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix.isValid());
    QDir root(prefix.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("drive_c/Program Files/Evariste/Regressi")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("dosdevices")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("elsewhere/apps")));
    touch(QStringLiteral("drive_c/Program Files/Evariste/Regressi/Regressi.exe"));
    touch(QStringLiteral("elsewhere/apps/tool.exe"));
    touch(QStringLiteral("drive_c/secret.txt"));
    // D: is a drive of its own, as winecfg makes one.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere")),
                            root.filePath(QStringLiteral("dosdevices/d:"))));
  }
  void touch(const QString& relative) {
    QFile f(QDir(prefix.path()).filePath(relative));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QString inPrefix(const QString& relative) const { return QDir(prefix.path()).filePath(relative); }
  QTemporaryDir prefix;
};

TEST_F(WindowsPathTest, FindsTheFileWhateverTheLetterCase) {
  const QString regressi =
      inPrefix(QStringLiteral("drive_c/Program Files/Evariste/Regressi/Regressi.exe"));
  // No dosdevices/c: link here: drive C: is drive_c.
  EXPECT_EQ(
      resolveWindowsPath(prefix.path(),
                         QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe")),
      regressi);
  EXPECT_EQ(resolveWindowsPath(prefix.path(),
                               QStringLiteral("C:/PROGRAM FILES/Evariste//REGRESSI/regressi.EXE")),
            regressi);
  EXPECT_EQ(resolveWindowsPath(prefix.path(), QStringLiteral("d:\\APPS\\Tool.exe")),
            inPrefix(QStringLiteral("dosdevices/d:/apps/tool.exe")));
}

TEST_F(WindowsPathTest, NamesThatLeadNowhereGiveNothing) {
  const char* paths[] = {
      "c:\\program files\\evariste\\regressi\\absent.exe",
      "c:\\program files\\evariste\\regressi",  // a folder, not a file
      "e:\\apps\\tool.exe",                     // no such drive
      "regressi.exe",                           // not absolute
      "\\\\server\\share\\regressi.exe",
      "c:\\",
      "c:\\..\\dosdevices\\d:\\apps\\tool.exe",  // no way up
      "d:\\..\\drive_c\\secret.txt",
      "c:\\program files\\..\\secret.txt",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(resolveWindowsPath(prefix.path(), QString::fromLatin1(path)), QString());
  }
}

// Our own path as the Windows programs of the prefix see it.
TEST_F(WindowsPathTest, UnixPathsAsWineShowsThem) {
  const QString tool = inPrefix(QStringLiteral("elsewhere/apps/tool.exe"));
  const QString toolDir = QFileInfo(inPrefix(QStringLiteral("elsewhere/apps"))).canonicalFilePath();
  QString plain = QFileInfo(tool).canonicalFilePath();
  // Without a drive for the root, as Wine names a file no drive reaches.
  EXPECT_EQ(windowsPathOf(prefix.path(), QStringLiteral("/nowhere/norva")),
            QStringLiteral("\\\\?\\unix\\nowhere\\norva"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/"), inPrefix(QStringLiteral("dosdevices/z:"))));
  ASSERT_TRUE(QFile::link(QStringLiteral("../drive_c"), inPrefix(QStringLiteral("dosdevices/c:"))));
  const struct {
    QString unix;
    QString windows;
  } cases[] = {
      // The drive that holds it most closely.
      {tool, QStringLiteral("D:\\apps\\tool.exe")},
      {toolDir + QStringLiteral("/../apps/tool.exe"), QStringLiteral("D:\\apps\\tool.exe")},
      {inPrefix(QStringLiteral("drive_c/secret.txt")), QStringLiteral("C:\\secret.txt")},
      {QStringLiteral("/nowhere/a b/norva"), QStringLiteral("Z:\\nowhere\\a b\\norva")},
      {QStringLiteral("/"), QStringLiteral("Z:\\")},
      // Spelt with a way up: the file it names counts.
      {plain.replace(QStringLiteral("/elsewhere/"), QStringLiteral("/drive_c/../elsewhere/")),
       QStringLiteral("D:\\apps\\tool.exe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix.toStdString());
    EXPECT_EQ(windowsPathOf(prefix.path(), c.unix), c.windows);
  }
  const QString outside = QFileInfo(QStringLiteral("/usr/bin")).canonicalFilePath();
  EXPECT_EQ(windowsPathOf(prefix.path(), outside),
            QStringLiteral("Z:") + QString(outside).replace(QLatin1Char('/'), QLatin1Char('\\')));
}

TEST(WineSetupTest, APrefixNotYetCreatedIsNotUsed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WineSetup setup{QStringLiteral("/usr/bin/true"), dir.filePath(QStringLiteral("pont.exe")),
                  dir.filePath(QStringLiteral("prefix"))};
  EXPECT_FALSE(setup.usable());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("prefix")));
  EXPECT_FALSE(setup.usable());  // an empty folder: Wine would have to create the prefix
  QFile reg(dir.filePath(QStringLiteral("prefix/system.reg")));
  ASSERT_TRUE(reg.open(QIODevice::WriteOnly));
  reg.close();
  EXPECT_TRUE(setup.usable());
  setup.wine.clear();
  EXPECT_FALSE(setup.usable());
}

TEST(WineBridgeFormat, HexPayloads) {
  EXPECT_EQ(bridgeHex("CLIP|LOAD"), QByteArray("434C49507C4C4F4144"));
  EXPECT_EQ(bridgeUnhex("464f435553"), QByteArray("FOCUS"));
  EXPECT_EQ(bridgeUnhex(""), QByteArray());
  EXPECT_EQ(bridgeUnhex("4"), std::nullopt);
  EXPECT_EQ(bridgeUnhex("4G"), std::nullopt);
  EXPECT_EQ(bridgeUnhex(bridgeHex(QByteArray("\r\n\0\xff", 4))), QByteArray("\r\n\0\xff", 4));
}

}  // namespace
}  // namespace norva::platform
