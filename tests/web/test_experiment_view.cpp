// SPDX-License-Identifier: GPL-3.0-or-later
// The experiments as the window and the page show them: the table's runs as the analyses take
// them, and the report both show (never a number that is not one).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "store/record_store.h"
#include "web/experiment_view.h"

namespace norva::web {
namespace {

void header(store::RecordStore& records) {
  records.clear();
  records.appendLine(store::kHeaderLine1);
  records.appendLine(store::kHeaderLine2);
}

// A step: a record, or "|" then a kind letter for « Lancer » of a labelled run (b: background,
// s: source, e: screen of 2 mm, d: distance of 10 cm, u: unlabelled).
struct RunsCase {
  const char* name;
  std::vector<const char*> steps;
  std::vector<stats::RunKind> kinds;
  std::vector<double> periods;
  std::vector<std::vector<std::pair<double, qint64>>> records;
};

class ExperimentRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(ExperimentRuns, AreTheTablesRunsWithTheirKindsPeriodsAndCounts) {
  store::RecordStore records;
  header(records);
  for (const char* step : GetParam().steps) {
    const QByteArrayView s(step);
    if (s.startsWith("|")) {
      store::RunLabel label;
      switch (s.at(1)) {
        case 'b':
          label.kind = store::RunKind::Background;
          break;
        case 's':
          label.kind = store::RunKind::Source;
          break;
        case 'e':
          label = {store::RunKind::Screen, 2, QStringLiteral("plomb")};
          break;
        case 'd':
          label = {store::RunKind::Distance, 0, {}, 10};
          break;
        default:
          break;
      }
      records.beginRun(label);
    } else if (s == "*") {
      records.markSeveralPeriods(records.lineCount() - 1);
    } else {
      records.appendLine(s);
    }
  }
  const std::vector<stats::Run> runs = experimentRuns(records);
  ASSERT_EQ(runs.size(), GetParam().kinds.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].kind, GetParam().kinds[i]);
    EXPECT_EQ(runs[i].period, GetParam().periods[i]);
    std::vector<std::pair<double, qint64>> got;
    for (const stats::RunRecord& r : runs[i].records) got.emplace_back(r.t, r.counts);
    EXPECT_EQ(got, GetParam().records[i]);
  }
  if (!runs.empty() && runs[0].kind == stats::RunKind::Screen) {
    EXPECT_EQ(runs[0].thicknessMm, 2);
    EXPECT_EQ(runs[0].material, QStringLiteral("plomb"));
  }
}

using K = stats::RunKind;
INSTANTIATE_TEST_SUITE_P(
    Tables, ExperimentRuns,
    ::testing::Values(
        RunsCase{"none", {}, {}, {}, {}},
        RunsCase{"background_then_source",
                 {"|b", "5\t1", "10\t0", "|s", "5\t40", "10\t35"},
                 {K::Background, K::Source},
                 {5, 5},
                 {{{5, 1}, {10, 0}}, {{5, 40}, {10, 35}}}},
        // A reply covering two periods is left out, but the period is still the smallest step.
        RunsCase{"missed_poll",
                 {"|e", "10\t9", "*", "15\t4", "20\t5"},
                 {K::Screen},
                 {5},
                 {{{15, 4}, {20, 5}}}},
        // A reply that is no whole count stays in the table, out of the analyses.
        RunsCase{"text_reply",
                 {"|d", "7\t3", "14\tabc", "21\t2"},
                 {K::Distance},
                 {7},
                 {{{7, 3}, {21, 2}}}},
        // Times going back without « Lancer » (a journal read back): runs all the same.
        RunsCase{"read_back",
                 {"5\t1", "10\t2", "5\t3"},
                 {K::Unlabelled, K::Unlabelled},
                 {5, 5},
                 {{{5, 1}, {10, 2}}, {{5, 3}}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Whatever the table holds, the report is text and finite numbers: a fit's French message when
// there is none.
TEST(ExperimentReportTest, BadInputGivesAFrenchMessageAndNoCurve) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;  // records of one source run
  };
  for (const Case& c : {Case{"empty table", {}}, Case{"one record", {"5\t3"}},
                        Case{"no counts at all", {"5\t0", "10\t0", "15\t0", "20\t0"}}}) {
    SCOPED_TRACE(c.what);
    store::RecordStore records;
    header(records);
    records.beginRun(store::RunLabel{store::RunKind::Source});
    for (const char* line : c.lines) records.appendLine(QByteArrayView(line));
    for (const stats::Experiment e :
         {stats::Experiment::Decay, stats::Experiment::Absorption, stats::Experiment::Distance}) {
      const ExperimentReport report = analyseTable(records, e);
      EXPECT_FALSE(report.ok);
      EXPECT_FALSE(report.text.isEmpty());
      EXPECT_TRUE(report.fit.empty());
      for (const QString& bad : {QStringLiteral("nan"), QStringLiteral("inf")})
        EXPECT_FALSE(report.text.contains(bad, Qt::CaseInsensitive)) << report.text.toStdString();
      const QJsonDocument doc = QJsonDocument::fromJson(reportJson(report));
      ASSERT_TRUE(doc.isObject());
      EXPECT_FALSE(doc.object().value(QStringLiteral("ok")).toBool());
      EXPECT_EQ(doc.object().value(QStringLiteral("cle")).toString(), experimentKey(e));
    }
  }
}

TEST(ExperimentReportTest, ThePageGetsAtMostSoManyPointsPerRunTheEndsKept) {
  ExperimentReport report;
  ExperimentReport::RunPoints run;
  for (int i = 0; i < 5000; ++i) run.points.emplace_back(i, i % 7);
  report.runs.push_back(run);
  const QJsonObject o = QJsonDocument::fromJson(reportJson(report, 100)).object();
  const QJsonArray points = o.value(QStringLiteral("essais"))
                                .toArray()
                                .at(0)
                                .toObject()
                                .value(QStringLiteral("points"))
                                .toArray();
  ASSERT_EQ(points.size(), 100);
  EXPECT_EQ(points.first().toArray().at(0).toDouble(), 0);
  EXPECT_EQ(points.last().toArray().at(0).toDouble(), 4999);
  for (const stats::Experiment e : {stats::Experiment::Random, stats::Experiment::Decay,
                                    stats::Experiment::Absorption, stats::Experiment::Distance})
    EXPECT_EQ(experimentFromKey(experimentKey(e)), e);
  EXPECT_FALSE(experimentFromKey(u"autre").has_value());
}

}  // namespace
}  // namespace norva::web
