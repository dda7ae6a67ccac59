// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mqtt_dialog.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"

namespace norva::app {

// Edits the MQTT settings and searches a broker for stations to follow. The constructor fills the
// widgets from the settings given, sets their enabled state and only then connects the signals
// that keep that state in step. result() lays the widgets' values over initial_, which itself
// stays unchanged, so it can be called at any moment. search() starts from that same result, opens
// a temporary link held in scan_, and lets its signals fill the station list and the status line
// while the dialog stays open.
TMqttDialog::TMqttDialog(const sharing::MqttSettings& settings, const QString& station,
                         const QString& clientId, QWidget* parent)
    : QDialog(parent), initial_(settings), station_(station), clientId_(clientId) {
  setWindowTitle(QStringLiteral("Serveur MQTT"));
  setObjectName(QStringLiteral("MqttDialog"));

  HostEdit = new QLineEdit(settings.host, this);
  HostEdit->setPlaceholderText(QStringLiteral("nom ou adresse du serveur"));
  PortEdit = new QSpinBox(this);
  // The range comes before the value: a new spin box stops at 99 and would cut a port such as 1883
  // down to 99.
  PortEdit->setRange(1, 65535);
  PortEdit->setValue(settings.port);
  // The authorities that vouch for the server: the system's, or the school's own file (set with
  // norva-reg); the check box and the line below it say which.
  TlsCheck = new QCheckBox(settings.caFile.isEmpty()
                               ? QStringLiteral("Connexion chiffrée (TLS, certificats du système)")
                               : QStringLiteral("Connexion chiffrée (TLS, certificats de %1)")
                                     .arg(QFileInfo(settings.caFile).fileName()),
                           this);
  TlsCheck->setChecked(settings.tls);
  CaLabel = new QLabel(settings.caFile.isEmpty()
                           ? QStringLiteral("Autorités de certification : celles du système")
                           : QStringLiteral("Autorités de certification : %1").arg(settings.caFile),
                       this);
  CaLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Set by hand here, since the toggled signal is connected further down and reports later changes
  // only.
  CaLabel->setEnabled(settings.tls);
  UserEdit = new QLineEdit(settings.user, this);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  if (!settings.password.isEmpty())
    PasswordEdit->setPlaceholderText(QStringLiteral("enregistré (laisser vide pour le garder)"));
  PrefixEdit = new QLineEdit(settings.prefix, this);
  PublishCheck = new QCheckBox(QStringLiteral("Publier les mesures de ce poste"), this);
  PublishCheck->setChecked(settings.publish);
  FollowCheck = new QCheckBox(QStringLiteral("Suivre un poste"), this);
  FollowCheck->setChecked(!settings.follow.isEmpty());
  StationCombo = new QComboBox(this);
  // Editable, so that a station can be typed without a search, or when the broker has not
  // announced it.
  StationCombo->setEditable(true);
  StationCombo->setMinimumContentsLength(16);
  // The first item added becomes the current text, so an untouched dialog gives the followed
  // station back through result().
  if (!settings.follow.isEmpty()) StationCombo->addItem(settings.follow);
  StationCombo->setEnabled(FollowCheck->isChecked());
  SearchButton = new QPushButton(QStringLiteral("Chercher les postes"), this);
  // Buttons of a dialog are auto-default: without this, Enter pressed while this one has the focus
  // would start a search instead of accepting the dialog.
  SearchButton->setAutoDefault(false);
  SearchButton->setEnabled(FollowCheck->isChecked());
  SearchLabel = new QLabel(this);

  // The usual port follows the choice of TLS unless another one was typed.
  connect(TlsCheck, &QCheckBox::toggled, this, [this](bool on) {
    // Only the usual port of the other mode is swapped: a typed 9000 stays 9000 whichever way the
    // box is toggled.
    if (on && PortEdit->value() == sharing::MqttSettings::kDefaultPort)
      PortEdit->setValue(sharing::MqttSettings::kDefaultTlsPort);
    else if (!on && PortEdit->value() == sharing::MqttSettings::kDefaultTlsPort)
      PortEdit->setValue(sharing::MqttSettings::kDefaultPort);
  });
  connect(TlsCheck, &QCheckBox::toggled, CaLabel, &QWidget::setEnabled);
  connect(FollowCheck, &QCheckBox::toggled, StationCombo, &QWidget::setEnabled);
  connect(FollowCheck, &QCheckBox::toggled, SearchButton, &QWidget::setEnabled);
  connect(SearchButton, &QPushButton::clicked, this, [this] { search(); });

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Serveur :"), HostEdit);
  form->addRow(QStringLiteral("Port :"), PortEdit);
  form->addRow(QString(), TlsCheck);
  form->addRow(QString(), CaLabel);
  form->addRow(QStringLiteral("Utilisateur :"), UserEdit);
  form->addRow(QStringLiteral("Mot de passe :"), PasswordEdit);
  form->addRow(QStringLiteral("Préfixe des sujets :"), PrefixEdit);

  auto* followRow = new QHBoxLayout;
  followRow->addWidget(StationCombo, 1);
  followRow->addWidget(SearchButton);

  OkButton = new QPushButton(QStringLiteral("OK"), this);
  OkButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Annuler"), this);
  CancelButton->setAutoDefault(false);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(PublishCheck);
  layout->addWidget(FollowCheck);
  layout->addLayout(followRow);
  layout->addWidget(SearchLabel);
  layout->addLayout(buttons);
}

// Defined here, where MqttLink is a complete type: the header only declares it, and the unique_ptr
// needs the full class to delete it.
TMqttDialog::~TMqttDialog() = default;

sharing::MqttSettings TMqttDialog::result() const {
  // Starts from the settings received, so that those without a widget, such as caFile and
  // persistentSession, pass through unchanged.
  sharing::MqttSettings s = initial_;
  s.host = HostEdit->text().trimmed();
  s.port = static_cast<quint16>(PortEdit->value());
  s.tls = TlsCheck->isChecked();
  const QString user = UserEdit->text();
  // A new user starts without the old one's password.
  if (user != initial_.user) s.password.clear();
  if (user.isEmpty()) s.password.clear();
  // Comes after both clearings, so a typed password wins. With user "a" stored: nothing touched
  // keeps the stored password, changing to "b" drops it, and changing to "b" with a password typed
  // takes the typed one.
  if (!PasswordEdit->text().isEmpty()) s.password = PasswordEdit->text();
  s.user = user;
  s.prefix = sharing::mqtt::cleanPrefix(PrefixEdit->text());
  s.publish = PublishCheck->isChecked();
  const QString follow = StationCombo->currentText().trimmed();
  // An empty follow means that no station is followed: an unticked box and a blank name both give
  // it.
  s.follow = FollowCheck->isChecked() && !follow.isEmpty() ? sharing::mqtt::stationLevel(follow)
                                                           : QString();
  return s;
}

void TMqttDialog::setStations(const QStringList& stations) {
  // clear() also empties the edit field and the first item added would become current, so the text
  // is saved here and put back below, even when it is not in the new list.
  const QString current = StationCombo->currentText();
  StationCombo->clear();
  for (const QString& name : stations)
    if (name != station_) StationCombo->addItem(name);
  if (!current.isEmpty()) StationCombo->setCurrentText(current);
}

void TMqttDialog::search() {
  sharing::MqttSettings s = result();
  if (s.host.isEmpty()) {
    SearchLabel->setText(QStringLiteral("Indiquez d'abord le serveur."));
    return;
  }
  // The search uses the server and credentials as typed, but must neither publish this station's
  // readings nor follow another.
  s.publish = false;
  s.follow.clear();
  s.persistentSession = false;
  // The previous link goes before the next is made. Assigning alone would build the new one while
  // the old still exists, both with the same client id, and an MQTT broker drops the older of two
  // such connections.
  scan_.reset();
  SearchLabel->setText(QStringLiteral("Recherche en cours…"));
  // The installation's id marked as the search's (23 characters, as every broker accepts): two
  // PCs with one host name searching at once do not push each other off.
  scan_ = std::make_unique<sharing::MqttLink>(s, station_, clientId_ + QLatin1Char('r'), nullptr);
  connect(scan_.get(), &sharing::MqttLink::stationsChanged, this, [this] {
    setStations(scan_->stations().keys());
    // Counts the items of the list, not the link's stations, so this station, left out by
    // setStations, is not counted.
    SearchLabel->setText(QStringLiteral("%1 poste(s) trouvé(s)").arg(StationCombo->count()));
  });
  connect(scan_.get(), &sharing::MqttLink::connected, this, [this] {
    // Holds only until stations are reported: stationsChanged then replaces the text with their
    // number.
    if (StationCombo->count() == 0) SearchLabel->setText(QStringLiteral("Aucun poste trouvé"));
  });
  connect(scan_.get(), &sharing::MqttLink::failed, this,
          [this](const QString& message) { SearchLabel->setText(message); });
}

}  // namespace norva::app
