// SPDX-License-Identifier: GPL-3.0-or-later
// A test program for the exit code of the test programs themselves: one test of each outcome,
// chosen with --gtest_filter by test_common_outcome.
#include <gtest/gtest.h>

namespace {

TEST(Outcome, Passes) {
  SUCCEED();
}

TEST(Outcome, Skips) {
  GTEST_SKIP() << "no broker here";
}

TEST(Outcome, AlsoSkips) {
  GTEST_SKIP();
}

TEST(Outcome, Fails) {
  ADD_FAILURE() << "as asked";
}

}  // namespace
