// SPDX-License-Identifier: GPL-3.0-or-later
// The exit code of a test program, as CTest reads it: a skip must not show as a pass, a failure
// must stay a failure, and an entry whose tests were renamed must not pass on nothing.
#include "common/test_outcome.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

namespace norva::test {
namespace {

struct OutcomeCase {
  const char* name;
  const char* filter;
  int exitCode;
  std::vector<const char*> printed;     // lines the run must print
  std::vector<const char*> notPrinted;  // and must not
};

class OutcomeCases : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeCases, ExitCodeAndSkippedList) {
  QProcess helper;
  helper.setProcessChannelMode(QProcess::MergedChannels);
  helper.start(QStringLiteral(NORVA_OUTCOME_HELPER),
               {QStringLiteral("--gtest_filter=") + QString::fromUtf8(GetParam().filter)});
  ASSERT_TRUE(helper.waitForFinished(60000)) << helper.errorString().toStdString();
  const QString output = QString::fromUtf8(helper.readAll());
  EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(helper.exitCode(), GetParam().exitCode) << output.toStdString();
  for (const char* line : GetParam().printed)
    EXPECT_TRUE(output.contains(QString::fromUtf8(line))) << line << "\n" << output.toStdString();
  for (const char* line : GetParam().notPrinted)
    EXPECT_FALSE(output.contains(QString::fromUtf8(line))) << line << "\n" << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutcomeCases,
    ::testing::Values(
        OutcomeCase{"AllPass", "Outcome.Passes", 0, {}, {"norva-skipped"}},
        // One skip among passes: the whole run is "skipped", and says which test and why.
        OutcomeCase{"OneSkipAmongPasses",
                    "Outcome.Passes:Outcome.Skips",
                    kSkippedExitCode,
                    {"norva-skipped: Outcome.Skips: no broker here",
                     "norva-skipped: 1 of 2 tests skipped, none failed"},
                    {"norva-skipped: Outcome.Passes"}},
        OutcomeCase{"SkipWithoutReason",
                    "Outcome.AlsoSkips",
                    kSkippedExitCode,
                    {"norva-skipped: Outcome.AlsoSkips: (no reason given)"},
                    {}},
        // A failure wins over a skip.
        OutcomeCase{"FailureAndSkip", "Outcome.Skips:Outcome.Fails", 1, {}, {"norva-skipped"}},
        // The entry "<program>" with its skippable tests left out.
        OutcomeCase{"NegativeFilter", "-Outcome.Skips:Outcome.AlsoSkips:Outcome.Fails", 0, {}, {}},
        OutcomeCase{"NegativeFilterLeavingNothing", "-Outcome.*", 0, {}, {}},
        // An entry "<program>:<test>" whose test was renamed.
        OutcomeCase{"FilterMatchingNothing",
                    "Outcome.Renamed",
                    1,
                    {"norva-no-test: the filter 'Outcome.Renamed' matches no test"},
                    {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace norva::test
