// SPDX-License-Identifier: GPL-3.0-or-later
// The window « Graphique et statistiques » on the real main window: opening it, following the
// table live on the counter's station and on a client station, records left out, copying the
// statistics, saving the picture, and a long seeded series of the simulated counter.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextLayout>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QLineSeries>

#include "app/plot_window.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

class PlotWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    counter = device("sim:a");
    declarePorts({"sim:a"});
    startWindow();
    ASSERT_TRUE(form->Button2->isEnabled());
  }

  app::TFormGraphique* openPlot() {
    form->Graphique1->trigger();
    EXPECT_TRUE(form->FormGraphique != nullptr);
    return form->FormGraphique;
  }

  // One poll answered with `count`.
  void tickWith(int count) {
    counter->setFixedCount(count);
    const qsizetype before = form->station.series().records().lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->station.series().records().lineCount() > before; }));
  }

  void start() {
    form->Button2->click();
    pump(20);
  }

  QString shownStatistics() const { return form->FormGraphique->Statistiques->text(); }

  // Waits until the window shows `text` among its statistics.
  bool shows(const QString& text) {
    return waitFor([&] { return shownStatistics().contains(text); });
  }

  // `count` records of the fixed series t = 5 s, 10 s…, counts from `countOf`, in a table of
  // their own.
  void fill(int count, const std::function<qint64(int)>& countOf) {
    form->station.series().records().clear();
    for (int i = 1; i <= count; ++i)
      form->station.series().records().appendLine(
          QByteArray(QByteArray::number(i * 5) + "\t" + QByteArray::number(countOf(i))));
  }

  std::shared_ptr<counter::SimulatedCounter> counter;
};

// The texts a chart shows: titles, axis titles and labels, legend.
QStringList shownTexts(QChartView* view) {
  QStringList texts;
  for (QGraphicsItem* item : view->scene()->items())
    if (const auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
      texts << text->toPlainText();
  return texts;
}

// Pixels of the counts' own colour (dark blue), the mean and the band left aside.
int countPixels(const QImage& image) {
  int pixels = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 60 && c.green() < 80 && c.blue() > 90 && c.blue() < 170) ++pixels;
    }
  return pixels;
}

QRect globalRect(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

TEST_F(PlotWindowTest, OpensWithCtrlGAndFromTheTablesContextMenuLeavingTheMenuBarAlone) {
  const QStringList captionsBefore = [&] {
    QStringList captions;
    for (QAction* a : form->MainMenu1->actions()) captions << a->text();
    return captions;
  }();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->activateWindow();
  QTest::keyClick(form->Memo, Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return form->FormGraphique && form->FormGraphique->isVisible(); }));
  EXPECT_EQ(form->FormGraphique->windowTitle(), QStringLiteral("Graphique et statistiques"));
  EXPECT_TRUE(form->FormGraphique->isWindow());
  EXPECT_FALSE(form->FormGraphique->isModal());
  form->FormGraphique->close();
  ASSERT_FALSE(form->FormGraphique->isVisible());

  // The table's context menu keeps its own entries and ends with ours.
  QStringList entries;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) entries << a->text();
    menu->actions().last()->trigger();
    menu->close();
  });
  emit form->Memo->customContextMenuRequested(QPoint(20, 20));
  ASSERT_GE(entries.size(), 2);
  EXPECT_EQ(entries.last(), QStringLiteral("Graphique et statistiques"));
  ASSERT_TRUE(waitFor([&] { return form->FormGraphique->isVisible(); }));

  QStringList captionsAfter;
  for (QAction* a : form->MainMenu1->actions()) captionsAfter << a->text();
  EXPECT_EQ(captionsAfter, captionsBefore);
  EXPECT_EQ(captionsAfter.size(), 7);
}

TEST_F(PlotWindowTest, FollowsTheTableLiveAndStartsAgainAfterANewAcquisition) {
  app::TFormGraphique* plot = openPlot();
  ASSERT_TRUE(plot->isVisible());
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 0")));
  start();
  tickWith(2);
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 1")));
  EXPECT_TRUE(shows(QStringLiteral("Moyenne m : 2,000 coups")));
  tickWith(6);
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 2")));
  EXPECT_TRUE(shows(QStringLiteral("Moyenne m : 4,000 coups")));
  // 8 counts over 10 s.
  EXPECT_TRUE(shows(QStringLiteral("Taux moyen : 0,8000 coups/s, soit 48,00 coups/min")));
  EXPECT_TRUE(
      shows(QStringLiteral("Test du χ² : à partir de 20 enregistrements (N = 2 pour l'instant)")));
  // Closed, it still follows; shown again, it is up to date.
  plot->close();
  tickWith(1);
  EXPECT_EQ(plot->series().statistics().n(), 3);
  form->Graphique1->trigger();
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 3")));
  form->Button3->click();
  form->NouvelleAcquisition1->trigger();
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 0")));
  EXPECT_EQ(plot->series().statistics().total(), 0);
}

TEST_F(PlotWindowTest, RecordsThatAreNoWholeNumberAreLeftOutAndCounted) {
  app::TFormGraphique* plot = openPlot();
  start();
  tickWith(4);
  form->station.setElapsedSeconds(10);
  // Replies that are no count: a word, an empty text, a decimal number.
  for (const QByteArray& reply : {QByteArray("LgadeRC"), QByteArray("LRC"), QByteArray("L1.5RC")}) {
    counter->inject(reply);
    pump(20);
  }
  ASSERT_EQ(form->station.series().records().lineCount(), 6)
      << form->station.series().records().lines().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(shows(QStringLiteral("Enregistrements écartés (texte non entier)\u00A0: 3")));
  EXPECT_EQ(plot->series().statistics().n(), 1);
  EXPECT_EQ(plot->series().statistics().total(), 4);
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 1")));
}

TEST_F(PlotWindowTest, CopyPutsTheStatisticsOnTheClipboard) {
  app::TFormGraphique* plot = openPlot();
  start();
  for (int c : {3, 5, 4}) tickWith(c);
  plot->Copier->click();
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied, stats::statisticsText(plot->series().statistics()));
  EXPECT_TRUE(copied.contains(QStringLiteral("Total des coups : 12"))) << copied.toStdString();
}

TEST_F(PlotWindowTest, SavesTheChartsAsAValidPngOrSvg) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  app::TFormGraphique* plot = openPlot();
  start();
  for (int c : {3, 5, 4, 0, 2}) tickWith(c);
  // Few records: one marked point each.
  plot->refresh();
  auto* points = qobject_cast<QLineSeries*>(plot->CountsView->chart()->series().at(1));
  ASSERT_TRUE(points);
  EXPECT_TRUE(points->isVisible());
  EXPECT_TRUE(points->pointsVisible());
  EXPECT_EQ(points->points(), (QList<QPointF>{{5, 3}, {10, 5}, {15, 4}, {20, 0}, {25, 2}}));

  // A name without extension becomes a PNG file.
  ui.saveAnswer = dir.filePath(QStringLiteral("graphique"));
  plot->EnregistrerImage->click();
  ASSERT_EQ(ui.saveRequests.size(), 1u);
  EXPECT_EQ(ui.saveRequests[0].filter, QStringLiteral("Image PNG|*.png|Image SVG|*.svg"));
  EXPECT_EQ(ui.saveRequests[0].proposedName, QStringLiteral("Graphique"));
  QFile png(dir.filePath(QStringLiteral("graphique.png")));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  const QByteArray pngBytes = png.readAll();
  EXPECT_TRUE(pngBytes.startsWith("\x89PNG\r\n\x1a\n"));
  QImage image;
  ASSERT_TRUE(image.loadFromData(pngBytes, "PNG"));
  EXPECT_EQ(image.size(), plot->Charts->size() * plot->Charts->devicePixelRatioF());
  // Not a blank picture: the charts drew something dark on their white ground.
  bool dark = false;
  for (int y = 0; y < image.height() && !dark; y += 3)
    for (int x = 0; x < image.width() && !dark; x += 3) dark = qGray(image.pixel(x, y)) < 80;
  EXPECT_TRUE(dark);

  ui.saveAnswer = dir.filePath(QStringLiteral("graphique.svg"));
  plot->EnregistrerImage->click();
  QFile svg(dir.filePath(QStringLiteral("graphique.svg")));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QByteArray svgBytes = svg.readAll();
  EXPECT_TRUE(svgBytes.startsWith("<?xml"));
  EXPECT_TRUE(svgBytes.contains("<svg"));
  EXPECT_TRUE(svgBytes.contains("</svg>"));

  // A folder that does not exist: an error box, no file, the window goes on.
  ui.saveAnswer = dir.filePath(QStringLiteral("absent/graphique.png"));
  plot->EnregistrerImage->click();
  ASSERT_EQ(ui.errors.size(), 1);
  EXPECT_TRUE(ui.errors[0].startsWith(QStringLiteral("Impossible d'enregistrer l'image")));
  // Cancel: nothing.
  ui.saveAnswer.reset();
  plot->EnregistrerImage->click();
  EXPECT_EQ(ui.errors.size(), 1);
}

TEST_F(PlotWindowTest, CountsPlotDrawsAFewPointsPerPixelColumnWhateverTheSeries) {
  app::TFormGraphique* plot = openPlot();
  plot->resize(900, 600);
  pump(20);
  for (int i = 1; i <= 50'000; ++i)
    form->station.series().records().appendLine(
        QByteArrayView(QByteArray::number(i * 5) + "\t" + QByteArray::number(i % 7)));
  plot->refresh();
  const auto series = plot->CountsView->chart()->series();
  auto* points = qobject_cast<QLineSeries*>(series.at(1));
  auto* columns = qobject_cast<QAreaSeries*>(series.at(2));
  ASSERT_TRUE(points && columns);
  // Many records per column: each column's range, one point at its top and one at its bottom.
  EXPECT_FALSE(points->isVisible());
  EXPECT_TRUE(columns->isVisible());
  EXPECT_LE(columns->upperSeries()->count(), plot->CountsView->width());
  EXPECT_EQ(columns->lowerSeries()->count(), columns->upperSeries()->count());
  EXPECT_GT(columns->upperSeries()->count(), 50);
  qreal top = 0;
  for (const QPointF& p : columns->upperSeries()->points()) top = std::max(top, p.y());
  EXPECT_EQ(top, 6.0);
  EXPECT_EQ(plot->series().statistics().n(), 50'000);
  EXPECT_EQ(plot->series().statistics().maxCount(), 6);
}

// The simulated counter, seeded and timed by a clock of the test's own: 1000 periods of 10 s at
// its natural background of 0.3 pulse/s (mean 3) follow a Poisson law.
TEST_F(PlotWindowTest, LongSeededSeriesOfTheSimulatedCounterIsCompatible) {
  qint64 now = 1'000'000;
  counter->setClock([&now] { return now; });
  counter->setSeed(20261216);
  counter->setRate(0.3);
  counter->setFixedCount(std::nullopt);
  form->ScrollBar1->setValue(10);
  start();
  form->station.series().timer().stop();  // the test gives the ticks
  for (int i = 0; i < 1000; ++i) {
    now += 10'000;
    const qsizetype before = form->station.series().records().lineCount();
    fire(form->station.series().timer());
    ASSERT_TRUE(waitFor([&] { return form->station.series().records().lineCount() > before; }));
  }
  // Opened after the series: it reads the whole table.
  app::TFormGraphique* plot = openPlot();
  const stats::CountStatistics& st = plot->series().statistics();
  EXPECT_EQ(st.n(), 1000);
  EXPECT_EQ(st.leftOut(), 0);
  EXPECT_EQ(st.totalSeconds(), 10'000);
  EXPECT_NEAR(st.mean(), 3.0, 0.25);  // 4.5 standard deviations of the mean
  EXPECT_NEAR(st.standardDeviation(), std::sqrt(3.0), 0.2);
  const stats::ChiSquareTest test = st.chiSquare();
  EXPECT_TRUE(test.compatible) << "chi2 " << test.chi2 << " dof " << test.dof << " p "
                               << test.pValue;
  EXPECT_TRUE(shows(QStringLiteral("→ compatible avec une loi de Poisson au seuil de 5\u00A0%")));
}

// The counts stay on the chart at every length of series: a few points per record, then (more
// records than pixel columns, after about 42 minutes at 5 s) each column's range, on the axes.
TEST_F(PlotWindowTest, CountsAreDrawnOnTheAxesWhateverTheLengthOfTheSeries) {
  app::TFormGraphique* plot = openPlot();
  plot->resize(900, 600);
  pump(20);
  const struct {
    int records;
    bool oneShapePerColumn;
  } cases[] = {{300, false}, {600, true}, {100'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    fill(c.records, [](int i) { return i % 7; });
    plot->refresh();
    QChart* chart = plot->CountsView->chart();
    auto* points = qobject_cast<QLineSeries*>(chart->series().at(1));
    auto* columns = qobject_cast<QAreaSeries*>(chart->series().at(2));
    ASSERT_TRUE(points && columns);
    EXPECT_EQ(columns->isVisible(), c.oneShapePerColumn);
    EXPECT_EQ(points->isVisible(), !c.oneShapePerColumn);
    QAbstractSeries* shown = c.oneShapePerColumn ? static_cast<QAbstractSeries*>(columns)
                                                 : static_cast<QAbstractSeries*>(points);
    const QList<QAbstractAxis*> attached = shown->attachedAxes();
    EXPECT_EQ(attached.size(), 2);
    for (QAbstractAxis* axis : chart->axes()) EXPECT_TRUE(attached.contains(axis));
    // And drawn: counts from 0 to 6 fill a good part of the plot in their colour.
    const QImage image = plot->CountsView->grab().toImage();
    EXPECT_GT(countPixels(image), 2000) << "records " << c.records;
    // The highest count sits where the axis says 6.
    const QPointF top = chart->mapToPosition(
        QPointF(chart->axes(Qt::Horizontal).at(0)->property("max").toDouble() / 2, 6.0), shown);
    EXPECT_GT(top.y(), chart->plotArea().top());
  }
}

// The labels are whole numbers in French form, shown in full; the time axis ends with the series.
TEST_F(PlotWindowTest, AxesShowWholeNumbersInFullFittedToTheSeries) {
  app::TFormGraphique* plot = openPlot();
  plot->resize(960, 620);
  pump(20);
  const struct {
    const char* name;
    int records;
    std::function<qint64(int)> countOf;
    const char* timeTitle;
    double timeMax;
  } cases[] = {
      {"short, few counts", 40, [](int i) { return i % 5; }, "t (s)", 200},
      // A busy source: counts 100 to 399, grouped by ten in the histogram.
      {"a week, busy", 100'000, [](int i) { return 100 + (i * 7919) % 300; }, "t (min)",
       500'000 / 60.0},
      {"counts in the thousands", 3'000, [](int i) { return 12'000 + (i * 31) % 700; }, "t (min)",
       250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.records, c.countOf);
    plot->refresh();
    pump(20);
    plot->refresh();
    auto* time =
        qobject_cast<QCategoryAxis*>(plot->CountsView->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->titleText(), QString::fromUtf8(c.timeTitle));
    EXPECT_DOUBLE_EQ(time->min(), 0);
    EXPECT_DOUBLE_EQ(time->max(), c.timeMax);
    QStringList labels;
    for (QChartView* view : {plot->CountsView, plot->HistogramView})
      for (QAbstractAxis* axis : view->chart()->axes())
        if (auto* categories = qobject_cast<QCategoryAxis*>(axis))
          labels << categories->categoriesLabels();
    EXPECT_GE(labels.size(), 8);
    const QStringList shown = shownTexts(plot->CountsView) + shownTexts(plot->HistogramView);
    for (const QString& label : labels) {
      // A text item gives its no-break spaces back as spaces.
      EXPECT_TRUE(shown.contains(QString(label).replace(QChar(0x00A0), QLatin1Char(' '))))
          << "label not shown in full: " << label.toStdString();
      bool whole = false;
      QString(label).remove(QChar(0x00A0)).toLongLong(&whole);
      EXPECT_TRUE(whole) << label.toStdString();
    }
    for (const QString& text : shown) {
      EXPECT_FALSE(text.contains(QStringLiteral("...")) || text.contains(QChar(0x2026)))
          << text.toStdString();
      EXPECT_FALSE(text.contains(QStringLiteral("E+")) || text.contains(QStringLiteral("e+")))
          << text.toStdString();
    }
  }
}

// « % » stays with its « 5 », and no line of the statistics starts with a semicolon, whatever
// the width the text is wrapped to.
TEST_F(PlotWindowTest, StatisticsWrapWithoutLeavingASignAlone) {
  app::TFormGraphique* plot = openPlot();
  fill(1000, [](int i) { return (i * 7919) % 9; });
  plot->refresh();
  const QString text = plot->Statistiques->text();
  ASSERT_TRUE(text.contains(QStringLiteral("5\u00A0%"))) << text.toStdString();
  for (int width = 120; width <= 420; width += 3) {
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
      QTextLayout layout(paragraph, plot->Statistiques->font());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString shown = paragraph.mid(line.textStart(), line.textLength());
        for (QChar sign : {QLatin1Char('%'), QLatin1Char(';')})
          EXPECT_FALSE(shown.startsWith(sign)) << width << " px: " << shown.toStdString();
      }
      layout.endLayout();
    }
  }
}

// A reply that covers several poll periods stays in the table but out of the statistics and the
// plot, and the window says why, whether the mark comes right after the line or before the
// window reads it, or later for an older line.
TEST_F(PlotWindowTest, RecordsCoveringSeveralPeriodsAreLeftOutAndTheWindowSaysWhy) {
  app::TFormGraphique* plot = openPlot();
  // Marked right after it is appended, as the station does once it sees the gap.
  const auto marking = QObject::connect(
      &form->station.series().records(), &store::RecordStore::lineAppended, [&](qsizetype index) {
        if (form->station.series().records().line(index) == QByteArrayView("45\t15"))
          form->station.series().records().markSeveralPeriods(index);
      });
  const qsizetype first = form->station.series().records().lineCount();
  for (const char* line : {"5\t2", "10\t4", "45\t15", "50\t3"})
    form->station.series().records().appendLine(QByteArray(line));
  QObject::disconnect(marking);
  const QString why = QStringLiteral(
      "1 enregistrement écarté\u00A0: il couvre plusieurs périodes (le compteur n'avait pas "
      "répondu)");
  EXPECT_TRUE(shows(why)) << shownStatistics().toStdString();
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 3")));
  EXPECT_TRUE(shows(QStringLiteral("Moyenne m : 3,000 coups")));
  // 9 counts over 15 s: the 35 s of the long reply are out of the rate too.
  EXPECT_TRUE(shows(QStringLiteral("Taux moyen : 0,6000 coups/s")));
  EXPECT_EQ(form->station.series().records().lineCount(), first + 4);
  // Not drawn either: no point at 15 counts.
  plot->refresh();
  auto* points = qobject_cast<QLineSeries*>(plot->CountsView->chart()->series().at(1));
  ASSERT_TRUE(points);
  EXPECT_EQ(points->count(), 3);
  for (const QPointF& p : points->points()) EXPECT_LE(p.y(), 4);

  // A window that reads the table after the mark leaves it out the same way.
  app::TFormGraphique later(form->station.series().records(), form.get());
  EXPECT_EQ(later.series().statistics().n(), 3);
  EXPECT_EQ(later.series().statistics().severalPeriods(), 1);
  EXPECT_EQ(later.series().statistics().total(), 9);

  // An older line marked afterwards: both windows read the table again.
  form->station.series().records().markSeveralPeriods(first);
  EXPECT_TRUE(
      shows(QStringLiteral("2 enregistrements écartés\u00A0: ils couvrent plusieurs "
                           "périodes (le compteur n'avait pas répondu)")));
  EXPECT_TRUE(shows(QStringLiteral("Nombre d'enregistrements N : 2")));
  EXPECT_EQ(later.series().statistics().n(), 2);
  EXPECT_EQ(later.series().statistics().total(), 7);
}

// The placement rule, on its own: beside the main window where the screen allows, never over
// the menu bar and the counting buttons, a remembered place kept when it is still fit.
TEST(PlotPlacement, BesideTheMainWindowNeverOverItsControls) {
  // The main window is 441 × 405: its menu bar on top, the table at its left, « Lancer »,
  // « Arrêter » at its right, « Enregistrer » and « Regressi » below, the status bar at its foot.
  const auto mainAt = [](int x, int y) { return QRect(x, y, 441, 405); };
  // Centred on the screen, as it opens (its frame is 449 × 433 on Windows).
  const auto centredOn = [](const QRect& room) {
    return QRect(room.center() - QPoint(449 / 2, 433 / 2), QSize(441, 405));
  };
  const auto controlsOf = [](const QRect& main) {
    const QPoint o = main.topLeft();
    return QList<QRect>{QRect(o, QSize(441, 22)),
                        QRect(o + QPoint(0, 22), QSize(241, 297)),
                        QRect(o + QPoint(256, 94), QSize(145, 33)),
                        QRect(o + QPoint(256, 142), QSize(145, 33)),
                        QRect(o + QPoint(0, 326), QSize(425, 49)),
                        QRect(o + QPoint(0, 385), QSize(441, 20))};
  };
  const QSize wanted = app::kPlotDefaultSize;
  const QSize least = app::kPlotMinimumSize;
  const struct {
    const char* name;
    QRect room;
    QRect main;
    QSize wanted;
    std::optional<QRect> remembered;
    std::optional<QRect> expected;  // none: only the rules below are checked
    bool beside;                    // clear of the whole main window
    bool coversControls;            // the screen leaves no other choice
  } cases[] = {
      {"room on the right",
       QRect(0, 0, 1920, 1040),
       mainAt(100, 100),
       wanted,
       {},
       QRect(549, 100, 960, 620),
       true,
       false},
      {"room on the left only",
       QRect(0, 0, 1920, 1040),
       mainAt(1400, 100),
       wanted,
       {},
       QRect(432, 100, 960, 620),
       true,
       false},
      {"room below only",
       QRect(0, 0, 1920, 1040),
       mainAt(700, 0),
       wanted,
       {},
       QRect(700, 413, 960, 620),
       true,
       false},
      {"main window partly off the screen",
       QRect(0, 0, 1920, 1040),
       mainAt(1800, 100),
       wanted,
       {},
       QRect(832, 100, 960, 620),
       true,
       false},
      {"laptop: narrower beside it",
       QRect(0, 0, 1366, 728),
       mainAt(0, 0),
       wanted,
       {},
       QRect(449, 0, 917, 649),
       true,
       false},
      // School screens, the main window centred: the window stands beside it, narrower and
      // taller (the charts then over the statistics).
      {"1024 × 768, main window centred",
       QRect(0, 0, 1024, 768),
       centredOn(QRect(0, 0, 1024, 768)),
       wanted,
       {},
       QRect(736, 0, 288, 768),
       true,
       false},
      {"1280 × 800, main window centred",
       QRect(0, 0, 1280, 800),
       centredOn(QRect(0, 0, 1280, 800)),
       wanted,
       {},
       QRect(864, 0, 416, 800),
       true,
       false},
      {"1366 × 768, main window centred",
       QRect(0, 0, 1366, 768),
       centredOn(QRect(0, 0, 1366, 768)),
       wanted,
       {},
       QRect(907, 0, 459, 768),
       true,
       false},
      {"1920 × 1080, main window centred",
       QRect(0, 0, 1920, 1080),
       centredOn(QRect(0, 0, 1920, 1080)),
       wanted,
       {},
       QRect(1184, 272, 736, 808),
       true,
       false},
      {"a second screen left of the first",
       QRect(-1920, 0, 1920, 1040),
       mainAt(-1800, 50),
       wanted,
       {},
       QRect(-1351, 50, 960, 620),
       true,
       false},
      {"800 × 600: beside it, narrow",
       QRect(0, 0, 800, 600),
       mainAt(0, 0),
       wanted,
       {},
       QRect(449, 0, 351, 600),
       true,
       false},
      // No 260 × 360 place misses the main window's controls: at the right of the screen.
      {"800 × 600, main window in the middle",
       QRect(0, 0, 800, 600),
       mainAt(180, 100),
       wanted,
       {},
       QRect(0, 0, 800, 600),
       false,
       true},
      {"remembered place still fit", QRect(0, 0, 1920, 1040), mainAt(100, 100), QSize(700, 500),
       QRect(1000, 50, 700, 500), QRect(1000, 50, 700, 500), true, false},
      {"remembered on a screen now gone", QRect(0, 0, 1920, 1040), mainAt(100, 100),
       QSize(700, 500), QRect(2500, 50, 700, 500), QRect(549, 100, 700, 500), true, false},
      {"remembered over the buttons", QRect(0, 0, 1920, 1040), mainAt(100, 100), QSize(700, 500),
       QRect(300, 150, 700, 500), QRect(549, 100, 700, 500), true, false},
      {"a screen too small for anything",
       QRect(0, 0, 640, 480),
       mainAt(0, 0),
       wanted,
       {},
       QRect(0, 0, 640, 480),
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<QRect> controls = controlsOf(c.main);
    const QRect at = app::placePlotWindow(c.room, c.main, controls, c.wanted, least, c.remembered);
    if (c.expected) {
      EXPECT_EQ(at, *c.expected);
    }
    EXPECT_TRUE(c.room.contains(at));
    EXPECT_GE(at.width(), std::min(least.width(), c.room.width()));
    EXPECT_GE(at.height(), std::min(least.height(), c.room.height()));
    EXPECT_LE(at.width(), std::max(c.wanted.width(), least.width()));
    if (c.beside) {
      EXPECT_FALSE(at.intersects(c.main));
    }
    if (!c.coversControls) {
      for (const QRect& control : controls) EXPECT_FALSE(at.intersects(control));
    }
  }
}

// The real window: it opens clear of the main window's controls, and where the user left it.
TEST_F(PlotWindowTest, OpensClearOfTheControlsAndComesBackWhereItWasLeft) {
  form->move(0, 0);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Every control of the main window.
  QList<QRect> controls = {globalRect(form->MainMenu1), globalRect(form->Button2),
                           globalRect(form->Button3)};
  for (const QWidget* control :
       form->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control->isVisible()) controls << globalRect(control);
  ASSERT_TRUE(form->StatusBar1->isVisible());
  ASSERT_TRUE(controls.contains(globalRect(form->StatusBar1)));
  const QRect room = form->screen()->availableGeometry();
  SCOPED_TRACE(testing::Message() << "screen " << room.width() << " x " << room.height());
  app::TFormGraphique* plot = openPlot();
  ASSERT_TRUE(plot->isVisible());
  const QRect first = plot->frameGeometry();
  EXPECT_TRUE(room.contains(first)) << first.x() << "," << first.y() << " " << first.width();
  for (const QRect& control : controls) EXPECT_FALSE(first.intersects(control));
  const QSize frame = plot->frameGeometry().size() - plot->size();
  EXPECT_EQ(first, app::placePlotWindow(room, form->frameGeometry(), controls,
                                        app::kPlotDefaultSize + frame, app::kPlotMinimumSize));

  // The user puts it elsewhere, narrow, at the right of the main window; closed, its place is
  // kept in the user's settings.
  const QRect chosen(form->frameGeometry().right() + 20, room.top() + 10, 300, 420);
  ASSERT_TRUE(room.contains(chosen));
  plot->move(chosen.topLeft());
  plot->resize(chosen.size());
  plot->close();
  {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKeyReadOnly(QString::fromLatin1(app::kPlotSettingsKey)));
    EXPECT_EQ(key.readInteger(QStringLiteral("Left")), static_cast<quint32>(chosen.x()));
    EXPECT_EQ(key.readInteger(QStringLiteral("Top")), static_cast<quint32>(chosen.y()));
    EXPECT_EQ(key.readInteger(QStringLiteral("Width")), static_cast<quint32>(chosen.width()));
    EXPECT_EQ(key.readInteger(QStringLiteral("Height")), static_cast<quint32>(chosen.height()));
  }
  // Next time (a new window, as at the next start) it comes back there.
  {
    app::TFormGraphique again(form->station.series().records(), form.get());
    again.show();
    EXPECT_EQ(again.pos(), chosen.topLeft());
    EXPECT_EQ(again.size(), chosen.size());
  }
  // A kept place over the menu bar (the main window moved since, or the settings were edited):
  // placed by the rule again, at the size kept.
  {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(app::kPlotSettingsKey), false));
    key.writeInteger(QStringLiteral("Left"), static_cast<quint32>(room.left()));
    key.writeInteger(QStringLiteral("Top"), static_cast<quint32>(room.top()));
  }
  app::TFormGraphique moved(form->station.series().records(), form.get());
  moved.show();
  for (const QRect& control : controls) EXPECT_FALSE(moved.frameGeometry().intersects(control));
  EXPECT_EQ(moved.frameGeometry(),
            app::placePlotWindow(room, form->frameGeometry(), controls, chosen.size() + frame,
                                 app::kPlotMinimumSize));
}

// Left on a second screen (a projector) that is still there, it opens there again. Run by CTest
// on two simulated screens (test_app_plot_window_two_screens).
TEST_F(PlotWindowTest, GoesBackToTheOtherScreenItWasLeftOn) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() < 2) GTEST_SKIP() << "one screen here: decided on two simulated screens";
  form->move(screens[0]->availableGeometry().topLeft());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect second = screens[1]->availableGeometry();
  const QRect left(second.topLeft() + QPoint(50, 40), QSize(600, 450));
  {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(app::kPlotSettingsKey), true));
    key.writeInteger(QStringLiteral("Left"), static_cast<quint32>(left.x()));
    key.writeInteger(QStringLiteral("Top"), static_cast<quint32>(left.y()));
    key.writeInteger(QStringLiteral("Width"), static_cast<quint32>(left.width()));
    key.writeInteger(QStringLiteral("Height"), static_cast<quint32>(left.height()));
  }
  app::TFormGraphique* plot = openPlot();
  ASSERT_TRUE(plot->isVisible());
  EXPECT_EQ(plot->pos(), left.topLeft());
  EXPECT_EQ(plot->size(), left.size());
  EXPECT_EQ(plot->screen(), screens[1]);
}

// A station without a counter fills its table from a sharing station: the window follows it.
class PlotClientStationTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    device("sim:a", false);
    declarePorts({"sim:a"});
    startWindow();
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    auto endpoints = sharing::endpoints();
    endpoints.tcpPort = server.serverPort();
    sharing::setEndpoints(endpoints);
  }
  QTcpServer server;
};

TEST_F(PlotClientStationTest, FollowsTheReadingsOfTheSharingStation) {
  form->station.follower().setServerAddress(QStringLiteral("127.0.0.1"));
  form->Graphique1->trigger();
  app::TFormGraphique* plot = form->FormGraphique;
  ASSERT_TRUE(plot && plot->isVisible());
  form->Recherchepartage1->trigger();
  ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
  QTcpSocket* peer = server.nextPendingConnection();
  ASSERT_TRUE(peer);
  peer->write("DON-5\t2\r\nDON-10\t4\r\nDON-15\tERR\r\n");
  ASSERT_TRUE(waitFor([&] {
    return plot->Statistiques->text().contains(QStringLiteral("Nombre d'enregistrements N : 2"));
  }));
  EXPECT_TRUE(plot->Statistiques->text().contains(QStringLiteral("Moyenne m : 3,000 coups")));
  EXPECT_TRUE(plot->Statistiques->text().contains(
      QStringLiteral("Enregistrements écartés (texte non entier)\u00A0: 1")));
}

}  // namespace
}  // namespace norva::test
