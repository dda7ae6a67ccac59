// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace norva::platform {

// Every box and modal dialog the program shows goes through this service, so tests can
// replace it with a recording one that never blocks. The program installs its widget
// implementation (app/qt_ui.h) at start-up.
class UiService {
 public:
  virtual ~UiService() = default;
  // The program's own notices: caption "NORVA", the text, one "OK" button, no icon.
  virtual void showMessage(const QString& text) = 0;
  // Closes the notices with this text that are open, as if their "OK" had been pressed: what
  // they say is no longer true (the counter came back while « Aucun appareil trouvé » was
  // shown). A service whose boxes never block has nothing to close.
  virtual void withdrawMessage(const QString& text) { (void)text; }
  // The standard error box: stop icon, caption "NORVA", one "OK" button. `text` is already
  // completed with its final "." (see errorBoxText).
  virtual void showError(const QString& text) = 0;
  // The save dialog; nullopt when the user cancels.
  struct SaveRequest {
    QString filter;        // "Fichier Texte|*.txt"
    QString defaultExt;    // "txt"
    QString proposedName;  // "Comptage"
  };
  virtual std::optional<QString> getSaveFileName(QWidget* parent, const SaveRequest& request) = 0;
  // Runs a modal dialog and returns its result (QDialog::Accepted / Rejected).
  virtual int execDialog(QDialog& dialog) = 0;
  // A question: caption "NORVA", the text, buttons "Oui" and "Non"; true for "Oui". A service
  // that cannot ask answers "Non".
  virtual bool askYesNo(const QString& text) {
    (void)text;
    return false;
  }

  // The same boxes without waiting for them: each returns at once and calls back when the box is
  // closed. A service whose boxes block (the default) shows them as above, then calls back.
  // A notice (showMessage), `closed` once its "OK" is pressed or it is withdrawn.
  virtual void openMessage(const QString& text, std::function<void()> closed);
  // An error box (showError), `closed` once it is closed.
  virtual void openError(const QString& text, std::function<void()> closed);
  // A question with its choices, the first the default; `answered` gets the index of the one
  // taken (the last when the box is closed otherwise). One choice is a notice (showMessage);
  // two are "Oui" and "Non" (askYesNo).
  virtual void openQuestion(const QString& text, const QStringList& choices,
                            std::function<void(int)> answered);
};

// The service installed last. Using it before any was installed is a fault of the program and
// ends the process with a message saying so.
UiService& ui();
// Installs `service` (not owned; nullptr uninstalls) and returns the one it replaces.
UiService* setUi(UiService* service);

// The standard error box adds a full stop when the message's last character sorts after ".".
QString errorBoxText(const QString& message);

// Shows an error the way the standard error box does.
void showErrorBox(const QString& message);

// Runs a handler; an error it raises ends it and is shown in the standard error box, so that
// no exception ever crosses the event loop.
void runGuarded(const std::function<void()>& handler);

}  // namespace norva::platform
