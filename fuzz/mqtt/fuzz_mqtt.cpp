// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the payload of a followed reading, and as a topic: never a crash, never a table
// line with a line break or that no counter produces, and a reading that decodes comes back the
// same once published again.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "sharing/mqtt_message.h"
#include "store/record_rules.h"

using namespace norva::sharing::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto line = decodeReading(payload);
  if (line) {
    if (line->contains('\n') || static_cast<qsizetype>(size) > kMaxPayload) std::abort();
    // Only what a counter can produce.
    if (!norva::store::parseCountRecord(*line)) std::abort();
    const qsizetype tab = line->indexOf('\t');
    if (tab <= 0) std::abort();
    bool ok = false;
    const qint32 t = line->left(tab).toInt(&ok);
    if (!ok) std::abort();
    const QByteArray again =
        encodeReading(t, QByteArrayView(*line).sliced(tab + 1), QDateTime::currentDateTimeUtc());
    if (decodeReading(again) != line) std::abort();
  }
  const QString topic = QString::fromUtf8(payload);
  if (const auto parts = splitTopic(QStringLiteral("norva"), topic)) {
    if (parts->station.isEmpty() || parts->station.contains(QLatin1Char('/'))) std::abort();
  }
  const QString level = stationLevel(topic);
  if (level.isEmpty() || level.contains(QLatin1Char('/')) || level.contains(QLatin1Char('+')) ||
      level.contains(QLatin1Char('#')))
    std::abort();
  isStateText(payload);
  return 0;
}
