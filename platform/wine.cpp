// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <utility>

namespace norva::platform {
namespace {

// Locates Wine, the bridge and the prefix, and answers questions about a prefix by reading its
// files and /proc, without running Wine. An override put in place through setWineSetup() wins;
// otherwise the setup is detected on the first such wineSetup() call and kept, so the prefix and
// the bridge build path must be set before it. Paths are translated both ways through the prefix's
// dosdevices folder. The two process searches share one listing of the user's own processes and
// filter it by what /proc shows of each. Failures come back as empty strings, empty lists, false
// or nullopt.
std::optional<WineSetup>& overrideSetup() {
  static std::optional<WineSetup> setup;
  return setup;
}

QString& bridgeBuildPath() {
  static QString path;
  return path;
}

// The first regular file wins, so a bridge beside the program hides the one in the build tree.
// Symbolic links are resolved in the result.
QString findBridge() {
  const QString dir = QCoreApplication::applicationDirPath();
  QStringList candidates = {dir + QStringLiteral("/" NORVA_BRIDGE_INSTALL_DIR "/norva-pont.exe"),
                            dir + QStringLiteral("/norva-pont.exe")};
  if (!bridgeBuildPath().isEmpty()) candidates << bridgeBuildPath();
  for (const QString& path : candidates)
    if (QFileInfo(path).isFile()) return QFileInfo(path).canonicalFilePath();
  return {};
}

// Gives -1 for a byte that is no hex digit, so a caller can test for >= 0 before consuming it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted or bracketed text of Wine's registry file starting after its opening character,
// up to the unescaped `close`. Escapes: \\ \" \a \b \t \n \v \f \r \e, \x with up to four hex
// digits (a UTF-16 unit), \ with up to three octal digits. Other bytes are UTF-8. `pos` ends after
// the closing character; nullopt when the text does not close on this line.
std::optional<QString> readEscaped(QByteArrayView line, qsizetype& pos, char close) {
  QString text;
  // Plain bytes are gathered and decoded together: a multi-byte character decoded one byte at a
  // time would become replacement characters.
  QByteArray raw;  // undecoded UTF-8 run
  auto flush = [&] {
    text += QString::fromUtf8(raw);
    raw.clear();
  };
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == close) {
      flush();
      return text;
    }
    if (c != '\\') {
      raw += c;
      continue;
    }
    if (pos >= line.size()) return std::nullopt;
    // Escapes append straight to `text`, so the bytes read before them must go in first to keep
    // the order.
    flush();
    const char e = line[pos++];
    switch (e) {
      case 'a':
        text += QChar(7);
        break;
      case 'b':
        text += QChar(8);
        break;
      case 't':
        text += QChar(9);
        break;
      case 'n':
        text += QChar(10);
        break;
      case 'v':
        text += QChar(11);
        break;
      case 'f':
        text += QChar(12);
        break;
      case 'r':
        text += QChar(13);
        break;
      case 'e':
        text += QChar(27);
        break;
      case 'x': {
        // \x41g reads two digits and stops at g: v = 4, then 4 * 16 + 6 * 0 + 1 = 65, "A". Without
        // any digit the x itself is kept.
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
          v = v * 16 + static_cast<unsigned>(hexDigit(line[pos++]));
          ++n;
        }
        text += n ? QChar(static_cast<char16_t>(v)) : QChar(u'x');
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // \101 gives 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65, "A". Three digits reach 511 at
          // most, which fits one UTF-16 unit.
          unsigned v = static_cast<unsigned>(e - '0');
          for (int n = 1; n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n)
            v = v * 8 + static_cast<unsigned>(line[pos++] - '0');
          text += QChar(static_cast<char16_t>(v));
        } else {
          // An escaped quote, backslash or unknown character stands for itself. It joins the raw
          // run, so a UTF-8 lead byte stays together with the bytes that follow it.
          raw += e;
        }
    }
  }
  return std::nullopt;
}

}  // namespace

bool WineSetup::usable() const {
  // The default prefix is a non-empty path even where nothing has been created, so the presence of
  // system.reg decides.
  return !wine.isEmpty() && !bridge.isEmpty() && !prefix.isEmpty() &&
         QFileInfo(prefix + QStringLiteral("/system.reg")).isFile();
}

QString findWineCommand() {
  for (const char* name : {"wine", "wine64"}) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!found.isEmpty()) return found;
  }
  for (const char* path : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
    const QFileInfo info(QString::fromLatin1(path));
    // findExecutable() makes these checks for the search path; for fixed places they are made
    // here.
    if (info.isFile() && info.isExecutable()) return info.filePath();
  }
  return {};
}

QString findWineserverCommand(const QString& wine) {
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
  if (!onPath.isEmpty()) return onPath;
  QStringList candidates;
  // absolutePath() does not follow links: if `wine` is a link, the folder of the link is searched,
  // not that of its target.
  if (!wine.isEmpty()) candidates << QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
  candidates << QStringLiteral("/usr/lib/wine/wineserver");
  for (const QString& path : candidates) {
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable()) return info.filePath();
  }
  return {};
}

namespace {
QString& prefixInUse() {
  static QString prefix;
  return prefix;
}
}  // namespace

void setDefaultWinePrefix(const QString& prefix) {
  prefixInUse() = prefix;
}

QString defaultWinePrefix() {
  if (!prefixInUse().isEmpty()) return prefixInUse();
  return QDir::homePath() + QStringLiteral("/.wine");
}

WineSetup detectWineSetup() {
  return {findWineCommand(), findBridge(), defaultWinePrefix()};
}

const WineSetup& wineSetup() {
  // Tested on each call and before the static below, so an override set first avoids the detection
  // altogether. The reference returned here points into the override and must not be kept across
  // setWineSetup().
  if (overrideSetup()) return *overrideSetup();
  static const WineSetup detected = detectWineSetup();
  return detected;
}

void setWineBridgeBuildPath(const QString& path) {
  bridgeBuildPath() = path;
}

void setWineSetup(std::optional<WineSetup> setup) {
  overrideSetup() = std::move(setup);
}

std::optional<QString> readWineRegistryString(QByteArrayView fileText, const QString& key,
                                              const QString& value) {
  bool inKey = false;
  qsizetype start = 0;
  while (start < fileText.size()) {
    qsizetype end = start;
    while (end < fileText.size() && fileText[end] != '\n') ++end;
    QByteArrayView line = fileText.sliced(start, end - start);
    // After a last line without '\n' this is size + 1, which ends the loop as well.
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    // Just past the opening '[', '"' or '@', whichever the line begins with.
    qsizetype pos = 1;
    if (line[0] == '[') {
      // Backslashes are doubled in the file, so [Software\\Wine] matches the key Software\Wine.
      // What follows the ']' is ignored, and a header that does not close leaves no key selected.
      const std::optional<QString> name = readEscaped(line, pos, ']');
      inKey = name && name->compare(key, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inKey) continue;
    std::optional<QString> name;
    if (line[0] == '@') {
      // Empty but present, unlike nullopt, which marks a line that is no value; it compares equal
      // to "".
      name = QString();
    } else if (line[0] == '"') {
      name = readEscaped(line, pos, '"');
    }
    if (!name || pos >= line.size() || line[pos] != '=' ||
        name->compare(value, Qt::CaseInsensitive) != 0)
      continue;
    ++pos;
    QByteArrayView data = line.sliced(pos);
    if (data.startsWith("str(2):")) {
      // Moves to the opening quote. In "Path"=str(2):"x" the '=' is at 6, the data starts at 7 and
      // its quote is at 14.
      pos += 7;
      data = line.sliced(pos);
    }
    // The first value of that name decides; the search does not go on to a later one.
    if (!data.startsWith('"')) return std::nullopt;  // not text
    ++pos;
    return readEscaped(line, pos, '"');
  }
  return std::nullopt;
}

QString resolveWindowsPath(const QString& prefix, const QString& windowsPath) {
  // The shortest path accepted is like c:\a. Drive-relative (c:a) and network (\\host\share) paths
  // are refused, and so are non-ASCII letters, which isLetter() alone would accept.
  if (windowsPath.size() < 4 || windowsPath[1] != QLatin1Char(':') || !windowsPath[0].isLetter() ||
      windowsPath[0].unicode() > 127 ||
      (windowsPath[2] != QLatin1Char('\\') && windowsPath[2] != QLatin1Char('/')))
    return {};
  const QString drive = windowsPath.left(1).toLower();
  QString dir = prefix + QStringLiteral("/dosdevices/") + drive + QLatin1Char(':');
  if (!QFileInfo(dir).isDir()) {
    if (drive != QLatin1String("c")) return {};
    dir = prefix + QStringLiteral("/drive_c");
  }
  // Starts after "c:\"; doubled separators count as one.
  const QStringList parts =
      windowsPath.mid(3).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  for (const QString& part : parts) {
    // Only names inside the drive: no way up, however the path is spelt.
    if (part == QLatin1String(".") || part == QLatin1String("..")) return {};
    QString next = dir + QLatin1Char('/') + part;
    // The exact spelling is tried first, which spares listing the folder and settles the choice
    // when two names differ only in case.
    if (!QFileInfo::exists(next)) {
      next.clear();
      const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot);
      for (const QString& entry : entries) {
        if (entry.compare(part, Qt::CaseInsensitive) == 0) {
          next = dir + QLatin1Char('/') + entry;
          break;
        }
      }
      if (next.isEmpty()) return {};
    }
    dir = next;
  }
  // A path that ends at a folder gives an empty result.
  return QFileInfo(dir).isFile() ? dir : QString();
}

QString windowsPathOf(const QString& prefix, const QString& unixPath) {
  QString path = QFileInfo(unixPath).canonicalFilePath();
  // canonicalFilePath() is empty for a file that does not exist; such a path is only tidied, its
  // links left unresolved.
  if (path.isEmpty()) path = QDir::cleanPath(unixPath);
  QString bestDrive;
  QString bestRoot;
  const QDir devices(prefix + QStringLiteral("/dosdevices"));
  const QStringList names =
      devices.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (name.size() != 2 || name[1] != QLatin1Char(':') || !name[0].isLetter() ||
        name[0].unicode() > 127)
      continue;
    // Drives are usually links, so their targets are compared with the resolved path.
    const QString root = QFileInfo(devices.filePath(name)).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir()) continue;
    // The added slash keeps /home/ann from holding /home/anna. The root is tested apart, since
    // with a slash added it would become "//".
    const bool holds =
        root == QLatin1String("/") || path == root || path.startsWith(root + QLatin1Char('/'));
    // With C: on /home/u/.wine/drive_c and Z: on /, both hold /home/u/.wine/drive_c/a/b.txt; the
    // longer root wins and gives C:\a\b.txt.
    if (holds && root.size() > bestRoot.size()) {
      bestRoot = root;
      bestDrive = name.toUpper();
    }
  }
  QString rest;
  if (bestDrive.isEmpty()) {
    // What Wine itself gives for a file no drive reaches.
    bestDrive = QStringLiteral("\\\\?\\unix");
    rest = path;
  } else {
    rest = bestRoot == QLatin1String("/") ? path : path.mid(bestRoot.size());
  }
  rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
  // Needed when the path is the drive's root folder itself: `rest` is then empty and the result is
  // "C:\".
  if (!rest.startsWith(QLatin1Char('\\'))) rest.prepend(QLatin1Char('\\'));
  return bestDrive + rest;
}

bool processAlive(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // "pid (name) state ...": the name may hold anything, the state follows its last ')'.
  const qsizetype close = text.lastIndexOf(')');
  // In "42 (a) b) S 1" the last ')' is at 8, so the state is read at 10: S, alive. Z is a zombie
  // and X a dead process.
  return close >= 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

namespace {

// This user's processes: each one's id and its folder under /proc.
QList<std::pair<qint64, QString>> ownProcesses() {
  QList<std::pair<qint64, QString>> own;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
  for (const QString& name : pids) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    // Leaves out entries such as "self" and "sys".
    if (!number) continue;
    const QString dir = QStringLiteral("/proc/") + name;
    struct stat owner {};
    // A process may end between the listing and this call; stat() then fails and it is skipped.
    if (::stat(QFile::encodeName(dir).constData(), &owner) != 0 || owner.st_uid != ::geteuid())
      continue;
    own.append({pid, dir});
  }
  return own;
}

}  // namespace

QList<WineServerProcess> findWineservers(const QString& prefix) {
  QList<WineServerProcess> found;
  struct stat info {};
  if (::stat(QFile::encodeName(prefix).constData(), &info) != 0) return found;
  // Both numbers are in hexadecimal: device 0xfd01 and inode 0x1a2b give server-fd01-1a2b. stat()
  // follows links, so a prefix named through a link gives the same folder.
  const QString folder = QStringLiteral("server-%1-%2")
                             .arg(static_cast<qulonglong>(info.st_dev), 0, 16)
                             .arg(static_cast<qulonglong>(info.st_ino), 0, 16);
  for (const auto& [pid, dir] : ownProcesses()) {
    QFile comm(dir + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("wineserver")) continue;
    const QString cwd = QFile::symLinkTarget(dir + QStringLiteral("/cwd"));
    if (QFileInfo(cwd).fileName() != folder || !processAlive(pid)) continue;
    // Two levels up from the working folder: /tmp/.wine-1000/server-fd01-1a2b gives /tmp.
    found.append({pid, QFileInfo(QFileInfo(cwd).absolutePath()).absolutePath()});
  }
  return found;
}

QList<qint64> windowsProgramsOn(const QString& prefix) {
  // Started by Wine itself for every session of a prefix.
  static const QStringList services = {
      QStringLiteral("services.exe"),   QStringLiteral("explorer.exe"),
      QStringLiteral("winedevice.exe"), QStringLiteral("plugplay.exe"),
      QStringLiteral("svchost.exe"),    QStringLiteral("rpcss.exe"),
      QStringLiteral("wineboot.exe"),   QStringLiteral("winemenubuilder.exe"),
      QStringLiteral("conhost.exe")};
  static const QStringList loaders = {QStringLiteral("wine"), QStringLiteral("wine64"),
                                      QStringLiteral("wine-preloader"),
                                      QStringLiteral("wine64-preloader")};
  QList<qint64> found;
  // Both prefixes are compared in canonical form, so links and trailing slashes make no
  // difference.
  const QString wanted = QFileInfo(prefix).canonicalFilePath();
  if (wanted.isEmpty()) return found;
  for (const auto& [pid, dir] : ownProcesses()) {
    // Every Windows program runs in Wine's loader (wine, wine64, their preloaders).
    const QString exe = QFileInfo(QFile::symLinkTarget(dir + QStringLiteral("/exe"))).fileName();
    // The server's name begins with "wine" too, but it is no Windows program.
    if (!exe.startsWith(QLatin1String("wine")) || exe.startsWith(QLatin1String("wineserver")))
      continue;
    QFile environ(dir + QStringLiteral("/environ"));
    QFile cmdline(dir + QStringLiteral("/cmdline"));
    if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    QString itsPrefix;
    QString home;
    for (const QByteArray& entry : environ.readAll().split('\0')) {
      if (entry.startsWith("WINEPREFIX=")) itsPrefix = QFile::decodeName(entry.mid(11));
      if (entry.startsWith("HOME=")) home = QFile::decodeName(entry.mid(5));
    }
    // The default location counts only when the environment names no prefix, and it uses the
    // process's own HOME, not ours.
    if (itsPrefix.isEmpty() && !home.isEmpty()) itsPrefix = home + QStringLiteral("/.wine");
    if (itsPrefix.isEmpty() || QFileInfo(itsPrefix).canonicalFilePath() != wanted) continue;
    // Wine shows a Windows program's own command line, its file first; a program still starting
    // shows the loader before it.
    QString file;
    for (const QByteArray& arg : cmdline.readAll().split('\0')) {
      // Cuts at either kind of slash, since the loader has a Unix path and the program often a
      // Windows one. For /usr/lib/wine/wine64 followed by C:\windows\explorer.exe, the first is
      // passed over and the second gives explorer.exe, a service.
      file = QString::fromLocal8Bit(arg)
                 .section(QRegularExpression(QStringLiteral("[\\\\/]")), -1)
                 .toLower();
      if (!loaders.contains(file)) break;
    }
    // If only loaders are shown, the empty piece after the final NUL ends the loop above; `file`
    // is then empty and the process counts as a program.
    if (services.contains(file) || !processAlive(pid)) continue;
    found.append(pid);
  }
  return found;
}

}  // namespace norva::platform
