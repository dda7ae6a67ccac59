// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

namespace norva::platform {

// The libraries loaded on use (the plot window's, the class page's, libmosquitto): found, loaded
// with every symbol bound at once (one the program lacks shows at loading, not as a crash
// later), and never unloaded, since what they made may live until the program ends.

// Why a library could not be loaded.
struct LibraryFailure {
  enum class Kind {
    Missing,        // no such file (or no such library on the system's search path)
    Unusable,       // there, but the system would not load it: `detail` says why
    SymbolMissing,  // loaded, but `detail`, a symbol asked for, is not in it
  };
  Kind kind = Kind::Missing;
  QString library;  // the path or name that was tried
  QString detail;
};

// Loads `library` (a path, or a bare name the system looks for on its search path) and resolves
// `symbols` in order, the addresses in the same order. A library with a symbol missing is closed
// again. Loaded, it stays for the process's life.
struct LoadedSymbols {
  std::vector<void*> addresses;
  std::optional<LibraryFailure> failure;
};
LoadedSymbols loadLibrary(const QString& library, std::initializer_list<const char*> symbols);

// The first of `candidates` that is a file; empty when none is.
QString firstExistingFile(const QStringList& candidates);

// The reason given for the program's own libraries (plot window, class page), the part after
// « Impossible d'ouvrir … : ». `file` is the library's file name, for when it is missing.
QString programLibraryReason(const LibraryFailure& failure, const QString& file);

// One of the program's own libraries: where it is looked for (relative to the program only, so
// that a path of the build tree in the installed program cannot load a file planted there), and
// the symbols found so far. Safe to call from any thread.
class ProgramLibrary {
 public:
  // `file`: the library's file name; `installDir`: where it is installed, relative to the
  // program's folder (<libdir>/norva seen from <bindir>).
  ProgramLibrary(QString file, QString installDir);

  // Where the library is looked for, first found first: installed; next to the program (the build
  // tree); then where the build made it, when a test or benchmark program said so.
  QStringList candidates() const;
  // Replaces those places (empty: back to them) and forgets the symbols found so far; a library
  // already loaded stays loaded. For tests.
  void setCandidates(const QStringList& paths);
  // Where the build made the library, looked at last (test and benchmark programs only).
  void setBuildPath(const QString& path);

  // The addresses of `symbols`, the library loaded on the first call; nullopt with `reason` set
  // (programLibraryReason) when it cannot be loaded. Every call asks for the same symbols.
  std::optional<std::vector<void*>> symbols(std::initializer_list<const char*> names,
                                            QString* reason);

  const QString& file() const { return file_; }

 private:
  const QString file_;
  const QString installDir_;
  mutable std::mutex mutex_;
  QStringList candidates_;  // empty: the default places
  QString buildPath_;
  std::vector<void*> found_;
};

}  // namespace norva::platform
