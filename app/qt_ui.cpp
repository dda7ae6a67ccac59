// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace norva::app {
namespace {

const QString kTitle = QStringLiteral("NORVA");

}  // namespace

void QtUi::showMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, QApplication::activeWindow());
  openMessages_.append(&box);
  box.exec();
  openMessages_.removeAll(&box);
}

void QtUi::withdrawMessage(const QString& text) {
  for (const QPointer<QMessageBox>& box : std::as_const(openMessages_))
    if (box && box->isVisible() && box->text() == text) box->done(QMessageBox::Ok);
}

void QtUi::showError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

std::optional<QString> QtUi::getSaveFileName(QWidget* parent, const SaveRequest& request) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // "Description|pattern[|Description|pattern...]" becomes Qt's "Description (pattern)" list.
  const QStringList parts = request.filter.split(QLatin1Char('|'));
  QStringList filters;
  QStringList suffixes;
  if (parts.size() < 2) filters << request.filter;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
    suffixes << parts[i + 1].section(QLatin1Char(';'), 0, 0).section(QLatin1Char('.'), -1);
  }
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(request.defaultExt);
  // With several kinds of file, a name typed without extension gets the chosen kind's.
  if (suffixes.size() > 1)
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters, suffixes](const QString& filter) {
                       const qsizetype i = filters.indexOf(filter);
                       if (i >= 0 && suffixes[i] != QLatin1String("*"))
                         dialog.setDefaultSuffix(suffixes[i]);
                     });
  dialog.selectFile(request.proposedName);
  // No question before an existing file is replaced.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

int QtUi::execDialog(QDialog& dialog) {
  return dialog.exec();
}

bool QtUi::askYesNo(const QString& text) {
  QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::NoButton,
                  QApplication::activeWindow());
  QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace norva::app
