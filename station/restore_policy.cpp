// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/restore_policy.h"

#include <QStringList>

namespace norva::app::restore {

// Builds the French texts about interrupted series; each function only formats its arguments and
// returns the string, leaving the display to its caller. The question and the notice both word a
// series through describe(), so its count and start read alike in both.
QString describe(const SeriesSummary& series) {
  // Only exactly 1 takes the singular: 0 records gives « 0 mesures ».
  return (series.records == 1 ? QStringLiteral("%1 mesure, commencée le %2 à %3")
                              : QStringLiteral("%1 mesures, commencée le %2 à %3"))
      .arg(series.records)
      .arg(series.started.toString(QStringLiteral("dd/MM/yyyy")),
           series.started.toString(QStringLiteral("HH:mm:ss")));
}

QString question(const SeriesSummary& series) {
  QString text = QStringLiteral("Une série de mesures interrompue a été retrouvée (%1).")
                     .arg(describe(series));
  if (series.skippedLines > 0)
    text += QStringLiteral(
                " %1 ligne(s) endommagée(s) du fichier ne peuvent pas être "
                "reprise(s).")
                .arg(series.skippedLines);
  return text + QStringLiteral(" La restaurer ?");
}

QString keptNotice(const QString& folder, const QList<SeriesSummary>& kept) {
  if (kept.isEmpty()) return {};
  QStringList named;
  for (const SeriesSummary& series : kept)
    named << QStringLiteral("« %1 » (%2)").arg(series.fileName, describe(series));
  const QString where = named.join(QStringLiteral(", "));
  if (kept.size() == 1)
    return QStringLiteral(
               "Une autre série de mesures interrompue, plus ancienne, n'a pas été "
               "restaurée ; elle est gardée dans le dossier « %1 » : %2.")
        .arg(folder, where);
  // The count fills %1 first; folder and list then replace %2 and %3 in a single pass, so a « %3 »
  // inside the folder's name is left as it is.
  return QStringLiteral(
             "%1 autres séries de mesures interrompues, plus anciennes, n'ont pas "
             "été restaurées ; elles sont gardées dans le dossier « %2 » : %3.")
      .arg(kept.size())
      .arg(folder, where);
}

}  // namespace norva::app::restore
