// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/ui.h"

namespace norva::test {

// Records every box instead of showing it; dialogs are answered by a callback. Installed for
// the lifetime of the object; the service it replaced comes back afterwards.
class RecordingUi : public platform::UiService {
 public:
  RecordingUi();
  ~RecordingUi() override;

  void showMessage(const QString& text) override;
  void withdrawMessage(const QString& text) override;
  void showError(const QString& text) override;
  std::optional<QString> getSaveFileName(QWidget* parent, const SaveRequest& request) override;
  int execDialog(QDialog& dialog) override;
  bool askYesNo(const QString& text) override;

  QStringList messages;  // showMessage texts, in order
  QStringList errors;    // showError texts, in order
  QStringList all;       // both, in order
  std::vector<SaveRequest> saveRequests;
  QStringList questions;  // askYesNo texts, in order
  QStringList withdrawn;  // withdrawMessage texts, in order
  bool questionAnswer = false;

  // What the save dialog answers (nullopt = cancel).
  std::optional<QString> saveAnswer;
  // Called while the save dialog is "open" (after it was recorded): what happens meanwhile.
  std::function<void()> whileSaveDialogOpen;
  // Called while a dialog is "open"; returns the dialog's result. Default: reject.
  std::function<int(QDialog&)> onDialog;
  // Called while a box is "open" (after it was recorded), to let tests run nested events.
  std::function<void(const QString&)> whileBoxOpen;

  void clear();

 private:
  platform::UiService* previous_;
};

}  // namespace norva::test

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << bytes.toStdString() << '"';
}
