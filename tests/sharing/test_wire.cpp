// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "platform/errors.h"
#include "sharing/wire.h"

namespace norva::sharing {
namespace {

// Pins the byte format of the sharing connection: how lines are framed, cut out of arriving
// chunks, and split into prefix and rest. Results are compared as whole byte arrays, so a
// misplaced tab, CR or LF fails. The reader tests pass bytes to append() and then call nextLine()
// until it yields nothing, because one append can complete several lines or none. The last two
// tables take one line at a time and need no reader.
TEST(Wire, FrameLineAppendsCrLf) {
  EXPECT_EQ(frameLine("ARR-"), QByteArray("ARR-\r\n"));
  EXPECT_EQ(frameLine(""), QByteArray("\r\n"));
  EXPECT_EQ(frameLine("DON-15\t7"), QByteArray("DON-15\t7\r\n"));
  EXPECT_EQ(kBeaconPayload, QByteArrayView("OK?"));
  EXPECT_EQ(kBeaconPayload.size(), 3);
}

struct ReaderCase {
  const char* name;
  std::vector<QByteArray> chunks;
  std::vector<QByteArray> lines;  // delivered before the end or the failure
  bool fails;
};

// The length limit counts what stands before the LF, a trailing CR included: kMaxLineLength bytes
// plus "\n" pass, the same bytes plus "\r\n" fail. A full buffer without its LF is still good; the
// next byte decides, "\n" completing the line and "y" breaking it.
std::vector<ReaderCase> readerCases() {
  const QByteArray max(kMaxLineLength, 'x');
  const QByteArray over(kMaxLineLength + 1, 'x');
  return {
      {"crlf", {"CON\r\n"}, {"CON"}, false},
      {"lf alone", {"CON\n"}, {"CON"}, false},
      {"cr cr lf keeps one cr", {"text\r\r\n"}, {"text\r"}, false},
      {"empty line crlf", {"\r\n"}, {""}, false},
      {"empty line lf", {"\n"}, {""}, false},
      {"cr inside stays", {"a\rb\n"}, {"a\rb"}, false},
      {"several in one chunk, tail kept", {"a\nb\r\nc"}, {"a", "b"}, false},
      {"split across appends",
       {"CO", "N\r", "\n", "DON-5\t1", "2\r\n"},
       {"CON", "DON-5\t12"},
       false},
      {"byte per append", {"A", "R", "R", "-", "\r", "\n"}, {"ARR-"}, false},
      {"exactly the limit passes", {max + "\n"}, {max}, false},
      {"limit without lf then lf", {max, "\n"}, {max}, false},
      {"limit plus cr counts the cr", {max + "\r\n"}, {}, true},
      {"one byte over fails", {over + "\n"}, {}, true},
      {"limit without lf then more", {max, "y"}, {}, true},
      {"earlier lines come first", {"one\r\ntwo\n" + over + "\n"}, {"one", "two"}, true},
      {"binary garbage without lf", {QByteArray(kMaxLineLength + 100, '\0')}, {}, true},
  };
}

TEST(Wire, FrameReadingTable) {
  // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int
  // literal. Its own sign follows the separator, hence the two dashes in "DON--2147483648".
  const struct {
    qint32 seconds;
    QByteArray text;
    QByteArray line;
  } cases[] = {
      {5, "3", "DON-5\t3\r\n"},
      {0, "", "DON-0\t\r\n"},
      {1000000005, "1234567", "DON-1000000005\t1234567\r\n"},
      {-2147483647 - 1, "x", "DON--2147483648\tx\r\n"},
      {15, "a-b\xe9", "DON-15\ta-b\xe9\r\n"},  // 8-bit text as delivered
  };
  for (const auto& c : cases) EXPECT_EQ(frameReading(c.seconds, c.text), c.line) << c.seconds;
}

TEST(Wire, LineReaderTable) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    LineReader reader;
    std::vector<QByteArray> got;
    bool failed = false;
    QString message;
    for (const QByteArray& chunk : c.chunks) {
      reader.append(chunk);
      // Only nextLine() may throw here. Lines taken before the throw stay in got, so a failing
      // case can still expect "one" and "two".
      try {
        while (auto line = reader.nextLine()) got.push_back(*line);
      } catch (const ESocketError& e) {
        failed = true;
        message = e.message();
        break;
      }
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(failed, c.fails);
    EXPECT_EQ(reader.failed(), c.fails);
    if (c.fails) {
      EXPECT_EQ(message, QStringLiteral("Max line length exceeded."));
      // A failed reader stays failed.
      reader.append("ok\n");
      // "ok\n" is a complete, short line, so the throw can only come from the earlier failure.
      EXPECT_THROW(reader.nextLine(), ESocketError);
    }
  }
}

TEST(Wire, LineReaderManySmallLinesInOneBuffer) {
  LineReader reader;
  QByteArray all;
  for (int i = 0; i < 5000; ++i) all += "DON-" + QByteArray::number(i) + "\t3\r\n";
  reader.append(all);
  int count = 0;
  while (auto line = reader.nextLine()) {
    // ASSERT stops at the first wrong line instead of reporting thousands.
    ASSERT_EQ(*line, "DON-" + QByteArray::number(count) + "\t3");
    ++count;
  }
  EXPECT_EQ(count, 5000);
  EXPECT_EQ(reader.buffered(), 0);
}

TEST(Wire, SplitMessageTable) {
  struct Case {
    QByteArray line, prefix, rest;
  } cases[] = {
      {"DON-15\t7", "DON", "15\t7"}, {"ARR-", "ARR", ""}, {"DON-5\t-3-x", "DON", "5\t-3-x"},
      {"no dash", "", "no dash"},    {"", "", ""},        {"-lead", "", "lead"},
      {"arr-", "arr", ""},
  };
  // The first dash separates: "DON-5\t-3-x" gives "DON" and "5\t-3-x". Without a dash the whole
  // line is the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const Message m = splitMessage(c.line);
    EXPECT_EQ(m.prefix, c.prefix);
    EXPECT_EQ(m.rest, c.rest);
  }
}

TEST(Wire, IsConnectLineTable) {
  struct Case {
    QByteArray line;
    bool connect;
  } cases[] = {
      {"CON", true},   {"con", false}, {"CON ", false}, {"CON\r", false},
      {" CON", false}, {"", false},    {"CONN", false}, {QByteArray("CON\0", 4), false},
  };
  // The match is exact in case and length. The explicit size 4 keeps the NUL in the last case,
  // which a plain literal would lose.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_EQ(isConnectLine(c.line), c.connect);
  }
}

}  // namespace
}  // namespace norva::sharing
