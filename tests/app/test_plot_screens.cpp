// SPDX-License-Identifier: GPL-3.0-or-later
// The plot window on a school screen: an X server of the screen's size (one CTest entry per size,
// NORVA_TEST_SCREEN), the main window centred as it opens. The plot window opens beside it, clear
// of every control of the main window, with its charts and statistics at a size still of use. A
// picture of the whole screen is kept in the build tree (tests/app/artefacts).
#include <QDir>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <utility>

#include "app/experiment_tab.h"
#include "app/plot_window.h"
#include "window_fixture.h"
#include "wine/xvfb_main.h"

namespace norva::test {
namespace {

QRect globalRect(const QWidget* widget) {
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

class PlotScreenTest : public WindowTest {
 protected:
  void SetUp() override {
    if (!g_noDisplayReason.empty()) GTEST_SKIP() << g_noDisplayReason;
    WindowTest::SetUp();
    device("sim:a");
    declarePorts({"sim:a"});
    startWindow();
  }
};

TEST_F(PlotScreenTest, OpensBesideTheCentredMainWindowClearOfEveryControl) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  SCOPED_TRACE(testing::Message() << "screen " << room.width() << " x " << room.height());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Centred, as it opens.
  EXPECT_LE((form->frameGeometry().center() - room.center()).manhattanLength(), 24);
  for (int i = 1; i <= 120; ++i)
    form->station.series().records().appendLine(
        QByteArray(QByteArray::number(i * 5) + "\t" + QByteArray::number((i * 7919) % 9 + 2)));

  form->Graphique1->trigger();
  app::TFormGraphique* plot = form->FormGraphique;
  ASSERT_TRUE(plot);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot));
  pump(200);
  const QRect frame = plot->frameGeometry();
  EXPECT_TRUE(room.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << " x " << frame.height();

  // Every control a teacher uses stays in view.
  const QWidget* controls[] = {form->MainMenu1, form->Memo,       form->Label4, form->Button2,
                               form->Button3,   form->ScrollBar1, form->Label5, form->EnregistreBtn,
                               form->BitBtn1,   form->StatusBar1};
  for (const QWidget* control : controls) {
    ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
    EXPECT_FALSE(frame.intersects(globalRect(control))) << control->objectName().toStdString();
  }

  // The first tab holds the charts and the statistics, each large enough to read.
  EXPECT_EQ(plot->Onglets->tabText(0), QStringLiteral("Caractère aléatoire"));
  EXPECT_EQ(plot->Onglets->currentWidget(), plot->CaractereAleatoire);
  for (const QWidget* chart :
       {static_cast<QWidget*>(plot->CountsView), static_cast<QWidget*>(plot->HistogramView)}) {
    EXPECT_GE(chart->width(), 240) << chart->objectName().toStdString();
    EXPECT_GE(chart->height(), 180) << chart->objectName().toStdString();
  }
  const auto* statistics = plot->findChild<QScrollArea*>(QStringLiteral("StatistiquesDefilement"));
  ASSERT_TRUE(statistics);
  EXPECT_GE(statistics->viewport()->width(), 230);
  EXPECT_GE(statistics->viewport()->height(), 90);
  EXPECT_TRUE(plot->Statistiques->text().contains(QStringLiteral("N : 120")));
  for (const QWidget* button :
       {static_cast<QWidget*>(plot->Copier), static_cast<QWidget*>(plot->EnregistrerImage)}) {
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect())
        << button->objectName().toStdString();
    EXPECT_GE(button->width(), button->minimumSizeHint().width());
  }

  QDir().mkpath(QStringLiteral(NORVA_APP_ARTEFACTS));
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      QStringLiteral(NORVA_APP_ARTEFACTS "/plot-%1x%2.png").arg(room.width()).arg(room.height()));

  // « Expérience »: every button's text, the experiment chosen and « Échelle logarithmique »
  // show whole, as the window opens here, at its smallest and at its first size.
  plot->Onglets->setCurrentWidget(plot->Experience);
  const QSize placed = plot->size();
  for (const auto& [what, size] :
       {std::pair{"as it opens", placed}, std::pair{"smallest", plot->minimumSize()},
        std::pair{"first size", app::kPlotDefaultSize}}) {
    SCOPED_TRACE(what);
    plot->resize(size);
    pump(200);
    const app::ExperimentTab* tab = plot->Experience;
    for (const QWidget* button : std::initializer_list<const QWidget*>{
             tab->Copier, tab->EnregistrerImage, tab->Exporter, tab->Choix, tab->EchelleLog}) {
      SCOPED_TRACE(button->objectName().toStdString());
      ASSERT_TRUE(button->isVisible());
      EXPECT_GE(button->width(), button->sizeHint().width())
          << "window " << plot->width() << " x " << plot->height();
      EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect());
      EXPECT_TRUE(plot->Experience->rect().contains(
          QRect(button->mapTo(plot->Experience, QPoint(0, 0)), button->size())));
    }
    if (size == placed)
      QGuiApplication::primaryScreen()->grabWindow(0).save(
          QStringLiteral(NORVA_APP_ARTEFACTS "/plot-experience-%1x%2.png")
              .arg(room.width())
              .arg(room.height()));
  }
}

}  // namespace
}  // namespace norva::test
