#pragma once

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "app/comled.h"
#include "app/status_bar.h"
#include "app/table_view.h"
#include "counter/comport.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace norva::sharing {
class ClientList;
class SharingServer;
class BeaconSender;
class BeaconListener;
class SharingClient;
class MqttLink;
struct MqttSettings;
}  // namespace norva::sharing

namespace norva::counter {
class DeviceWatcher;
}

namespace norva::app {

class TFormDDE;
class Taboutform;

class TFormGraphique;

// The font every window of the program was designed with.
QFont designFont();

// Process-wide values kept with the main window.
extern qint32 ElapsedSeconds;
extern bool PortEventsArmed;
extern bool RelayEnabled;

// The main window: owns every component and control, and holds the handlers of every command.
class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Set by the start-up sequence once the other forms exist.
  Taboutform* aboutform = nullptr;
  TFormDDE* FormDDE = nullptr;

  QString RegressiPath;
  bool RegressiUnderWine = false;  // RegressiPath is a Windows program of the Wine prefix
  QString ServerAddress;

  // The data table's lines: what export, the transfer and the statistics read.
  store::RecordStore Records;
  // Every record of the table also goes to a journal on disk as it arrives.
  store::Journal RecordJournal{Records};

  // Controls.
  TTableView* Memo;
  QLabel* Label4;
  QGroupBox* GroupBox4;
  QPushButton* Button2;
  QPushButton* Button3;
  QScrollBar* ScrollBar1;
  QLabel* Label2;
  QGroupBox* GroupBox2;
  QLineEdit* Edit_Data;
  QPushButton* Button_Send;
  QCheckBox* NewLine_CB;
  QLabel* Label5;
  QGroupBox* GroupBox3;
  QPushButton* EnregistreBtn;
  QPushButton* BitBtn1;
  TStatusBar* StatusBar1;
  TComLed* ComLed1;
  TComLed* ComLed3;
  QLabel* Label1;
  QLabel* Label3;

  // Menu bar and its entries.
  QMenuBar* MainMenu1;
  QAction* mode;
  QAction* NouvelleAcquisition1;
  QAction* Config;
  QAction* Paramtres1;
  QAction* Enregistrer1;
  QAction* Charger1;
  QAction* Partage1;
  QAction* Activation1;
  QAction* Dsactivation1;
  QAction* ServeurMQTT1;
  QAction* Recherchepartage1;
  QAction* Quitter1;
  QAction* N1;
  QList<QAction*> topLevelItems() const;
  // « Graphique et statistiques » (Ctrl+G and the data table's context menu; not in the bar).
  QAction* Graphique1;
  // Made the first time it is asked for, then kept: it follows the table even while closed. Its
  // code is loaded then (plot_loader.h); FormGraphiqueWidget is the same window as a widget.
  TFormGraphique* FormGraphique = nullptr;
  QWidget* FormGraphiqueWidget = nullptr;

  // Components.
  counter::TComPort ComPort;
  QTimer Timer1;
  QTimer Timer2;
  QTimer Timer3;
  std::unique_ptr<sharing::ClientList> clients;
  std::unique_ptr<sharing::SharingServer> IdTCPServer1;
  std::unique_ptr<sharing::SharingClient> IdTCPClient1;
  std::unique_ptr<sharing::BeaconSender> IdUDPClient1;
  std::unique_ptr<sharing::BeaconListener> IdUDPServer1;
  // The link to an MQTT broker, while one is set up.
  std::unique_ptr<sharing::MqttLink> Mqtt;

  // Handlers.
  void FormCreate();
  void FormActivate();
  void Quitter1Click();
  void ComPortOpen();
  void ComPortCTSChange(bool onOff);
  void Button2Click();
  void Button3Click();
  void Timer1Timer();
  void ScrollBar1Change(int position);
  void NouvelleAcquisition1Click();
  void ComDataPacket1Packet(const QByteArray& text);
  void modeClick();
  void Button_SendClick();
  void Paramtres1Click();
  void Enregistrer1Click();
  void Charger1Click();
  void Activation1Click();
  void Dsactivation1Click();
  void Timer2Timer();
  void Timer3Timer();
  void ShowClientCount();
  void IdUDPServer1UDPRead(const QString& senderAddress);
  void Recherchepartage1Click();
  void EnregistreBtnClick();
  void BitBtn1Click();
  void N1Click();
  void Graphique1Click();
  void BroadcastMessage(const QString& text);
  void ServeurMQTT1Click();
  // Replaces the MQTT link by one with these settings (none when they ask for nothing).
  void startMqtt(const sharing::MqttSettings& settings);
  // This station's name on the broker.
  static QString mqttStation();
  // After the first activation's probe: offers to put an interrupted series back in the table.
  void offerRestore();
  // A serial device may have appeared (`created`: device nodes made meanwhile).
  void DeviceChange(const QStringList& created);

  // Whether the first activation has run.
  bool firstActivationDone() const { return activated_; }

  static constexpr const char* kSettingsLocation = "HKEY_LOCAL_MACHINE\\Software\\Norva";

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildControls();
  void buildMenu();
  void connectHandlers();
  void FormClose();
  void probePorts();
  void startDeviceWatch();
  void probeNewDevices();
  void setLabel5(const QString& text);
  // What a tick of Timer2 shows while the server is active.
  QString clientCountText() const;
  // Arms Timer2 for the next tick of its 1 s clock when that tick would change Label5.
  void refreshClientCountLater();
  void onClientConnected();
  void onClientConnectFailed();
  void onClientLine(const QByteArray& line);
  void onClientReadFailed(const QString& text);
  void onMqttFailed(const QString& message);
  void onMqttState(const QByteArray& state);
  // Shows an error box unless one from the same source is already open (a modal box keeps the
  // event loop turning, so a failing periodic task would otherwise nest boxes without end).
  void showErrorOnce(bool& open, const QString& message);

  QWidget* central_ = nullptr;
  static constexpr int kActivationFallbackMs = 1000;
  static constexpr int kClientCountPeriodMs = 1000;
  bool activated_ = false;
  bool activationFallbackArmed_ = false;
  bool closing_ = false;
  bool pollErrorOpen_ = false;
  bool beaconErrorOpen_ = false;
  bool mqttMessageOpen_ = false;
  QElapsedTimer clientCountClock_;  // Timer2's phase
  bool journalMessageOpen_ = false;
  // Devices plugged in after start: the port list last seen, the nodes made since, and whether a
  // change waits until the CTS handler (inside its box) or a modal window is done.
  std::unique_ptr<counter::DeviceWatcher> deviceWatcher_;
  QStringList knownPorts_;
  QStringList createdDevices_;
  bool deviceChangePending_ = false;
  bool inCtsHandler_ = false;
};

}  // namespace norva::app
