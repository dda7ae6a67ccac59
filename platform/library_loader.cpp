// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/library_loader.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace norva::platform {

// Finds, loads and resolves shared libraries, and words the failures for the user.
// ProgramLibrary::symbols drives the path: it takes the candidate places, picks the first existing
// file, hands it to loadLibrary and keeps the addresses, so later calls return them without
// loading again. Its mutex guards the places and the cached addresses.
LoadedSymbols loadLibrary(const QString& library, std::initializer_list<const char*> symbols) {
  LoadedSymbols result;
  // Clears the addresses already resolved, so a result with a failure never carries a partial
  // list.
  const auto fail = [&](LibraryFailure::Kind kind, QString detail) {
    result.addresses.clear();
    result.failure = LibraryFailure{kind, library, std::move(detail)};
    return result;
  };
  const bool isPath = library.contains(QLatin1Char('/'));
  // Only a path can be checked beforehand; a bare name is left to dlopen's own search.
  if (isPath && !QFileInfo(library).isFile()) return fail(LibraryFailure::Kind::Missing, {});
  const QByteArray native = isPath ? QFile::encodeName(library) : library.toLocal8Bit();
  // RTLD_NOW: every symbol bound at once. RTLD_LOCAL: its symbols stay its own.
  void* handle = ::dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once read, so it is called a single time and the text kept.
    const char* error = ::dlerror();
    const QString detail = error ? QString::fromLocal8Bit(error) : QString();
    // The library itself is missing; not one of those it needs, nor a broken one.
    if (detail.isEmpty() || (detail.startsWith(library + QLatin1Char(':')) &&
                             detail.contains(QLatin1String("No such file"))))
      return fail(LibraryFailure::Kind::Missing, detail);
    return fail(LibraryFailure::Kind::Unusable, detail);
  }
  for (const char* symbol : symbols) {
    void* address = ::dlsym(handle, symbol);
    if (!address) {
      ::dlclose(handle);
      return fail(LibraryFailure::Kind::SymbolMissing, QString::fromLatin1(symbol));
    }
    result.addresses.push_back(address);
  }
  return result;
}

QString firstExistingFile(const QStringList& candidates) {
  for (const QString& candidate : candidates)
    if (QFileInfo(candidate).isFile()) return candidate;
  return {};
}

QString programLibraryReason(const LibraryFailure& failure, const QString& file) {
  switch (failure.kind) {
    case LibraryFailure::Kind::Missing:
      return QStringLiteral("la bibliothèque %1 est introuvable").arg(file);
    case LibraryFailure::Kind::Unusable:
      // The text Qt's own loader gave, through its translation, as the program always showed it.
      return QCoreApplication::translate("QLibrary", "Cannot load library %1: %2")
          .arg(failure.library, QStringLiteral("(%1)").arg(failure.detail));
    // Both values go into one arg call, so a "%1" inside a path is not taken for a marker.
    case LibraryFailure::Kind::SymbolMissing:
      return QStringLiteral("la bibliothèque %1 ne contient pas %2")
          .arg(failure.library, failure.detail);
  }
  return {};
}

ProgramLibrary::ProgramLibrary(QString file, QString installDir)
    : file_(std::move(file)), installDir_(std::move(installDir)) {}

QStringList ProgramLibrary::candidates() const {
  const std::lock_guard lock(mutex_);
  if (!candidates_.isEmpty()) return candidates_;
  const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  QStringList places = {dir + installDir_ + QLatin1Char('/') + file_, dir + file_};
  if (!buildPath_.isEmpty()) places << buildPath_;
  return places;
}

// Clearing found_ makes the next symbols() call search the new places instead of returning the old
// addresses.
void ProgramLibrary::setCandidates(const QStringList& paths) {
  const std::lock_guard lock(mutex_);
  candidates_ = paths;
  found_.clear();
}

void ProgramLibrary::setBuildPath(const QString& path) {
  const std::lock_guard lock(mutex_);
  buildPath_ = path;
}

std::optional<std::vector<void*>> ProgramLibrary::symbols(std::initializer_list<const char*> names,
                                                          QString* reason) {
  // candidates() locks the same non-recursive mutex, so it must run before the lock below; the
  // other order would deadlock.
  const QStringList places = candidates();
  const std::lock_guard lock(mutex_);
  // The cached addresses are returned without looking at names, which is why callers must keep to
  // one list in one order.
  if (!found_.empty()) return found_;
  const QString path = firstExistingFile(places);
  if (path.isEmpty()) {
    *reason = programLibraryReason({LibraryFailure::Kind::Missing, file_, {}}, file_);
    return std::nullopt;
  }
  LoadedSymbols loaded = loadLibrary(path, names);
  if (loaded.failure) {
    *reason = programLibraryReason(*loaded.failure, file_);
    return std::nullopt;
  }
  // Stored only on success, so a failed load is tried again on the next call.
  found_ = std::move(loaded.addresses);
  return found_;
}

}  // namespace norva::platform
