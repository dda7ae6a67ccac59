// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/plot_loader.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

#include "platform/errors.h"
#include "platform/library_loader.h"

namespace norva::app {
namespace {

// Never destroyed: the library stays loaded to the end, the windows it made with it.
platform::ProgramLibrary& library() {
  // Made on the first call and shared by the functions below, so places set through the setters
  // apply to the later makePlotWindow.
  static auto* instance = new platform::ProgramLibrary(QLatin1String(kPlotLibraryFile),
                                                       QStringLiteral(NORVA_PLOT_INSTALL_DIR));
  return *instance;
}

}  // namespace

QStringList plotLibraryCandidates() {
  return library().candidates();
}

void setPlotLibraryBuildPath(const QString& path) {
  library().setBuildPath(path);
}

void setPlotLibraryCandidates(const QStringList& paths) {
  library().setCandidates(paths);
}

PlotWindow makePlotWindow(store::RecordStore& records, QWidget* parent) {
  QString reason;
  const auto symbols = library().symbols({kPlotFactorySymbol}, &reason);
  if (!symbols)
    throw Exception(QStringLiteral("Impossible d'ouvrir la fenêtre Graphique et statistiques : %1")
                        .arg(reason));
  // The symbol is a bare address, so nothing checks its signature here; plot_window.cpp asserts at
  // compile time that its function matches PlotWindowFactory.
  return reinterpret_cast<PlotWindowFactory>(symbols->front())(records, parent);
}

void addTableContextEntry(QWidget* table, QAction* entry) {
  // Under this policy the widget emits the signal instead of showing its own menu.
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(table, &QWidget::customContextMenuRequested, table, [table, entry](QPoint pos) {
    std::unique_ptr<QMenu> menu;
    if (auto* text = qobject_cast<QPlainTextEdit*>(table)) {
      // Qt builds a new menu at each call and leaves its deletion to the caller, hence the
      // unique_ptr.
      menu.reset(text->createStandardContextMenu(pos));
    } else {
      menu = std::make_unique<QMenu>();
      // The menu does not own these actions; they outlive it.
      menu->addActions(table->actions());
    }
    if (!menu->isEmpty()) menu->addSeparator();
    menu->addAction(entry);
    QWidget* area = table;
    // A scroll area reports the position in its viewport's coordinates.
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(table)) area = scroll->viewport();
    menu->exec(area->mapToGlobal(pos));
  });
}

}  // namespace norva::app
