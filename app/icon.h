// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace norva::app {
// The program's icon: the radiation trefoil on a yellow disc.
QIcon norvaIcon();
}  // namespace norva::app
