// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace norva::test {

// The exit code CTest reads as "skipped" (every test entry has it as SKIP_RETURN_CODE).
inline constexpr int kSkippedExitCode = 77;

// The test program's exit code once RUN_ALL_TESTS() returned `result`:
// - a failure stays a failure;
// - a run in which a test was skipped and none failed exits with kSkippedExitCode, so that a
//   missing broker, Wine or root shows as "Skipped" in CTest rather than "Passed"; the skipped
//   tests are listed with their reasons (lines starting "norva-skipped:", which scripts/test.sh
//   gathers after the run);
// - a run whose --gtest_filter names tests but matched none fails: a CTest entry made for some
//   tests of a program (norva_add_test ... SKIPPABLE) must not pass on nothing once they are
//   renamed.
inline int programResult(int result) {
  if (result != 0) return result;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  const std::string filter = GTEST_FLAG_GET(filter);
  const bool namesTests = !filter.empty() && filter != "*" && filter.front() != '-';
  if (namesTests && unit.test_to_run_count() == 0 && !GTEST_FLAG_GET(list_tests)) {
    std::printf("norva-no-test: the filter '%s' matches no test of this program\n", filter.c_str());
    return 1;
  }
  if (unit.skipped_test_count() == 0) return 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!info.should_run() || !info.result()->Skipped()) continue;
      std::string reason;
      for (int p = 0; p < info.result()->total_part_count(); ++p) {
        const ::testing::TestPartResult& part = info.result()->GetTestPartResult(p);
        if (part.skipped() && part.message() != nullptr) reason += part.message();
      }
      std::printf("norva-skipped: %s.%s: %s\n", suite.name(), info.name(),
                  reason.empty() ? "(no reason given)" : reason.c_str());
    }
  }
  std::printf("norva-skipped: %d of %d tests skipped, none failed: exit code %d (skipped)\n",
              unit.skipped_test_count(), unit.test_to_run_count(), kSkippedExitCode);
  std::fflush(stdout);
  return kSkippedExitCode;
}

}  // namespace norva::test
