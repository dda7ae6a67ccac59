// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

namespace norva::sharing::mqtt {

// What a station publishes on <prefix>/<station>/etat (retained). The broker publishes
// kOffline for a station that went away without saying so (its last will).
inline constexpr QByteArrayView kOnline = "en ligne";
inline constexpr QByteArrayView kOffline = "hors ligne";
inline constexpr QByteArrayView kSeriesRunning = "acquisition en cours";
inline constexpr QByteArrayView kSeriesStopped = "acquisition arrêtée";

// A reading message larger than this is not a reading (a count record travels in far less).
constexpr qsizetype kMaxPayload = 20000;

// The host name as one topic level: the wildcards "+" and "#", the level separator "/", and
// control characters become "_"; an empty name becomes "poste"; at most 64 characters.
QString stationLevel(const QString& hostName);

// A topic prefix as the user typed it, made usable: spaces and "/" trimmed at both ends,
// wildcards and control characters replaced by "_"; empty gives "norva".
QString cleanPrefix(const QString& prefix);

QString stateTopic(const QString& prefix, const QString& station);
QString readingsTopic(const QString& prefix, const QString& station);
// Retained: the station's runs and what each measured (store::encodeRuns), the last runs only.
QString runsTopic(const QString& prefix, const QString& station);
// The runs topic of the station whose readings topic this is.
QByteArray runsTopicOf(const QByteArray& readingsTopic);
// Retained: "<client id> <ms since 1970>" of the station publishing under that name.
QString claimTopic(const QString& prefix, const QString& station);

// One count record as JSON: {"t":5,"coups":3,"texte":"3","date":"2026-12-16T10:00:05Z"}.
// "texte" is the counter's reply as it came (8-bit text); "coups" is its value when the text is
// a whole number (decimal digits only, fitting 53 bits), otherwise null.
QByteArray encodeReading(qint32 elapsedSeconds, QByteArrayView text, const QDateTime& when);

// The data-table line a reading message stands for ("5\t3"), or nullopt when the message is not
// a record a counter can produce: not JSON, too large, "t" missing or not a whole number from 0
// to 2^31 - 1, "texte" missing or not a reply text of the counter (store::isCounterText: at most
// 9 printable ASCII characters), "coups" missing or not what the publisher makes of "texte".
std::optional<QByteArray> decodeReading(QByteArrayView payload);

// The topic of a message cut into its station and its last level, when it is
// <prefix>/<station>/<kind> for the given prefix.
struct TopicParts {
  QString station;
  QString kind;  // "etat", "mesures" or "essais"
};
std::optional<TopicParts> splitTopic(const QString& prefix, const QString& topic);

// True for the texts a station publishes on its etat topic.
bool isStateText(QByteArrayView payload);

}  // namespace norva::sharing::mqtt
