// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/errors.h"

namespace norva::platform {

namespace {

// Windows' own limits; they also keep a hostile hive file from costing much.
constexpr int kMaxDepth = 512;
// Name lengths count UTF-16 units, as QString::size() does, and are checked after unescaping:
// "%41" counts as one.
constexpr int kMaxKeyNameLength = 255;
constexpr int kMaxValueNameLength = 16383;
// Checked on the size from stat() before the file is opened, and again on the bytes read, as the
// file may grow in between.
constexpr qint64 kMaxHiveFileSize = 64 * 1024 * 1024;

const QString kMachineHiveFile = QString::fromLatin1(kMachineHiveFileName);
const QString kUserHiveFile = QStringLiteral("HKEY_CURRENT_USER.hive");
const QString kVirtualStoreFile = QStringLiteral("VirtualStore-HKEY_LOCAL_MACHINE.hive");

// Empty means that the default location applies. placeFor() asks for the location at each hive
// access, so a change also moves keys that are already open.
std::optional<RegistryLocation>& locationOverride() {
  static std::optional<RegistryLocation> location;
  return location;
}

// ---------------------------------------------------------------------------------------------
// The in-memory hive: a tree of keys, each with its values in the order they were first written.

struct Value {
  QString name;
  // Says which of the three data fields below counts; the parser and the write methods leave the
  // other two at their defaults.
  RegType type = RegType::None;
  QString text;        // Sz, ExpandSz
  quint32 number = 0;  // Dword
  QByteArray bytes;    // Binary
};

// Every lookup of a key or value name goes through this, so "Software" and "SOFTWARE" meet in one
// entry while the spelling first stored is the one shown and saved.
QString fold(const QString& name) {
  return name.toCaseFolded();
}

// Each list holds the order used for saving and the hash beside it finds entries by folded name.
// The two must change together: an entry missing from the hash cannot be found, though it would
// still be written out.
struct Node {
  QString name;
  // Children are held by pointer so that their addresses stay put when the vector grows or the
  // hive is moved; childIndex and the parser's current key rely on that.
  std::vector<std::unique_ptr<Node>> children;
  QHash<QString, Node*> childIndex;
  std::vector<Value> values;
  // Holds positions in values, not pointers, because values are stored in place and move when the
  // vector grows.
  QHash<QString, std::size_t> valueIndex;

  Node* child(const QString& childName) const { return childIndex.value(fold(childName)); }

  // Returns the existing child whatever the case of childName, so a repeated key line in a hive
  // file adds to the first one instead of making a twin.
  Node* ensureChild(const QString& childName) {
    if (Node* existing = child(childName)) return existing;
    auto node = std::make_unique<Node>();
    node->name = childName;
    Node* raw = node.get();
    children.push_back(std::move(node));
    childIndex.insert(fold(childName), raw);
    return raw;
  }

  // The pointer goes into the vector and holds only until the next setValue() or removeValue() on
  // this node; callers that need the value longer copy it.
  const Value* value(const QString& valueName) const {
    auto it = valueIndex.constFind(fold(valueName));
    return it == valueIndex.constEnd() ? nullptr : &values[*it];
  }

  // A value keeps its place and its first spelling when it is written again.
  void setValue(Value v) {
    const QString key = fold(v.name);
    auto it = valueIndex.constFind(key);
    if (it != valueIndex.constEnd()) {
      v.name = values[*it].name;
      values[*it] = std::move(v);
      return;
    }
    valueIndex.insert(key, values.size());
    values.push_back(std::move(v));
  }

  bool removeValue(const QString& valueName) {
    auto it = valueIndex.find(fold(valueName));
    if (it == valueIndex.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(*it));
    // Erasing shifts every later value down by one, so their stored positions are stale. With a,
    // b, c at 0, 1, 2, removing a leaves b at 0 and c at 1; the index is rebuilt from the list.
    valueIndex.clear();
    for (std::size_t i = 0; i < values.size(); ++i) valueIndex.insert(fold(values[i].name), i);
    return true;
  }
};

struct Hive {
  Node root;

  // An empty path gives the root node, so the root itself is found in every hive, even one just
  // made empty.
  Node* find(const QStringList& path) {
    Node* node = &root;
    for (const QString& part : path) {
      node = node->child(part);
      if (!node) return nullptr;
    }
    return node;
  }

  // Creates whatever is missing along the path. The depth is checked before anything is added, so
  // nullptr means the tree is unchanged; the limit also bounds the recursion in writeNode().
  Node* ensure(const QStringList& path) {
    if (path.size() > kMaxDepth) return nullptr;
    Node* node = &root;
    for (const QString& part : path) node = node->ensureChild(part);
    return node;
  }
};

// ---------------------------------------------------------------------------------------------
// Text form.

enum class Field { Text, ValueName, KeyName };

// A key name may hold any character but the path separator: a backslash inside one (from "%5C") is
// escaped again, or the name would read back as two keys.
bool needsEscape(uchar c, Field field) {
  return c < 0x20 || c == 0x7F || c == '%' || (field == Field::ValueName && c == '=') ||
         (field == Field::KeyName && c == '\\');
}

// Works on UTF-8 bytes; those from 0x80 up pass through unchanged. The text "50%" becomes "50%25",
// and a value name "a=b" becomes "a%3Db". Line breaks are escaped too, so one value stays on one
// line.
QByteArray escape(const QString& text, Field field = Field::Text) {
  static const char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size());
  for (char ch : utf8) {
    const auto c = static_cast<uchar>(ch);
    if (needsEscape(c, field)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' must be followed by two hex digits; otherwise the whole text is refused rather than kept
// in part. "%4" and "%G1" fail, "%41" gives "A".
std::optional<QByteArray> unescapeBytes(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexDigit(text[i + 1]);
    const int lo = hexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// Bytes are joined before decoding because one character may span several escapes: "%C3%A9" is a
// single letter, which decoding each byte alone would break.
std::optional<QString> unescape(QByteArrayView text) {
  auto bytes = unescapeBytes(text);
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

// Splits on raw backslashes first and unescapes each part afterwards, so "a%5Cb\c" is two keys,
// "a\b" and "c". Empty parts from doubled, leading or trailing backslashes are dropped, and empty
// text gives the root path.
std::optional<QStringList> parseKeyPath(QByteArrayView text) {
  QStringList path;
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf('\\', start);
    if (end < 0) end = text.size();
    const QByteArrayView raw = text.sliced(start, end - start);
    if (!raw.isEmpty()) {
      auto part = unescape(raw);
      if (!part || part->size() > kMaxKeyNameLength) return std::nullopt;
      path.append(*part);
      if (path.size() > kMaxDepth) return std::nullopt;
    }
    start = end + 1;
  }
  return path;
}

// Takes decimal or 0x-prefixed hex: "31" and "0x1F" both give 31. At most ten digits are let in,
// which cannot overflow the 64-bit sum, so the range test after the loop sees the true number and
// refuses 4294967296.
std::optional<quint32> parseDword(QByteArrayView text) {
  bool hex = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text = text.sliced(2);
  }
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  quint64 n = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
    n = n * (hex ? 16 : 10) + static_cast<quint64>(digit);
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<quint32>(n);
}

// Two hex digits make a byte, in either case: "0aFF" gives 0x0A, 0xFF. An odd length is refused,
// while empty text is valid and gives empty data.
std::optional<QByteArray> parseBinary(QByteArrayView text) {
  if (text.size() % 2 != 0) return std::nullopt;
  QByteArray out;
  out.reserve(text.size() / 2);
  for (qsizetype i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]);
    const int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::optional<RegType> parseType(QByteArrayView token) {
  if (token == "REG_SZ") return RegType::Sz;
  if (token == "REG_EXPAND_SZ") return RegType::ExpandSz;
  if (token == "REG_DWORD") return RegType::Dword;
  if (token == "REG_BINARY") return RegType::Binary;
  return std::nullopt;
}

// Reads one "TYPE name=data" line. The first space ends the type and the first '=' after it ends
// the name, so "REG_SZ My Key=a=b" gives the name "My Key" and the text "a=b". This works because
// escape() hides an '=' inside a name. The name may be empty; the type may not.
std::optional<Value> parseValueLine(QByteArrayView line) {
  const qsizetype space = line.indexOf(' ');
  if (space <= 0) return std::nullopt;
  const auto type = parseType(line.first(space));
  if (!type) return std::nullopt;
  const QByteArrayView rest = line.sliced(space + 1);
  const qsizetype eq = rest.indexOf('=');
  if (eq < 0) return std::nullopt;
  auto name = unescape(rest.first(eq));
  if (!name || name->size() > kMaxValueNameLength) return std::nullopt;
  const QByteArrayView data = rest.sliced(eq + 1);
  Value v;
  v.name = *name;
  v.type = *type;
  switch (*type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
      auto text = unescape(data);
      if (!text) return std::nullopt;
      v.text = *text;
      break;
    }
    case RegType::Dword: {
      auto number = parseDword(data);
      if (!number) return std::nullopt;
      v.number = *number;
      break;
    }
    case RegType::Binary: {
      auto bytes = parseBinary(data);
      if (!bytes) return std::nullopt;
      v.bytes = *bytes;
      break;
    }
    case RegType::None:
      return std::nullopt;
  }
  return v;
}

// Malformed lines are skipped; values under a malformed key line are skipped with it.
Hive parseHive(QByteArrayView bytes) {
  Hive hive;
  Node* current = &hive.root;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    QByteArrayView line = bytes.sliced(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // Cleared before the path is parsed, so that a bad key line cannot leave its values to be
      // added to the key before it.
      current = nullptr;
      if (line.size() >= 2 && line.back() == ']') {
        // Only the outer brackets are cut off, so a ']' inside a key name needs no escape. "[]"
        // names the root, as do values placed before the first key line.
        if (auto path = parseKeyPath(line.sliced(1, line.size() - 2))) current = hive.ensure(*path);
      }
      continue;
    }
    if (!current) continue;
    if (auto value = parseValueLine(line)) current->setValue(std::move(*value));
  }
  return hive;
}

// Must stay the mirror of parseType(): a token that it does not know makes the value vanish at the
// next load.
QByteArray typeToken(RegType type) {
  switch (type) {
    case RegType::Sz:
      return "REG_SZ";
    case RegType::ExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::Dword:
      return "REG_DWORD";
    case RegType::Binary:
      return "REG_BINARY";
    case RegType::None:
      break;
  }
  return {};
}

// Writes a key's own values before its subkeys, as a value line belongs to the last key line above
// it. The path passed down is already escaped, so only the child's name is escaped at each level.
void writeNode(const Node& node, const QByteArray& path, QByteArray& out) {
  // A key without values is written only when no subkey implies it.
  if (!node.values.empty() || node.children.empty()) {
    // The root gets its "[]" line only when it has values; an empty hive is thus just the comment
    // line from serializeHive().
    if (!path.isEmpty() || !node.values.empty()) out += '[' + path + "]\n";
    for (const Value& v : node.values) {
      out += typeToken(v.type) + ' ' + escape(v.name, Field::ValueName) + '=';
      switch (v.type) {
        case RegType::Sz:
        case RegType::ExpandSz:
          out += escape(v.text);
          break;
        case RegType::Dword:
          out += QByteArray::number(v.number);
          break;
        case RegType::Binary:
          out += v.bytes.toHex();
          break;
        case RegType::None:
          break;
      }
      out += '\n';
    }
  }
  for (const auto& child : node.children) {
    const QByteArray childPath = path.isEmpty() ? escape(child->name, Field::KeyName)
                                                : path + '\\' + escape(child->name, Field::KeyName);
    writeNode(*child, childPath, out);
  }
}

QByteArray serializeHive(const Hive& hive) {
  QByteArray out =
      "; Norva registry hive (UTF-8). [key\\path] then TYPE name=data; %XX escapes a byte.\n";
  writeNode(hive.root, QByteArray(), out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Files.

struct HivePlace {
  QString dir;
  QString file;
  // Set on the new file at each save, whatever the umask or the old file's mode.
  mode_t mode;
};

enum class Place { Machine, User, VirtualStore };

HivePlace placeFor(Place place) {
  const RegistryLocation loc = registryLocation();
  switch (place) {
    case Place::Machine:
      // Machine-wide settings are readable by every user.
      return {loc.machineDir, loc.machineDir + QLatin1Char('/') + kMachineHiveFile, 0644};
    case Place::User:
      return {loc.userDir, loc.userDir + QLatin1Char('/') + kUserHiveFile, 0600};
    case Place::VirtualStore:
      break;
  }
  return {loc.userDir, loc.userDir + QLatin1Char('/') + kVirtualStoreFile, 0600};
}

// Root ignores permission bits, so a missing owner-write bit also counts as read-only: that is
// how an administrator (or a test) marks a hive as not to be written.
bool entryWritable(const QByteArray& path, bool isDir) {
  // A folder needs write and search permission, since storeHive() creates and renames files in it.
  // The owner-write bit is tested apart from access(), which would grant root the write
  // regardless.
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  if (isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
  return ::access(path.constData(), isDir ? (W_OK | X_OK) : W_OK) == 0;
}

// Tells whether storeHive() can be expected to work, without touching the disk. A file that does
// not exist yet is fine, but one that exists must be writable itself, although the rename needs
// only the folder.
bool placeWritable(const HivePlace& place) {
  const QByteArray file = QFile::encodeName(place.file);
  struct stat st {};
  if (::stat(file.constData(), &st) == 0) {
    if (!entryWritable(file, false)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // The folder, or the nearest existing folder it would be created in.
  QString dir = QDir(place.dir).absolutePath();
  // Climbs until stat() finds something: for /a/b/c with only /a present, /a decides. Any error
  // but a missing entry means no, and the test for parent == dir ends the climb at the top.
  for (;;) {
    const QByteArray encoded = QFile::encodeName(dir);
    if (::stat(encoded.constData(), &st) == 0) return entryWritable(encoded, true);
    if (errno != ENOENT) return false;
    const QString parent = QFileInfo(dir).path();
    if (parent == dir) return false;
    dir = parent;
  }
}

struct LoadedHive {
  Hive hive;
  bool readable = true;  // false when the file exists but could not be read
};

// A hive that fails to load comes back empty with readable false. Lookups may then treat it as
// holding nothing, but whoever saves must check readable first, or the empty tree would replace
// the file.
LoadedHive loadHive(const HivePlace& place) {
  LoadedHive loaded;
  const QByteArray file = QFile::encodeName(place.file);
  struct stat st {};
  if (::stat(file.constData(), &st) != 0) {
    // A file that does not exist is a valid empty hive, which lets the first write create it.
    loaded.readable = errno == ENOENT;
    return loaded;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxHiveFileSize) {
    loaded.readable = false;
    return loaded;
  }
  QFile f(place.file);
  if (!f.open(QIODevice::ReadOnly)) {
    loaded.readable = false;
    return loaded;
  }
  // readAll sizes its buffer from the file; a read with a large cap would allocate the cap.
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError || bytes.size() > kMaxHiveFileSize) {
    loaded.readable = false;
    return loaded;
  }
  loaded.hive = parseHive(bytes);
  return loaded;
}

// write() may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is simply repeated.
bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Temporary file in the same folder, flushed to disk, then renamed over the old one: a reader
// sees either the old hive or the new one, and a failure leaves the old one untouched.
bool storeHive(const HivePlace& place, const Hive& hive) {
  if (!QDir().mkpath(place.dir)) return false;
  const QByteArray data = serializeHive(hive);
  QByteArray tmp =
      QFile::encodeName(place.dir + QStringLiteral("/.") + QFileInfo(place.file).fileName()) +
      ".XXXXXX";
  // mkostemp() replaces the X's in place, so tmp afterwards holds the real name that rename() and
  // unlink() need.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The mode is set before any content is written, and the data reaches the disk before the
  // rename, so that a crash cannot leave the hive's name on an incomplete file.
  bool ok = ::fchmod(fd, place.mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // Closes the descriptor even after an earlier failure, and counts an error reported only at
  // close as a failed save.
  ok = ::close(fd) == 0 && ok;
  const QByteArray target = QFile::encodeName(place.file);
  if (ok) ok = ::rename(tmp.constData(), target.constData()) == 0;
  if (!ok) {
    ::unlink(tmp.constData());
    return false;
  }
  // Make the rename itself durable.
  const int dirFd =
      ::open(QFile::encodeName(place.dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new hive is already in place here, so failing to open the folder does not turn the save
  // into a failure.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Where a key of a root lives.

QStringList splitPath(const QString& path) {
  QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts;
}

bool validPath(const QStringList& path) {
  if (path.size() > kMaxDepth) return false;
  for (const QString& part : path) {
    if (part.size() > kMaxKeyNameLength) return false;
  }
  return true;
}

// Looks at the first part only, so Software itself and everything below it count, while the root
// of the tree does not.
bool isSoftwareKey(const QStringList& path) {
  return !path.isEmpty() &&
         path.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0;
}

// Under HKEY_LOCAL_MACHINE\Software, a process that cannot write the machine hive works on its
// virtual store, read first, as Windows does for a program run without administrator rights.
// One that can write it (root) sees the machine hive only, so what it writes is what it reads.
bool virtualized(RegRoot root, const QStringList& path) {
  return root == RegRoot::LocalMachine && isSoftwareKey(path) &&
         !placeWritable(placeFor(Place::Machine));
}

// Listed in order of precedence: findValue() stops at the first place that holds the value, and
// valueNames() lists names from the first place first.
std::vector<Place> readPlaces(RegRoot root, const QStringList& path) {
  if (root == RegRoot::CurrentUser) return {Place::User};
  if (virtualized(root, path)) return {Place::VirtualStore, Place::Machine};
  return {Place::Machine};
}

// Picks the one hive that takes a change, or none. The virtual store is a fallback for Software
// keys alone; other machine keys cannot be written without access to the machine hive.
std::optional<Place> writePlace(RegRoot root, const QStringList& path) {
  if (root == RegRoot::CurrentUser) {
    if (placeWritable(placeFor(Place::User))) return Place::User;
    return std::nullopt;
  }
  if (placeWritable(placeFor(Place::Machine))) return Place::Machine;
  if (isSoftwareKey(path) && placeWritable(placeFor(Place::VirtualStore))) {
    return Place::VirtualStore;
  }
  return std::nullopt;
}

// One place holding the key is enough, so a key present only in the machine hive also exists for a
// process that writes to the virtual store.
bool keyExistsIn(RegRoot root, const QStringList& path) {
  for (Place place : readPlaces(root, path)) {
    LoadedHive loaded = loadHive(placeFor(place));
    if (loaded.hive.find(path)) return true;
  }
  return false;
}

// The value as the key shows it: the first place that holds it wins.
std::optional<Value> findValue(RegRoot root, const QStringList& path, const QString& name) {
  for (Place place : readPlaces(root, path)) {
    LoadedHive loaded = loadHive(placeFor(place));
    if (const Node* node = loaded.hive.find(path)) {
      if (const Value* v = node->value(name)) return *v;
    }
  }
  return std::nullopt;
}

[[noreturn]] void failSet(const QString& name) {
  throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

[[noreturn]] void failType(const QString& name) {
  throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
}

}  // namespace

RegistryLocation registryLocation() {
  if (locationOverride()) return *locationOverride();
  return defaultRegistryLocation();
}

RegistryLocation registryLocationUnder(const QString& root) {
  return {root + QStringLiteral("/machine"), root + QStringLiteral("/user")};
}

RegistryLocation defaultRegistryLocation() {
  return {QStringLiteral("/var/lib/norva/registry"),
          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/norva/registry")};
}

void setRegistryLocation(const RegistryLocation& location) {
  locationOverride() = location;
}

void resetRegistryLocation() {
  locationOverride().reset();
}

// An open key is only a path with flags. Hives are loaded afresh by the calls that need them, so
// changes saved by another process show at the next read.
struct RegistryKey::Impl {
  RegRoot root;
  bool open = false;
  bool readOnly = false;
  QStringList path;

  // A leading backslash starts from the root, anything else from the open key. With Software\App
  // open, "Sub" gives Software\App\Sub and "\Sub" gives Sub.
  QStringList resolve(const QString& relative) const {
    const bool absolute = relative.startsWith(QLatin1Char('\\'));
    QStringList full = (open && !absolute) ? path : QStringList();
    full += splitPath(relative);
    return full;
  }

  // Loads the whole target hive, changes one value and stores it again. Each failure ends in
  // failSet(), so a normal return means that the value was saved.
  void write(Value v) {
    // Copied because v is moved into the node before storeHive() runs, and failSet() may still
    // need the name.
    const QString name = v.name;
    if (!open || readOnly || name.size() > kMaxValueNameLength) failSet(name);
    const auto place = writePlace(root, path);
    if (!place) failSet(name);
    const HivePlace target = placeFor(*place);
    LoadedHive loaded = loadHive(target);
    // Never replace a hive we could not read: its content would be lost.
    if (!loaded.readable) failSet(name);
    // The key may so far exist only in the machine hive; writing to the virtual store then creates
    // the same path there.
    Node* node = loaded.hive.ensure(path);
    if (!node) failSet(name);
    node->setValue(std::move(v));
    if (!storeHive(target, loaded.hive)) failSet(name);
  }
};

RegistryKey::RegistryKey(RegRoot root) : d(std::make_unique<Impl>()) {
  d->root = root;
}

RegistryKey::~RegistryKey() = default;

// The path is resolved against the key open now, and that key stays open if anything here fails.
// An existing key opens even where its hive cannot be written; the write itself then throws.
bool RegistryKey::openKey(const QString& path, bool canCreate) {
  const QStringList full = d->resolve(path);
  if (!validPath(full)) return false;
  if (!keyExistsIn(d->root, full)) {
    if (!canCreate) return false;
    const auto place = writePlace(d->root, full);
    if (!place) return false;
    const HivePlace target = placeFor(*place);
    LoadedHive loaded = loadHive(target);
    // The new key is saved at once, without values, so it exists even if nothing is ever written
    // to it.
    if (!loaded.readable || !loaded.hive.ensure(full) || !storeHive(target, loaded.hive)) {
      return false;
    }
  }
  d->open = true;
  d->readOnly = false;
  d->path = full;
  return true;
}

bool RegistryKey::openKeyReadOnly(const QString& path) {
  const QStringList full = d->resolve(path);
  if (!validPath(full) || !keyExistsIn(d->root, full)) return false;
  d->open = true;
  d->readOnly = true;
  d->path = full;
  return true;
}

void RegistryKey::closeKey() {
  d->open = false;
  d->readOnly = false;
  d->path.clear();
}

bool RegistryKey::isOpen() const {
  return d->open;
}

bool RegistryKey::keyExists(const QString& path) const {
  const QStringList full = d->resolve(path);
  return validPath(full) && keyExistsIn(d->root, full);
}

bool RegistryKey::valueExists(const QString& name) const {
  return d->open && findValue(d->root, d->path, name).has_value();
}

RegType RegistryKey::dataType(const QString& name) const {
  if (!d->open) return RegType::None;
  const auto v = findValue(d->root, d->path, name);
  return v ? v->type : RegType::None;
}

// Merges the places and compares folded names, so a value held by both the virtual store and the
// machine hive is listed once, in the virtual store's spelling.
QStringList RegistryKey::valueNames() const {
  QStringList names;
  if (!d->open) return names;
  QHash<QString, bool> seen;
  for (Place place : readPlaces(d->root, d->path)) {
    LoadedHive loaded = loadHive(placeFor(place));
    if (const Node* node = loaded.hive.find(d->path)) {
      for (const Value& v : node->values) {
        const QString key = fold(v.name);
        if (seen.contains(key)) continue;
        seen.insert(key, true);
        names.append(v.name);
      }
    }
  }
  return names;
}

// A closed key or a missing value gives an empty string, unlike readInteger(), which throws; only
// a value of another type throws here. ExpandSz text is returned as stored, with nothing expanded.
QString RegistryKey::readString(const QString& name) const {
  if (!d->open) return {};
  const auto v = findValue(d->root, d->path, name);
  if (!v) return {};
  if (v->type != RegType::Sz && v->type != RegType::ExpandSz) failType(name);
  return v->text;
}

// Every number is a valid result, so a missing value or a closed key has to be reported by an
// exception.
quint32 RegistryKey::readInteger(const QString& name) const {
  const auto v = d->open ? findValue(d->root, d->path, name) : std::nullopt;
  if (!v) throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
  if (v->type != RegType::Dword) failType(name);
  return v->number;
}

void RegistryKey::writeString(const QString& name, const QString& value, RegType type) {
  if (type != RegType::Sz && type != RegType::ExpandSz) failSet(name);
  Value v;
  v.name = name;
  v.type = type;
  v.text = value;
  d->write(std::move(v));
}

void RegistryKey::writeInteger(const QString& name, quint32 value) {
  Value v;
  v.name = name;
  v.type = RegType::Dword;
  v.number = value;
  d->write(std::move(v));
}

// Removes the value from each readable place that can be written. With a virtual store in use the
// machine hive is passed over, so a machine value of the same name shows again after the delete.
bool RegistryKey::deleteValue(const QString& name) {
  if (!d->open || d->readOnly) return false;
  bool deleted = false;
  for (Place place : readPlaces(d->root, d->path)) {
    const HivePlace where = placeFor(place);
    LoadedHive loaded = loadHive(where);
    Node* node = loaded.hive.find(d->path);
    if (!node || !node->value(name) || !loaded.readable || !placeWritable(where)) continue;
    node->removeValue(name);
    // storeHive() stands first so that it runs even when an earlier place has already succeeded.
    deleted = storeHive(where, loaded.hive) || deleted;
  }
  return deleted;
}

namespace detail {

QByteArray normalizeHiveText(QByteArrayView bytes) {
  return serializeHive(parseHive(bytes));
}

// Normalizing text a second time must change nothing: what serializeHive() writes, parseHive() has
// to read back as the same tree. A difference aborts, which a fuzzer records as a crash.
void parseHiveForFuzzing(QByteArrayView bytes) {
  const QByteArray once = normalizeHiveText(bytes);
  const QByteArray twice = normalizeHiveText(once);
  if (once != twice) std::abort();
}

}  // namespace detail

}  // namespace norva::platform
