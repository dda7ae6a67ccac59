// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <memory>

#include "web/page_server.h"

class QMenu;

namespace norva::app {

class TForm1;
class StationPageSource;

// « Page web de la classe », kept in HKEY_CURRENT_USER\Software\Norva\PageWeb like the other
// settings: off, port 8080, until the teacher says otherwise.
struct WebPageSettings {
  bool active = false;
  quint16 port = 8080;
};
inline constexpr char kWebPageKey[] = "Software\\Norva\\PageWeb";
WebPageSettings loadWebPageSettings();
// Throws ERegistryException when the store cannot be written.
void storeWebPageSettings(const WebPageSettings& settings);

// The class page of one main window: its source and, while switched on, its server. A child of
// the window, named "PageWeb".
class WebPage : public QObject {
  Q_OBJECT
 public:
  explicit WebPage(TForm1& form);
  ~WebPage() override;

  // The page of `form` (made on first use).
  static WebPage& of(TForm1& form);

  // Serves the page on `address`:`port` (0: the system chooses). On failure shows the French
  // message once and returns false. Loads the page's library the first time.
  bool start(const QString& address, quint16 port);
  void stop();
  bool isOn() const;
  quint16 port() const;
  web::PageServer* server() const { return server_.get(); }
  // Where the dialog and the start-up serve the page: empty, every address of the computer
  // (tests: "127.0.0.1").
  const QString& listenAddress() const { return address_; }
  void setListenAddress(const QString& address) { address_ = address; }
  StationPageSource& source() const { return *source_; }

 private:
  TForm1& form_;
  std::unique_ptr<StationPageSource> source_;
  std::unique_ptr<web::PageServer> server_;
  QString address_;
};

// « Partage › Page web de la classe… »: on or off, the port, the addresses the page is served
// on, and the page's address as text and as a QR code big enough to be read across a classroom
// from a projected screen. Switching on or off, and a new port, apply at once.
class TWebPageDialog : public QDialog {
  Q_OBJECT
 public:
  TWebPageDialog(WebPage& page, QWidget* parent = nullptr);

  QCheckBox* ActiveCheck;
  QSpinBox* PortEdit;
  QLabel* AddressesLabel;
  QLabel* UrlLabel;
  QLabel* QrLabel;
  QPushButton* CloseButton;

 private:
  void apply();
  void showAddresses();

  WebPage& page_;
};

// Adds « Page web de la classe… » to the menu `share` of `form`, and switches the page on when
// the settings say so.
void addWebPageEntry(TForm1& form, QMenu* share);

}  // namespace norva::app
