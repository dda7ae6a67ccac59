// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui.h"

#include <QtGlobal>
#include <utility>

#include "platform/errors.h"

namespace norva::platform {
namespace {

// Keeps the one installed UI service and sends the program's boxes to it. The default open calls
// rest on the blocking ones: they show the box, then call back before returning, so a service with
// boxes that do not block has to override them.
UiService* g_service = nullptr;

}  // namespace

UiService& ui() {
  if (!g_service) qFatal("NORVA: a box was asked for before any UI service was installed");
  return *g_service;
}

UiService* setUi(UiService* service) {
  return std::exchange(g_service, service);
}

void UiService::openMessage(const QString& text, std::function<void()> closed) {
  showMessage(text);
  if (closed) closed();
}

void UiService::openError(const QString& text, std::function<void()> closed) {
  showError(text);
  if (closed) closed();
}

void UiService::openQuestion(const QString& text, const QStringList& choices,
                             std::function<void(int)> answered) {
  int choice = 0;
  // With one choice or none there is nothing to decide, so a notice is shown and the answer stays
  // 0.
  if (choices.size() <= 1)
    showMessage(text);
  else
    choice = askYesNo(text) ? 0 : 1;
  if (answered) answered(choice);
}

QString errorBoxText(const QString& message) {
  // Only the last character counts: "Failed" gains a full stop, "Failed." and "Failed!" stay, and
  // "Why?" becomes "Why?.".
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

}  // namespace norva::platform
