// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/comled.h"
#include "app/status_bar.h"
#include "app/table_view.h"
#include "counter/comport.h"
#include "station/station.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace norva::app {

class TFormDDE;
class Taboutform;

class TFormGraphique;

// The font every window of the program was designed with.
QFont designFont();

// The main window: the controls of the station, what they show of its state, and the handlers
// of every command, which hand the station's own work to it.
class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // The station as the program's environment sets it up.
  explicit TForm1(QWidget* parent = nullptr);
  explicit TForm1(StationContext context, QWidget* parent = nullptr);
  ~TForm1() override;

  // The station the window shows (counter, series, sharing); it holds no widget.
  Station station;

  // Set by the start-up sequence once the other forms exist.
  Taboutform* aboutform = nullptr;
  TFormDDE* FormDDE = nullptr;

  QString RegressiPath;
  bool RegressiUnderWine = false;  // RegressiPath is a Windows program of the Wine prefix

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
  QString mqttStation() const;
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
  // Shows what the station says: the controls of its state, the information line, the mode.
  void renderState();
  void renderInfo();
  void renderMode();
  // What the station tells and asks, shown without waiting for the user; one notice of a kind
  // at a time.
  void showNotice(Notice kind, const QString& text);
  void showQuestion(Question id, const QString& text, const QStringList& choices);
  void withdrawQuestion(Question id);

  QWidget* central_ = nullptr;
  static constexpr int kActivationFallbackMs = 1000;
  bool activated_ = false;
  bool activationFallbackArmed_ = false;
  // The kinds of the station's notices on screen now.
  QList<Notice> shownNotices_;
  // The station's questions on screen now, and their texts.
  QMap<Question, QString> shownQuestions_;
  // An interrupted series is not asked about on top of a notice: asked once the notices close.
  std::function<void()> restoreWaiting_;
};

}  // namespace norva::app
