#pragma once

#include <QByteArray>
#include <QString>

namespace norva::counter {

// Header lines of the table (the record store holds the table itself).
inline const QString kHeaderLine1 = QStringLiteral("t\tcoups");
inline const QString kHeaderLine2 = QStringLiteral("s\t");

// A count record: elapsed seconds in decimal, a TAB, the reply text (8-bit, as delivered).
QString countRecord(qint32 elapsedSeconds, const QByteArray& text);

}  // namespace norva::counter
