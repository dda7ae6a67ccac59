// SPDX-License-Identifier: GPL-3.0-or-later
// The one loader of the libraries loaded on use: where a library is found, why one is refused,
// and the reason the program's own libraries give.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>

#include "platform/library_loader.h"

namespace norva::platform {
namespace {

using Kind = LibraryFailure::Kind;

// The C library's own file, found from one of its functions: a real library every machine has.
QString cLibraryPath() {
  Dl_info info{};
  const auto strlenAddress = reinterpret_cast<void*>(&std::strlen);
  // dladdr returns 0 when the address belongs to no loaded object, and the file name may be null;
  // both end as an empty path, which FindsBindsOrSaysWhy asserts against before it builds its
  // cases.
  if (::dladdr(strlenAddress, &info) == 0 || !info.dli_fname) return {};
  return QFile::decodeName(info.dli_fname);
}

// When the file cannot be opened the path comes back all the same, with nothing behind it, so a
// caller cannot tell a failed write from the result.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content);
  return path;
}

TEST(LoadLibrary, FindsBindsOrSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString libc = cLibraryPath();
  ASSERT_FALSE(libc.isEmpty());
  // The name ends in .so but the content is plain text, so a refusal has to come from reading the
  // file and not from its name.
  const QString notALibrary = writeFile(dir, QStringLiteral("libpas.so"), "pas une bibliothèque\n");
  struct Case {
    const char* name;
    QString library;
    // Each list's backing array lives as long as `cases` only because the rows are initialised in
    // place with braces; a Case copied out of a temporary would be left with a dangling list.
    std::initializer_list<const char*> symbols;
    // Empty means the load must succeed, and `detail` is then not looked at.
    std::optional<Kind> failure;
    QString detail;  // a part of the failure's detail
  };
  const Case cases[] = {
      {"a path, every symbol there", libc, {"strlen", "memcpy"}, std::nullopt, {}},
      {"a name on the search path", QStringLiteral("libc.so.6"), {"strlen"}, std::nullopt, {}},
      {"a path that is no file", dir.filePath(QStringLiteral("absente.so")), {}, Kind::Missing, {}},
      {"a name the system does not have",
       QStringLiteral("libnorva-absente.so.1"),
       {},
       Kind::Missing,
       QStringLiteral("No such file")},
      {"a file that is no library", notALibrary, {}, Kind::Unusable, notALibrary},
      // The first missing one is named, whatever follows it.
      {"a symbol the library lacks",
       libc,
       {"strlen", "norva_absent", "memcpy"},
       Kind::SymbolMissing,
       QStringLiteral("norva_absent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedSymbols loaded = loadLibrary(c.library, c.symbols);
    if (!c.failure) {
      ASSERT_FALSE(loaded.failure) << loaded.failure->detail.toStdString();
      // One address for each name asked: the first row asks for strlen and memcpy and must get
      // two.
      ASSERT_EQ(loaded.addresses.size(), c.symbols.size());
      for (void* address : loaded.addresses) EXPECT_NE(address, nullptr);
      // A row that succeeds has no expected failure, so the checks below would dereference an
      // empty optional.
      continue;
    }
    ASSERT_TRUE(loaded.failure);
    // A failure hands out nothing, even when part of the work was done: in the last row strlen is
    // found before norva_absent is not, and the list is still empty.
    EXPECT_TRUE(loaded.addresses.empty());
    EXPECT_EQ(loaded.failure->kind, *c.failure);
    // The library is reported as it was asked for, a bare name staying a bare name.
    EXPECT_EQ(loaded.failure->library, c.library);
    // contains() is true for a default-made QString, so a row that leaves `detail` at {} accepts
    // any text.
    EXPECT_TRUE(loaded.failure->detail.contains(c.detail)) << loaded.failure->detail.toStdString();
  }
}

TEST(LoadLibrary, TheBoundSymbolIsTheFunction) {
  const LoadedSymbols loaded = loadLibrary(QStringLiteral("libc.so.6"), {"strlen"});
  ASSERT_FALSE(loaded.failure);
  // A non-null address could still be the wrong one, so the function is called. The pointer type
  // must match strlen's real signature, since nothing checks the cast.
  const auto length = reinterpret_cast<size_t (*)(const char*)>(loaded.addresses.front());
  EXPECT_EQ(length("Norva"), 5u);
}

TEST(ProgramLibraryReason, TheTextsTheWindowsShow) {
  const QString file = QStringLiteral("libnorva_plot.so");
  // Each kind draws on different parts: Missing shows only the `file` argument, without the /x/
  // folder of the failure; Unusable shows the full path and puts the loader's detail in
  // parentheses; SymbolMissing shows the full path and takes the detail as the symbol's name.
  const struct {
    const char* name;
    LibraryFailure failure;
    QString reason;
  } cases[] = {
      {"missing",
       {Kind::Missing, QStringLiteral("/x/libnorva_plot.so"), {}},
       QStringLiteral("la bibliothèque libnorva_plot.so est introuvable")},
      {"unusable",
       {Kind::Unusable, QStringLiteral("/x/libnorva_plot.so"),
        QStringLiteral("/x/libnorva_plot.so: file too short")},
       QStringLiteral("Cannot load library /x/libnorva_plot.so: (/x/libnorva_plot.so: file too "
                      "short)")},
      {"symbol missing",
       {Kind::SymbolMissing, QStringLiteral("/x/libnorva_plot.so"),
        QStringLiteral("norva_make_plot_window")},
       QStringLiteral(
           "la bibliothèque /x/libnorva_plot.so ne contient pas norva_make_plot_window")},
  };
  for (const auto& c : cases) EXPECT_EQ(programLibraryReason(c.failure, file), c.reason) << c.name;
}

TEST(ProgramLibrary, LooksBesideTheProgramThenWhereTheBuildMadeIt) {
  ProgramLibrary library(QStringLiteral("libnorva_x.so"), QStringLiteral("../lib/norva"));
  const QStringList defaults = library.candidates();
  ASSERT_EQ(defaults.size(), 2);
  EXPECT_TRUE(defaults[0].endsWith(QStringLiteral("/../lib/norva/libnorva_x.so")));
  EXPECT_TRUE(defaults[1].endsWith(QStringLiteral("/libnorva_x.so")));
  library.setBuildPath(QStringLiteral("/build/libnorva_x.so"));
  // The build path joins the end of the list, so the two default places are still tried before it.
  EXPECT_EQ(library.candidates(), defaults + QStringList{QStringLiteral("/build/libnorva_x.so")});
  library.setCandidates({QStringLiteral("/a.so")});
  // An explicit list replaces everything, the build path included.
  EXPECT_EQ(library.candidates(), QStringList{QStringLiteral("/a.so")});
  library.setCandidates({});
  // An empty list lifts the replacement, and the build path set earlier is still remembered: two
  // defaults and one build path make 3.
  EXPECT_EQ(library.candidates().size(), 3);
}

TEST(ProgramLibrary, AFailureIsTriedAgainOnceTheLibraryIsThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ProgramLibrary library(QStringLiteral("libc.so.6"), QStringLiteral("."));
  const QString absent = dir.filePath(QStringLiteral("libc.so.6"));
  library.setCandidates({absent});
  QString reason;
  EXPECT_FALSE(library.symbols({"strlen"}, &reason));
  EXPECT_EQ(reason, QStringLiteral("la bibliothèque libc.so.6 est introuvable"));

  // The first candidate that is a file is the one loaded.
  library.setCandidates({absent, cLibraryPath()});
  // Cleared so that the isEmpty check below shows that a success writes no reason, not even a
  // leftover.
  reason.clear();
  const auto symbols = library.symbols({"strlen"}, &reason);
  ASSERT_TRUE(symbols) << reason.toStdString();
  EXPECT_TRUE(reason.isEmpty());
  EXPECT_EQ(symbols->size(), 1u);
  // Found once, kept: the places are not looked at again.
  library.setBuildPath(QStringLiteral("/nowhere"));
  EXPECT_EQ(library.symbols({"strlen"}, &reason), symbols);
}

}  // namespace
}  // namespace norva::platform
