// SPDX-License-Identifier: GPL-3.0-or-later
// The packet assembler: chunks of the counter's byte stream in, reply texts out.
#include <gtest/gtest.h>

#include <QList>
#include <string>
#include <vector>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/comport.h"
#include "counter/packet_assembler.h"
#include "counter/simulated_counter.h"

namespace norva::test {
namespace {

using counter::ComDataPacket;

// An empty delivered list means that the chunk completes no reply. A list holding one empty text
// is something else: a reply without content, as "LRC" gives.
struct Step {
  QByteArray chunk;
  QList<QByteArray> delivered;  // by this chunk, in order
};

// While a packet is open, the buffer still begins with its "L", which is removed only on delivery.
// That is why "L12" is left over with inPacket true, and "l5rc" with inPacket false.
struct Case {
  const char* name;
  std::vector<Step> steps;
  QByteArray buffer;  // left after the last chunk
  bool inPacket;
};

QByteArray repeated(char c, int n) {
  return QByteArray(n, c);
}

std::vector<Case> cases() {
  // These lengths lie around the limit for bytes without a start: 1023 are kept and 1024 are
  // dropped. The 1020 leave room for a few more bytes: with "xxxxL12" added the limit is passed,
  // but the "L" is found first and "L12" survives.
  const QByteArray x1020 = repeated('x', 1020);
  const QByteArray x1023 = repeated('x', 1023);
  const QByteArray x1024 = repeated('x', 1024);
  // An open packet is first tested for size: with ten characters there, exactly ten are cut off,
  // and an "RC" is removed only from their very end. "L12RC34567" thus gives "12RC34567". Only a
  // shorter packet is searched for "RC". A second "L" inside an open packet is ordinary text, so
  // "L12" followed by "L34RC" gives "12L34".
  return {
      {"ReplySplitOverTwoChunks", {{"L123", {}}, {"45RC", {"12345"}}}, "", false},
      {"TwoRepliesInOneChunk", {{"L5RCL6RC", {"5", "6"}}}, "", false},
      {"CharactersBeforeTheStartAreDropped", {{"xyL42RC", {"42"}}}, "", false},
      {"TenCharactersCutWithoutStop", {{"L12345678RC", {"12345678R"}}}, "C", false},
      {"LeftoverDroppedWhenALaterStartComes",
       {{"L12345678RC", {"12345678R"}}, {"CzzL7RC", {"7"}}},
       "",
       false},
      {"UnfinishedReplyMergesWithTheNext", {{"L12", {}}, {"L34RC", {"12L34"}}}, "", false},
      {"SizeIsTestedBeforeTheStopString", {{"L12RC34567", {"12RC34567"}}}, "", false},
      {"StopAtTheEndOfTenCharactersIsRemoved", {{"L1234567RC", {"1234567"}}}, "", false},
      {"LaterStopInTenCharactersStays", {{"LRCxxxxxRC", {"RCxxxxxRC"}}}, "", false},
      {"EmptyReply", {{"LRC", {""}}}, "", false},
      {"StopSplitBetweenChunks", {{"L9R", {}}, {"C", {"9"}}}, "", false},
      {"StartAloneWaits", {{"L", {}}}, "L", true},
      {"StopRightAfterStartOnly", {{"LR", {}}, {"CRC", {""}}}, "RC", false},
      {"LowerCaseStartDoesNotStart", {{"l5rc", {}}}, "l5rc", false},
      {"LowerCaseStopDoesNotEnd", {{"l5rc", {}}, {"L5rc", {}}, {"RC", {"5rc"}}}, "", false},
      {"NineCharactersWithoutStopWait", {{"L12345678", {}}}, "L12345678", true},
      {"TenthCharacterCompletesTheReply", {{"L12345678", {}}, {"9", {"123456789"}}}, "", false},
      {"ThousandTwentyFourWithoutStartDroppedAtOnce", {{x1024, {}}, {"L1RC", {"1"}}}, "", false},
      {"JustBelowTheLimitIsKept", {{x1023, {}}}, x1023, false},
      {"LimitReachedOverTwoChunks", {{x1023, {}}, {"y", {}}}, "", false},
      {"StartArrivingPastTheLimitIsKept", {{x1023, {}}, {"L1RC", {"1"}}}, "", false},
      {"UnfinishedStartPastTheLimitIsKept", {{x1020, {}}, {"xxxxL12", {}}}, "L12", true},
      // With more bytes behind it a reply is cut at ten characters, before its "RC" is looked for.
      {"ReplyInAFullChunkIsCutAtTenAndTheRestKept",
       {{"L1RC" + x1020, {"1RCxxxxxx"}}},
       repeated('x', 1014),
       false},
      {"ReplyInAFullChunkIsCutAtTenAndAFullRestDropped",
       {{"L1RC" + repeated('x', 1030), {"1RCxxxxxx"}}},
       "",
       false},
      {"RepliesAfterLongGarbageInOneChunkAllDelivered",
       {{"L1RC" + repeated('x', 1000) + "L2RC" + repeated('y', 100), {"1RCxxxxxx", "2RCyyyyyy"}}},
       repeated('y', 94),
       false},
      {"RestAfterASizeCutWaitsForAStart",
       {{"L" + repeated('7', 29), {"777777777"}}},
       repeated('7', 20),
       false},
  };
}

class AssemblerCase : public ::testing::TestWithParam<Case> {};

TEST_P(AssemblerCase, DeliversTheTextsAndKeepsTheRest) {
  const Case& c = GetParam();
  ComDataPacket packet;
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) { delivered << text; };
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Clearing before each chunk ties every text to the chunk that completed it. A reply delivered
    // one chunk too early or too late fails, even if the total is right.
    delivered.clear();
    packet.handleChunk(c.steps[i].chunk);
    EXPECT_EQ(delivered, c.steps[i].delivered);
  }
  EXPECT_EQ(packet.buffer(), c.buffer);
  EXPECT_EQ(packet.inPacket(), c.inPacket);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Examples, AssemblerCase, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AssemblerTest, LongChunkStartingWithStartIsCutInTens) {
  // "L" + 29 sevens: 10, 10 and 10 characters, each losing its leading character only when it
  // is the start string.
  ComDataPacket packet;
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) { delivered << text; };
  packet.handleChunk("L777777777L777777777L777777777");
  // After each cut the rest begins with "L" again and opens the next packet at once. Three packets
  // of ten use up the 30 characters exactly.
  EXPECT_EQ(delivered, (QList<QByteArray>{"777777777", "777777777", "777777777"}));
  EXPECT_TRUE(packet.buffer().isEmpty());
}

TEST(AssemblerTest, ByteValuesAreTakenOneForOne) {
  ComDataPacket packet;
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) { delivered << text; };
  // The length counts bytes: the start, three values and the two of the stop. Values above 127
  // would be altered or widened if the stream were decoded as text on the way.
  packet.handleChunk(QByteArray("L\xff\x01\x80RC", 6));
  ASSERT_EQ(delivered.size(), 1);
  EXPECT_EQ(delivered[0], QByteArray("\xff\x01\x80", 3));
}

TEST(AssemblerTest, ChunkHandedToItselfFromTheHandlerIsHandledAfterwards) {
  // A handler that feeds more bytes (as a nested event loop could) finds the assembler settled.
  ComDataPacket packet;
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) {
    delivered << text;
    // The condition keeps the handler from feeding itself forever. "L2" is still waiting when
    // "L3RC" is handed in, and the new bytes must go behind it: "L2L3RC" gives "2L3". Handling
    // them at once would break the order of the stream.
    if (text == "1") packet.handleChunk("L3RC");
  };
  packet.handleChunk("L1RCL2");
  EXPECT_EQ(delivered, (QList<QByteArray>{"1", "2L3"}));
  EXPECT_TRUE(packet.buffer().isEmpty());
  EXPECT_FALSE(packet.inPacket());
}

TEST(AssemblerTest, ThrowingHandlerLeavesTheAssemblerConsistent) {
  ComDataPacket packet;
  packet.onPacket = [](const QByteArray&) { throw std::runtime_error("handler"); };
  EXPECT_THROW(packet.handleChunk("L1RCL2"), std::runtime_error);
  // The reply was consumed; the next one carries on normally.
  EXPECT_EQ(packet.buffer(), QByteArray("L2"));
  // The exception reaches the caller of handleChunk(), but the bytes behind the delivered reply
  // have been taken in all the same: "L2" is already an open packet, so a plain "RC" completes it
  // below.
  EXPECT_TRUE(packet.inPacket());
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) { delivered << text; };
  packet.handleChunk("RC");
  EXPECT_EQ(delivered, QList<QByteArray>{"2"});
}

TEST(AssemblerTest, ResetForgetsAnUnfinishedReply) {
  ComDataPacket packet;
  QList<QByteArray> delivered;
  packet.onPacket = [&](const QByteArray& text) { delivered << text; };
  packet.handleChunk("L12");
  // The reset must close the packet as well as empty the buffer. If either were left, the next
  // chunk could be joined to the old one and delivered.
  packet.reset();
  packet.handleChunk("34RC");
  EXPECT_TRUE(delivered.isEmpty());
  EXPECT_EQ(packet.buffer(), QByteArray("34RC"));
}

// Through the port: the driver drops NUL bytes before the assembler sees them.
class AssemblerOnThePort : public ::testing::Test {
 protected:
  // The counter has to exist under its name before the port opens it. Handlers are set before
  // Open() so that no packet can arrive unseen.
  void SetUp() override {
    counter::SimulatedCounter::removeAll();
    device = counter::SimulatedCounter::create(QStringLiteral("sim:nul"));
    port.setPort(QStringLiteral("sim:nul"));
    port.OnPacket = [this](const QByteArray& text) { delivered << text; };
    port.Open();
  }
  void TearDown() override {
    port.Close();
    counter::SimulatedCounter::removeAll();
  }

  // Members are destroyed in reverse order, so the recorder, declared first, outlives the port
  // that may report to it.
  RecordingUi ui;
  std::shared_ptr<counter::SimulatedCounter> device;
  counter::TComPort port;
  QList<QByteArray> delivered;
};

TEST_F(AssemblerOnThePort, NulBytesAreDroppedBeforeTheAssembler) {
  // The explicit length is needed because the data contains NUL bytes. The literal is split so
  // that the digit 2 is not read as part of the octal escape before it.
  device->inject(
      QByteArray("\0L1\0"
                 "2\0RC\0",
                 9));
  ASSERT_TRUE(waitFor([&] { return !delivered.isEmpty(); }));
  EXPECT_EQ(delivered, QList<QByteArray>{"12"});
  // A NUL inside what would be the ten characters does not count towards them.
  delivered.clear();
  // Here "L" and nine NULs make ten bytes. If NULs were counted, the size cut would deliver those
  // nine as the text, before "12" was reached.
  device->inject(
      QByteArray("L\0\0\0\0\0\0\0\0\0"
                 "12RC",
                 14));
  ASSERT_TRUE(waitFor([&] { return !delivered.isEmpty(); }));
  EXPECT_EQ(delivered, QList<QByteArray>{"12"});
  // Only NUL bytes: nothing reaches the assembler.
  device->inject(QByteArray(4, '\0'));
  // No signal can be waited for when nothing should happen, so pending events are given time to
  // run before the checks.
  settle();
  EXPECT_TRUE(port.dataPacket().buffer().isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(AssemblerOnThePort, BufferSurvivesClosingAndReopening) {
  device->inject("L12");
  // The first half must have reached the assembler before the port closes; otherwise the test
  // would depend on what closing does with unread bytes.
  ASSERT_TRUE(waitFor([&] { return port.dataPacket().inPacket(); }));
  port.Close();
  // Neither Close() nor Open() resets the assembler, so "L12" and "34RC" join into one reply
  // across the gap. Code that wants a fresh start after reopening has to call reset() itself.
  port.Open();
  device->inject("34RC");
  ASSERT_TRUE(waitFor([&] { return !delivered.isEmpty(); }));
  EXPECT_EQ(delivered, QList<QByteArray>{"1234"});
}

}  // namespace
}  // namespace norva::test
