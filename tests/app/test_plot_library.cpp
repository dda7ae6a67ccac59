// SPDX-License-Identifier: GPL-3.0-or-later
// The window « Graphique et statistiques » in a process of the program as shipped: its library
// (with Qt Charts and Qt Svg) is loaded only when the window is first opened, from where the
// program looks for it, and the window follows the program's own table from then on; when the
// library cannot be loaded, one box says so and the program goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/plot_loader.h"
#include "load/station_process.h"

namespace norva::test {
namespace {

using load::Station;

class PlotLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(station.waitReady(true)); }

  qint64 lines() {
    const auto line = station.ask(QStringLiteral("lines"), QStringLiteral("lines "));
    return line ? line->mid(6).toLongLong() : -1;
  }

  // One poll answered with `count`; waits for its record.
  void poll(int count) {
    const qint64 before = lines();
    station.send(QStringLiteral("poll %1").arg(count));
    ASSERT_TRUE(waitFor([&] { return lines() == before + 1; }));
  }

  QString plot() {
    return station.ask(QStringLiteral("plot"), QStringLiteral("plot ")).value_or(QString());
  }

  // Waits until the window shows `text` among its statistics.
  bool plotShows(const QString& text) {
    return waitFor([&] { return plot().contains(text); });
  }

  QString maps() {
    return station.ask(QStringLiteral("maps"), QStringLiteral("maps ")).value_or(QString());
  }

  Station station;
};

TEST_F(PlotLibraryTest, LoadedOnFirstOpeningThenFollowsTheProgramsTable) {
  // Up and running with records in its table, the program has loaded none of the plot's code.
  station.send(QStringLiteral("start"));
  poll(2);
  poll(6);
  EXPECT_EQ(maps(), QStringLiteral("maps plot=no charts=no svg=no"));
  EXPECT_EQ(plot(), QStringLiteral("plot none"));

  station.send(QStringLiteral("graphique"));
  ASSERT_TRUE(plotShows(QStringLiteral("Nombre d'enregistrements N : 2")));
  EXPECT_TRUE(
      plot().startsWith(QStringLiteral("plot visible=yes title=Graphique et statistiques ")));
  EXPECT_EQ(maps(), QStringLiteral("maps plot=%1 charts=yes svg=yes")
                        .arg(QFileInfo(QStringLiteral(NORVA_PLOT_LIBRARY)).canonicalFilePath()));

  // Records that come after the window opened reach it: it follows the store the table writes
  // to, not a copy of its own.
  poll(1);
  EXPECT_TRUE(plotShows(QStringLiteral("Nombre d'enregistrements N : 3")));
  EXPECT_TRUE(plotShows(QStringLiteral("Moyenne m : 3,000 coups")));

  // Its commands go through the program's own box service: « Enregistrer l'image… » asks the
  // save dialog the program installed, and writes the picture where it answered.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString png = dir.filePath(QStringLiteral("graphique.png"));
  const auto saved = station.ask(QStringLiteral("saveplot ") + png, QStringLiteral("saveplot "));
  ASSERT_TRUE(saved.has_value());
  EXPECT_GT(saved->section(QLatin1Char('='), 1).toLongLong(), 0) << saved->toStdString();
  QFile file(png);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));
  EXPECT_TRUE(station.boxes().isEmpty()) << station.boxes().join('\n').toStdString();
}

TEST_F(PlotLibraryTest, ALibraryThatCannotBeLoadedGivesOneBoxAndTheProgramGoesOn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString notALibrary = dir.filePath(QLatin1String(app::kPlotLibraryFile));
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pas une bibliothèque\n");
  }
  const QString prefix =
      QStringLiteral("error Impossible d'ouvrir la fenêtre Graphique et statistiques : ");
  struct Case {
    const char* name;
    QString path;
    QString reason;  // a part of the reason given
  };
  const Case cases[] = {
      {"absent", dir.filePath(QStringLiteral("absente/libnorva_plot.so")),
       QStringLiteral("la bibliothèque libnorva_plot.so est introuvable.")},
      {"not a library", notALibrary, notALibrary},
      {"a library without the window", QStringLiteral(NORVA_QT_CORE_LIBRARY),
       QStringLiteral("norva_make_plot_window")},
  };
  station.send(QStringLiteral("start"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.send(QStringLiteral("library ") + c.path);
    // Each attempt gives its one box, and nothing else happens.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const qsizetype before = station.boxes().size();
      station.send(QStringLiteral("graphique"));
      ASSERT_TRUE(waitFor([&] { return station.boxes().size() > before; }));
      EXPECT_EQ(station.ask(QStringLiteral("ping"), QStringLiteral("pong")),
                QStringLiteral("pong"));
      ASSERT_EQ(station.boxes().size(), before + 1);
      const QString box = station.boxes().last();
      EXPECT_TRUE(box.startsWith(prefix)) << box.toStdString();
      EXPECT_TRUE(box.contains(c.reason)) << box.toStdString();
      EXPECT_EQ(plot(), QStringLiteral("plot none"));
    }
    // The program goes on: the acquisition still fills the table.
    poll(4);
  }
  EXPECT_TRUE(maps().contains(QStringLiteral("charts=no svg=no")));

  // Once the library is there, the window opens and shows the table.
  station.send(QStringLiteral("library ") + QStringLiteral(NORVA_PLOT_LIBRARY));
  station.send(QStringLiteral("graphique"));
  EXPECT_TRUE(plotShows(QStringLiteral("Nombre d'enregistrements N : 3")));
  EXPECT_TRUE(plotShows(QStringLiteral("Moyenne m : 4,000 coups")));
}

}  // namespace
}  // namespace norva::test
