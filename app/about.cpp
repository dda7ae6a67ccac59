// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/about.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QShowEvent>

#include "about/versionstring.h"

namespace norva::app {

// Lays the box out at fixed positions with placeholder texts, which are replaced only when it is
// shown: showEvent sets the picture, then FormActivate writes the date and, after it, the version.
// The labels are children of the dialog, so Qt deletes them with it.
Taboutform::Taboutform(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      Image1(new QLabel(this)),
      Label1(new QLabel(this)),
      versionlabel(new QLabel(this)),
      Datelabel(new QLabel(this)) {
  setObjectName(QStringLiteral("aboutform"));
  setWindowTitle(QStringLiteral("A propos"));
  resize(265, 174);
  move(547, 256);

  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(16, 16, 32, 32);
  // The picture is drawn when the box is first shown: most sessions never open it.

  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(64, 16, 185, 33);
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label1->setWordWrap(true);
  Label1->setText(
      QStringLiteral("Logiciel de \"pilotage\" du Compteur de Radioactivit\u00e9 Naturelle"));

  versionlabel->setObjectName(QStringLiteral("versionlabel"));
  versionlabel->move(16, 72);
  versionlabel->setText(QStringLiteral("Version"));
  versionlabel->adjustSize();

  Datelabel->setObjectName(QStringLiteral("Datelabel"));
  Datelabel->move(144, 72);
  Datelabel->setText(QStringLiteral("Date"));
  Datelabel->adjustSize();
}

QString Taboutform::executablePath() const {
  // Resolved at each call, so a path given to setExecutablePath counts from the next FormActivate.
  return executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
}

void Taboutform::FormActivate() {
  try {
    const QDateTime modified = QFileInfo(executablePath()).lastModified();
    // A file that does not exist has no valid date: both labels then keep their text, and the
    // version is not tried.
    if (!modified.isValid()) return;
    Datelabel->setText(QStringLiteral("Du : ") + QLocale().toString(modified.toLocalTime().date(),
                                                                    QStringLiteral("dd MMM yyyy")));
    // The labels size themselves to their text, as designed.
    Datelabel->adjustSize();
    // When GetVersionString throws, setText is not reached: versionlabel keeps its text while the
    // date set above stays.
    versionlabel->setText(QStringLiteral("Version : ") + about::GetVersionString(executablePath()));
    versionlabel->adjustSize();
  } catch (const std::exception&) {
    // Nothing is shown to the user: the remaining labels keep their text.
  }
}

void Taboutform::showEvent(QShowEvent* event) {
  // A null pixmap means not drawn yet. If the application has no window icon, the pixmap stays
  // null and the next show tries again.
  if (Image1->pixmap().isNull()) Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  QDialog::showEvent(event);
  // Runs at each show, so a file replaced in the meantime shows its new date and version.
  FormActivate();
}

}  // namespace norva::app
