// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <utility>

namespace norva::app {
namespace {

// Shows message boxes, questions and the save dialog with Qt widgets, in two ways. The blocking
// calls run a box or dialog on the stack in its own event loop and return the result directly. The
// open calls go through one routine that creates a box on the heap, shows it without blocking and
// reports the button's index to a callback. Notices from both ways are listed in openMessages_
// while they are open, so that they can be withdrawn by their text; blocking errors and yes/no
// questions are not listed.
const QString kTitle = QStringLiteral("NORVA");

// The window a box that does not block belongs to: it closes with it, and never keeps the
// program running once the main window is closed.
QWidget* ownerWindow() {
  // No window is active while another application has the focus; the visible main window then
  // serves as owner.
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->inherits("QMainWindow")) return top;
  return nullptr;
}

}  // namespace

void QtUi::showMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, QApplication::activeWindow());
  // Listed only while exec() runs: its nested event loop is where withdrawMessage can be called
  // and find this box. The entry must go before the box leaves the stack.
  openMessages_.append(&box);
  box.exec();
  openMessages_.removeAll(&box);
}

void QtUi::withdrawMessage(const QString& text) {
  // A copy: a box that does not block leaves the list as it closes.
  const QList<QPointer<QMessageBox>> open = openMessages_;
  // Each open box with exactly this text is closed, duplicates included. The callback of one box
  // may destroy another, hence the null test on each pointer.
  for (const QPointer<QMessageBox>& box : open)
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
  // Takes the parts two by two; a last description without a pattern is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
    // Only the first pattern counts, and of it what follows the last dot: "*.png;*.jpg" gives
    // "png", "*.*" gives "*".
    suffixes << parts[i + 1].section(QLatin1Char(';'), 0, 0).section(QLatin1Char('.'), -1);
  }
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(request.defaultExt);
  // With several kinds of file, a name typed without extension gets the chosen kind's.
  if (suffixes.size() > 1)
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, filters, suffixes](const QString& filter) {
                       const qsizetype i = filters.indexOf(filter);
                       // "*" is no usable extension, so the suffix set before stays in force.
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
  // With a single NoRole button, Qt uses it for Escape and for closing the box, so both count as «
  // Non ».
  QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace norva::app

namespace norva::app {

void QtUi::openBox(QMessageBox::Icon icon, const QString& text, const QStringList& choices,
                   std::function<void(int)> answered) {
  auto* box = new QMessageBox(icon, kTitle, text, QMessageBox::NoButton, ownerWindow());
  // Nobody else deletes this box: it frees itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAttribute(Qt::WA_QuitOnClose, false);
  box->setWindowModality(Qt::NonModal);
  QList<QAbstractButton*> buttons;
  for (qsizetype i = 0; i < choices.size(); ++i) {
    // A single choice is a plain acknowledgement; of three, the roles are Yes, No, No.
    const QMessageBox::ButtonRole role = choices.size() == 1 ? QMessageBox::AcceptRole
                                         : i == 0            ? QMessageBox::YesRole
                                                             : QMessageBox::NoRole;
    buttons << box->addButton(choices[i], role);
  }
  if (!buttons.isEmpty()) {
    // Enter takes the first choice, Escape or the title bar's close button the last.
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.constFirst()));
    box->setEscapeButton(buttons.constLast());
  }
  openMessages_.append(box);
  QObject::connect(box, &QMessageBox::finished, box,
                   [this, box, buttons, answered = std::move(answered)] {
                     // Unlisted before the callback runs, so a withdrawMessage made from there no
                     // longer meets this box.
                     openMessages_.removeAll(box);
                     qsizetype choice = buttons.indexOf(box->clickedButton());
                     // A box closed by withdrawMessage has no clicked button and answers as its
                     // last choice: index 2 of three.
                     if (choice < 0) choice = buttons.size() - 1;
                     if (answered) answered(static_cast<int>(choice));
                   });
  box->show();
}

void QtUi::openMessage(const QString& text, std::function<void()> closed) {
  openBox(QMessageBox::NoIcon, text, {QStringLiteral("OK")}, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
}

void QtUi::openError(const QString& text, std::function<void()> closed) {
  openBox(QMessageBox::Critical, text, {QStringLiteral("OK")}, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
}

void QtUi::openQuestion(const QString& text, const QStringList& choices,
                        std::function<void(int)> answered) {
  // With fewer than two choices there is nothing to decide, so the box has no question icon.
  openBox(choices.size() > 1 ? QMessageBox::Question : QMessageBox::NoIcon, text, choices,
          std::move(answered));
}

}  // namespace norva::app
