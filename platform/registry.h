// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

namespace norva::platform {

// A small file-backed stand-in for the Windows registry: one file per hive, value types as on
// Windows. HKEY_LOCAL_MACHINE is machine-wide (only its owner, root, writes it); under
// HKEY_LOCAL_MACHINE\Software a write the machine-wide hive refuses goes to the user's virtual
// store, and reads look there first, as Windows does for legacy programs. A process that can
// write the machine hive (root) is not virtualized, as an elevated program is not on Windows: it
// reads and writes the machine hive only, so what it writes is what it reads back.
enum class RegRoot { LocalMachine, CurrentUser };
enum class RegType : quint32 { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4 };

struct RegistryLocation {
  QString machineDir;  // holds the HKEY_LOCAL_MACHINE hive file
  QString userDir;     // holds the HKEY_CURRENT_USER hive file and the user's virtual store
};

// Where the hives live: the location set at start-up (NORVA_REGISTRY_ROOT/{machine,user} when
// that variable is set), else the default. Tests set their own folders.
RegistryLocation registryLocation();
// /var/lib/norva/registry and $XDG_CONFIG_HOME/norva/registry.
RegistryLocation defaultRegistryLocation();
// <root>/machine and <root>/user.
RegistryLocation registryLocationUnder(const QString& root);
void setRegistryLocation(const RegistryLocation& location);
void resetRegistryLocation();

// The HKEY_LOCAL_MACHINE hive's file name in machineDir (watched for ports declared at run time).
inline constexpr const char* kMachineHiveFileName = "HKEY_LOCAL_MACHINE.hive";

// Hive files: HKEY_LOCAL_MACHINE.hive in machineDir; HKEY_CURRENT_USER.hive and
// VirtualStore-HKEY_LOCAL_MACHINE.hive (the user's copy of HKEY_LOCAL_MACHINE\Software) in userDir.
// They are UTF-8 text, one item a line, and may be edited by hand:
//   [Software\Norva\ComPort]        a key (full path from the hive's root; "[]" is the root)
//   REG_SZ Port=COM1                a value of the key above: type, space, name, "=", data
//   REG_EXPAND_SZ Path=%25WINDIR%25   REG_DWORD Speed=4800 (or 0x12C0)   REG_BINARY Blob=0a1bff
// In key names, value names and text data, "%XX" escapes a byte: "%" itself, control characters
// (CR, LF, TAB, NUL...) and, in value names, "=". Lines starting with ";" or "#" are comments;
// a line that does not read as one of these is skipped. Writes replace the file atomically.
// Key names hold at most 255 characters, value names 16383, and paths go 512 keys deep.

// One open key, in the manner of Delphi's TRegistry. Every read goes to the files on disk, so
// values written by another process are seen.
class RegistryKey {
 public:
  explicit RegistryKey(RegRoot root);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens `path` (backslash-separated, no leading root name); with canCreate the key and its
  // missing parents are created. False when it cannot be opened or created. As in TRegistry, a
  // path is relative to the key already open unless it starts with "\". An existing key opens
  // even when no hive can be written (the writes then fail); creating one needs a writable hive.
  bool openKey(const QString& path, bool canCreate);
  bool openKeyReadOnly(const QString& path);
  void closeKey();
  bool isOpen() const;
  bool keyExists(const QString& path) const;  // relative like openKey

  bool valueExists(const QString& name) const;
  RegType dataType(const QString& name) const;  // None when missing
  QStringList valueNames() const;               // in the order they were first written

  // Missing value: empty text. A value of another type than REG_SZ / REG_EXPAND_SZ throws
  // ERegistryException "Invalid data type for '<name>'" (REG_EXPAND_SZ is not expanded).
  QString readString(const QString& name) const;
  // Missing value: ERegistryException "Failed to get data for '<name>'"; another type:
  // "Invalid data type for '<name>'".
  quint32 readInteger(const QString& name) const;
  // Failure (no key open, hive not writable, disk full): ERegistryException
  // "Failed to set data for '<name>'".
  void writeString(const QString& name, const QString& value, RegType type = RegType::Sz);
  void writeInteger(const QString& name, quint32 value);
  bool deleteValue(const QString& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

namespace detail {
// The hive file reader, for the fuzzer and tests: parses any bytes and writes the hive back in
// its canonical form.
QByteArray normalizeHiveText(QByteArrayView bytes);
// Parses `bytes`, and aborts when the canonical form does not read back to itself.
void parseHiveForFuzzing(QByteArrayView bytes);
}  // namespace detail

}  // namespace norva::platform
