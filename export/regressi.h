// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "store/record_store.h"

namespace norva::exporting {

// The clipboard text handed to Regressi: the program's path, "Radioactivité", then the table's
// lines, each followed by CR LF. The clipboard's text ends at its first NUL, so a NUL byte inside
// a record is sent as U+2400 (the table's placeholder) rather than cutting off every later
// record; every other byte goes as it is, Latin-1.
QString regressiClipboardTextOf(const QString& executablePath, const store::RecordStore& records);

// A DDE request's text as lines: split at CR, LF or CR LF; a final line break ends the last line
// and adds none; empty text has no lines.
QStringList splitMacroLines(const QString& request);

// The command word of a request line: the text before the first "(" when the line holds a "("
// with its first ")" after it, else the whole line. Nothing is trimmed.
QString macroCommandWord(const QString& line);

// True when the request (already split into lines) asks for the focus: exactly one line whose
// word is "FOCUS" in any letter case.
bool isFocusRequest(const QStringList& msg);

// The name our own DDE service takes: the executable's file name without its folder and without
// everything from its first "." on.
QString ddeServiceNameFor(const QString& executablePath);

// Regressi's path from its registry entry (HKEY_CURRENT_USER\Software\Regressi\Regressi, value
// "Path"), or the built-in default. Creates the empty key "Software\Regressi" when missing.
// A "Path" value that is not text throws ERegistryException "Invalid data type for 'Path'".
// When our own registry has no "Path" and Wine can be used, the analysis program is a Windows one
// run under Wine (`underWine` is set): the same value is read from the Wine prefix's user.reg,
// else the built-in default stands, as a path inside the prefix.
QString readRegressiPath(bool* underWine = nullptr);
QString defaultRegressiPath();

}  // namespace norva::exporting
