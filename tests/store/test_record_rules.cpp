// SPDX-License-Identifier: GPL-3.0-or-later
// What a counter can produce: the rule that records from outside the station must pass.
#include <gtest/gtest.h>

#include "store/record_rules.h"

namespace norva::store {
namespace {

// Runs parseCountRecord on a table of lines, each row a test of its own, and checks whether the
// line is accepted and which seconds and text come out. Rows that must be refused carry 0 and an
// empty text as fillers, which are not compared.
struct RuleCase {
  const char* name;
  QByteArray line;
  bool accepted;
  qint32 t;
  const char* text;
};

class RecordRuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RecordRuleCases, AcceptsOnlyWhatACounterCanProduce) {
  const auto record = parseCountRecord(GetParam().line);
  // Ends the test on a mismatch, so an empty record past this point is a refusal the row expected.
  ASSERT_EQ(record.has_value(), GetParam().accepted);
  if (!record) return;
  EXPECT_EQ(record->elapsedSeconds, GetParam().t);
  EXPECT_EQ(record->text, QByteArray(GetParam().text));
}

// The limits come in pairs: nine characters of text pass and ten do not, 2147483647 is the largest
// qint32 and one more is refused. The Nul row gives its length, 5, because QByteArray would
// otherwise stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecordRuleCases,
    ::testing::Values(
        RuleCase{"Plain", "5\t3", true, 5, "3"}, RuleCase{"Zero", "0\t0", true, 0, "0"},
        RuleCase{"EmptyText", "10\t", true, 10, ""},
        RuleCase{"NineCharacters", "5\t12345678R", true, 5, "12345678R"},
        RuleCase{"Largest", "2147483647\t1", true, 2147483647, "1"},
        RuleCase{"TenCharacters", "5\t1234567890", false, 0, ""},
        RuleCase{"Carriage", "3\r999", false, 0, ""},
        RuleCase{"CarriageInText", "3\t9\r99", false, 0, ""},
        RuleCase{"Nul",
                 QByteArray("3\t9\0"
                            "9",
                            5),
                 false, 0, ""},
        RuleCase{"Escape", "3\t\x1b[2J", false, 0, ""},
        RuleCase{"SecondTab", "3\t4\t5", false, 0, ""},
        RuleCase{"HighBytes", "20\t4\xff\xfe", false, 0, ""},
        RuleCase{"NegativeTime", "-1\t3", false, 0, ""},
        RuleCase{"PlusSign", "+5\t3", false, 0, ""}, RuleCase{"LeadingZero", "05\t3", false, 0, ""},
        RuleCase{"TooLarge", "2147483648\t3", false, 0, ""}, RuleCase{"NoTab", "53", false, 0, ""},
        RuleCase{"NoTime", "\t3", false, 0, ""},
        RuleCase{"HugeRow", QByteArray(19000, '7') + "\t1", false, 0, ""}),
    [](const ::testing::TestParamInfo<RuleCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace norva::store
