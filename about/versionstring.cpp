// SPDX-License-Identifier: GPL-3.0-or-later
#include "about/versionstring.h"

#include "platform/errors.h"
#include "platform/versioninfo.h"

namespace norva::about {

QString formatFileVersion(quint64 version) {
  const auto ms = static_cast<quint32>(version >> 32);
  const auto ls = static_cast<quint32>(version);
  return QStringLiteral("%1.%2.%3.%4")
      .arg(ms >> 16)
      .arg(ms & 0xFFFF)
      .arg(ls >> 16)
      .arg(ls & 0xFFFF);
}

QString GetVersionString(const QString& exePath) {
  const auto version = platform::readFileVersion(exePath);
  if (!version) throw Exception(QStringLiteral("Les informations de version de sont pas inclues"));
  return formatFileVersion(*version);
}

}  // namespace norva::about
