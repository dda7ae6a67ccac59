// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui.h"

#include <QtGlobal>
#include <utility>

#include "platform/errors.h"

namespace norva::platform {
namespace {

UiService* g_service = nullptr;

}  // namespace

UiService& ui() {
  if (!g_service) qFatal("NORVA: a box was asked for before any UI service was installed");
  return *g_service;
}

UiService* setUi(UiService* service) {
  return std::exchange(g_service, service);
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

}  // namespace norva::platform
