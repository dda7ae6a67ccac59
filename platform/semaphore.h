#pragma once

#include <QString>

namespace norva::platform {

// Tells whether the named semaphore `name` exists (another program created it as the sign that
// it runs). The probe creates the semaphore only to learn that; a semaphore it created is
// removed again at once, because POSIX semaphores outlive the process and a forgotten one would
// make every later probe believe the program runs.
bool namedSemaphoreExisted(const QString& name);

// The system name of a semaphore: "/" + prefix + name. Tests set a prefix of their own so that
// parallel runs do not meet; empty (the default) gives "/<name>".
QString semaphoreSystemName(const QString& name);
void setSemaphorePrefix(const QString& prefix);

}  // namespace norva::platform
