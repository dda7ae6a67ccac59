// SPDX-License-Identifier: GPL-3.0-or-later
// The program laid out as installed (<prefix>/bin, the plot library in <prefix>/<libdir>/norva)
// finds the plot library there when the window « Graphique et statistiques » is first opened.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/plot_loader.h"
#include "load/station_process.h"

namespace norva::test {
namespace {

TEST(PlotLibraryInstalledTest, TheProgramLoadsTheLibraryOfItsOwnPrefix) {
  const QString installed = QFileInfo(QStringLiteral(NORVA_STATION)).absolutePath() +
                            QStringLiteral("/" NORVA_PLOT_INSTALL_DIR "/") +
                            QLatin1String(app::kPlotLibraryFile);
  ASSERT_TRUE(QFileInfo(installed).isFile()) << installed.toStdString();
  load::Station station;
  ASSERT_TRUE(station.waitReady(true));
  station.send(QStringLiteral("start"));
  station.send(QStringLiteral("poll 7"));
  station.send(QStringLiteral("graphique"));
  EXPECT_TRUE(waitFor([&] {
    return station.ask(QStringLiteral("plot"), QStringLiteral("plot "))
        .value_or(QString())
        .contains(QStringLiteral("Moyenne m : 7,000 coups"));
  }));
  EXPECT_EQ(station.ask(QStringLiteral("maps"), QStringLiteral("maps ")),
            QStringLiteral("maps plot=%1 charts=yes svg=yes")
                .arg(QFileInfo(installed).canonicalFilePath()));
  EXPECT_TRUE(station.boxes().isEmpty()) << station.boxes().join('\n').toStdString();
}

}  // namespace
}  // namespace norva::test
