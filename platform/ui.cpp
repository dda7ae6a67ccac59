#include "platform/ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/errors.h"

namespace norva {
namespace {

const QString kTitle = QStringLiteral("NORVA");

class QtUi final : public UiService {
 public:
  void showMessage(const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, activeWindow());
    box.exec();
  }
  void showError(const QString& text) override {
    QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok, activeWindow());
    box.exec();
  }
  std::optional<QString> getSaveFileName(QWidget* parent, const SaveRequest& request) override {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // "Description|pattern" becomes Qt's "Description (pattern)".
    const auto bar = request.filter.indexOf(QLatin1Char('|'));
    dialog.setNameFilter(bar < 0 ? request.filter
                                 : QStringLiteral("%1 (%2)").arg(request.filter.left(bar),
                                                                 request.filter.mid(bar + 1)));
    dialog.setDefaultSuffix(request.defaultExt);
    dialog.selectFile(request.proposedName);
    // No question before an existing file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
  }
  int execDialog(QDialog& dialog) override { return dialog.exec(); }

 private:
  static QWidget* activeWindow() { return QApplication::activeWindow(); }
};

UiService* g_override = nullptr;

}  // namespace

UiService& ui() {
  static QtUi real;
  return g_override ? *g_override : real;
}

void setUi(UiService* service) {
  g_override = service;
}

QString errorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void showErrorBox(const QString& message) {
  ui().showError(errorBoxText(message));
}

void runGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    showErrorBox(e.message());
  } catch (const std::exception& e) {
    showErrorBox(QString::fromLocal8Bit(e.what()));
  }
}

}  // namespace norva
