// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QShowEvent;

namespace norva::app {

// The About box: the program's purpose, the date and the file version of its executable.
// Created once at start-up (as aboutform) and shown modally by the main window's "?".
class Taboutform : public QDialog {
  Q_OBJECT

 public:
  explicit Taboutform(QWidget* parent = nullptr);

  // Fills Datelabel and versionlabel from the executable file; a step that fails leaves its
  // label and the following ones with their previous text, silently.
  void FormActivate();

  // The file whose date and version are shown; empty: the running executable.
  void setExecutablePath(const QString& path) { executablePath_ = path; }

  QLabel* Image1;
  QLabel* Label1;
  QLabel* versionlabel;
  QLabel* Datelabel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString executablePath() const;

  QString executablePath_;
};

}  // namespace norva::app
