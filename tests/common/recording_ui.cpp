#include "common/recording_ui.h"

#include <QDialog>

namespace norva::test {

RecordingUi::RecordingUi() {
  setUi(this);
}
RecordingUi::~RecordingUi() {
  setUi(nullptr);
}

void RecordingUi::showMessage(const QString& text) {
  messages << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
}

void RecordingUi::showError(const QString& text) {
  errors << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
}

std::optional<QString> RecordingUi::getSaveFileName(QWidget*, const SaveRequest& request) {
  saveRequests.push_back(request);
  return saveAnswer;
}

int RecordingUi::execDialog(QDialog& dialog) {
  return onDialog ? onDialog(dialog) : static_cast<int>(QDialog::Rejected);
}

bool RecordingUi::askYesNo(const QString& text) {
  questions << text;
  all << text;
  if (whileBoxOpen) whileBoxOpen(text);
  return questionAnswer;
}

void RecordingUi::clear() {
  questions.clear();
  messages.clear();
  errors.clear();
  all.clear();
  saveRequests.clear();
}

}  // namespace norva::test
