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

 private:
  // The notices open now, innermost last.
  QList<QPointer<QMessageBox>> openMessages_;
};

}  // namespace norva::app
