// Linked only into the test and benchmark programs, which run from the build tree: they find the
// plot library where this build made it. The program itself never carries a path of the build
// tree (plot_loader.h).
#include <QString>

#include "app/plot_loader.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  norva::app::setPlotLibraryBuildPath(QStringLiteral(NORVA_PLOT_BUILD_PATH));
  return true;
}();

}  // namespace
