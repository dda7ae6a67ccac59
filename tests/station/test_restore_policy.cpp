// SPDX-License-Identifier: GPL-3.0-or-later
// What the station says when it finds interrupted series at start: each text, by named case.
#include <gtest/gtest.h>

#include <string>

#include "station/restore_policy.h"

namespace norva::test {
namespace {

using app::restore::SeriesSummary;

// Checks the French texts about interrupted series word for word: the question whether to restore
// one, and the notice about those kept aside. Each table row holds the input and the full expected
// sentence, and its test makes a single call and compares. The two fixed start times are shared by
// the rows and show up in the texts as day/month/year with zero-padded parts, such as 14/05/2026 à
// 09:12:07.
const QDateTime kStarted(QDate(2026, 5, 14), QTime(9, 12, 7));
const QDateTime kOlder(QDate(2026, 5, 13), QTime(16, 0, 0));

// The summary's values are, in order, the number of readings, the start, the number of damaged
// lines and the file name. The name stays empty here because the question doesn't show it.
struct QuestionCase {
  std::string name;
  SeriesSummary series;
  QString expected;
};

class RestoreQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(RestoreQuestion, SaysWhatIsFoundAndAsks) {
  EXPECT_EQ(app::restore::question(GetParam().series), GetParam().expected);
}

// One reading gives "1 mesure", twelve give "12 mesures". The sentence on damaged lines appears
// only when their count is above zero, and stands before the final question.
INSTANTIATE_TEST_SUITE_P(
    Series, RestoreQuestion,
    ::testing::Values(
        QuestionCase{"OneRecord",
                     {1, kStarted, 0, {}},
                     QStringLiteral("Une série de mesures interrompue a été retrouvée (1 mesure, "
                                    "commencée le 14/05/2026 à 09:12:07). La restaurer ?")},
        QuestionCase{
            "SeveralRecords",
            {12, kStarted, 0, {}},
            QStringLiteral("Une série de mesures interrompue a été retrouvée (12 "
                           "mesures, commencée le 14/05/2026 à 09:12:07). La restaurer ?")},
        QuestionCase{"DamagedLines",
                     {3, kStarted, 2, {}},
                     QStringLiteral("Une série de mesures interrompue a été retrouvée (3 mesures, "
                                    "commencée le 14/05/2026 à 09:12:07). 2 ligne(s) "
                                    "endommagée(s) du fichier ne peuvent pas être reprise(s). La "
                                    "restaurer ?")}),
    [](const auto& row) { return row.param.name; });

// An empty kept list must give an empty text, so there is nothing to say when no series was left
// aside.
struct KeptCase {
  std::string name;
  QList<SeriesSummary> kept;
  QString expected;
};

class RestoreKeptNotice : public ::testing::TestWithParam<KeptCase> {};

TEST_P(RestoreKeptNotice, SaysWhereTheOlderSeriesAre) {
  EXPECT_EQ(
      app::restore::keptNotice(QStringLiteral("/home/prof/.local/state/norva"), GetParam().kept),
      GetParam().expected);
}

// A single series is announced with "Une autre série" and singular verbs; two switch the sentence
// to "2 autres séries" and the plural. Inside the list each series keeps its own agreement, "1
// mesure" for a.txt and "2 mesures" for b.txt, and they come in the order given, separated by a
// comma.
INSTANTIATE_TEST_SUITE_P(
    Kept, RestoreKeptNotice,
    ::testing::Values(
        KeptCase{"None", {}, QString()},
        KeptCase{"One",
                 {{4, kOlder, 0, QStringLiteral("2026-05-13_16-00-00.txt")}},
                 QStringLiteral("Une autre série de mesures interrompue, plus ancienne, n'a pas "
                                "été restaurée ; elle est gardée dans le dossier « "
                                "/home/prof/.local/state/norva » : « 2026-05-13_16-00-00.txt » "
                                "(4 mesures, commencée le 13/05/2026 à 16:00:00).")},
        KeptCase{
            "Two",
            {{1, kStarted, 0, QStringLiteral("a.txt")}, {2, kOlder, 0, QStringLiteral("b.txt")}},
            QStringLiteral("2 autres séries de mesures interrompues, plus anciennes, n'ont "
                           "pas été restaurées ; elles sont gardées dans le dossier « "
                           "/home/prof/.local/state/norva » : « a.txt » (1 mesure, commencée "
                           "le 14/05/2026 à 09:12:07), « b.txt » (2 mesures, commencée le "
                           "13/05/2026 à 16:00:00).")}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace norva::test
