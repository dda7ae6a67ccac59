// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

namespace norva::app {

// The options a Linux program answers on the terminal without opening a window (and without a
// display): --help (-h) and --version. Returns the exit status when one of them was given and
// answered on stdout (or its failure on stderr); nullopt when the program should start as usual.
// Any other argument is left to the application object.
std::optional<int> answerTerminalOptions(int argc, char** argv);

}  // namespace norva::app
