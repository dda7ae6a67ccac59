/*
 * Joins elapsed seconds and a reply into one tab-separated record, without a line end.
 */
#include "counter/data_table.h"

namespace norva::counter {

QString countRecord(qint32 elapsedSeconds, const QByteArray& text) {
  return QString::number(elapsedSeconds) + QLatin1Char('\t') + QString::fromLatin1(text);
}

}  // namespace norva::counter
