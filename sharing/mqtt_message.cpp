// SPDX-License-Identifier: GPL-3.0-or-later
#include "sharing/mqtt_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstdio>

#include "store/record_rules.h"

namespace norva::sharing::mqtt {

namespace {

// Works one UTF-16 unit at a time, so the result is as long as the input and a character outside
// the basic plane becomes "__". The slash is replaced only on request: a station must stay one
// topic level, a prefix may span several.
QString replaceForbidden(const QString& text, bool slashToo) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const bool forbidden = c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() < 0x20 ||
                           c.unicode() == 0x7f || (slashToo && c == QLatin1Char('/')) ||
                           c.isSurrogate();
    out.append(forbidden ? QLatin1Char('_') : c);
  }
  return out;
}

// Takes each byte as Latin-1, so the output is valid UTF-8 whatever the bytes: 0xe9 goes out as
// 0xc3 0xa9.
void appendJsonString(QByteArray& out, QByteArrayView latin1) {
  out.append('"');
  for (const char byte : latin1) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out.append(escaped);
        } else if (c < 0x80) {
          out.append(static_cast<char>(c));
        } else {
          // Latin-1 to UTF-8: two bytes.
          out.append(static_cast<char>(0xc0 | (c >> 6)));
          out.append(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
  }
  out.append('"');
}

// Whole numbers JSON readers keep exactly (doubles).
constexpr qsizetype kMaxDigits = 15;

}  // namespace

QString stationLevel(const QString& hostName) {
  // Cut after the replacement: with surrogates already gone, the cut at 64 cannot split a pair.
  QString level = replaceForbidden(hostName, true).left(64);
  return level.isEmpty() ? QStringLiteral("poste") : level;
}

QString cleanPrefix(const QString& prefix) {
  // Outer spaces go first, so that slashes behind them are found: " /maison/norva/ " gives
  // "maison/norva". A lone "/" ends up empty and takes the default.
  QString text = prefix.trimmed();
  while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  text = replaceForbidden(text, false);
  return text.isEmpty() ? QStringLiteral("norva") : text;
}

QString stateTopic(const QString& prefix, const QString& station) {
  return prefix + QLatin1Char('/') + station + QStringLiteral("/etat");
}

QString readingsTopic(const QString& prefix, const QString& station) {
  return prefix + QLatin1Char('/') + station + QStringLiteral("/mesures");
}

QString runsTopic(const QString& prefix, const QString& station) {
  return prefix + QLatin1Char('/') + station + QStringLiteral("/essais");
}

QByteArray runsTopicOf(const QByteArray& readingsTopic) {
  const QByteArray level = "/mesures";
  // Another kind of topic gives an empty result, not a guessed one.
  if (!readingsTopic.endsWith(level)) return {};
  return readingsTopic.chopped(level.size()) + "/essais";
}

QString claimTopic(const QString& prefix, const QString& station) {
  return prefix + QLatin1Char('/') + station + QStringLiteral("/poste");
}

QByteArray encodeReading(qint32 elapsedSeconds, QByteArrayView text, const QDateTime& when) {
  QByteArray out;
  out.reserve(64 + text.size() * 2);
  out.append("{\"t\":").append(QByteArray::number(elapsedSeconds)).append(",\"coups\":");
  // Fifteen digits stay below 2^53, so a double holds the value exactly. An empty text, a sign or
  // a decimal point leads to null.
  bool whole = !text.isEmpty() && text.size() <= kMaxDigits;
  for (const char c : text) whole = whole && c >= '0' && c <= '9';
  if (whole) {
    // Without leading zeros, as JSON wants its numbers.
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    // "007" goes out as 7 and "000" as 0, since the last digit is never skipped; "texte" keeps the
    // zeros.
    out.append(text.sliced(first));
  } else {
    out.append("null");
  }
  out.append(",\"texte\":");
  appendJsonString(out, text);
  out.append(",\"date\":\"")
      .append(when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1())
      .append("Z\"}");
  return out;
}

std::optional<QByteArray> decodeReading(QByteArrayView payload) {
  if (payload.size() > kMaxPayload) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  const QJsonValue t = object.value(QLatin1String("t"));
  const QJsonValue texte = object.value(QLatin1String("texte"));
  const QJsonValue coups = object.value(QLatin1String("coups"));
  // An absent "coups" is undefined and refused here; an explicit null passes, being what the
  // publisher writes for a text that is not a whole number.
  if (!t.isDouble() || !texte.isString() || coups.isUndefined()) return std::nullopt;
  // Only what a counter can produce: a time from 0 up, and a reply text of the counter.
  const double seconds = t.toDouble();
  // The range must hold before the cast to qint32 below, which is undefined for a double that does
  // not fit. 5.0 passes, 5.5 does not.
  if (!std::isfinite(seconds) || seconds != std::floor(seconds) || seconds < 0 ||
      seconds > 2147483647.0)
    return std::nullopt;
  const QString text = texte.toString();
  if (text.size() > store::kMaxReplyTextSize) return std::nullopt;
  const QByteArray bytes = text.toLatin1();
  // toLatin1() loses what Latin-1 cannot hold, so the text is converted back and compared to catch
  // the loss.
  if (QString::fromLatin1(bytes) != text || !store::isCounterText(bytes)) return std::nullopt;
  // "coups" says the same as "texte", as the publisher writes it.
  bool whole = !bytes.isEmpty() && bytes.size() <= kMaxDigits;
  for (const char c : bytes) whole = whole && c >= '0' && c <= '9';
  // Compared as numbers, so "007" agrees with 7; "3" with 4 is refused, as is "12.5" with anything
  // but null.
  if (whole ? !(coups.isDouble() && coups.toDouble() == bytes.toDouble()) : !coups.isNull())
    return std::nullopt;
  // Built from "texte", so leading zeros survive. "date" is not read.
  QByteArray line = QByteArray::number(static_cast<qint32>(seconds));
  line.append('\t').append(bytes);
  return line;
}

std::optional<TopicParts> splitTopic(const QString& prefix, const QString& topic) {
  // With the slash included, prefix "norva" does not match "norva2/a/etat".
  const QString head = prefix + QLatin1Char('/');
  if (!topic.startsWith(head)) return std::nullopt;
  const QString rest = topic.mid(head.size());
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  // Refuses a missing second level (-1), an empty station (0) and deeper topics such as
  // "norva/a/b/etat".
  if (slash <= 0 || rest.indexOf(QLatin1Char('/'), slash + 1) >= 0) return std::nullopt;
  TopicParts parts{rest.left(slash), rest.mid(slash + 1)};
  // "poste" is not among them, so MqttLink compares a message with its claim topic before calling
  // this.
  if (parts.kind != QLatin1String("etat") && parts.kind != QLatin1String("mesures") &&
      parts.kind != QLatin1String("essais"))
    return std::nullopt;
  return parts;
}

// An exact byte comparison. MqttLink relies on it before recording a state, since a new text
// restarts the followed series' times; an empty payload is no state.
bool isStateText(QByteArrayView payload) {
  return payload == kOnline || payload == kOffline || payload == kSeriesRunning ||
         payload == kSeriesStopped;
}

}  // namespace norva::sharing::mqtt
