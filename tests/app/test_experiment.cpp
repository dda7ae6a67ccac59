// SPDX-License-Identifier: GPL-3.0-or-later
// « Expérience » with the real window and the simulated counter playing known sources: runs
// labelled through the panel, the half-life and its interval on a simulated decay, the library's
// French message on bad input, « Copier » and the export.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <cmath>
#include <optional>
#include <utility>

#include "app/experiment_tab.h"
#include "app/plot_window.h"
#include "store/journal_reader.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

constexpr int kPeriodMs = 5000;

class ExperimentWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    counter = device("sim:a");
    declarePorts({"sim:a"});
    // Known truth, drawn the same way at each run of the test.
    counter->setFixedCount(std::nullopt);
    counter->setSeed(26);
    counter->setClock([this] { return nowMs; });
    counter->model().setBackground(0.5);
    startWindow();
    ASSERT_TRUE(form->Button2->isEnabled());
  }

  // The plot window's « Expérience », shown.
  app::ExperimentTab* openExperiment() {
    form->Graphique1->trigger();
    EXPECT_TRUE(waitFor([&] { return form->FormGraphique && form->FormGraphique->isVisible(); }));
    if (!form->FormGraphique) return nullptr;
    app::TFormGraphique* plot = form->FormGraphique;
    plot->Onglets->setCurrentWidget(plot->Experience);
    EXPECT_TRUE(waitFor([&] { return plot->Experience->isVisible(); }));
    return plot->Experience;
  }

  // « Lancer », `records` periods of 5 s each answered, « Arrêter ».
  void acquire(int records) {
    form->Button2->click();
    for (int i = 0; i < records; ++i) {
      nowMs += kPeriodMs;
      const int before = int(form->station.series().records().lineCount());
      fire(form->station.series().timer());
      ASSERT_TRUE(waitFor([&] { return form->station.series().records().lineCount() > before; }));
    }
    form->Button3->click();
  }

  // Labels the run about to start through the panel, as a user would.
  static void labelNext(app::ExperimentTab& tab, const QString& kind) {
    app::RunLabelsPanel& panel = *tab.Essais;
    panel.selectRow(panel.Essais->rowCount() - 1);
    panel.Type->setCurrentIndex(panel.Type->findText(kind));
    ASSERT_GE(panel.Type->currentIndex(), 0) << kind.toStdString();
    panel.Appliquer->click();
  }

  std::shared_ptr<counter::SimulatedCounter> counter;
  qint64 nowMs = 0;
};

TEST_F(ExperimentWindowTest, LabelledDecayRunsShowTheHalfLifeWithItsInterval) {
  app::ExperimentTab* tab = openExperiment();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->Choix->currentText(), QStringLiteral("décroissance"));
  // Before any run: the library's word, no curve.
  ASSERT_TRUE(waitFor([&] { return !tab->Resultats->text().isEmpty(); }));
  EXPECT_FALSE(tab->report().ok);

  // The lab: 3 min of background, then a source of half-life 153 s and 50 /s for 15 min.
  labelNext(*tab, QStringLiteral("Bruit de fond"));
  acquire(36);
  counter->model().setDecay(153, 50, double(nowMs) / 1000);
  labelNext(*tab, QStringLiteral("Source"));
  acquire(180);
  ASSERT_EQ(form->station.series().records().runs().size(), 2u);
  EXPECT_EQ(form->station.series().records().runs()[0].label.kind, store::RunKind::Background);
  EXPECT_EQ(form->station.series().records().runs()[1].label.kind, store::RunKind::Source);
  EXPECT_EQ(tab->Essais->Essais->item(0, 3)->text(), QStringLiteral("Bruit de fond"));
  EXPECT_EQ(tab->Essais->Essais->item(1, 3)->text(), QStringLiteral("Source"));
  EXPECT_EQ(tab->Essais->Essais->item(1, 2)->text(), QStringLiteral("180"));

  // The fit follows the readings by itself once they settle.
  ASSERT_TRUE(waitFor([&] { return tab->report().ok; })) << tab->Resultats->text().toStdString();
  ASSERT_TRUE(tab->report().headline.has_value());
  const stats::Estimate t = *tab->report().headline;
  // One seeded lab: the truth within three of its uncertainties (how often the 68 % interval
  // covers it is the analysis's own test, over many labs).
  EXPECT_GT(t.uncertainty(), 0);
  EXPECT_LT(std::abs(t.value - 153), 3 * t.uncertainty())
      << t.low << " " << t.value << " " << t.high;
  EXPECT_LE(t.low, t.value);
  EXPECT_GE(t.high, t.value);
  const QString shown = tab->Resultats->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("T½ = "))) << shown.toStdString();
  // French numbers: a decimal comma.
  EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("T½ = \\d+,\\d"))))
      << shown.toStdString();
  for (const QString& bad : {QStringLiteral("nan"), QStringLiteral("inf")})
    EXPECT_FALSE(shown.contains(bad, Qt::CaseInsensitive)) << shown.toStdString();

  // Each run its own series, and the fitted curve over them; on a logarithmic scale too.
  for (const bool log : {false, true}) {
    tab->EchelleLog->setChecked(log);
    QChart* chart = tab->ExperienceView->chart();
    int scatters = 0;
    int lines = 0;
    for (QAbstractSeries* s : chart->series()) {
      scatters += qobject_cast<QScatterSeries*>(s) != nullptr;
      lines += s->type() == QAbstractSeries::SeriesTypeLine;
    }
    EXPECT_EQ(scatters, 2);
    EXPECT_EQ(lines, 1);
  }

  // A picture of the screen to look at (build/tests/app/artefacts), under Xvfb as on a desk.
  QDir().mkpath(QStringLiteral(NORVA_APP_ARTEFACTS));
  const QRect room = QGuiApplication::primaryScreen()->geometry();
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      QStringLiteral(NORVA_APP_ARTEFACTS "/experience-%1x%2.png")
          .arg(room.width())
          .arg(room.height()));

  // « Copier » and the export carry the same numbers; « Copier » and « Enregistrer l'image… »
  // carry the analysis itself: the chart with the results under it.
  tab->EchelleLog->setChecked(false);
  tab->Copier->click();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(tab->report().headlineText.mid(5)));
  const QImage copied = QGuiApplication::clipboard()->image();
  const qreal ratio = tab->ExperienceView->devicePixelRatioF();
  const QSize chart = tab->ExperienceView->size() * ratio;
  EXPECT_EQ(copied.width(), chart.width());
  // Room for the title and the results' lines under the chart, and something written there.
  const int lines = int(tab->report().text.count(QLatin1Char('\n'))) + 2;
  EXPECT_GE(copied.height(), chart.height() + lines * 10 * ratio);
  const auto darkBelowTheChart = [&](const QImage& image) {
    int dark = 0;
    for (int y = chart.height(); y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
    return dark;
  };
  EXPECT_GT(darkBelowTheChart(copied), 200);
  copied.save(QStringLiteral(NORVA_APP_ARTEFACTS "/experience-copie.png"));
  // Made at once after the change of scale, the picture is the one the screen shows after it.
  pump(100);
  EXPECT_EQ(tab->chartImage(), copied);
  QTemporaryDir dir;
  ui.saveAnswer = dir.filePath(QStringLiteral("experience"));
  tab->EnregistrerImage->click();
  QImage saved;
  ASSERT_TRUE(saved.load(dir.filePath(QStringLiteral("experience.png")), "PNG"));
  EXPECT_EQ(saved.size(), copied.size());
  EXPECT_GT(darkBelowTheChart(saved), 200);
  ui.saveAnswer = dir.filePath(QStringLiteral("experience.svg"));
  tab->EnregistrerImage->click();
  QFile svg(*ui.saveAnswer);
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QString svgText = QString::fromUtf8(svg.readAll());
  EXPECT_TRUE(svgText.contains(QStringLiteral("T½ = "))) << "the results are in the picture";
  // The window's picture is the shown tab's.
  EXPECT_EQ(form->FormGraphique->plotImage().size(), copied.size());

  ui.saveAnswer = dir.filePath(QStringLiteral("analyse.csv"));
  tab->Exporter->click();
  QFile csv(*ui.saveAnswer);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QByteArray bytes = csv.readAll();
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(bytes.contains(';'));
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
}

TEST_F(ExperimentWindowTest, AReadingOnlyMarksTheFitStaleAndTheWorkersFitShowsTheSameNumbers) {
  app::ExperimentTab* tab = openExperiment();
  ASSERT_NE(tab, nullptr);
  labelNext(*tab, QStringLiteral("Bruit de fond"));
  acquire(12);
  counter->model().setDecay(153, 50, double(nowMs) / 1000);
  labelNext(*tab, QStringLiteral("Source"));
  form->Button2->click();
  const auto poll = [&] {
    nowMs += kPeriodMs;
    fire(form->station.series().timer());
  };
  for (int i = 0; i < 60; ++i) poll();
  ASSERT_TRUE(waitFor([&] { return tab->upToDate() && tab->report().ok; }))
      << tab->Resultats->text().toStdString();
  const QString before = tab->report().text;
  const auto recordsOfSource = [&] {
    return QString::number(form->station.series().records().lineCount() -
                           form->station.series().records().runs().at(1).firstLine);
  };
  const QString counted = recordsOfSource();
  ASSERT_EQ(tab->Essais->Essais->item(1, 2)->text(), counted);

  // One more reading: on its way to the table (every listener called, this one last) the
  // analysis is as it was, only stale, and so are the runs' rows.
  struct Seen {
    bool upToDate = true;
    QString text, rows;
  };
  std::optional<Seen> seen;
  const QMetaObject::Connection watch = QObject::connect(
      &form->station.series().records(), &store::RecordStore::lineAppended, tab, [&] {
        seen = Seen{tab->upToDate(), tab->report().text, tab->Essais->Essais->item(1, 2)->text()};
      });
  poll();
  ASSERT_TRUE(waitFor([&] { return seen.has_value(); }));
  QObject::disconnect(watch);
  EXPECT_FALSE(seen->upToDate);
  EXPECT_EQ(seen->text, before);
  EXPECT_EQ(seen->rows, counted);

  // Once the readings settle, the fit made on the worker is shown, the rows follow; a fit made
  // here on the same table gives the very same report.
  ASSERT_TRUE(waitFor([&] { return tab->upToDate(); }));
  EXPECT_EQ(tab->Essais->Essais->item(1, 2)->text(), recordsOfSource());
  EXPECT_NE(recordsOfSource(), counted);
  const web::ExperimentReport background = tab->report();
  EXPECT_TRUE(background.ok);
  tab->refit();
  EXPECT_EQ(tab->report().text, background.text);
  EXPECT_EQ(tab->report().csv, background.csv);
  EXPECT_EQ(tab->report().fit, background.fit);
  ASSERT_EQ(tab->report().runs.size(), background.runs.size());
  for (std::size_t r = 0; r < background.runs.size(); ++r)
    EXPECT_EQ(tab->report().runs[r].points, background.runs[r].points);
  form->Button3->click();
}

TEST_F(ExperimentWindowTest, TheDeadTimeComesBackWithAnInterruptedSeriesAndCorrectsItsFit) {
  app::ExperimentTab* tab = openExperiment();
  ASSERT_NE(tab, nullptr);
  labelNext(*tab, QStringLiteral("Bruit de fond"));
  acquire(12);
  counter->model().setDecay(153, 50, double(nowMs) / 1000);
  labelNext(*tab, QStringLiteral("Source"));
  acquire(60);
  ASSERT_TRUE(waitFor([&] { return tab->upToDate() && tab->report().ok; }))
      << tab->Resultats->text().toStdString();
  const QString uncorrected = tab->report().text;
  // The teacher gives the counter's dead time, as in the tab.
  tab->TempsMort->setValue(250);
  EXPECT_EQ(form->station.series().records().deadTimeMicroseconds(), 250);
  ASSERT_TRUE(waitFor([&] { return tab->upToDate() && tab->report().text != uncorrected; }));
  const QString corrected = tab->report().text;
  ASSERT_TRUE(corrected.contains(QStringLiteral("Temps mort τ = 250 µs")))
      << corrected.toStdString();

  // The program stops without ending its series (a crash, a power cut): what is on the disk is
  // the open journal and its side file.
  form->station.series().journal().sync();
  const QString journal = form->station.series().journal().currentPath();
  const QString side = store::runsFileFor(journal);
  const auto bytesOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray journalBytes = bytesOf(journal);
  const QByteArray sideBytes = bytesOf(side);
  ASSERT_FALSE(journalBytes.isEmpty());
  ASSERT_TRUE(sideBytes.contains("\"dead_time_us\":250")) << sideBytes.toStdString();
  form.reset();
  for (const QString& name : QDir(QFileInfo(journal).absolutePath()).entryList(QDir::Files))
    QFile::remove(QDir(QFileInfo(journal).absolutePath()).filePath(name));
  for (const auto& [path, bytes] : {std::pair{journal, journalBytes}, std::pair{side, sideBytes}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Put back at the next start: the tab shows the dead time and the fit corrected with it.
  ui.questionAnswer = true;
  startWindow();
  ASSERT_TRUE(waitFor([&] { return !ui.questions.isEmpty(); }));
  EXPECT_EQ(form->station.series().records().deadTimeMicroseconds(), 250);
  tab = openExperiment();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->TempsMort->value(), 250);
  EXPECT_EQ(tab->TempsMort->text(), QStringLiteral("250,0 µs"));
  ASSERT_TRUE(waitFor([&] { return tab->upToDate() && tab->report().ok; }))
      << tab->Resultats->text().toStdString();
  EXPECT_EQ(tab->report().text, corrected);
}

TEST_F(ExperimentWindowTest, BadInputShowsTheLibrarysFrenchMessageAndNoCurve) {
  app::ExperimentTab* tab = openExperiment();
  ASSERT_NE(tab, nullptr);
  struct Case {
    const char* what;
    int choice;  // index in « Expérience »
    const char* kind;
    int records;
  };
  for (const Case& c : {Case{"decay: a source run of two records", 1, "Source", 2},
                        Case{"absorption: no screen", 2, "Source", 3},
                        Case{"distance: no distance", 3, "Source", 3}}) {
    SCOPED_TRACE(c.what);
    form->NouvelleAcquisition1->trigger();
    labelNext(*tab, QString::fromUtf8(c.kind));
    acquire(c.records);
    tab->Choix->setCurrentIndex(c.choice);
    tab->refit();
    EXPECT_FALSE(tab->report().ok);
    EXPECT_FALSE(tab->Resultats->text().isEmpty());
    EXPECT_FALSE(tab->Resultats->text().contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    for (QAbstractSeries* s : tab->ExperienceView->chart()->series())
      EXPECT_NE(s->type(), QAbstractSeries::SeriesTypeLine);
  }
}

}  // namespace
}  // namespace norva::test
