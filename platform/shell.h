// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

namespace norva::platform {

// Starts the file `path` as a detached process, with no arguments and no working folder of its
// own (the shell's "open" on an executable). Returns 32 or more when the process started,
// otherwise a small Windows-like code: 2 file not found, 3 path not found, 5 access denied,
// 31 (no association) for anything else that cannot be started.
quintptr shellOpen(const QString& path);

}  // namespace norva::platform
