// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace norva::platform {

// What tells this computer from another, even one made from the same disk image: the system's
// machine id and the factory hardware addresses of its built-in network adapters (a copied image
// carries the first, never the second; adapters on USB, virtual ones and addresses set by
// software are left out, as they come and go). Read once at start-up; `root` is "/" but in
// tests. Empty when nothing of it can be read.
QByteArray machineIdentity(const QString& root = QStringLiteral("/"));

}  // namespace norva::platform
