// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace norva::test {
// Why the tests have no X display of their own (empty when they have one).
extern std::string g_noDisplayReason;
}  // namespace norva::test
