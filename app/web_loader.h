// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QStringList>
#include <memory>

#include "web/page_server.h"

namespace norva::app {

// The class page's server lives in libnorva_web.so (with Qt HTTP Server, libqrencode and the
// page's assets behind it), loaded the first time the page is switched on or its dialog shows a
// QR code: a station that never serves the page never maps them. Like the plot window's library
// it binds to the program's own store and page source (the program exports its symbols).

// A new server reading `source` (not yet listening); loads the library on first use. Throws
// norva::Exception « Impossible d'ouvrir la page web de la classe : <reason> » when the library
// cannot be loaded.
std::unique_ptr<web::PageServer> makePageServer(web::PageSource& source,
                                                const web::ServerLimits& limits = {});
// The QR code of `text`, black on white with a quiet zone of four modules, `module` pixels a
// module; a null image when the text cannot be encoded. Loads the library like makePageServer.
QImage qrCodeImage(const QString& text, int module);

// Where the library is looked for, first found first: installed, <libdir>/norva beside the
// program's <bindir>; next to the program; where the build made it.
QStringList webLibraryCandidates();
// Replaces those places (empty: back to them) and forgets the library found so far. For tests.
void setWebLibraryCandidates(const QStringList& paths);
// Where this build made the library, looked at last; set by the test and benchmark programs only
// (app/build_tree_paths.cpp), never by the program itself.
void setWebLibraryBuildPath(const QString& path);

}  // namespace norva::app
