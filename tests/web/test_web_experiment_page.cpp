// SPDX-License-Identifier: GPL-3.0-or-later
// The class page's « Expérience » in a real headless Chromium: a decay lab (a background run,
// then a decaying source, drawn by the simulated counter's model with known truth) shows the
// same results as the plot window (the same report), live as runs are labelled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <random>

#include "chromium.h"
#include "counter/source_model.h"
#include "store/record_store.h"
#include "web/experiment_view.h"
#include "web/page_source.h"
#include "web/web_server.h"

namespace {

using norva::test::Chromium;
using norva::test::waitFor;

class LabSource : public norva::web::PageSource {
 public:
  const norva::store::RecordStore& records() const override { return store; }
  QString stationName() const override { return QStringLiteral("Poste-Prof"); }
  norva::web::StationState state() const override { return norva::web::StationState::Stopped; }
  norva::store::RecordStore store;
};

// One acquisition of `records` periods of 5 s from `start` (s).
void acquire(norva::store::RecordStore& store, const norva::counter::SourceModel& model,
             double start, int records, std::mt19937& rng) {
  store.beginRun();
  const std::vector<qint64> counts = model.countPeriods(start, 5, records, rng);
  for (int i = 0; i < records; ++i)
    store.appendLine(norva::store::countRecordBytes((i + 1) * 5, QByteArray::number(counts[i])));
}

QString pageText(Chromium& browser) {
  return browser.evaluate(QStringLiteral("document.getElementById('experience-texte').textContent"))
      .toString();
}

TEST(WebExperimentPage, ShowsTheWindowsResultsLiveAsRunsAreLabelled) {
  if (Chromium::executable().isEmpty())
    GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
  LabSource source;
  norva::store::RecordStore& store = source.store;
  store.appendLine(norva::store::kHeaderLine1);
  store.appendLine(norva::store::kHeaderLine2);
  std::mt19937 rng(26);
  norva::counter::SourceModel model;
  model.setBackground(0.5);
  acquire(store, model, 0, 36, rng);
  model.setDecay(153, 50, 200);
  acquire(store, model, 200, 180, rng);

  norva::web::WebServer server(source, {});
  QString error;
  ASSERT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error))
      << error.toStdString();
  Chromium browser;
  QString why;
  ASSERT_TRUE(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()), &why))
      << why.toStdString();

  // Runs not labelled yet: the analysis's own French message, as in the window.
  const QString unlabelled = norva::web::analyseTable(store, norva::stats::Experiment::Decay).text;
  ASSERT_TRUE(waitFor([&] { return pageText(browser) == unlabelled; }))
      << pageText(browser).toStdString();

  // The teacher labels the runs: the page follows by itself, with the window's very text.
  store.setRunLabel(0, norva::store::RunLabel{norva::store::RunKind::Background});
  store.setRunLabel(1, norva::store::RunLabel{norva::store::RunKind::Source});
  const norva::web::ExperimentReport report =
      norva::web::analyseTable(store, norva::stats::Experiment::Decay);
  ASSERT_TRUE(report.ok) << report.text.toStdString();
  ASSERT_TRUE(waitFor([&] { return pageText(browser) == report.text; }))
      << pageText(browser).toStdString();
  EXPECT_TRUE(report.text.contains(QStringLiteral("T½ = "))) << report.text.toStdString();
  // Each run its own dataset, and the fitted curve.
  EXPECT_EQ(browser
                .evaluate(QStringLiteral(
                    "Chart.getChart('graphe-experience').data.datasets.map(d => d.type).join()"))
                .toString(),
            QStringLiteral("scatter,scatter,line"));
  // Another experiment chosen on the page: its own report, as the window shows it.
  browser.evaluate(QStringLiteral(
      "(() => { const s = document.getElementById('choix-experience'); s.value = 'absorption';"
      " s.dispatchEvent(new Event('change')); return true; })()"));
  EXPECT_EQ(pageText(browser),
            norva::web::analyseTable(store, norva::stats::Experiment::Absorption).text);
}

// The table's rows are written as one piece of markup: whatever a line holds is shown as its
// text, never read as markup.
TEST(WebPageTable, RowsShowTheirTextAsItIsNeverAsMarkup) {
  if (Chromium::executable().isEmpty())
    GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
  LabSource source;
  source.store.appendLine(norva::store::kHeaderLine1);
  source.store.appendLine(norva::store::kHeaderLine2);
  const QStringList cells = {
      QStringLiteral("5\t12"),
      QStringLiteral("10\t<b>gras</b>"),
      QStringLiteral("15\ta & b &amp; c"),
      QStringLiteral("20\t<img src=x onerror=\"window.pris = 1\">"),
      QStringLiteral("25\t</td></tr><tr><td>1"),
      QStringLiteral("30"),  // no count column
  };
  for (const QString& line : cells) source.store.appendLine(line.toLatin1());
  norva::web::WebServer server(source, {});
  QString error;
  ASSERT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error))
      << error.toStdString();
  Chromium browser;
  QString why;
  ASSERT_TRUE(browser.start(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()), &why))
      << why.toStdString();
  ASSERT_TRUE(browser.waitUntil(QStringLiteral("document.body.dataset.pret === 'oui'")));
  QStringList expected;
  for (qsizetype i = cells.size() - 1; i >= 0; --i)
    expected.append(cells[i].contains(QLatin1Char('\t')) ? cells[i] : cells[i] + QLatin1Char('\t'));
  QStringList rows;
  for (const auto& row :
       browser
           .evaluate(
               QStringLiteral("Array.from(document.querySelectorAll('#tableau tbody tr'))"
                              ".map(r => Array.from(r.cells).map(c => c.textContent).join('\\t'))"))
           .toArray())
    rows.append(row.toString());
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(browser
                .evaluate(QStringLiteral("document.querySelectorAll('#tableau tbody b, "
                                         "#tableau tbody img').length"))
                .toInt(),
            0);
  EXPECT_FALSE(browser.evaluate(QStringLiteral("window.pris === 1")).toBool());
}

}  // namespace
