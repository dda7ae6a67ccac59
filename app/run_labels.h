// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "store/record_store.h"

namespace norva::app {

// The runs of the table (one per acquisition) and what each measured, as the user says it:
// « Bruit de fond », « Source », « Écran » (thickness in mm, material), « Distance » (cm). One
// row per run, and a last row for the run that « Lancer » starts next, so a run can be labelled
// before it starts. The labels go to the store, which its journal keeps beside the series.
class RunLabelsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit RunLabelsPanel(store::RecordStore& records, QWidget* parent = nullptr);

  // Labels the selected row with what the controls say (« Appliquer »).
  void AppliquerClick();
  // Shows the label of `row` in the controls and selects it.
  void selectRow(int row);
  // Brings the runs' rows up to date if records came since (a reading only marks them stale:
  // the window that holds the panel calls this once readings settle, and showing it does).
  void refreshIfStale();

  QTableWidget* Essais;
  QComboBox* Type;
  QDoubleSpinBox* Epaisseur;
  QLineEdit* Materiau;
  QDoubleSpinBox* DistanceCm;
  QPushButton* Appliquer;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void showLabelOf(int row);
  void enableFields();

  store::RecordStore& records_;
  QTimer refreshTimer_;
  bool stale_ = false;
};

}  // namespace norva::app
