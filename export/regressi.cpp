// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/regressi.h"

#include <QFile>
#include <QFileInfo>

#include "platform/registry.h"
#include "platform/wine.h"

namespace norva::exporting {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

QString regressiClipboardTextOf(const QString& executablePath, const store::RecordStore& records) {
  QString text = executablePath + kCrLf + QStringLiteral("Radioactivité") + kCrLf;
  // Latin-1 turns each byte into one UTF-16 unit, so a size in bytes serves here as a count of
  // characters, and the loop need not keep regrowing the text.
  text.reserve(text.size() + static_cast<qsizetype>(records.fileSize()));
  for (qsizetype i = 0; i < records.lineCount(); ++i) {
    const qsizetype from = text.size();
    text += QString::fromLatin1(records.line(i));
    // Only the line just appended is scanned, from its own start. The swap is one character for
    // one, so the length and later positions stay valid.
    for (qsizetype k = from; k < text.size(); ++k)
      if (text.at(k).unicode() == 0) text[k] = QChar(0x2400);
    text += kCrLf;
  }
  return text;
}

QStringList splitMacroLines(const QString& request) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = request.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = request.at(i);
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      lines << request.mid(start, i - start);
      // A CR LF pair is stepped over as one break; otherwise its LF would add an empty line.
      // "a\r\n\nb" gives "a", "" and "b": the second LF stands alone and ends an empty line.
      if (c == QLatin1Char('\r') && i + 1 < n && request.at(i + 1) == QLatin1Char('\n')) ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < n) lines << request.mid(start);
  return lines;
}

QString macroCommandWord(const QString& line) {
  const qsizetype open = line.indexOf(QLatin1Char('('));
  const qsizetype close = line.indexOf(QLatin1Char(')'));
  // "FOCUS()" has its brackets at 5 and 6 and gives "FOCUS"; "(x)" gives an empty word; ")FOCUS("
  // comes back whole.
  if (open >= 0 && close > open) return line.left(open);
  return line;
}

bool isFocusRequest(const QStringList& msg) {
  // The size test must come first: constFirst() needs a non-empty list.
  return msg.size() == 1 &&
         macroCommandWord(msg.constFirst()).compare(QLatin1String("FOCUS"), Qt::CaseInsensitive) ==
             0;
}

QString ddeServiceNameFor(const QString& executablePath) {
  const QString name = QFileInfo(executablePath).fileName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

QString defaultRegressiPath() {
  return QStringLiteral("c:\\program files\\evariste\\regressi\\regressi.exe");
}

QString readRegressiPath(bool* underWine) {
  if (underWine) *underWine = false;
  QString path = defaultRegressiPath();
  bool ownValue = false;
  platform::RegistryKey reg(platform::RegRoot::CurrentUser);
  if (reg.openKey(QStringLiteral("Software\\Regressi"), true)) {
    reg.closeKey();
    // Opened without the create flag, so a missing entry stays missing and the default path
    // stands.
    if (reg.openKey(QStringLiteral("Software\\Regressi\\Regressi"), false) &&
        reg.valueExists(QStringLiteral("Path"))) {
      // A value that is not text throws "Invalid data type for 'Path'": the caller shows it.
      path = reg.readString(QStringLiteral("Path"));
      // A flag, not a comparison of paths: a stored value equal to the default still counts as our
      // own and keeps Wine out.
      ownValue = true;
    }
  }
  // Our own value wins (it may name a native program or a script). Otherwise the program is the
  // Windows one, installed in the Wine prefix; a value there that is not text is ignored.
  const platform::WineSetup& wine = platform::wineSetup();
  if (!ownValue && wine.usable()) {
    // Set before user.reg is tried, so it holds even when that file cannot be opened and the
    // default path is returned.
    if (underWine) *underWine = true;
    QFile userReg(wine.prefix + QStringLiteral("/user.reg"));
    if (userReg.open(QIODevice::ReadOnly)) {
      const std::optional<QString> fromWine = platform::readWineRegistryString(
          userReg.readAll(), QStringLiteral("Software\\Regressi\\Regressi"),
          QStringLiteral("Path"));
      if (fromWine) path = *fromWine;
    }
  }
  return path;
}

}  // namespace norva::exporting
