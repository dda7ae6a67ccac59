// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_labels.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui.h"
#include "store/record_rules.h"

namespace norva::app {

namespace {

// Lists the runs of the record store and lets the user label them. The table has one row per run,
// in the store's order, and a last row for the label the next run will get. Choosing a row loads
// its label into the fields below; the button builds a new label from those fields, checks it and
// hands it to the store. Signals from the store bring the table up to date: changes of the runs
// through a timer, new readings only through a flag read later. The order of kKinds links the
// entries of the type list to the kinds, in both directions.
constexpr store::RunKind kKinds[] = {store::RunKind::Unlabelled, store::RunKind::Background,
                                     store::RunKind::Source, store::RunKind::Screen,
                                     store::RunKind::Distance};

QDoubleSpinBox* makeAmount(const QString& suffix, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  // Gives a decimal comma: 2.5 reads "2,50", followed by the unit.
  box->setLocale(QLocale(QLocale::French));
  box->setDecimals(2);
  // Negative values cannot be typed: a thickness or a distance is never below zero.
  box->setRange(0, 10000);
  box->setSuffix(suffix);
  return box;
}

QString startText(const store::RecordStore& records, qsizetype line) {
  const QByteArrayView bytes = records.line(line);
  // The start is the text before the line's first tab: "12.5\t34" gives "12.5". Without a tab
  // indexOf returns -1, which is raised to 0 and gives an empty text.
  return QString::fromLatin1(bytes.first(std::max<qsizetype>(0, bytes.indexOf('\t'))));
}

}  // namespace

RunLabelsPanel::RunLabelsPanel(store::RecordStore& records, QWidget* parent)
    : QWidget(parent), records_(records) {
  setObjectName(QStringLiteral("RunLabels"));
  Essais = new QTableWidget(0, 4, this);
  Essais->setObjectName(QStringLiteral("Essais"));
  Essais->setHorizontalHeaderLabels({QStringLiteral("Essai"), QStringLiteral("Début (s)"),
                                     QStringLiteral("Mesures"), QStringLiteral("Type")});
  Essais->verticalHeader()->setVisible(false);
  Essais->horizontalHeader()->setStretchLastSection(true);
  Essais->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Essais->setSelectionBehavior(QAbstractItemView::SelectRows);
  Essais->setSelectionMode(QAbstractItemView::SingleSelection);
  Essais->setEditTriggers(QAbstractItemView::NoEditTriggers);

  Type = new QComboBox(this);
  Type->setObjectName(QStringLiteral("Type"));
  // Filled in the order of kKinds, since the list's index is used directly as an index into that
  // array.
  for (const store::RunKind kind : kKinds) Type->addItem(store::runKindName(kind));
  Epaisseur = makeAmount(QStringLiteral(" mm"), this);
  Epaisseur->setObjectName(QStringLiteral("Epaisseur"));
  Materiau = new QLineEdit(this);
  Materiau->setObjectName(QStringLiteral("Materiau"));
  Materiau->setMaxLength(40);
  Materiau->setPlaceholderText(QStringLiteral("plomb, aluminium…"));
  DistanceCm = makeAmount(QStringLiteral(" cm"), this);
  DistanceCm->setObjectName(QStringLiteral("DistanceCm"));
  Appliquer = new QPushButton(QStringLiteral("Appliquer à l'essai choisi"), this);
  Appliquer->setObjectName(QStringLiteral("Appliquer"));

  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Type :"), Type);
  form->addRow(QStringLiteral("Épaisseur :"), Epaisseur);
  form->addRow(QStringLiteral("Matériau :"), Materiau);
  form->addRow(QStringLiteral("Distance :"), DistanceCm);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Essais, 1);
  layout->addLayout(form);
  layout->addWidget(Appliquer);

  connect(Type, &QComboBox::currentIndexChanged, this, [this] { enableFields(); });
  // Qt reports row -1 when no cell is current; showLabelOf ignores it.
  connect(Essais, &QTableWidget::currentCellChanged, this, [this](int row) { showLabelOf(row); });
  connect(Appliquer, &QPushButton::clicked, this,
          [this] { platform::runGuarded([this] { AppliquerClick(); }); });

  // A change of the runs is redrawn once per turn of the loop; a reading only marks the counts
  // of records stale (refreshIfStale), so that it costs nothing on its way to the table.
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, &RunLabelsPanel::refresh);
  const auto later = [this] {
    // Several signals in the same turn share the one pending refresh.
    if (!refreshTimer_.isActive()) refreshTimer_.start();
  };
  connect(&records_, &store::RecordStore::runsChanged, this, later);
  connect(&records_, &store::RecordStore::cleared, this, later);
  connect(&records_, &store::RecordStore::lineAppended, this, [this] { stale_ = true; });
  refresh();
  selectRow(Essais->rowCount() - 1);
  enableFields();
}

// Costs only a test unless a reading has come since the last refresh. While the panel stays
// visible, the counts can lag behind until this or a change of the runs brings them up to date.
void RunLabelsPanel::refreshIfStale() {
  if (stale_) refresh();
}

void RunLabelsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshIfStale();
}

void RunLabelsPanel::refresh() {
  stale_ = false;
  // A refresh still waiting would only repeat this one.
  refreshTimer_.stop();
  const auto& runs = records_.runs();
  const int rows = int(runs.size()) + 1;
  const int selected = Essais->currentRow();
  // Must be read before the row count changes. No selection counts as the last row, so the first
  // refresh chooses the row for the next run.
  const bool wasLast = selected < 0 || selected == Essais->rowCount() - 1;
  Essais->setRowCount(rows);
  const auto set = [this](int row, int column, const QString& text) {
    // Cells are created once and then reused; the table owns them. Unchanged texts are not set
    // again, which spares needless change signals and repaints.
    QTableWidgetItem* item = Essais->item(row, column);
    if (!item) {
      item = new QTableWidgetItem();
      Essais->setItem(row, column, item);
    }
    if (item->text() != text) item->setText(text);
  };
  for (int r = 0; r < int(runs.size()); ++r) {
    const store::Run& run = runs[std::size_t(r)];
    set(r, 0, QString::number(r + 1));
    set(r, 1, startText(records_, run.firstLine));
    set(r, 2, QString::number(records_.runEnd(r) - run.firstLine));
    set(r, 3, store::runLabelText(run.label));
  }
  set(rows - 1, 0, QStringLiteral("suivant"));
  set(rows - 1, 1, QString());
  set(rows - 1, 2, QString());
  set(rows - 1, 3, store::runLabelText(records_.nextRunLabel()));
  // The row for the next run stays chosen as runs come: it becomes the new last row.
  if (wasLast && Essais->currentRow() != rows - 1) selectRow(rows - 1);
}

void RunLabelsPanel::selectRow(int row) {
  if (row < 0 || row >= Essais->rowCount()) return;
  Essais->setCurrentCell(row, 0);
  // Needed when the row was already current: setCurrentCell then emits no signal and the fields
  // would keep their old contents.
  showLabelOf(row);
}

void RunLabelsPanel::showLabelOf(int row) {
  const auto& runs = records_.runs();
  // A row equal to the number of runs is valid: it is the row for the next run.
  if (row < 0 || row > int(runs.size())) return;
  const store::RunLabel& label =
      row == int(runs.size()) ? records_.nextRunLabel() : runs[std::size_t(row)].label;
  // Turns the kind into its place in kKinds. Each kind must be in that array: one not found would
  // give 5, past the last entry of the list.
  Type->setCurrentIndex(
      int(std::find(std::begin(kKinds), std::end(kKinds), label.kind) - std::begin(kKinds)));
  Epaisseur->setValue(label.thicknessMm);
  Materiau->setText(label.material);
  DistanceCm->setValue(label.distanceCm);
  enableFields();
}

void RunLabelsPanel::enableFields() {
  // An index of -1, no entry chosen, is read as 0, which is Unlabelled. A disabled field keeps its
  // value on screen, but AppliquerClick does not read it.
  const store::RunKind kind = kKinds[std::max(0, Type->currentIndex())];
  Epaisseur->setEnabled(kind == store::RunKind::Screen);
  Materiau->setEnabled(kind == store::RunKind::Screen);
  DistanceCm->setEnabled(kind == store::RunKind::Distance);
}

void RunLabelsPanel::AppliquerClick() {
  const int row = Essais->currentRow();
  if (row < 0) return;
  // Starts from a default label and copies only the fields of the chosen kind. With Distance at
  // 12,50 cm and a thickness of 3 mm left over in its disabled box, only the distance is stored.
  store::RunLabel label;
  label.kind = kKinds[std::max(0, Type->currentIndex())];
  if (label.kind == store::RunKind::Screen) {
    label.thicknessMm = Epaisseur->value();
    label.material = Materiau->text().trimmed();
  } else if (label.kind == store::RunKind::Distance) {
    label.distanceCm = DistanceCm->value();
  }
  // A refused label leaves the store and the fields as they are, so the user can correct the entry
  // and apply again.
  if (const auto problem = store::runLabelProblem(label)) {
    platform::ui().showError(*problem);
    return;
  }
  // The table's row serves as the store's run index; the last row passes the number of runs
  // listed, meaning the next run.
  records_.setRunLabel(row, label);
}

}  // namespace norva::app
