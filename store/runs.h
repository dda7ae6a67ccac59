// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace norva::store {

// What the user says a run (one acquisition, « Lancer » … « Arrêter ») measured.
enum class RunKind {
  Unlabelled,  // not said (yet)
  Background,  // « Bruit de fond »: no source near the tube
  Source,      // « Source »: the source alone (a decay)
  Screen,      // « Écran »: the source behind a screen of some thickness and material
  Distance,    // « Distance »: the source at some distance from the tube
};

struct RunLabel {
  RunKind kind = RunKind::Unlabelled;
  double thicknessMm = 0;  // « Écran » only
  QString material{};      // « Écran » only, may be empty
  double distanceCm = 0;   // « Distance » only
  bool operator==(const RunLabel&) const = default;
};

// The French name of a kind, as the user chooses it.
QString runKindName(RunKind kind);
// A label as one short French text: « Écran 2,5 mm (plomb) », « Distance 10 cm ».
QString runLabelText(const RunLabel& label);
// Whether a label can be kept: thickness and distance finite and not negative, a material of at
// most 40 printable characters. The French reason when not.
std::optional<QString> runLabelProblem(const RunLabel& label);

// One run: the table line of its first record, and its label.
struct Run {
  qsizetype firstLine = 0;
  RunLabel label;
  bool operator==(const Run&) const = default;
};

// The runs as JSON, beside a journal and on the broker:
// {"runs":[{"line":2,"kind":"source"},{"line":40,"kind":"screen","thickness_mm":2.5,
// "material":"plomb"},{"line":80,"kind":"distance","distance_cm":10}]}.
// `lineOffset` is added to each line number on the way out (the file's lines may sit after two
// header lines that the table lacks).
QByteArray encodeRuns(const std::vector<Run>& runs, qsizetype lineOffset = 0);
// The last `count` runs only (what a message has room for).
QByteArray encodeLastRuns(const std::vector<Run>& runs, std::size_t count = 200);
// The labels of `runs`, in order.
std::vector<RunLabel> labelsOf(const std::vector<Run>& runs);
// Reads what encodeRuns wrote; nullopt for anything else. Runs come out in increasing line
// order; a run whose label cannot be kept (runLabelProblem) keeps its place, unlabelled.
std::optional<std::vector<Run>> decodeRuns(QByteArrayView json);

// The longest dead time τ (µs) a counter is taken to have: beyond it, a value is not one.
inline constexpr double kMaxDeadTimeMicroseconds = 10000;
// The side file beside a journal: the runs as encodeRuns writes them, with the dead time τ in µs
// the series' analyses correct the counts for: {"runs":[...],"dead_time_us":250}. Messages to
// followers stay encodeRuns: τ is the station's setting, not part of the runs.
QByteArray encodeRunsFile(const std::vector<Run>& runs, qsizetype lineOffset,
                          double deadTimeMicroseconds);
// The dead time of a side file: 0 when the key is absent (files written before it) or holds
// anything else than a time a counter can have (negative, text, beyond the longest); the runs
// are read all the same.
double decodeDeadTime(QByteArrayView json);

}  // namespace norva::store
