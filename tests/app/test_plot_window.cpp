// The window « Graphique et statistiques » on the real main window: opening it, following the
// table live on the counter's station and on a client station, records left out, copying the
// statistics, saving the picture, and a long seeded series of the simulated counter.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtCharts/QAreaSeries>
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
    const qsizetype before = form->Records.lineCount();
    fire(form->Timer1);
    ASSERT_TRUE(waitFor([&] { return form->Records.lineCount() > before; }));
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

  std::shared_ptr<counter::SimulatedCounter> counter;
};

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
  EXPECT_TRUE(shows(QStringLiteral("le test demande au moins 20 enregistrements (N = 2)")));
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
  ASSERT_EQ(form->Records.lineCount(), 6)
      << form->Records.lines().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(shows(QStringLiteral("Enregistrements écartés (texte non entier) : 3")));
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
    form->Records.appendLine(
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
  form->Timer1.stop();  // the test gives the ticks
  for (int i = 0; i < 1000; ++i) {
    now += 10'000;
    const qsizetype before = form->Records.lineCount();
    fire(form->Timer1);
    ASSERT_TRUE(waitFor([&] { return form->Records.lineCount() > before; }));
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
  EXPECT_TRUE(shows(QStringLiteral("→ compatible avec une loi de Poisson au seuil de 5 %")));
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
  form->ServerAddress = QStringLiteral("127.0.0.1");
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
      QStringLiteral("Enregistrements écartés (texte non entier) : 1")));
}

}  // namespace
}  // namespace norva::test
