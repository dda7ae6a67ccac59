// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace norva::app::restore {

// What the station says of an interrupted series found at start: how many records, when it began.
struct SeriesSummary {
  qsizetype records = 0;
  QDateTime started;
  qsizetype skippedLines = 0;  // damaged lines of its file that cannot be taken back
  QString fileName;            // its file's final name, once kept without being offered
};

// "3 mesures, commencée le 14/05/2026 à 09:12:07" (one record: "mesure").
QString describe(const SeriesSummary& series);

// The question offering one series back, newest first: « Oui » puts it back in the table.
QString question(const SeriesSummary& series);

// Once one series is put back, the older ones are kept in `folder` without being offered: the
// notice that says where. Empty when none was kept.
QString keptNotice(const QString& folder, const QList<SeriesSummary>& kept);

}  // namespace norva::app::restore
