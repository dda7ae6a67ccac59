// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

class QAction;

namespace norva::app {

// Gives every caption of one menu level a keyboard accelerator, as the original menu bar did:
// an "&" before the first letter or digit of a caption that no earlier entry of the same menu
// has taken. Captions that have one keep it.
void autoAccelerate(const QList<QAction*>& entries);

// The caption without its accelerator mark.
QString stripAccelerator(const QString& caption);

}  // namespace norva::app
