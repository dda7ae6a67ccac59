// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer's rules: the clipboard text, how requests read, the service name, and where
// the analysis program is.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "export/regressi.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace norva::exporting {
namespace {

// ---------------------------------------------------------------- pure rules

TEST(RegressiRules, ClipboardText) {
  const struct {
    const char* name;
    // Raw bytes with their length, so a record can hold a NUL. That literal is written in two
    // pieces because "\02" would read as one octal escape; its 5 bytes are 5, tab, 1, NUL and 2.
    std::vector<QByteArray> lines;
    QString text;
  } cases[] = {
      {"header only",
       {"t\tcoups", "s\t"},
       QStringLiteral("/opt/norva/Norva\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n")},
      {"empty table", {}, QStringLiteral("/opt/norva/Norva\r\nRadioactivité\r\n")},
      {"records, 8-bit bytes as Latin-1",
       {"t\tcoups", "s\t", "5\t12", "10\t\xe9"},
       QStringLiteral(
           "/opt/norva/Norva\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n5\t12\r\n10\té\r\n")},
      // The clipboard's text would end at the NUL: it goes as the placeholder.
      {"NUL inside a record",
       {QByteArray("5\t1\0"
                   "2",
                   5),
        "10\t3"},
       QStringLiteral("/opt/norva/Norva\r\nRadioactivité\r\n5\t1\u24002\r\n10\t3\r\n")},
  };
  for (const auto& c : cases) {
    // A new store for each case, so no records carry over.
    store::RecordStore records;
    // The view carries the length, which keeps the bytes after a NUL. The byte 0xE9 comes out as
    // é, as Latin-1 reads it; alone it would not be valid UTF-8.
    for (const QByteArray& line : c.lines) records.appendLine(QByteArrayView(line));
    EXPECT_EQ(regressiClipboardTextOf(QStringLiteral("/opt/norva/Norva"), records), c.text)
        << c.name;
  }
}

// An empty input gives no lines, while a lone "\r\n" gives one empty line. A break ends the line
// before it, so "FOCUS" and "FOCUS\r\n" read the same.
TEST(RegressiRules, SplitMacroLines) {
  const struct {
    QString in;
    QStringList out;
  } cases[] = {
      {QString(), {}},
      {QStringLiteral("FOCUS"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\r\n"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\n"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("FOCUS\r"), {QStringLiteral("FOCUS")}},
      {QStringLiteral("A\rB\nC\r\nD"),
       {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}},
      {QStringLiteral("FOCUS\r\n\r\n"), {QStringLiteral("FOCUS"), QString()}},
      {QStringLiteral("\r\n"), {QString()}},
      {QStringLiteral("\n\rX"), {QString(), QString(), QStringLiteral("X")}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitMacroLines(c.in), c.out) << c.in.toStdString();
}

// The whole request must come down to one line. "FOCUS\r\n" passes, but a second break adds an
// empty line and the request is refused, as is a repeated FOCUS.
TEST(RegressiRules, CommandWordAndFocusRequests) {
  const struct {
    const char* request;
    bool focus;
  } cases[] = {
      {"FOCUS", true},          {"focus", true},
      {"FOCUS()", true},        {"FOCUS(1)", true},
      {"FOCUS\r\n", true},      {"FoCuS(a)b)", true},
      {"FOCUS ", false},        {"(FOCUS)", false},
      {"FOCUS)", false},        {"FOCUS\r\nFOCUS", false},
      {"FOCUS\r\n\r\n", false}, {" FOCUS", false},
      {"FOCUS)(", false},       {"", false},
      {"FOCUS (1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFocusRequest(splitMacroLines(QString::fromLatin1(c.request))), c.focus)
        << c.request;
  }
  // The opening parenthesis has no closing one after it, so nothing is cut. In "A(B)C" the pair is
  // complete and the word ends before it, whatever follows.
  EXPECT_EQ(macroCommandWord(QStringLiteral("FOCUS)(")), QStringLiteral("FOCUS)("));
  EXPECT_EQ(macroCommandWord(QStringLiteral("A(B)C")), QStringLiteral("A"));
}

// Folders are dropped first, then the name is cut at its first dot: "C:/prog/abc.exe" gives "abc",
// and a bare "norva" stays as it is.
TEST(RegressiRules, ServiceNameOfTheExecutable) {
  const struct {
    const char* path;
    const char* service;
  } cases[] = {{"/usr/bin/Norva", "Norva"},
               {"C:/prog/abc.exe", "abc"},
               {"/opt/a.b.c", "a"},
               {"/opt/x.y/prog", "prog"},
               {"norva", "norva"}};
  for (const auto& c : cases)
    EXPECT_EQ(ddeServiceNameFor(QString::fromUtf8(c.path)), QString::fromUtf8(c.service)) << c.path;
}

// ---------------------------------------------------------------- Regressi's path

class RegressiPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any key is opened, or the tests would work on the user's own registry data.
    platform::setRegistryLocation(
        {dir.filePath(QStringLiteral("machine")), dir.filePath(QStringLiteral("user"))});
  }
  // The location is global to the process, so it is put back for the tests that follow.
  void TearDown() override { platform::resetRegistryLocation(); }
  // Opens the subkey, creating it if needed, and lets the caller write into it. The key object
  // closes at the end of the call, before the path is read.
  void setPath(const std::function<void(platform::RegistryKey&)>& write) {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    write(key);
  }
  QTemporaryDir dir;
};

TEST_F(RegressiPathTest, MissingEntryGivesTheDefaultAndCreatesTheEmptyKey) {
  EXPECT_EQ(readRegressiPath(),
            QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe"));
  // Opened after the read on purpose: the checks look at what reading left behind, an empty parent
  // key without the subkey.
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  EXPECT_TRUE(key.keyExists(QStringLiteral("Software\\Regressi")));
  EXPECT_FALSE(key.keyExists(QStringLiteral("Software\\Regressi\\Regressi")));
  ASSERT_TRUE(key.openKeyReadOnly(QStringLiteral("Software\\Regressi")));
  EXPECT_TRUE(key.valueNames().isEmpty());
}

TEST_F(RegressiPathTest, SubkeyWithoutPathKeepsTheDefault) {
  // Another value makes the subkey exist while its Path entry is still missing.
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Other"), QStringLiteral("x"));
  });
  EXPECT_EQ(readRegressiPath(), defaultRegressiPath());
}

TEST_F(RegressiPathTest, StringValuesReplaceTheDefault) {
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Path"), QStringLiteral("/opt/regressi/regressi"));
  });
  EXPECT_EQ(readRegressiPath(), QStringLiteral("/opt/regressi/regressi"));
  // The same entry is written again as an expandable string; the variable in it must come back as
  // plain text.
  setPath([](platform::RegistryKey& k) {
    k.writeString(QStringLiteral("Path"), QStringLiteral("%HOME%\\regressi.exe"),
                  platform::RegType::ExpandSz);
  });
  EXPECT_EQ(readRegressiPath(), QStringLiteral("%HOME%\\regressi.exe"));  // not expanded
}

TEST_F(RegressiPathTest, NumberValueIsAnInvalidDataType) {
  // A path stored as a number is an error and does not fall back to the default.
  setPath([](platform::RegistryKey& k) { k.writeInteger(QStringLiteral("Path"), 7); });
  try {
    readRegressiPath();
    // Reached if the call returns without throwing, which would otherwise let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Invalid data type for 'Path'"));
  }
}

}  // namespace
}  // namespace norva::exporting
