// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/runs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace norva::store {

namespace {

// Turns run labels into French text, and lists of runs into JSON and back. encodeRuns and
// encodeRunsFile share the object built by runsObject; the second adds the dead time, which
// decodeDeadTime reads without looking at the runs. decodeRuns refuses the whole document when its
// structure or line numbers are wrong, but a label that runLabelProblem rejects costs only that
// label. Writing and reading go through the same table of kinds, so a new kind needs an entry
// there.
constexpr qsizetype kMaxMaterial = 40;
// More runs than a lesson ever has: a file or a message beyond is not ours.
constexpr qsizetype kMaxRuns = 100000;

struct KindName {
  RunKind kind;
  const char* key;  // in JSON
};
// The codes the analyses use for the same kinds.
constexpr KindName kKinds[] = {{RunKind::Unlabelled, "none"},
                               {RunKind::Background, "background"},
                               {RunKind::Source, "source"},
                               {RunKind::Screen, "screen"},
                               {RunKind::Distance, "distance"}};

// Six significant digits, without trailing zeros: 2.5 gives « 2,5 » and 10 gives « 10 ». The
// rounding affects the text only, since the JSON gets the double itself.
QString number(double value) {
  QLocale french(QLocale::French);
  french.setNumberOptions(QLocale::OmitGroupSeparator);
  return french.toString(value, 'g', 6);
}

}  // namespace

QString runKindName(RunKind kind) {
  switch (kind) {
    case RunKind::Unlabelled:
      return QStringLiteral("Non précisé");
    case RunKind::Background:
      return QStringLiteral("Bruit de fond");
    case RunKind::Source:
      return QStringLiteral("Source");
    case RunKind::Screen:
      return QStringLiteral("Écran");
    case RunKind::Distance:
      return QStringLiteral("Distance");
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler can
  // warn about a kind left out.
  return {};
}

QString runLabelText(const RunLabel& label) {
  switch (label.kind) {
    case RunKind::Screen: {
      QString text = QStringLiteral("Écran %1 mm").arg(number(label.thicknessMm));
      if (!label.material.isEmpty()) text += QStringLiteral(" (%1)").arg(label.material);
      return text;
    }
    case RunKind::Distance:
      return QStringLiteral("Distance %1 cm").arg(number(label.distanceCm));
    default:
      return runKindName(label.kind);
  }
}

std::optional<QString> runLabelProblem(const RunLabel& label) {
  // Tested first because NaN compares false with everything and would pass the two sign checks
  // below. Both numbers are checked whatever the kind; the default 0 of an unused one passes.
  if (!std::isfinite(label.thicknessMm) || !std::isfinite(label.distanceCm))
    return QStringLiteral("L'épaisseur et la distance doivent être des nombres.");
  if (label.thicknessMm < 0) return QStringLiteral("L'épaisseur ne peut pas être négative.");
  if (label.distanceCm < 0) return QStringLiteral("La distance ne peut pas être négative.");
  if (label.material.size() > kMaxMaterial)
    return QStringLiteral("Le nom du matériau est trop long (%1 caractères au plus).")
        .arg(kMaxMaterial);
  // Spaces count as printable; tabs and line breaks do not.
  if (std::any_of(label.material.begin(), label.material.end(),
                  [](QChar c) { return !c.isPrint(); }))
    return QStringLiteral("Le nom du matériau ne peut contenir que des caractères visibles.");
  return std::nullopt;
}

namespace {

constexpr QLatin1String kDeadTimeKey("dead_time_us");

QJsonObject runsObject(const std::vector<Run>& runs, qsizetype lineOffset) {
  QJsonArray list;
  for (const Run& run : runs) {
    QJsonObject o;
    o.insert(QStringLiteral("line"), static_cast<double>(run.firstLine + lineOffset));
    for (const KindName& k : kKinds)
      if (k.kind == run.label.kind) o.insert(QStringLiteral("kind"), QLatin1String(k.key));
    if (run.label.kind == RunKind::Screen) {
      o.insert(QStringLiteral("thickness_mm"), run.label.thicknessMm);
      if (!run.label.material.isEmpty()) o.insert(QStringLiteral("material"), run.label.material);
    } else if (run.label.kind == RunKind::Distance) {
      o.insert(QStringLiteral("distance_cm"), run.label.distanceCm);
    }
    list.append(o);
  }
  QJsonObject root;
  root.insert(QStringLiteral("runs"), list);
  return root;
}

}  // namespace

QByteArray encodeRuns(const std::vector<Run>& runs, qsizetype lineOffset) {
  return QJsonDocument(runsObject(runs, lineOffset)).toJson(QJsonDocument::Compact);
}

QByteArray encodeRunsFile(const std::vector<Run>& runs, qsizetype lineOffset,
                          double deadTimeMicroseconds) {
  QJsonObject root = runsObject(runs, lineOffset);
  // A value that is not finite becomes null in JSON, which decodeDeadTime reads as 0.
  root.insert(kDeadTimeKey, deadTimeMicroseconds);
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

double decodeDeadTime(QByteArrayView json) {
  const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray());
  // Malformed JSON gives a null document, which is not an object, so it ends here too.
  if (!doc.isObject()) return 0;
  const QJsonValue value = doc.object().value(kDeadTimeKey);
  if (!value.isDouble()) return 0;
  const double tau = value.toDouble();
  // Both bounds are included: 10000 is kept, while 10001 and -1 give 0.
  return std::isfinite(tau) && tau >= 0 && tau <= kMaxDeadTimeMicroseconds ? tau : 0;
}

QByteArray encodeLastRuns(const std::vector<Run>& runs, std::size_t count) {
  // Needed before the subtraction below: with fewer runs than `count`, the start would fall before
  // the beginning of the vector. With 250 runs and a count of 200, the copy starts at index 50.
  if (runs.size() <= count) return encodeRuns(runs);
  return encodeRuns(std::vector<Run>(runs.end() - static_cast<std::ptrdiff_t>(count), runs.end()));
}

std::vector<RunLabel> labelsOf(const std::vector<Run>& runs) {
  std::vector<RunLabel> labels;
  labels.reserve(runs.size());
  for (const Run& run : runs) labels.push_back(run.label);
  return labels;
}

std::optional<std::vector<Run>> decodeRuns(QByteArrayView json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue listValue = doc.object().value(QStringLiteral("runs"));
  // An empty array is valid and gives an empty vector, which callers must tell apart from nullopt.
  if (!listValue.isArray()) return std::nullopt;
  const QJsonArray list = listValue.toArray();
  // Checked before reserve, so the size of the list cannot ask for an unbounded allocation.
  if (list.size() > kMaxRuns) return std::nullopt;
  std::vector<Run> runs;
  runs.reserve(static_cast<std::size_t>(list.size()));
  for (const QJsonValue& v : list) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const double line = o.value(QStringLiteral("line")).toDouble(-1);
    // A missing or non-numeric line reads as -1 and fails here, as does 2.5. The upper bound is
    // the largest signed 32-bit integer, so the cast below is exact.
    if (!(line >= 0 && line <= 2147483647.0 && line == std::floor(line))) return std::nullopt;
    Run run;
    run.firstLine = static_cast<qsizetype>(line);
    // A missing or unknown code matches no entry and leaves the run unlabelled instead of refusing
    // the document.
    const QString key = o.value(QStringLiteral("kind")).toString();
    for (const KindName& k : kKinds)
      if (key == QLatin1String(k.key)) run.label.kind = k.kind;
    if (run.label.kind == RunKind::Screen) {
      // The default -1 makes a missing thickness fail runLabelProblem; a default of 0 would pass
      // for a real one.
      run.label.thicknessMm = o.value(QStringLiteral("thickness_mm")).toDouble(-1);
      run.label.material = o.value(QStringLiteral("material")).toString();
    } else if (run.label.kind == RunKind::Distance) {
      run.label.distanceCm = o.value(QStringLiteral("distance_cm")).toDouble(-1);
    }
    // The whole label is reset, kind included, so no half-valid label remains; the run keeps its
    // first line.
    if (runLabelProblem(run.label)) run.label = RunLabel{};
    // Each run starts after the one before: anything else is not ours.
    if (!runs.empty() && run.firstLine <= runs.back().firstLine) return std::nullopt;
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace norva::store
