// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/web_loader.h"

#include <QPainter>
#include <vector>

#include "platform/errors.h"
#include "platform/library_loader.h"

namespace norva::app {
namespace {

// Never destroyed: the library stays loaded to the end, the servers it made with it.
platform::ProgramLibrary& library() {
  static auto* instance = new platform::ProgramLibrary(QLatin1String(web::kWebLibraryFile),
                                                       QStringLiteral(NORVA_WEB_INSTALL_DIR));
  return *instance;
}

struct Functions {
  web::PageServerFactory factory;
  web::QrMatrixFunction qr;
};

// Resolves both entry points together, so even drawing a QR code needs the server factory to be
// present. The results are read by position, in the order the names are requested: 0 is the
// factory, 1 the QR function. The casts check nothing; the signatures must match those the library
// was built with.
Functions load() {
  QString reason;
  const auto symbols = library().symbols({web::kPageServerSymbol, web::kQrMatrixSymbol}, &reason);
  if (!symbols)
    throw Exception(
        QStringLiteral("Impossible d'ouvrir la page web de la classe : %1").arg(reason));
  return {reinterpret_cast<web::PageServerFactory>((*symbols)[0]),
          reinterpret_cast<web::QrMatrixFunction>((*symbols)[1])};
}

}  // namespace

QStringList webLibraryCandidates() {
  return library().candidates();
}

void setWebLibraryBuildPath(const QString& path) {
  library().setBuildPath(path);
}

void setWebLibraryCandidates(const QStringList& paths) {
  library().setCandidates(paths);
}

std::unique_ptr<web::PageServer> makePageServer(web::PageSource& source,
                                                const web::ServerLimits& limits) {
  // The factory hands back a raw pointer, owned from here by the caller, while `source` is only
  // borrowed and must outlive the server.
  return std::unique_ptr<web::PageServer>(load().factory(source, limits));
}

QImage qrCodeImage(const QString& text, int module) {
  const web::QrMatrixFunction qr = load().qr;
  std::vector<unsigned char> modules(web::kQrMaxModules);
  // The UTF-8 temporary lives until the end of this statement, long enough for the call. The
  // result is the number of modules a side, stored row by row.
  const int width = qr(text.toUtf8().constData(), modules.data(), int(modules.size()));
  if (width <= 0 || module <= 0) return {};
  constexpr int kQuiet = 4;
  // The quiet zone counts on both sides: 25 modules at 4 px give (25 + 8) * 4 = 132 px.
  const int side = (width + 2 * kQuiet) * module;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x)
      if (modules[std::size_t(y) * std::size_t(width) + std::size_t(x)])
        painter.fillRect((x + kQuiet) * module, (y + kQuiet) * module, module, module, Qt::black);
  return image;
}

}  // namespace norva::app
