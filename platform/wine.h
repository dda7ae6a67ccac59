// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace norva::platform {

// What Norva needs to reach a Windows program running under Wine: the `wine` command, the bridge
// program built for Windows (norva-pont.exe) and the Wine prefix the program lives in.
struct WineSetup {
  QString wine;    // the command that runs a Windows program
  QString bridge;  // norva-pont.exe
  QString prefix;  // $WINEPREFIX, else ~/.wine

  // All three are there and the prefix has been created already (Norva never creates one).
  bool usable() const;
};

// The machine's setup, looked up once; tests put their own in place (nullopt restores the look-up).
const WineSetup& wineSetup();
// Where this build made the bridge, looked at after the places beside the program; set by the
// test and benchmark programs only (app/build_tree_paths.cpp), before the first wineSetup().
void setWineBridgeBuildPath(const QString& path);
void setWineSetup(std::optional<WineSetup> setup);
WineSetup detectWineSetup();

// "wine" on the search path, else "wine64", else Debian's /usr/lib/wine/wine64; empty if none.
QString findWineCommand();
// The prefix set at start-up ($WINEPREFIX), else ~/.wine.
QString defaultWinePrefix();
// "wineserver" on the search path, else beside `wine`, else Debian's /usr/lib/wine/wineserver;
// empty if none.
QString findWineserverCommand(const QString& wine);
// Before the first wineSetup(); empty: ~/.wine.
void setDefaultWinePrefix(const QString& prefix);

// A string value (REG_SZ or REG_EXPAND_SZ, the latter not expanded) of a key in a registry file
// in Wine's text format (user.reg holds the keys of HKEY_CURRENT_USER relative to it). Key and
// value names are matched without regard to case; "" names the default value. nullopt when the
// key or value is missing or the value is not text.
std::optional<QString> readWineRegistryString(QByteArrayView fileText, const QString& key,
                                              const QString& value);

// The Unix path of an existing file named by an absolute Windows path ("c:\dir\file.exe") in a
// prefix: the drive through the prefix's dosdevices (C: falls back to drive_c), then each
// component matched without regard to case, as Windows does. Empty when there is no such file.
QString resolveWindowsPath(const QString& prefix, const QString& windowsPath);

// An absolute Unix path as the Windows programs of the prefix see it: through the drive of the
// prefix's dosdevices whose folder holds it most closely (Z: for the root, by default), with
// backslashes. A path no drive reaches is given through Z: all the same.
QString windowsPathOf(const QString& prefix, const QString& unixPath);

// A wineserver of this user serving `prefix`, found by its working folder
// (<root>/.../server-<device>-<inode> of the prefix). `tmpRoot` is the temporary folder it was
// started under: Debian's Wine puts the server's socket below $TMPDIR, so a Wine process started
// with another TMPDIR would start a second server on the same prefix instead of joining it.
struct WineServerProcess {
  qint64 pid = 0;
  QString tmpRoot;
};
QList<WineServerProcess> findWineservers(const QString& prefix);
// Whether the process still runs (a zombie does not).
bool processAlive(qint64 pid);
// This user's running Windows programs on `prefix` (the prefix each one's environment names, as
// Wine itself decides), Wine's own service programs (services.exe, explorer.exe, winedevice.exe…)
// left out.
QList<qint64> windowsProgramsOn(const QString& prefix);

}  // namespace norva::platform
