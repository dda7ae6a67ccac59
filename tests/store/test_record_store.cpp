// SPDX-License-Identifier: GPL-3.0-or-later
// The record store: the data table's lines as bytes, its file form and its on-screen form.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "store/record_store.h"

namespace norva::store {
namespace {

QByteArray bytes(const char* text, qsizetype size = -1) {
  return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

struct StoreCase {
  const char* name;
  std::vector<QByteArray> lines;
};

class RecordStoreCases : public ::testing::TestWithParam<StoreCase> {};

// Whatever bytes a line holds, it stays one line, unchanged, in order; the file form is every
// line followed by CR LF.
TEST_P(RecordStoreCases, KeepsEveryLineWholeAndInOrder) {
  RecordStore store;
  QSignalSpy appended(&store, &RecordStore::lineAppended);
  QByteArray file;
  for (const QByteArray& line : GetParam().lines) {
    store.appendLine(QByteArrayView(line));
    file += line + "\r\n";
  }
  ASSERT_EQ(store.lineCount(), qsizetype(GetParam().lines.size()));
  ASSERT_EQ(appended.size(), qsizetype(GetParam().lines.size()));
  for (qsizetype i = 0; i < store.lineCount(); ++i) {
    EXPECT_EQ(store.line(i).toByteArray(), GetParam().lines[size_t(i)]) << i;
    EXPECT_EQ(appended[i].at(0).value<qsizetype>(), i);
  }
  EXPECT_EQ(store.fileBytes(), file);
  EXPECT_EQ(store.fileSize(), file.size());
}

std::vector<QByteArray> manyRecords(int n, int textSize) {
  std::vector<QByteArray> lines{"t\tcoups", "s\t"};
  for (int i = 0; i < n; ++i)
    lines.push_back(QByteArray::number(5 * (i + 1)) + '\t' +
                    QByteArray(textSize, char('a' + i % 26)));
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecordStoreCases,
    ::testing::Values(
        StoreCase{"header", {"t\tcoups", "s\t"}},
        StoreCase{"empty_reply", {"t\tcoups", "s\t", "5\t"}}, StoreCase{"empty_line", {""}},
        StoreCase{"cr_lf_nul_inside", {"5\t1\r2", "10\t3\n4", bytes("15\t5\0006", 6), "20\t\r\n"}},
        StoreCase{"eight_bit", {"5\t\xe9\xff\x80", "10\t\x01\x7f"}},
        // Enough lines for several chunks, and one line longer than a chunk.
        StoreCase{"across_chunks", manyRecords(20000, 7)},
        StoreCase{"line_longer_than_a_chunk",
                  {"t\tcoups", QByteArray(200000, 'x'), "5\t1", QByteArray(65534, 'y'), "10\t2"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RecordStore, ClearEmptiesTheTableAndSaysSo) {
  RecordStore store;
  for (const QByteArray& line : manyRecords(10000, 3)) store.appendLine(QByteArrayView(line));
  QSignalSpy cleared(&store, &RecordStore::cleared);
  store.clear();
  EXPECT_EQ(cleared.size(), 1);
  EXPECT_EQ(store.lineCount(), 0);
  EXPECT_TRUE(store.fileBytes().isEmpty());
  store.appendLine(kHeaderLine1);
  store.appendLine(kHeaderLine2);
  // A table holding its header lines only is the 13-byte file.
  EXPECT_EQ(store.fileBytes(), QByteArray("t\tcoups\r\ns\t\r\n"));
}

TEST(RecordStore, TextIsLatin1BothWays) {
  RecordStore store;
  store.appendLine(QStringLiteral("5\tcafé"));
  // The table's code page has nothing else: one "?" per character, a surrogate pair included.
  store.appendLine(QStringLiteral("10\t\u20ac") + QString::fromUcs4(U"\U0001F600") + "!");
  EXPECT_EQ(store.line(0).toByteArray(), QByteArray("5\tcaf\xe9"));
  EXPECT_EQ(store.lineText(0), QStringLiteral("5\tcafé"));
  EXPECT_EQ(store.line(1).toByteArray(), QByteArray("10\t?\?!"));
  EXPECT_EQ(store.lines(), (QStringList{QStringLiteral("5\tcafé"), QStringLiteral("10\t?\?!")}));
}

// Lines given as text: the file form is each in the table's 8-bit code page (Latin-1), followed
// by CR LF.
TEST(RecordStore, FileFormOfTextLines) {
  const struct {
    const char* name;
    QStringList lines;
    QByteArray file;
  } cases[] = {
      {"header alone is 13 bytes",
       {QStringLiteral("t\tcoups"), QStringLiteral("s\t")},
       QByteArray("t\tcoups\r\ns\t\r\n")},
      {"empty table", {}, QByteArray()},
      {"accents in Latin-1",
       {QStringLiteral("Radioactivité à")},
       QByteArray("Radioactivit\xE9 \xE0\r\n")},
      {"outside Latin-1 becomes ?", {QStringLiteral("5 €")}, QByteArray("5 ?\r\n")},
      {"surrogate pair is one ?", {QString::fromUtf8("a\xF0\x9F\x98\x80z")}, QByteArray("a?z\r\n")},
      {"trailing tab and empty line kept",
       {QStringLiteral("10\t"), QString()},
       QByteArray("10\t\r\n\r\n")},
  };
  for (const auto& c : cases) {
    RecordStore store;
    for (const QString& line : c.lines) store.appendLine(line);
    EXPECT_EQ(store.fileBytes(), c.file) << c.name;
    EXPECT_EQ(store.fileSize(), c.file.size()) << c.name;
  }
}

TEST(RecordStore, CountRecordAndDisplayText) {
  EXPECT_EQ(countRecordBytes(5, "17"), QByteArray("5\t17"));
  EXPECT_EQ(countRecordBytes(-2147483647 - 1, ""), QByteArray("-2147483648\t"));
  EXPECT_EQ(countRecordBytes(10, QByteArrayView("a\0b\r\n", 5)), QByteArray("10\ta\0b\r\n", 8));
  // What breaks a line shows as a placeholder; TAB and 8-bit letters stay.
  EXPECT_EQ(displayText(QByteArrayView("5\ta\rb\nc\0d\xe9", 10)),
            QStringLiteral("5\ta\u240Db\u240Ac\u2400dé"));
}

// A reply that covers several periods stays a line of the table; it is only marked, once, and the
// marks go with the lines they mark.
TEST(RecordStoreSeveralPeriods, MarksLinesUntilCleared) {
  RecordStore store;
  QSignalSpy marked(&store, &RecordStore::severalPeriodsMarked);
  for (const char* line : {"t\tcoups", "s\t", "5\t1", "45\t15", "50\t2"})
    store.appendLine(QByteArray(line));
  store.markSeveralPeriods(3);
  store.markSeveralPeriods(3);
  store.markSeveralPeriods(99);
  EXPECT_EQ(marked.size(), 1);
  EXPECT_TRUE(store.coversSeveralPeriods(3));
  EXPECT_FALSE(store.coversSeveralPeriods(2));
  EXPECT_FALSE(store.coversSeveralPeriods(4));
  EXPECT_EQ(store.severalPeriodsCount(), 1);
  EXPECT_EQ(store.lineCount(), 5);
  store.clear();
  EXPECT_EQ(store.severalPeriodsCount(), 0);
  store.appendLine(QByteArray("t\tcoups"));
  store.appendLine(QByteArray("s\t"));
  store.appendLine(QByteArray("5\t1"));
  store.appendLine(QByteArray("10\t1"));
  EXPECT_FALSE(store.coversSeveralPeriods(3));
}

}  // namespace
}  // namespace norva::store
