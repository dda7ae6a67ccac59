// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>

#include "platform/ui.h"

namespace norva::app {

// The boxes and dialogs as Qt widgets: what the program installs as its UI service.
class QtUi final : public platform::UiService {
 public:
  void showMessage(const QString& text) override;
  void withdrawMessage(const QString& text) override;
  void showError(const QString& text) override;
  std::optional<QString> getSaveFileName(QWidget* parent, const SaveRequest& request) override;
  int execDialog(QDialog& dialog) override;
  bool askYesNo(const QString& text) override;
  void openMessage(const QString& text, std::function<void()> closed) override;
  void openError(const QString& text, std::function<void()> closed) override;
  void openQuestion(const QString& text, const QStringList& choices,
                    std::function<void(int)> answered) override;

 private:
  // A box that leaves the program running: `answered` gets the index of the button pressed.
  void openBox(QMessageBox::Icon icon, const QString& text, const QStringList& choices,
               std::function<void(int)> answered);

  // The notices open now, innermost last.
  QList<QPointer<QMessageBox>> openMessages_;
};

}  // namespace norva::app
