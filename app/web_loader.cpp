// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/web_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QPainter>
#include <vector>

#include "platform/errors.h"

namespace norva::app {
namespace {

struct Loader {
  QStringList candidates;  // empty: the default places
  QString buildPath;       // where this build made it (tests and benchmarks only)
  web::PageServerFactory factory = nullptr;
  web::QrMatrixFunction qr = nullptr;
  // Never unloaded: servers it made may live until the program ends.
  QList<QLibrary*> loaded;
};

Loader& loader() {
  static auto* instance = new Loader;
  return *instance;
}

[[noreturn]] void cannotOpen(const QString& reason) {
  throw Exception(QStringLiteral("Impossible d'ouvrir la page web de la classe : %1").arg(reason));
}

void load() {
  if (loader().factory) return;
  QString path;
  for (const QString& candidate : webLibraryCandidates()) {
    if (QFileInfo(candidate).isFile()) {
      path = candidate;
      break;
    }
  }
  if (path.isEmpty())
    cannotOpen(QStringLiteral("la bibliothèque %1 est introuvable")
                   .arg(QLatin1String(web::kWebLibraryFile)));
  // Every symbol bound at once: one the program lacks shows here, not as a crash later.
  auto library = std::make_unique<QLibrary>(path);
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) cannotOpen(library->errorString());
  auto factory = reinterpret_cast<web::PageServerFactory>(library->resolve(web::kPageServerSymbol));
  auto qr = reinterpret_cast<web::QrMatrixFunction>(library->resolve(web::kQrMatrixSymbol));
  if (!factory || !qr) {
    library->unload();
    cannotOpen(
        QStringLiteral("la bibliothèque %1 ne contient pas %2")
            .arg(path, QLatin1String(factory ? web::kQrMatrixSymbol : web::kPageServerSymbol)));
  }
  loader().loaded.append(library.release());
  loader().factory = factory;
  loader().qr = qr;
}

}  // namespace

QStringList webLibraryCandidates() {
  if (!loader().candidates.isEmpty()) return loader().candidates;
  const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  const QString file = QLatin1String(web::kWebLibraryFile);
  QStringList candidates = {dir + QStringLiteral(NORVA_WEB_INSTALL_DIR) + QLatin1Char('/') + file,
                            dir + file};
  if (!loader().buildPath.isEmpty()) candidates << loader().buildPath;
  return candidates;
}

void setWebLibraryBuildPath(const QString& path) {
  loader().buildPath = path;
}

void setWebLibraryCandidates(const QStringList& paths) {
  loader().candidates = paths;
  loader().factory = nullptr;
  loader().qr = nullptr;
}

std::unique_ptr<web::PageServer> makePageServer(web::PageSource& source,
                                                const web::ServerLimits& limits) {
  load();
  return std::unique_ptr<web::PageServer>(loader().factory(source, limits));
}

QImage qrCodeImage(const QString& text, int module) {
  load();
  std::vector<unsigned char> modules(web::kQrMaxModules);
  const int width = loader().qr(text.toUtf8().constData(), modules.data(), int(modules.size()));
  if (width <= 0 || module <= 0) return {};
  constexpr int kQuiet = 4;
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
