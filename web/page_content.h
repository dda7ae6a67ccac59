// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace norva::store {
class RecordStore;
}
namespace norva::stats {
class CountSeries;
}

namespace norva::web {

// The table as a CSV file for a French spreadsheet: UTF-8 with a byte order mark, fields
// separated by ";", a decimal point written as a comma, CR LF line ends. A field holding ";",
// a quote or a line end is quoted; one that a spreadsheet would take for a formula is written
// as text.
QByteArray csvBytes(const store::RecordStore& records);
QByteArray csvLine(QByteArrayView line);

// A table line (Latin-1 bytes) as a JSON string, quotes included, in UTF-8.
void appendJsonString(QByteArray& out, QByteArrayView latin1);
// Any text as a JSON string, in UTF-8.
void appendJsonString(QByteArray& out, const QString& text);

// The series as the page draws it: the statistics text of « Graphique et statistiques », the
// histogram with the Poisson law of the same mean, and the counts against time in at most
// `columns` columns, each with its smallest and largest count. A JSON object.
QByteArray seriesJson(const stats::CountSeries& series, int columns);

// Most bars of the histogram; wider ranges are grouped, as the plot window groups them.
inline constexpr qint64 kMaxBars = 40;

}  // namespace norva::web
