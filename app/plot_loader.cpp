// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/plot_loader.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QMenu>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

#include "platform/errors.h"

namespace norva::app {
namespace {

struct Loader {
  QStringList candidates;  // empty: the default places
  QString buildPath;       // set by test and benchmark programs only
  PlotWindowFactory factory = nullptr;
  // Never unloaded: the windows they made live until the program ends.
  QList<QLibrary*> loaded;
};

// Never destroyed: the libraries stay loaded, and their QLibrary objects held, to the end.
Loader& loader() {
  static auto* instance = new Loader;
  return *instance;
}

[[noreturn]] void cannotOpen(const QString& reason) {
  throw Exception(
      QStringLiteral("Impossible d'ouvrir la fenêtre Graphique et statistiques : %1").arg(reason));
}

PlotWindowFactory loadFactory() {
  QString path;
  for (const QString& candidate : plotLibraryCandidates()) {
    if (QFileInfo(candidate).isFile()) {
      path = candidate;
      break;
    }
  }
  if (path.isEmpty())
    cannotOpen(
        QStringLiteral("la bibliothèque %1 est introuvable").arg(QLatin1String(kPlotLibraryFile)));
  // Every symbol is bound at once, so that one the program lacks shows here rather than as a
  // crash later.
  auto library = std::make_unique<QLibrary>(path);
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) cannotOpen(library->errorString());
  auto factory = reinterpret_cast<PlotWindowFactory>(library->resolve(kPlotFactorySymbol));
  if (!factory) {
    library->unload();
    cannotOpen(QStringLiteral("la bibliothèque %1 ne contient pas %2")
                   .arg(path, QLatin1String(kPlotFactorySymbol)));
  }
  loader().loaded.append(library.release());
  return factory;
}

}  // namespace

QStringList plotLibraryCandidates() {
  if (!loader().candidates.isEmpty()) return loader().candidates;
  const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  const QString file = QLatin1String(kPlotLibraryFile);
  QStringList candidates = {dir + QStringLiteral(NORVA_PLOT_INSTALL_DIR) + QLatin1Char('/') + file,
                            dir + file};
  if (!loader().buildPath.isEmpty()) candidates << loader().buildPath;
  return candidates;
}

void setPlotLibraryBuildPath(const QString& path) {
  loader().buildPath = path;
}

void setPlotLibraryCandidates(const QStringList& paths) {
  loader().candidates = paths;
  loader().factory = nullptr;
}

PlotWindow makePlotWindow(store::RecordStore& records, QWidget* parent) {
  if (!loader().factory) loader().factory = loadFactory();
  return loader().factory(records, parent);
}

void addTableContextEntry(QWidget* table, QAction* entry) {
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(table, &QWidget::customContextMenuRequested, table, [table, entry](QPoint pos) {
    std::unique_ptr<QMenu> menu;
    if (auto* text = qobject_cast<QPlainTextEdit*>(table)) {
      menu.reset(text->createStandardContextMenu(pos));
    } else {
      menu = std::make_unique<QMenu>();
      menu->addActions(table->actions());
    }
    if (!menu->isEmpty()) menu->addSeparator();
    menu->addAction(entry);
    QWidget* area = table;
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(table)) area = scroll->viewport();
    menu->exec(area->mapToGlobal(pos));
  });
}

}  // namespace norva::app
