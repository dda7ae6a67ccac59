// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QAction;
class QWidget;

namespace norva::store {
class RecordStore;
}

namespace norva::app {

class TFormGraphique;

// The window « Graphique et statistiques » lives in a library of its own (libnorva_plot.so, with
// Qt Charts and Qt Svg behind it), loaded the first time the window is asked for: a program
// that never shows the plot never pays for loading them. The library binds to the program's own
// store and box service (the program exports its symbols), so that it follows the very store the
// table writes to.

// What the library makes: the window as those who know its type see it, and as a widget.
struct PlotWindow {
  TFormGraphique* window = nullptr;
  QWidget* widget = nullptr;
};

// The one function the library exports (extern "C", named kPlotFactorySymbol): a new window
// following `records` (whose runs its « Expérience » labels), a window of its own child of
// `parent`.
using PlotWindowFactory = PlotWindow (*)(store::RecordStore& records, QWidget* parent);
inline constexpr char kPlotFactorySymbol[] = "norva_make_plot_window";
inline constexpr char kPlotLibraryFile[] = "libnorva_plot.so";

// A new plot window; loads the library on first use. Throws norva::Exception « Impossible
// d'ouvrir la fenêtre Graphique et statistiques : <reason> » when the library cannot be loaded.
PlotWindow makePlotWindow(store::RecordStore& records, QWidget* parent);

// Where the library is looked for, first found first: installed, <libdir>/norva beside the
// program's <bindir>; next to the program (the build tree); then, in a test or benchmark program
// only, where the build made it. Only places relative to the program itself: a path of the build
// tree in the installed program would load whatever file is planted there.
QStringList plotLibraryCandidates();
// Where the build made the library, for the test and benchmark programs run from the build tree
// (app/build_tree_paths.cpp); never called by the program itself.
void setPlotLibraryBuildPath(const QString& path);
// Replaces those places (empty: back to them) and forgets the factory found so far; a library
// already loaded stays loaded. For tests.
void setPlotLibraryCandidates(const QStringList& paths);

// Adds `entry` at the end of the context menu of the data table `table`, after the table's own
// entries (a text box's standard ones, or the actions the table carries).
void addTableContextEntry(QWidget* table, QAction* entry);

}  // namespace norva::app
