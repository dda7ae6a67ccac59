// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

namespace norva::about {

// "a.b.c.d" from a 64-bit file version: the high and low 16 bits of its most significant 32
// bits, then of its least significant 32 bits, in decimal without leading zeros.
QString formatFileVersion(quint64 version);

// The file version of the executable at `exePath` as text. Throws norva::Exception
// "Les informations de version de sont pas inclues" when the file carries none.
QString GetVersionString(const QString& exePath = QCoreApplication::applicationFilePath());

}  // namespace norva::about
