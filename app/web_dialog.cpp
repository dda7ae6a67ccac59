// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/web_dialog.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/form1.h"
#include "app/web_loader.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "station/web_source.h"

namespace norva::app {
namespace {

// The load and the store below share these value names; renaming one leaves settings already saved
// under the old name unread.
constexpr char kActive[] = "Active";
constexpr char kPort[] = "Port";

}  // namespace

// Starts from the struct's defaults and overwrites only what the registry holds, so a missing key
// or value keeps off and port 8080. Active is read before Port: an exception on Active skips Port
// too, while one on Port keeps the Active already read.
WebPageSettings loadWebPageSettings() {
  WebPageSettings s;
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  if (!key.openKeyReadOnly(QString::fromLatin1(kWebPageKey))) return s;
  const QString active = QString::fromLatin1(kActive);
  const QString port = QString::fromLatin1(kPort);
  try {
    if (key.valueExists(active)) s.active = key.readInteger(active) != 0;
    if (key.valueExists(port)) {
      const qint64 value = key.readInteger(port);
      // The range is checked on the 64-bit value, before narrowing: a stored 65616 would otherwise
      // wrap to port 80, and here leaves 8080. Zero is refused too, as start() takes it to mean a
      // port of the system's choice.
      if (value >= 1 && value <= 65535) s.port = quint16(value);
    }
  } catch (const Exception&) {
    // A value of another type: the defaults stand.
  }
  return s;
}

void storeWebPageSettings(const WebPageSettings& s) {
  platform::RegistryKey key(platform::RegRoot::CurrentUser);
  if (!key.openKey(QString::fromLatin1(kWebPageKey), true))
    throw ERegistryException(
        QStringLiteral("Failed to create key %1").arg(QString::fromLatin1(kWebPageKey)));
  // Written as 1 or 0, though the load takes any non-zero value as on.
  key.writeInteger(QString::fromLatin1(kActive), s.active ? 1 : 0);
  key.writeInteger(QString::fromLatin1(kPort), s.port);
}

WebPage::WebPage(TForm1& form) : QObject(&form), form_(form) {
  // of() finds the page by this name, so both strings must stay equal; otherwise every call would
  // make another page.
  setObjectName(QStringLiteral("PageWeb"));
  // Children go after the window's members: the page must not outlive the table it reads.
  connect(&form.station.records(), &QObject::destroyed, this, [this] {
    server_.reset();
    source_.reset();
  });
}

WebPage::~WebPage() {
  // The server reads the source: it goes first.
  server_.reset();
}

WebPage& WebPage::of(TForm1& form) {
  if (auto* page = form.findChild<WebPage*>(QStringLiteral("PageWeb"), Qt::FindDirectChildrenOnly))
    return *page;
  // The form becomes the QObject parent and deletes the page, so no caller owns the reference it
  // gets.
  return *new WebPage(form);
}

// Stops first, so that a restart on the same port does not collide with the server it replaces.
// Both failure paths leave no server, hence isOn() false and port() 0. The source is made once and
// kept across stops and restarts.
bool WebPage::start(const QString& address, quint16 port) {
  stop();
  try {
    if (!source_) source_ = std::make_unique<StationPageSource>(form_.station);
    server_ = makePageServer(*source_);
  } catch (const Exception& e) {
    platform::ui().showError(e.message());
    return false;
  }
  QString error;
  if (!server_->listen(address, port, &error)) {
    server_.reset();
    platform::ui().showError(error);
    return false;
  }
  return true;
}

void WebPage::stop() {
  server_.reset();
}

bool WebPage::isOn() const {
  return server_ && server_->isListening();
}

quint16 WebPage::port() const {
  // Zero means no server. PortEdit starts at 1, so its value never equals that zero.
  return server_ ? server_->port() : 0;
}

TWebPageDialog::TWebPageDialog(WebPage& page, QWidget* parent) : QDialog(parent), page_(page) {
  setObjectName(QStringLiteral("WebPageDialog"));
  setWindowTitle(QStringLiteral("Page web de la classe"));
  const WebPageSettings settings = loadWebPageSettings();

  ActiveCheck = new QCheckBox(QStringLiteral("Servir la page web de la classe"), this);
  ActiveCheck->setObjectName(QStringLiteral("ActiveCheck"));
  // Set before toggled is connected further down, so opening the dialog does not run apply(),
  // which would restart a running server and rewrite the settings.
  ActiveCheck->setChecked(page.isOn());
  PortEdit = new QSpinBox(this);
  PortEdit->setObjectName(QStringLiteral("PortEdit"));
  PortEdit->setRange(1, 65535);
  // A running page shows the port it really uses, which need not be the saved one.
  PortEdit->setValue(page.isOn() ? page.port() : settings.port);
  AddressesLabel = new QLabel(this);
  AddressesLabel->setObjectName(QStringLiteral("AddressesLabel"));
  AddressesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  UrlLabel = new QLabel(this);
  UrlLabel->setObjectName(QStringLiteral("UrlLabel"));
  UrlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Read from the back of the room once projected: a twentieth of the screen's height (38 px
  // on a 768-line projector), never below 32 px. (The window's font is set in pixels: a size in
  // points would be no size at all.)
  const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
  QFont big = UrlLabel->font();
  big.setPixelSize(std::max(32, shownOn ? shownOn->availableGeometry().height() / 20 : 0));
  big.setBold(true);
  UrlLabel->setFont(big);
  UrlLabel->setAlignment(Qt::AlignCenter);
  QrLabel = new QLabel(this);
  QrLabel->setObjectName(QStringLiteral("QrLabel"));
  QrLabel->setAlignment(Qt::AlignCenter);
  CloseButton = new QPushButton(QStringLiteral("Fermer"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));

  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel(QStringLiteral("Port TCP :"), this));
  portRow->addWidget(PortEdit);
  portRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ActiveCheck);
  layout->addLayout(portRow);
  layout->addWidget(AddressesLabel);
  layout->addWidget(UrlLabel);
  layout->addWidget(QrLabel, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);

  connect(ActiveCheck, &QCheckBox::toggled, this, [this] { apply(); });
  connect(PortEdit, &QSpinBox::editingFinished, this, [this] {
    // editingFinished also comes when the field merely loses focus; comparing with the served port
    // avoids restarting the server for nothing. While the box is unchecked, a new port waits for
    // the next toggle.
    if (ActiveCheck->isChecked() && PortEdit->value() != page_.port()) apply();
  });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  showAddresses();
}

// Brings the page in line with the widgets, saves the outcome, then redraws the addresses. What is
// saved is the result rather than the request: a failed start is stored as off, with the port that
// was tried.
void TWebPageDialog::apply() {
  WebPageSettings s;
  s.active = ActiveCheck->isChecked();
  s.port = quint16(PortEdit->value());
  if (s.active) {
    if (!page_.start(page_.listenAddress(), s.port)) {
      // Unchecking would emit toggled and enter apply() again; the blocker keeps this to a single
      // pass and a single save.
      const QSignalBlocker block(ActiveCheck);
      ActiveCheck->setChecked(false);
      s.active = false;
    }
  } else {
    page_.stop();
  }
  try {
    storeWebPageSettings(s);
  } catch (const Exception& e) {
    // A failed save is only reported: the page stays on or off as just switched, and the registry
    // may still hold the earlier choice.
    platform::ui().showError(e.message());
  }
  showAddresses();
}

void TWebPageDialog::showAddresses() {
  if (!page_.isOn()) {
    AddressesLabel->setText(QStringLiteral(
        "La page n'est pas servie. Une fois activée, ouvrez le port TCP choisi dans le pare-feu "
        "de cet ordinateur."));
    UrlLabel->clear();
    QrLabel->clear();
    return;
  }
  const QStringList urls = page_.server()->pageAddresses();
  AddressesLabel->setText(QStringLiteral("Page servie sur %1, port TCP %2 :\n%3")
                              .arg(page_.listenAddress().isEmpty()
                                       ? QStringLiteral("toutes les adresses de cet ordinateur")
                                       : page_.listenAddress())
                              .arg(page_.port())
                              .arg(urls.join(QLatin1Char('\n'))));
  // value(0) gives an empty string when the list is empty, where indexing would be out of range.
  const QString url = urls.value(0);
  UrlLabel->setText(url);
  // About half the screen's height: read from the back of a room once projected.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const int target = screen ? screen->availableGeometry().height() / 2 : 400;
  try {
    // Drawn at one pixel a module, the probe's width is the code's size in modules, quiet zone
    // included. With 1080 px available the target is 540; a 29-module code probes at 37, so each
    // module gets 540 / 37 = 14 px and the image is 518 px wide. The minimum of 4 px a module can
    // exceed the target.
    const QImage probe = qrCodeImage(url, 1);
    // A null image has width 0, which would divide by zero on the next line.
    if (probe.isNull()) return;
    QrLabel->setPixmap(QPixmap::fromImage(qrCodeImage(url, std::max(4, target / probe.width()))));
  } catch (const Exception& e) {
    platform::ui().showError(e.message());
  }
}

void addWebPageEntry(TForm1& form, QMenu* share) {
  QAction* entry = share->addAction(QStringLiteral("Page web de la classe…"));
  entry->setObjectName(QStringLiteral("PageWeb1"));
  QObject::connect(entry, &QAction::triggered, &form, [&form] {
    // The dialog lives only while it is open, but the page belongs to the form, so closing the
    // dialog leaves the server running.
    TWebPageDialog dialog(WebPage::of(form), &form);
    platform::ui().execDialog(dialog);
  });
  // Once the window and its station are whole: the page reads the station.
  QTimer::singleShot(0, &form, [&form] {
    const WebPageSettings settings = loadWebPageSettings();
    if (settings.active) {
      WebPage& page = WebPage::of(form);
      // A failure here shows its message but does not touch the saved settings, so the next launch
      // tries again.
      page.start(page.listenAddress(), settings.port);
    }
  });
}

}  // namespace norva::app
