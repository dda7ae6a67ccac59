// SPDX-License-Identifier: GPL-3.0-or-later
// Linked only into the test and benchmark programs, which run from the build tree: they find the
// plot and web page libraries and the Wine bridge where this build made them. The program itself
// never carries a path of the build tree (plot_loader.h, web_loader.h).
#include <QString>

#include "app/plot_loader.h"
#include "app/web_loader.h"
#include "platform/wine.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  norva::app::setPlotLibraryBuildPath(QStringLiteral(NORVA_PLOT_BUILD_PATH));
  norva::app::setWebLibraryBuildPath(QStringLiteral(NORVA_WEB_BUILD_PATH));
  norva::platform::setWineBridgeBuildPath(QStringLiteral(NORVA_BRIDGE_BUILD_PATH));
  return true;
}();

}  // namespace
