// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <memory>

#include "sharing/mqtt_settings.h"

namespace norva::sharing {
class MqttLink;
}

namespace norva::app {

// « Serveur MQTT… »: the broker, the credentials, the topic prefix, and what this station does
// with it. The stored password is never put back into its field: an empty field keeps it.
class TMqttDialog : public QDialog {
  Q_OBJECT
 public:
  // `clientId`: this installation's (the search meets the broker under it, marked).
  TMqttDialog(const sharing::MqttSettings& settings, const QString& station,
              const QString& clientId, QWidget* parent = nullptr);
  ~TMqttDialog() override;

  // The settings as the dialog shows them now.
  sharing::MqttSettings result() const;
  // Fills the station list (this station left out).
  void setStations(const QStringList& stations);

  QLineEdit* HostEdit;
  QSpinBox* PortEdit;
  QCheckBox* TlsCheck;
  QLabel* CaLabel;  // the certificate authorities TLS uses
  QLineEdit* UserEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* PrefixEdit;
  QCheckBox* PublishCheck;
  QCheckBox* FollowCheck;
  QComboBox* StationCombo;
  QPushButton* SearchButton;
  QLabel* SearchLabel;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  // Asks the broker typed in the dialog which stations it knows.
  void search();

  sharing::MqttSettings initial_;
  QString station_;
  QString clientId_;
  std::unique_ptr<sharing::MqttLink> scan_;
};

}  // namespace norva::app
