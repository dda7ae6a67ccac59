// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <span>

#include "store/record_store.h"

class QWidget;

namespace norva::exporting {

// Writes the table (its file form: every line followed by CR LF, bytes as they are) to `path`,
// replacing any file of that name. The old file is never truncated first: the text goes to a
// temporary file in the same folder, is flushed to disk and then renamed over the target, so a
// failure at any step leaves the old file as it was and no temporary file behind. An existing
// file keeps its permissions.
// Throws norva::EInOutError with the Windows code of the failure (3 missing folder, 5 access
// denied, 112 disk full...).
void saveTableFile(const store::RecordStore& records, const QString& path);
// The same for bytes in pieces, written one after the other as they are.
void saveTableFile(std::span<const QByteArrayView> pieces, const QString& path);

// Adds ".<ext>" to a path whose file name has no extension ("essai" -> "essai.txt"; "essai.dat"
// stays), as the save dialog does with its default extension.
QString withDefaultExtension(const QString& path, const QString& ext);

// The "&Enregistrer" button's handler: asks for a file name (filter "Fichier Texte|*.txt",
// extension "txt", proposed name "Comptage"), then saves the table. Cancel: nothing happens.
// A failure is shown in the standard error box. The store is read once the dialog is closed,
// so the file gets the table as it is at that moment (readings go on arriving meanwhile).
void EnregistreBtnClick(QWidget* parent, const store::RecordStore& records);

// Test seam: the function that writes the pieces to the temporary file (default ::writev, which
// may write only part of them). nullptr restores the default.
using FileWriteFunction = std::function<ssize_t(int fd, const iovec* pieces, int count)>;
void setFileWriteFunction(FileWriteFunction write);

}  // namespace norva::exporting
