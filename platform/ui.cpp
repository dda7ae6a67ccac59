#include "platform/ui.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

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
  int execDialog(QDialog& dialog) override { return dialog.exec(); }
  bool askYesNo(const QString& text) override {
    QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::NoButton, activeWindow());
    QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
  }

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
