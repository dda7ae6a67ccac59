// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/recording_ui.h"

namespace norva::test {

// Stands in for the installed UI service and answers its calls from fields a test sets beforehand.
// Each call is recorded before its callback runs, so nested events find it in the lists.
// Destruction reinstalls the service that setUi() returned here, so nested instances must end in
// reverse order.
RecordingUi::RecordingUi() : previous_(platform::setUi(this)) {}
RecordingUi::~RecordingUi() {
  platform::setUi(previous_);
}

void RecordingUi::showMessage(const QString& text) {
  messages << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
}

void RecordingUi::withdrawMessage(const QString& text) {
  withdrawn << text;
}

void RecordingUi::showError(const QString& text) {
  errors << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
}

std::optional<QString> RecordingUi::getSaveFileName(QWidget*, const SaveRequest& request) {
  saveRequests.push_back(request);
  if (whileSaveDialogOpen) whileSaveDialogOpen();
  return saveAnswer;
}

int RecordingUi::execDialog(QDialog& dialog) {
  constexpr int kRejected = 0;  // QDialog::Rejected
  return onDialog ? onDialog(dialog) : kRejected;
}

bool RecordingUi::askYesNo(const QString& text) {
  questions << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
  return questionAnswer;
}

// Empties the records only; the answers and callbacks a test has set stay in force.
void RecordingUi::clear() {
  questions.clear();
  messages.clear();
  errors.clear();
  all.clear();
  saveRequests.clear();
  withdrawn.clear();
}

}  // namespace norva::test
