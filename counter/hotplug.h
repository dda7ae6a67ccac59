// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "counter/line_settings.h"

namespace norva::counter {

// The ports to try after a device change, in the port list's order: the names of `current` (the
// port list now) that `known` (the list last seen) did not hold, and those whose device node was
// made again meanwhile (`created`: an adapter pulled and put back under the same name). A device
// that is not in the port list is never tried.
QStringList portsToProbe(const QStringList& known, const QStringList& current,
                         const QStringList& created);

// Tries each port as the first activation does (open with `settings`, CTS read at once, closed
// again) and returns the first one on which the counter holds CTS on, or an empty string. A port
// that cannot be opened is passed over without a word: nobody asked for it.
QString findCounter(const QStringList& candidates, const LineSettings& settings);

}  // namespace norva::counter
