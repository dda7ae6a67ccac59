// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "platform/errors.h"
#include "platform/registry.h"

namespace norva::platform {
namespace {

// Without a leading backslash the path is relative to whatever key is open, so a test that already
// has one open must put a backslash in front.
const QString kComPortKey = QStringLiteral("Software\\Norva\\ComPort");

// A file that cannot be opened gives the same empty result as an empty one, so tests that care
// whether the file is there ask QFile::exists as well.
QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The ASSERT checks leave only this helper, not the test that called it; the test goes on, marked
// as failed.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The message of the registry error `fn` raises, or "" when it raises none.
template <typename Fn>
QString errorOf(Fn&& fn) {
  try {
    fn();
  } catch (const ERegistryException& e) {
    // Other exception types are not caught here and so fail the test instead of passing for a
    // registry error.
    return e.message();
  }
  return {};
}

// Each test gets its own machine and user folders in a temporary tree and points the registry at
// them. Tests write through one RegistryKey and read through another, or look at the hive files
// directly, so what they check is what reached the disk. The location is shared by the whole
// process, which is why it is set before and reset after each test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    machineDir_ = tmp_.filePath(QStringLiteral("machine"));
    userDir_ = tmp_.filePath(QStringLiteral("user"));
    // The two folders are only named here, not created; a hive and its folder appear with the
    // first write.
    setRegistryLocation({machineDir_, userDir_});
  }
  void TearDown() override {
    // Give the folders their rights back so that they can be removed.
    for (const QString& dir : {machineDir_, userDir_}) {
      ::chmod(QFile::encodeName(dir).constData(), 0755);
      ::chmod(QFile::encodeName(dir + QStringLiteral("/HKEY_LOCAL_MACHINE.hive")).constData(),
              0644);
    }
    // Otherwise later tests in this process would be pointed at folders that are about to be
    // removed.
    resetRegistryLocation();
  }

  QString machineFile() const { return machineDir_ + QStringLiteral("/HKEY_LOCAL_MACHINE.hive"); }
  QString userFile() const { return userDir_ + QStringLiteral("/HKEY_CURRENT_USER.hive"); }
  // The user's own copy of machine keys: it takes the writes to HKEY_LOCAL_MACHINE\Software that
  // the machine folder refuses.
  QString storeFile() const {
    return userDir_ + QStringLiteral("/VirtualStore-HKEY_LOCAL_MACHINE.hive");
  }

  // Read-only for everyone, root included (the stand-in honours the missing owner-write bit).
  static void makeReadOnly(const QString& dir) {
    // chmod needs the folder to exist, and a test may ask for this before anything was written
    // there.
    QDir().mkpath(dir);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
  }

  // The key object is local, so it is gone when this returns and a later read depends on what was
  // saved.
  static void write(RegRoot root, const QString& key, const QString& name, const QString& value) {
    RegistryKey reg(root);
    ASSERT_TRUE(reg.openKey(key, true));
    reg.writeString(name, value);
  }

  static QString read(RegRoot root, const QString& key, const QString& name) {
    RegistryKey reg(root);
    // The marker tells a missing key from a missing value, which readString gives back as an empty
    // string.
    if (!reg.openKeyReadOnly(key)) return QStringLiteral("<no key>");
    return reg.readString(name);
  }

  QTemporaryDir tmp_;
  QString machineDir_;
  QString userDir_;
};

TEST_F(RegistryTest, StringsRoundTripWithAnyCharacter) {
  // Most rows use a character that has a meaning in the hive file: = ends a name, % starts an
  // escape, [ opens a key and ; a comment. The text %25 must come back as three characters; if the
  // writer left its % bare, it would be read as a single %.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("Port"), QStringLiteral("COM1")},
      {QStringLiteral("Empty"), QString()},
      {QStringLiteral("Spaces"), QStringLiteral("  lead and trail  ")},
      {QStringLiteral("Equals=In=Name"), QStringLiteral("a=b=c")},
      {QStringLiteral("100%"), QStringLiteral("%25 is not decoded twice %")},
      {QStringLiteral("Lines"), QStringLiteral("one\ntwo\r\nthree\tfour")},
      {QStringLiteral("Accents"), QStringLiteral("Radioactivit\u00e9 \u4e2d \U0001F600")},
      {QStringLiteral("Nul"), QString::fromUtf16(u"a\0b", 3)},
      {QStringLiteral("[Looks like a key]"), QStringLiteral("[Software\\x]")},
      {QStringLiteral("; comment?"), QStringLiteral("# not a comment")},
      {QString(), QStringLiteral("the default value")},
  };
  {
    // The writing key is closed at the end of this block, before the second object reads.
    RegistryKey reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Test"), true));
    for (const auto& [name, value] : cases) reg.writeString(name, value);
  }
  RegistryKey reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("Software\\Test")));
  QStringList names;
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(reg.valueExists(name));
    EXPECT_EQ(reg.dataType(name), RegType::Sz);
    EXPECT_EQ(reg.readString(name), value);
    names << name;
  }
  // Names come back in the order they were written, not sorted.
  EXPECT_EQ(reg.valueNames(), names);
  // Every value sits on a line of its own: no line break survives unescaped.
  const QByteArray text = readFile(userFile());
  // With 11 values this is 13 line breaks. The two \n inside the Lines value would make it 15 if
  // they were written raw. The parent key Software has no line of its own.
  EXPECT_EQ(text.count('\n'), 1 + 1 + qsizetype(cases.size()));  // comment, key, values
}

TEST_F(RegistryTest, TypesRoundTrip) {
  {
    RegistryKey reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    reg.writeString(QStringLiteral("Path"), QStringLiteral("%ProgramFiles%\\r.exe"),
                    RegType::ExpandSz);
    reg.writeInteger(QStringLiteral("Zero"), 0);
    // The largest value 32 bits can hold; it must come back unsigned and not as -1.
    reg.writeInteger(QStringLiteral("Max"), 0xFFFFFFFFu);
    reg.writeInteger(QStringLiteral("Rate"), 4800);
  }
  RegistryKey reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Regressi\\Regressi"), false));
  EXPECT_EQ(reg.dataType(QStringLiteral("Path")), RegType::ExpandSz);
  // REG_EXPAND_SZ reads as text, not expanded.
  EXPECT_EQ(reg.readString(QStringLiteral("Path")), QStringLiteral("%ProgramFiles%\\r.exe"));
  EXPECT_EQ(reg.dataType(QStringLiteral("Rate")), RegType::Dword);
  EXPECT_EQ(reg.readInteger(QStringLiteral("Zero")), 0u);
  EXPECT_EQ(reg.readInteger(QStringLiteral("Max")), 0xFFFFFFFFu);
  EXPECT_EQ(reg.readInteger(QStringLiteral("Rate")), 4800u);
  // Asking for the type of a missing value is an answer, not an error: no exception is raised.
  EXPECT_EQ(reg.dataType(QStringLiteral("Nothing")), RegType::None);
  // Writing again changes the type and keeps the value's place.
  reg.writeString(QStringLiteral("Zero"), QStringLiteral("now text"));
  EXPECT_EQ(reg.dataType(QStringLiteral("Zero")), RegType::Sz);
  // Zero stays second although it was written last, since the existing entry is changed rather
  // than removed and added again.
  EXPECT_EQ(reg.valueNames(), (QStringList{QStringLiteral("Path"), QStringLiteral("Zero"),
                                           QStringLiteral("Max"), QStringLiteral("Rate")}));
}

TEST_F(RegistryTest, MissingAndMistypedValues) {
  RegistryKey reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
  reg.writeInteger(QStringLiteral("Path"), 7);
  reg.writeString(QStringLiteral("Text"), QStringLiteral("x"));

  EXPECT_FALSE(reg.valueExists(QStringLiteral("Missing")));
  // A missing string reads as empty while a missing integer raises, so a caller that wants a
  // default for a number has to ask valueExists first.
  EXPECT_EQ(reg.readString(QStringLiteral("Missing")), QString());
  EXPECT_EQ(errorOf([&] { reg.readInteger(QStringLiteral("Missing")); }),
            QStringLiteral("Failed to get data for 'Missing'"));
  // Neither direction converts: the number 7 is not read as text, nor text as a number. The check
  // is on the stored type, not on whether the content could be parsed.
  EXPECT_EQ(errorOf([&] { reg.readString(QStringLiteral("Path")); }),
            QStringLiteral("Invalid data type for 'Path'"));
  EXPECT_EQ(errorOf([&] { reg.readInteger(QStringLiteral("Text")); }),
            QStringLiteral("Invalid data type for 'Text'"));
  // The message shows the name as asked for.
  EXPECT_EQ(errorOf([&] { reg.readString(QStringLiteral("PATH")); }),
            QStringLiteral("Invalid data type for 'PATH'"));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  write(RegRoot::LocalMachine, kComPortKey, QStringLiteral("BaudRate"), QStringLiteral("9600"));
  // Key and value both differ in case from the first write, so this must land on the same value
  // and replace 9600.
  write(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\NORVA\\COMPORT"),
        QStringLiteral("BAUDRATE"), QStringLiteral("19200"));

  RegistryKey reg(RegRoot::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("software\\norva\\comport")));
  EXPECT_EQ(reg.readString(QStringLiteral("baudrate")), QStringLiteral("19200"));
  // One name, not two: the second write made no duplicate.
  EXPECT_EQ(reg.valueNames(), QStringList{QStringLiteral("BaudRate")});
  const QByteArray text = readFile(machineFile());
  // The file has the new data under the first spelling of both the key and the value.
  EXPECT_TRUE(text.contains("[Software\\Norva\\ComPort]\nREG_SZ BaudRate=19200\n")) << text.data();
  EXPECT_FALSE(text.contains("COMPORT"));
}

TEST_F(RegistryTest, CreatesParentsAndOpensRelativePaths) {
  RegistryKey reg(RegRoot::CurrentUser);
  EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\Regressi"), false));
  // A failed open on a fresh object leaves it closed.
  EXPECT_FALSE(reg.isOpen());
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Regressi"), true));
  EXPECT_TRUE(reg.isOpen());
  // Relative to the open key, as TRegistry does.
  EXPECT_FALSE(reg.keyExists(QStringLiteral("Regressi")));
  // This failure does not close the key that was open: the next call still starts from
  // Software\Regressi.
  EXPECT_FALSE(reg.openKey(QStringLiteral("Regressi"), false));
  // Creates two levels at once below the open key, giving Software\Regressi\Regressi\Deeper.
  ASSERT_TRUE(reg.openKey(QStringLiteral("Regressi\\Deeper"), true));
  reg.writeString(QStringLiteral("Path"), QStringLiteral("p"));
  ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software"), false));  // absolute
  // keyExists is relative to the open key too, here Software, so the two Regressi levels are both
  // needed.
  EXPECT_TRUE(reg.keyExists(QStringLiteral("Regressi\\Regressi\\Deeper")));
  EXPECT_FALSE(reg.keyExists(QStringLiteral("Regressi\\Deeper")));
  reg.closeKey();
  EXPECT_FALSE(reg.isOpen());
  // With no key open, these paths start at the root. Case does not matter, and leading, doubled
  // and trailing backslashes are dropped, so the last path is again Software\Regressi.
  for (const char* path : {"Software", "Software\\Regressi", "Software\\Regressi\\Regressi",
                           "software\\regressi\\regressi\\deeper", "\\Software\\\\Regressi\\"}) {
    EXPECT_TRUE(reg.keyExists(QString::fromLatin1(path))) << path;
  }
  EXPECT_FALSE(reg.keyExists(QStringLiteral("Software\\Other")));
  EXPECT_EQ(read(RegRoot::CurrentUser, QStringLiteral("Software\\Regressi\\Regressi\\Deeper"),
                 QStringLiteral("Path")),
            QStringLiteral("p"));
  // An empty key created on its own is kept too.
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Empty"), true));
  // A second object must see the key, which has no value to be saved with, so the key itself has
  // to be in the file.
  RegistryKey other(RegRoot::CurrentUser);
  EXPECT_TRUE(other.keyExists(QStringLiteral("Software\\Empty")));
}

TEST_F(RegistryTest, KeyNamesOverTheLimitsAreRefused) {
  RegistryKey reg(RegRoot::CurrentUser);
  // The limit is on one name between backslashes: 255 characters pass and 256 do not.
  EXPECT_FALSE(reg.openKey(QString(256, QLatin1Char('k')), true));
  EXPECT_TRUE(reg.openKey(QString(255, QLatin1Char('k')), true));
  QStringList deep;
  for (int i = 0; i < 513; ++i) deep << QStringLiteral("k");
  // The 255-character key is open by now and the path is relative, so these 513 levels are counted
  // from it. Each name is a single character, which leaves the depth as the only reason to refuse.
  EXPECT_FALSE(reg.openKey(deep.join(QLatin1Char('\\')), true));
}

TEST_F(RegistryTest, ValuesPersistAndOtherWritersAreSeen) {
  // This object stays open through the whole test while the file changes under it; its reads must
  // follow the file and not a copy taken when the key was opened.
  RegistryKey reader(RegRoot::CurrentUser);
  ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Regressi"), true));
  EXPECT_EQ(reader.readString(QStringLiteral("Path")), QString());
  write(RegRoot::CurrentUser, QStringLiteral("Software\\Regressi"), QStringLiteral("Path"),
        QStringLiteral("first"));
  EXPECT_EQ(reader.readString(QStringLiteral("Path")), QStringLiteral("first"));
  // Another process editing the file by hand.
  writeFile(userFile(), "[Software\\Regressi]\r\nREG_SZ Path=edited%20by%0Ahand\r\n");
  // %20 becomes a space and %0A a line break, while the \r of the Windows line ending is not taken
  // as part of the value.
  EXPECT_EQ(reader.readString(QStringLiteral("Path")), QStringLiteral("edited by\nhand"));
  // Deleting ignores case as well. The second call returns false because the value is already
  // gone, and nothing is raised.
  EXPECT_TRUE(reader.deleteValue(QStringLiteral("PATH")));
  EXPECT_FALSE(reader.deleteValue(QStringLiteral("Path")));
  EXPECT_FALSE(reader.valueExists(QStringLiteral("Path")));
}

TEST_F(RegistryTest, ReadOnlyKeyAndClosedKeyRefuseWrites) {
  write(RegRoot::CurrentUser, QStringLiteral("Software\\A"), QStringLiteral("V"),
        QStringLiteral("1"));
  RegistryKey reg(RegRoot::CurrentUser);
  // No key has been opened on this object yet, which gives the same message as a key opened for
  // reading only.
  EXPECT_EQ(errorOf([&] { reg.writeString(QStringLiteral("V"), QStringLiteral("2")); }),
            QStringLiteral("Failed to set data for 'V'"));
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("Software\\A")));
  EXPECT_EQ(errorOf([&] { reg.writeInteger(QStringLiteral("V"), 2); }),
            QStringLiteral("Failed to set data for 'V'"));
  // Where a write raises, a refused delete only returns false, so a caller has to look at the
  // result.
  EXPECT_FALSE(reg.deleteValue(QStringLiteral("V")));
  EXPECT_EQ(reg.readString(QStringLiteral("V")), QStringLiteral("1"));
  EXPECT_FALSE(reg.openKeyReadOnly(QStringLiteral("Software\\Missing")));
}

TEST_F(RegistryTest, HandWrittenFileWithGarbageKeepsItsGoodLines) {
  // Each bad line is dropped alone, with two exceptions that reach further: after a key line that
  // cannot be read, the values below it are dropped until the next good key, so Lost and AlsoLost
  // do not end up in Software\Good. 4294967296 is one more than 32 bits can hold, and 0ff has an
  // odd number of hex digits, so it is not a whole number of bytes.
  QByteArray text =
      "; comment\n"
      "REG_SZ Orphan=before any key goes to the root\n"
      "[Software\\Good]\n"
      "REG_SZ Kept=yes\n"
      "REG_DWORD Hex=0x1F\n"
      "REG_DWORD TooBig=4294967296\n"
      "REG_DWORD NotNumber=12a\n"
      "REG_SZ BadEscape=%G1\n"
      "REG_SZ CutEscape=%4\n"
      "REG_SZ NoEquals\n"
      "REG_QWORD Unknown=1\n"
      "REG_BINARY Blob=00ff10\n"
      "REG_BINARY Odd=0ff\n"
      "[Software\\Bad%ZZ]\n"
      "REG_SZ Lost=under a bad key\n"
      "[Software\\Unclosed\n"
      "REG_SZ AlsoLost=x\n"
      "[Software\\Good]\n"
      "REG_SZ Again=merged\n"
      "\xff\xfe\x00garbage\x01\n";
  text += QByteArray(2000, '[');
  text += "\n";
  writeFile(userFile(), text);

  RegistryKey reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("Software\\Good")));
  // Again comes from the second [Software\Good] section: a repeated key adds to the first one
  // instead of replacing it.
  EXPECT_EQ(reg.valueNames(), (QStringList{QStringLiteral("Kept"), QStringLiteral("Hex"),
                                           QStringLiteral("Blob"), QStringLiteral("Again")}));
  // 0x1F is 1 * 16 + 15 = 31, so numbers may be written by hand in hexadecimal.
  EXPECT_EQ(reg.readInteger(QStringLiteral("Hex")), 31u);
  EXPECT_EQ(reg.dataType(QStringLiteral("Blob")), RegType::Binary);
  EXPECT_EQ(errorOf([&] { reg.readString(QStringLiteral("Blob")); }),
            QStringLiteral("Invalid data type for 'Blob'"));
  EXPECT_FALSE(reg.keyExists(QStringLiteral("\\Software\\Unclosed")));
  // A lone backslash opens the root of the hive, where values met before the first key line are
  // put.
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("\\")));
  EXPECT_EQ(reg.readString(QStringLiteral("Orphan")),
            QStringLiteral("before any key goes to the root"));

  // A write keeps everything that was understood.
  write(RegRoot::CurrentUser, QStringLiteral("Software\\Good"), QStringLiteral("New"),
        QStringLiteral("v"));
  // A write saves the whole hive again, so it could lose values it was not asked about; these
  // reads check one in the same key and one in the root.
  EXPECT_EQ(read(RegRoot::CurrentUser, QStringLiteral("Software\\Good"), QStringLiteral("Kept")),
            QStringLiteral("yes"));
  EXPECT_EQ(read(RegRoot::CurrentUser, QStringLiteral("\\"), QStringLiteral("Orphan")),
            QStringLiteral("before any key goes to the root"));
}

TEST_F(RegistryTest, RandomBytesNeverBreakTheReader) {
  // The global generator is seeded differently on each run, so a failing input does not come back
  // by itself; the check below prints its bytes in hex for that reason.
  auto* rng = QRandomGenerator::global();
  const QByteArray alphabet = "[]\\%=; \nREG_SZDWORDBINARYEXPAND0123456789abcdefxX\r\t\x00\xff";
  for (int round = 0; round < 300; ++round) {
    QByteArray bytes(static_cast<qsizetype>(rng->bounded(600)), '\0');
    for (char& c : bytes) {
      // Odd rounds draw from characters the format uses, so that more of the input gets as far as
      // being read as keys and values; even rounds use bytes of any value.
      c = round % 2 ? alphabet[rng->bounded(alphabet.size())]
                    : static_cast<char>(rng->bounded(256));
    }
    const QByteArray once = detail::normalizeHiveText(bytes);
    // Reading and writing back once may drop or reorder things, but a second pass must change
    // nothing. A difference would mean that the writer produces text which the reader understands
    // differently.
    ASSERT_EQ(detail::normalizeHiveText(once), once) << bytes.toHex().data();
  }
  // A key name holding an escaped backslash stays one key when written back.
  for (const QByteArray& bytes :
       {QByteArray("[A%5CB]\nREG_SZ v=1\n"), QByteArray("[%5C]\nREG_SZ v=1\n"),
        QByteArray("[X\\A%5C%5CB]\nREG_DWORD n=2\n")}) {
    const QByteArray once = detail::normalizeHiveText(bytes);
    EXPECT_EQ(detail::normalizeHiveText(once), once) << bytes.data();
    // The backslash has to stay escaped in the output: written plainly, the key A\B would be read
    // next time as a key B inside A.
    EXPECT_TRUE(once.contains("%5C")) << once.data();
  }
  // The size is given because the first byte is zero, and without it the text would end there and
  // be empty.
  writeFile(userFile(), QByteArray("\x00\x01\x02[\\\\]\n\xc3", 9));
  RegistryKey reg(RegRoot::CurrentUser);
  EXPECT_TRUE(reg.openKey(QStringLiteral("Software\\X"), true));
  reg.writeString(QStringLiteral("V"), QStringLiteral("ok"));
  EXPECT_EQ(reg.readString(QStringLiteral("V")), QStringLiteral("ok"));
}

TEST_F(RegistryTest, WriteToReadOnlyFolderFailsAndKeepsTheOldFile) {
  // The value must be saved before the folder loses its write permission.
  write(RegRoot::CurrentUser, QStringLiteral("Software\\A"), QStringLiteral("V"),
        QStringLiteral("old"));
  const QByteArray before = readFile(userFile());
  makeReadOnly(userDir_);

  RegistryKey reg(RegRoot::CurrentUser);
  // Asking to create a key that exists needs no write, so it succeeds here and the refusal comes
  // only with writeString.
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\A"), true));  // exists: opens
  EXPECT_EQ(errorOf([&] { reg.writeString(QStringLiteral("V"), QStringLiteral("new")); }),
            QStringLiteral("Failed to set data for 'V'"));
  // After this refusal the object still has Software\A open, which the delete and the last read
  // rely on.
  EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\B"), true));  // cannot be created
  EXPECT_FALSE(reg.deleteValue(QStringLiteral("V")));
  // The bytes are compared, not just the value, so a rewrite with the same content in another form
  // would show too.
  EXPECT_EQ(readFile(userFile()), before);
  EXPECT_EQ(reg.readString(QStringLiteral("V")), QStringLiteral("old"));
}

TEST_F(RegistryTest, ReadOnlyHiveFileIsNotWritten) {
  // HARDWARE lies outside Software, so the user's virtual store cannot take the write in place of
  // the machine hive.
  write(RegRoot::LocalMachine, QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"),
        QStringLiteral("Sim"), QStringLiteral("SIM1"));
  const QByteArray before = readFile(machineFile());
  // The folder stays writable. Replacing a file by renaming another over it needs rights on the
  // folder only, so the file's own permission has to be honoured separately.
  ASSERT_EQ(::chmod(QFile::encodeName(machineFile()).constData(), 0444), 0);
  RegistryKey reg(RegRoot::LocalMachine);
  ASSERT_TRUE(reg.openKey(QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"), true));
  EXPECT_THROW(reg.writeString(QStringLiteral("Other"), QStringLiteral("x")), ERegistryException);
  EXPECT_EQ(readFile(machineFile()), before);
}

TEST_F(RegistryTest, UnreadableHiveIsNeverReplaced) {
  // A hive that exists but cannot be read must not be overwritten by a write from scratch.
  QDir().mkpath(userFile());  // a folder where the file should be
  RegistryKey reg(RegRoot::CurrentUser);
  // Taking the unreadable hive for an empty one would let this call create the key and save a new
  // file over whatever was there.
  EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\A"), true));
  EXPECT_TRUE(QFileInfo(userFile()).isDir());
}

TEST_F(RegistryTest, FailureHalfwayThroughTheWriteKeepsTheOldFile) {
  write(RegRoot::CurrentUser, QStringLiteral("Software\\A"), QStringLiteral("V"),
        QStringLiteral("old"));
  const QByteArray before = readFile(userFile());

  // The file size limit makes write() fail partway, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. Once it is ignored, a write over the limit
  // returns an error that the registry code can handle.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The value of 10000 characters cannot fit in 4096 bytes, while the small hive already on disk
  // does. Only the soft limit is lowered, so it can be raised again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RegistryKey reg(RegRoot::CurrentUser);
  ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\A"), false));
  // Kept in a variable and checked only after the limit and the signal handler are restored, so
  // that these checks do not run under the lowered limit.
  const QString error =
      errorOf([&] { reg.writeString(QStringLiteral("V"), QString(10000, QLatin1Char('n'))); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(error, QStringLiteral("Failed to set data for 'V'"));
  // The old bytes are intact, so the new text cannot have been written straight over the file.
  EXPECT_EQ(readFile(userFile()), before);
  // No temporary file is left behind.
  EXPECT_EQ(QDir(userDir_).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("HKEY_CURRENT_USER.hive")});
}

// Where writes to HKEY_LOCAL_MACHINE go, and where reads come from.
TEST_F(RegistryTest, VirtualizationOfMachineSoftwareKeys) {
  // Each row sets which of the two folders can be written and names the one place where the new
  // value must turn up.
  struct Case {
    const char* what;
    bool machineWritable;
    bool userWritable;
    const char* expectedIn;  // "machine", "store" or "none"
  };
  const Case cases[] = {
      {"root writes the machine hive", true, true, "machine"},
      {"root, user store read-only", true, false, "machine"},
      {"ordinary user: virtual store", false, true, "store"},
      {"both read-only: failure", false, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tree for each row, so that a store left by one row cannot be read by the next.
    // TearDown restores rights only in the fixture's folders, which is why the loop ends by
    // restoring these itself.
    QTemporaryDir tmp;
    const QString machine = tmp.filePath(QStringLiteral("machine"));
    const QString user = tmp.filePath(QStringLiteral("user"));
    setRegistryLocation({machine, user});
    // The machine hive already has a value, as an administrator left it.
    write(RegRoot::LocalMachine, kComPortKey, QStringLiteral("Port"), QStringLiteral("COM1"));
    write(RegRoot::LocalMachine, kComPortKey, QStringLiteral("Parity"), QStringLiteral("None"));
    // Taken after both values are saved and before any permission changes, as the state that the
    // store and failure rows must leave as it is.
    const QByteArray machineBefore = readFile(machine + QStringLiteral("/HKEY_LOCAL_MACHINE.hive"));
    if (!c.machineWritable) makeReadOnly(machine);
    if (!c.userWritable) makeReadOnly(user);

    RegistryKey reg(RegRoot::LocalMachine);
    // The result depends on the row and is checked in the branches below.
    const bool created = reg.openKey(QStringLiteral("Software\\Norva\\New"), true);
    // The leading backslash is needed: if the key above was created it is now open, and a relative
    // path would lead below it.
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\") + kComPortKey, true));  // exists: opens
    const QString error =
        errorOf([&] { reg.writeString(QStringLiteral("Port"), QStringLiteral("COM7")); });
    const QString storeFile = user + QStringLiteral("/VirtualStore-HKEY_LOCAL_MACHINE.hive");
    const QByteArray machineAfter = readFile(machine + QStringLiteral("/HKEY_LOCAL_MACHINE.hive"));
    // Made a std::string so that == below compares text and not pointers.
    const std::string where = c.expectedIn;
    if (where == "none") {
      EXPECT_FALSE(created);
      EXPECT_EQ(error, QStringLiteral("Failed to set data for 'Port'"));
      // The failed write does not leave COM7 behind in the open key: it reads the machine's value
      // again.
      EXPECT_EQ(reg.readString(QStringLiteral("Port")), QStringLiteral("COM1"));
      EXPECT_EQ(machineAfter, machineBefore);
      EXPECT_FALSE(QFile::exists(storeFile));
    } else {
      EXPECT_TRUE(created);
      EXPECT_EQ(error, QString());
      // What was written is read back, and the machine's other values still show through.
      EXPECT_EQ(reg.readString(QStringLiteral("Port")), QStringLiteral("COM7"));
      EXPECT_EQ(reg.readString(QStringLiteral("Parity")), QStringLiteral("None"));
      // In the store row Port exists in both hives and Parity only in the machine's; the merged
      // list shows Port once.
      EXPECT_EQ(reg.valueNames(), (QStringList{QStringLiteral("Port"), QStringLiteral("Parity")}));
      EXPECT_TRUE(reg.keyExists(QStringLiteral("\\Software\\Norva\\New")));
      if (where == "machine") {
        EXPECT_TRUE(machineAfter.contains("Port=COM7"));
        // The store is a fallback, not a second copy: nothing goes there while the machine hive
        // can be written.
        EXPECT_FALSE(QFile::exists(storeFile));
      } else {
        EXPECT_EQ(machineAfter, machineBefore);
        // The store uses the same key path and line format as the machine hive.
        EXPECT_TRUE(readFile(storeFile).contains("[Software\\Norva\\ComPort]\nREG_SZ Port=COM7"));
        // Another key object (another run of the program) reads the store first too.
        EXPECT_EQ(read(RegRoot::LocalMachine, kComPortKey, QStringLiteral("Port")),
                  QStringLiteral("COM7"));
      }
    }
    ::chmod(QFile::encodeName(machine).constData(), 0755);
    ::chmod(QFile::encodeName(user).constData(), 0755);
  }
}

TEST_F(RegistryTest, NoVirtualizationOutsideSoftware) {
  write(RegRoot::LocalMachine, QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM"),
        QStringLiteral("Sim"), QStringLiteral("SIM1"));
  makeReadOnly(machineDir_);
  RegistryKey reg(RegRoot::LocalMachine);
  // The user folder is writable here, so only the rule about Software keeps this key from being
  // created in the store.
  EXPECT_FALSE(reg.openKey(QStringLiteral("HARDWARE\\DEVICEMAP\\Other"), true));
  ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM")));
  EXPECT_EQ(reg.readString(QStringLiteral("Sim")), QStringLiteral("SIM1"));
  // Opening for writing succeeds although the folder is read-only; the refusal comes when a value
  // is written.
  ASSERT_TRUE(reg.openKey(QStringLiteral("\\HARDWARE\\DEVICEMAP\\SERIALCOMM"), false));
  EXPECT_EQ(errorOf([&] { reg.writeString(QStringLiteral("Sim"), QStringLiteral("x")); }),
            QStringLiteral("Failed to set data for 'Sim'"));
  EXPECT_FALSE(QFile::exists(storeFile()));
  // A store entry for a key outside Software is never looked at.
  writeFile(storeFile(), "[HARDWARE\\DEVICEMAP\\SERIALCOMM]\nREG_SZ Sim=FAKE\n");
  // The object is still open and reads again after the store appeared, so FAKE would show if the
  // store were consulted for this key.
  EXPECT_EQ(reg.readString(QStringLiteral("Sim")), QStringLiteral("SIM1"));
}

TEST_F(RegistryTest, CurrentUserAndMachineAreSeparateHives) {
  write(RegRoot::CurrentUser, QStringLiteral("Software\\Regressi"), QStringLiteral("Path"),
        QStringLiteral("user"));
  // The key is missing altogether, not just the value.
  EXPECT_EQ(
      read(RegRoot::LocalMachine, QStringLiteral("Software\\Regressi"), QStringLiteral("Path")),
      QStringLiteral("<no key>"));
  EXPECT_TRUE(QFile::exists(userFile()));
  // The read just above found no machine hive and must not have created one.
  EXPECT_FALSE(QFile::exists(machineFile()));
  // Machine-wide values are readable by every user; the user's own are private.
  EXPECT_EQ(QFileInfo(userFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  write(RegRoot::LocalMachine, kComPortKey, QStringLiteral("Port"), QStringLiteral("COM1"));
  // The permission comes from the hive being written, since the same helper wrote both files.
  EXPECT_TRUE(QFileInfo(machineFile()).permissions() & QFile::ReadOther);
}

TEST(RegistryLocationTest, IsTheDefaultUnlessSet) {
  // This test has no fixture to restore the location, so it must end with a reset of its own.
  setRegistryLocation(registryLocationUnder(QStringLiteral("/some/root")));
  EXPECT_EQ(registryLocation().machineDir, QStringLiteral("/some/root/machine"));
  EXPECT_EQ(registryLocation().userDir, QStringLiteral("/some/root/user"));
  setRegistryLocation({QStringLiteral("/m"), QStringLiteral("/u")});
  EXPECT_EQ(registryLocation().machineDir, QStringLiteral("/m"));
  resetRegistryLocation();
  // A reset drops both settings made above and returns to the fixed machine folder, not to the
  // location set before the last one.
  EXPECT_EQ(registryLocation().machineDir, QStringLiteral("/var/lib/norva/registry"));
  EXPECT_TRUE(registryLocation().userDir.endsWith(QStringLiteral("/norva/registry")));
}

}  // namespace
}  // namespace norva::platform
