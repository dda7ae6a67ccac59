// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace norva::platform {

// Tells whether the named semaphore `name` exists (another program created it as the sign that
// it runs). The probe creates the semaphore only to learn that; a semaphore it created is
// removed again at once, because POSIX semaphores outlive the process and a forgotten one would
// make every later probe believe the program runs. A semaphore of that name owned by another user
// is not taken as the sign.
bool namedSemaphoreExisted(const QString& name);

// The system name of a semaphore: "/" + prefix + name + "-" + the user's id. POSIX names are
// machine-wide; the user's id keeps the sign private to the user, as a session's names are on
// Windows, so that another user's program (or a stale sign another user left) is never taken for
// this user's. Tests set a prefix of their own so that parallel runs do not meet; empty (the
// default) gives "/<name>-<uid>".
QString semaphoreSystemName(const QString& name);
void setSemaphorePrefix(const QString& prefix);

}  // namespace norva::platform
