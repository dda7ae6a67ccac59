#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <utility>

#include "app/about.h"
#include "app/classic_style.h"
#include "app/formdde.h"
#include "app/menu_accelerators.h"
#include "app/mqtt_dialog.h"
#include "app/plot_loader.h"
#include "app/setup_dialog.h"
#include "app/web_dialog.h"
#include "counter/device_watcher.h"
#include "counter/hotplug.h"
#include "counter/port_list.h"
#include "counter/port_probe.h"
#include "counter/port_settings.h"
#include "export/text_export.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/station.h"
#include "platform/ui.h"
#include "sharing/beacon.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_settings.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_server.h"
#include "sharing/wire.h"

namespace norva::app {

using platform::runGuarded;
using platform::showErrorBox;
using platform::ui;

qint32 ElapsedSeconds = 0;
bool PortEventsArmed = true;
bool RelayEnabled = false;

namespace {

const QString kNoCounter = QStringLiteral("Aucun appareil trouvé");
const QString kStopNotice = QStringLiteral("ARR-");

QPushButton* makeButton(const QString& caption, QWidget* parent, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  return button;
}

// Texts travel as the station's 8-bit code page.
QByteArray toWire(const QString& text) {
  return text.toLatin1();
}

}  // namespace

QFont designFont() {
  // The design's font; Liberation Sans has the metrics of the Windows sans serif where it is
  // missing, so captions fit the designed sizes.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  return font;
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      clients(std::make_unique<sharing::ClientList>()),
      IdTCPServer1(std::make_unique<sharing::SharingServer>(*clients)),
      IdTCPClient1(std::make_unique<sharing::SharingClient>()),
      IdUDPClient1(std::make_unique<sharing::BeaconSender>()),
      IdUDPServer1(std::make_unique<sharing::BeaconListener>()) {
  setWindowTitle(QStringLiteral("Compteur de Radioactivité Naturelle"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(designFont());
  buildMenu();
  buildControls();
  connectHandlers();
  // Client area of a 449 x 433 outer frame, below the menu bar.
  resize(441, 384 + MainMenu1->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(449 / 2, 433 / 2));
  }
  runGuarded([this] { FormCreate(); });
  // A station set up to publish or follow through a broker does so from the start.
  runGuarded([this] { startMqtt(sharing::loadMqttSettings()); });
}

TForm1::~TForm1() {
  // The plot window reads Records: it goes first.
  delete FormGraphiqueWidget;
}

void TForm1::buildMenu() {
  MainMenu1 = menuBar();
  // Tighter than Qt's default, so that the seven entries fit the designed width on one line (a
  // Windows menu bar would wrap onto a second line; Qt's hides the rest behind a button). The
  // classic style does it without a style sheet, which costs the start-up a style of its own.
  if (!ClassicStyle::inUse())
    MainMenu1->setStyleSheet(
        QStringLiteral("QMenuBar { spacing: 0px; } QMenuBar::item { padding: 2px 3px; }"));
  QFont menuFont = designFont();
  menuFont.setPixelSize(10);
  MainMenu1->setFont(menuFont);
  mode = MainMenu1->addAction(QStringLiteral("Mode Manuel"));
  mode->setObjectName(QStringLiteral("mode"));
  NouvelleAcquisition1 = MainMenu1->addAction(QStringLiteral("Nouvelle Acquisition"));
  NouvelleAcquisition1->setObjectName(QStringLiteral("NouvelleAcquisition1"));
  auto* configMenu = new QMenu(QStringLiteral("Configuration"), MainMenu1);
  Config = MainMenu1->addMenu(configMenu);
  Config->setObjectName(QStringLiteral("Config"));
  Paramtres1 = configMenu->addAction(QStringLiteral("Paramètres"));
  Enregistrer1 = configMenu->addAction(QStringLiteral("Enregistrer"));
  Charger1 = configMenu->addAction(QStringLiteral("Charger"));
  auto* shareMenu = new QMenu(QStringLiteral("Partage"), MainMenu1);
  Partage1 = MainMenu1->addMenu(shareMenu);
  Partage1->setObjectName(QStringLiteral("Partage1"));
  Activation1 = shareMenu->addAction(QStringLiteral("Activation"));
  Dsactivation1 = shareMenu->addAction(QStringLiteral("Désactivation"));
  Dsactivation1->setEnabled(false);
  ServeurMQTT1 = shareMenu->addAction(QStringLiteral("Serveur MQTT…"));
  ServeurMQTT1->setObjectName(QStringLiteral("ServeurMQTT1"));
  addWebPageEntry(*this, shareMenu);
  Recherchepartage1 = MainMenu1->addAction(QStringLiteral("Recherche partage"));
  Recherchepartage1->setObjectName(QStringLiteral("Recherchepartage1"));
  Quitter1 = MainMenu1->addAction(QStringLiteral("Quitter"));
  Quitter1->setObjectName(QStringLiteral("Quitter1"));
  N1 = MainMenu1->addAction(QStringLiteral("?"));
  N1->setObjectName(QStringLiteral("N1"));
  autoAccelerate(topLevelItems());
  autoAccelerate(configMenu->actions());
  autoAccelerate(shareMenu->actions());
}

QList<QAction*> TForm1::topLevelItems() const {
  return {mode, NouvelleAcquisition1, Config, Partage1, Recherchepartage1, Quitter1, N1};
}

void TForm1::buildControls() {
  central_ = new QWidget(this);
  setCentralWidget(central_);
  central_->setAutoFillBackground(true);

  Memo = new TTableView(Records, central_);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(0, 0, 241, 297);
  Graphique1 = new QAction(QStringLiteral("Graphique et statistiques"), this);
  Graphique1->setObjectName(QStringLiteral("Graphique1"));
  Graphique1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  Graphique1->setShortcutContext(Qt::WindowShortcut);
  addAction(Graphique1);
  addTableContextEntry(Memo, Graphique1);

  Label4 = new QLabel(central_);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setGeometry(248, 16, 169, 25);
  QFont bold = font();
  bold.setBold(true);
  Label4->setFont(bold);
  Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label4->setAutoFillBackground(true);

  GroupBox4 = new QGroupBox(QStringLiteral("Communication"), central_);
  GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
  GroupBox4->setGeometry(248, 56, 177, 169);
  GroupBox4->setEnabled(false);
  Button2 = makeButton(QStringLiteral("Lancer"), GroupBox4, {8, 16, 145, 33});
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setEnabled(false);
  Button3 = makeButton(QStringLiteral("Arrêter"), GroupBox4, {8, 64, 145, 33});
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setEnabled(false);
  ScrollBar1 = new QScrollBar(Qt::Horizontal, GroupBox4);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setGeometry(8, 112, 145, 17);
  ScrollBar1->setRange(5, 600);
  ScrollBar1->setValue(5);
  ScrollBar1->setSingleStep(5);
  ScrollBar1->setPageStep(10);
  Label2 = new QLabel(QStringLiteral("5 secondes"), GroupBox4);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label2->setWordWrap(true);
  // Wide enough for "600 secondes" in the fonts Linux substitutes for the design's.
  Label2->setGeometry(28, 136, 95, 13);
  Label2->setVisible(false);

  GroupBox2 = new QGroupBox(QStringLiteral("Communication"), central_);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(248, 56, 169, 169);
  GroupBox2->setEnabled(false);
  GroupBox2->setVisible(false);
  Edit_Data = new QLineEdit(GroupBox2);
  Edit_Data->setObjectName(QStringLiteral("Edit_Data"));
  Edit_Data->setGeometry(8, 40, 145, 21);
  Button_Send = makeButton(QStringLiteral("Envoyer"), GroupBox2, {14, 88, 131, 25});
  Button_Send->setObjectName(QStringLiteral("Button_Send"));
  Button_Send->setEnabled(false);
  Button_Send->setDefault(true);
  NewLine_CB = new QCheckBox(QStringLiteral("Envoi nouvelle ligne"), GroupBox2);
  NewLine_CB->setObjectName(QStringLiteral("NewLine_CB"));
  NewLine_CB->setGeometry(16, 136, 129, 17);
  NewLine_CB->setChecked(true);

  Label5 = new QLabel(QStringLiteral("Informations"), central_);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setGeometry(248, 232, 177, 33);
  Label5->setWordWrap(true);
  Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  GroupBox3 = new QGroupBox(QStringLiteral("Traitement"), central_);
  GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
  GroupBox3->setGeometry(0, 304, 425, 49);
  EnregistreBtn = makeButton(QStringLiteral("&Enregistrer"), GroupBox3, {63, 15, 85, 26});
  EnregistreBtn->setObjectName(QStringLiteral("EnregistreBtn"));
  EnregistreBtn->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  EnregistreBtn->setAutoDefault(false);
  BitBtn1 = makeButton(QStringLiteral("Regressi"), GroupBox3, {256, 16, 97, 25});
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  BitBtn1->setAutoDefault(false);
  Button2->setAutoDefault(false);
  Button3->setAutoDefault(false);

  StatusBar1 = new TStatusBar(central_);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setPanels(
      {{QStringLiteral("Etat du port :"), 160}, {QStringLiteral("Etat de la connexion :"), 50}});

  // The lamps and their texts start on the window, hidden; the first activation moves them onto
  // the status bar.
  ComLed1 = new TComLed(lsConn, QColor(230, 30, 30), central_);
  ComLed1->setObjectName(QStringLiteral("ComLed1"));
  ComLed1->setVisible(false);
  ComLed3 = new TComLed(lsCTS, QColor(30, 200, 30), central_);
  ComLed3->setObjectName(QStringLiteral("ComLed3"));
  ComLed3->setVisible(false);
  Label1 = new QLabel(QStringLiteral("Port fermé"), central_);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setVisible(false);
  Label3 = new QLabel(kNoCounter, central_);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setVisible(false);

  // What a screen reader says of each control: its caption, or what it is. (A control without a
  // caption would otherwise take its group's, the text box "Communication".)
  Memo->setAccessibleName(QStringLiteral("Tableau des mesures"));
  ScrollBar1->setAccessibleName(QStringLiteral("Période de mesure"));
  Edit_Data->setAccessibleName(QStringLiteral("Commande"));
  Label4->setAccessibleDescription(QStringLiteral("Poste partagé"));
  StatusBar1->setAccessibleName(QStringLiteral("Barre d'état"));
  ComLed1->setAccessibleName(QStringLiteral("Voyant du port"));
  ComLed3->setAccessibleName(QStringLiteral("Voyant de la connexion"));
  Label1->setAccessibleDescription(QStringLiteral("Etat du port"));
  Label3->setAccessibleDescription(QStringLiteral("Etat de la connexion"));

  // Tab order: the data table first.
  setTabOrder(Memo, Button2);

  // "Envoyer" is the window's default button: Enter pressed on a control that does not keep it
  // for itself presses it.
  for (QWidget* w : {static_cast<QWidget*>(Edit_Data), static_cast<QWidget*>(NewLine_CB),
                     static_cast<QWidget*>(ScrollBar1)})
    w->installEventFilter(this);
  // Enter on a push button that has the focus presses that button, as on Windows (Qt presses
  // only a dialog's buttons that way).
  for (QPushButton* button : {Button2, Button3, Button_Send, EnregistreBtn, BitBtn1})
    button->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (auto* button = qobject_cast<QPushButton*>(watched);
        button && enter && modifiers == Qt::NoModifier) {
      if (button->isEnabled()) button->click();
      return true;
    }
    if (enter && modifiers == Qt::NoModifier && Button_Send->isVisible() &&
        Button_Send->isEnabled()) {
      Button_Send->click();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Controls keep their places; only the status bar follows the bottom edge.
  if (StatusBar1 && central_)
    StatusBar1->setGeometry(0, central_->height() - StatusBar1->height(), central_->width(),
                            StatusBar1->height());
}

void TForm1::connectHandlers() {
  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
  };
  connect(mode, &QAction::triggered, this, guarded(&TForm1::modeClick));
  connect(NouvelleAcquisition1, &QAction::triggered, this,
          guarded(&TForm1::NouvelleAcquisition1Click));
  connect(Paramtres1, &QAction::triggered, this, guarded(&TForm1::Paramtres1Click));
  connect(Enregistrer1, &QAction::triggered, this, guarded(&TForm1::Enregistrer1Click));
  connect(Charger1, &QAction::triggered, this, guarded(&TForm1::Charger1Click));
  connect(Activation1, &QAction::triggered, this, guarded(&TForm1::Activation1Click));
  connect(Dsactivation1, &QAction::triggered, this, guarded(&TForm1::Dsactivation1Click));
  connect(ServeurMQTT1, &QAction::triggered, this, guarded(&TForm1::ServeurMQTT1Click));
  connect(Recherchepartage1, &QAction::triggered, this, guarded(&TForm1::Recherchepartage1Click));
  connect(Quitter1, &QAction::triggered, this, guarded(&TForm1::Quitter1Click));
  connect(N1, &QAction::triggered, this, guarded(&TForm1::N1Click));
  connect(Graphique1, &QAction::triggered, this, guarded(&TForm1::Graphique1Click));
  connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
  connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
  connect(Button_Send, &QPushButton::clicked, this, guarded(&TForm1::Button_SendClick));
  connect(EnregistreBtn, &QPushButton::clicked, this, guarded(&TForm1::EnregistreBtnClick));
  connect(BitBtn1, &QPushButton::clicked, this, guarded(&TForm1::BitBtn1Click));
  connect(ScrollBar1, &QScrollBar::valueChanged, this,
          [this](int position) { runGuarded([this, position] { ScrollBar1Change(position); }); });

  Timer1.setInterval(5000);
  Timer2.setInterval(kClientCountPeriodMs);
  Timer2.setSingleShot(true);
  Timer3.setInterval(2000);
  connect(&Timer1, &QTimer::timeout, this, guarded(&TForm1::Timer1Timer));
  connect(&Timer2, &QTimer::timeout, this, guarded(&TForm1::Timer2Timer));
  connect(&Timer3, &QTimer::timeout, this, guarded(&TForm1::Timer3Timer));
  // The count line follows a 1 s clock started with the window; only the ticks that would change
  // what it shows are run, so a station whose clients come and go rarely is not woken every
  // second.
  clientCountClock_.start();

  ComPort.OnAfterOpen = [this] { ComPortOpen(); };
  ComPort.OnCTSChange = [this](bool on) { ComPortCTSChange(on); };
  ComPort.OnPacket = [this](const QByteArray& text) { ComDataPacket1Packet(text); };
  connect(&ComPort, &counter::TComPort::connLampChanged, ComLed1, &TComLed::setLit);
  connect(&ComPort, &counter::TComPort::ctsLampChanged, ComLed3, &TComLed::setLit);

  // Shown from the event loop, never inside the reply handler: counting goes on meanwhile.
  connect(
      &RecordJournal, &store::Journal::failed, this,
      [this](const QString& message) {
        if (journalMessageOpen_) return;
        journalMessageOpen_ = true;
        struct Reset {
          bool& flag;
          ~Reset() { flag = false; }
        } reset{journalMessageOpen_};
        ui().showMessage(message);
      },
      Qt::QueuedConnection);
  connect(IdTCPServer1.get(), &sharing::SharingServer::lineHandled, this,
          guarded(&TForm1::ShowClientCount));
  connect(clients.get(), &sharing::ClientList::countChanged, this,
          &TForm1::refreshClientCountLater);
  connect(IdUDPServer1.get(), &sharing::BeaconListener::beacon, this,
          [this](const QString& sender) { runGuarded([&] { IdUDPServer1UDPRead(sender); }); });
  connect(IdTCPClient1.get(), &sharing::SharingClient::connected, this,
          guarded(&TForm1::onClientConnected));
  connect(IdTCPClient1.get(), &sharing::SharingClient::connectFailed, this,
          guarded(&TForm1::onClientConnectFailed));
  connect(IdTCPClient1.get(), &sharing::SharingClient::lineReceived, this,
          [this](const QByteArray& line) { runGuarded([&] { onClientLine(line); }); });
  connect(IdTCPClient1.get(), &sharing::SharingClient::readFailed, this,
          [this](const QString& text) { runGuarded([&] { onClientReadFailed(text); }); });
}

// ---- Start-up, activation, quit and close -------------------------------------------------

void TForm1::FormCreate() {
  RegressiPath = exporting::defaultRegressiPath();
  RegressiPath = exporting::readRegressiPath(&RegressiUnderWine);
  NouvelleAcquisition1Click();
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && !activated_) {
    // Runs once the window has been painted, so the user sees it while the ports are tried.
    QTimer::singleShot(0, this, [this] { runGuarded([this] { FormActivate(); }); });
  } else if (event->type() == QEvent::Show && !activated_ && !activationFallbackArmed_) {
    // Some desktops (or none, as under Xvfb) never give a new window the focus: the counter must
    // still be looked for.
    activationFallbackArmed_ = true;
    QTimer::singleShot(kActivationFallbackMs, this,
                       [this] { runGuarded([this] { FormActivate(); }); });
  }
  return QMainWindow::event(event);
}

void TForm1::FormActivate() {
  // Qt activates the window again after every modal box: only the first activation counts.
  if (activated_) return;
  activated_ = true;
  // Once the probe is over (and any box it raised is closed), an interrupted series is offered.
  struct OfferLater {
    TForm1* form;
    ~OfferLater() {
      QTimer::singleShot(0, form, [f = form] { runGuarded([f] { f->offerRestore(); }); });
    }
  } offerLater{this};
  ComLed1->setParent(StatusBar1);
  ComLed1->move(65, 3);
  ComLed1->setVisible(true);
  ComLed3->setParent(StatusBar1);
  ComLed3->move(270, 3);
  ComLed3->setVisible(true);
  Label1->setParent(StatusBar1);
  Label1->move(90, 8);
  Label1->adjustSize();
  Label1->setVisible(true);
  Label3->setParent(StatusBar1);
  Label3->move(295, 8);
  Label3->adjustSize();
  Label3->setVisible(true);
  startDeviceWatch();
  probePorts();
}

void TForm1::startDeviceWatch() {
  // Tests and the demo see simulated ports only: no device folder of the machine is watched.
  const QString devDir =
      qEnvironmentVariableIsSet("NORVA_SIMULATED_ONLY") ? QString() : QStringLiteral("/dev");
  deviceWatcher_ =
      std::make_unique<counter::DeviceWatcher>(devDir, platform::registryLocation().machineDir,
                                               QString::fromLatin1(platform::kMachineHiveFileName));
  connect(deviceWatcher_.get(), &counter::DeviceWatcher::devicesChanged, this,
          [this](const QStringList& created) { runGuarded([&] { DeviceChange(created); }); });
}

void TForm1::DeviceChange(const QStringList& created) {
  for (const QString& path : created)
    if (!createdDevices_.contains(path)) createdDevices_.append(path);
  deviceChangePending_ = true;
  probeNewDevices();
}

void TForm1::probeNewDevices() {
  if (!deviceChangePending_ || closing_ || !activated_) return;
  if (inCtsHandler_ || QApplication::activeModalWidget()) {
    // The no-counter box (or a dialog) is open: its handler finishes first.
    QTimer::singleShot(kActivationFallbackMs, this,
                       [this] { runGuarded([this] { probeNewDevices(); }); });
    return;
  }
  deviceChangePending_ = false;
  const QStringList created = std::exchange(createdDevices_, {});
  QStringList current;
  try {
    current = counter::enumComPorts();
  } catch (const Exception&) {
    return;  // the list cannot be read now; the next change tries again
  }
  QStringList candidates = counter::portsToProbe(knownPorts_, current, created);
  knownPorts_ = current;
  // Nothing changes while the counter is there or counting goes on.
  if (ComLed3->state() == lsOn || Timer1.isActive()) return;
  if (ComPort.Connected()) candidates.removeAll(ComPort.Port());
  const QString found = counter::findCounter(candidates, ComPort.settings());
  if (found.isEmpty()) return;
  // As the first activation ends: the port held for the no-counter state is closed quietly, then
  // the counter's port opened with the CTS handler armed.
  PortEventsArmed = false;
  try {
    ComPort.setConnected(false);
    ComPort.setPort(found);
  } catch (...) {
    PortEventsArmed = true;
    throw;
  }
  PortEventsArmed = true;
  ComPort.setConnected(true);
}

void TForm1::probePorts() {
  PortEventsArmed = false;
  const QStringList ports = counter::enumComPorts();
  knownPorts_ = ports;
  counter::PortProbe probe(ComPort);
  probe.search(ports);
  if (ComLed1->state() == lsOff) {
    Label1->setText(QStringLiteral("Problème"));
    Label1->adjustSize();
    ui().showMessage(QStringLiteral("Problème avec le port"));
  }
  const std::exception_ptr handlerError = probe.reopen([] { PortEventsArmed = true; });
  // One box for every port that could not be opened, after the state the last open gave.
  if (const QString report = probe.failureReport(); !report.isEmpty()) showErrorBox(report);
  if (probe.listenWithoutPort()) {
    // A station without a usable port can still follow a sharing station: it listens as the
    // no-counter state does, and offers "Recherche partage" once a beacon is heard.
    Recherchepartage1->setVisible(false);
    IdUDPServer1->activate();
  }
  if (handlerError) std::rethrow_exception(handlerError);
}

void TForm1::offerRestore() {
  // Not on top of another box: the question waits until it is answered.
  if (QApplication::activeModalWidget()) {
    QTimer::singleShot(200, this, [this] { runGuarded([this] { offerRestore(); }); });
    return;
  }
  bool restored = false;
  for (const auto& journal : store::findInterruptedJournals(RecordJournal.folder())) {
    const store::JournalContents contents = journal->read();
    const auto count = static_cast<qsizetype>(contents.records.size());
    if (!restored && count > 0) {
      const QDateTime started = journal->started();
      QString question =
          QStringLiteral(
              "Une série de mesures interrompue a été retrouvée (%1 mesures, commencée "
              "le %2 à %3).")
              .arg(count)
              .arg(started.toString(QStringLiteral("dd/MM/yyyy")),
                   started.toString(QStringLiteral("HH:mm:ss")));
      if (contents.skippedLines > 0)
        question += QStringLiteral(
                        " %1 ligne(s) endommagée(s) du fichier ne peuvent pas être "
                        "reprise(s).")
                        .arg(contents.skippedLines);
      question += QStringLiteral(" La restaurer ?");
      if (ui().askYesNo(question)) {
        for (const QByteArray& record : contents.records)
          Records.appendLine(QByteArrayView(record));
        restored = true;
      }
    }
    // Answered (or empty): kept under its final name, not offered again.
    journal->markFinished();
  }
}

void TForm1::Quitter1Click() {
  if (IdTCPClient1->isConnected()) IdTCPClient1->disconnectFromServer();
  if (IdTCPServer1->active()) BroadcastMessage(kStopNotice);
  setLabel5(QStringLiteral("Arrêt de l'acquisition"));
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  runGuarded([this] { FormClose(); });
  event->accept();
}

void TForm1::FormClose() {
  if (closing_) return;
  closing_ = true;
  PortEventsArmed = false;
  // Leaving the broker now lets it tell the followers at once.
  Mqtt.reset();
  // The connection to a sharing station ends with the window.
  if (IdTCPClient1->busy()) IdTCPClient1->disconnectFromServer();
  std::exception_ptr failure;
  try {
    if (ComPort.Connected()) ComPort.Close();
  } catch (...) {
    failure = std::current_exception();
  }
  if (IdTCPServer1->active()) IdTCPServer1->deactivate();
  // The series ends with the window: its journal is complete, not an interrupted one.
  RecordJournal.finishSeries();
  if (failure) std::rethrow_exception(failure);
}

// ---- Counter detection -------------------------------------------------------------------

void TForm1::ComPortOpen() {
  Label1->setText(QStringLiteral("Port ouvert"));
  Label1->adjustSize();
}

void TForm1::ComPortCTSChange(bool) {
  if (!PortEventsArmed) return;
  inCtsHandler_ = true;
  struct Done {
    TForm1& form;
    ~Done() {
      form.inCtsHandler_ = false;
      if (form.deviceChangePending_)
        QTimer::singleShot(0, &form, [f = &form] { runGuarded([f] { f->probeNewDevices(); }); });
    }
  } done{*this};
  if (ComLed3->state() == lsOn) {
    Label3->setText(QStringLiteral("Connectée"));
    Label3->adjustSize();
    Partage1->setVisible(true);
    Activation1->setVisible(true);
    Dsactivation1->setVisible(true);
    GroupBox2->setEnabled(true);
    Button_Send->setEnabled(true);
    GroupBox4->setEnabled(true);
    Label2->setVisible(true);
    ScrollBar1->setEnabled(true);
    Button2->setEnabled(true);
    Recherchepartage1->setVisible(false);
    mode->setEnabled(true);
    NouvelleAcquisition1->setEnabled(true);
    Config->setEnabled(true);
    return;
  }
  ui().showMessage(kNoCounter);
  Label3->setText(kNoCounter);
  Label3->adjustSize();
  GroupBox4->setEnabled(false);
  ScrollBar1->setEnabled(false);
  mode->setEnabled(false);
  NouvelleAcquisition1->setEnabled(false);
  Config->setEnabled(false);
  Label2->setVisible(false);
  Button2->setEnabled(false);
  Button3->setEnabled(false);
  GroupBox2->setEnabled(false);
  Button_Send->setEnabled(false);
  // Without a counter there is nothing to share, but a station can still be followed through a
  // broker: the menu keeps only « Serveur MQTT… ».
  Activation1->setVisible(false);
  Dsactivation1->setVisible(false);
  Recherchepartage1->setVisible(false);
  IdUDPServer1->activate();
}

// ---- Acquisition ----------------------------------------------------------------------------

void TForm1::Button2Click() {
  ComPort.WriteCommand({"ID", "R", "C"});
  Timer1.start();
  Button2->setEnabled(false);
  Button3->setEnabled(true);
  ScrollBar1->setEnabled(false);
  for (QAction* item : topLevelItems()) item->setEnabled(false);
  if (Mqtt) Mqtt->publishSeries(true);
}

void TForm1::showErrorOnce(bool& open, const QString& message) {
  if (open) return;
  open = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{open};
  showErrorBox(message);
}

void TForm1::Timer1Timer() {
  // The last record is on the disk before the next poll.
  RecordJournal.sync();
  ElapsedSeconds += static_cast<qint32>(static_cast<quint32>(Timer1.interval()) / 1000u);
  // The adapter is out: the user has been told "Aucun appareil trouvé", and a poll can reach
  // nothing, so it is not written (a box for each tick would pile up on that one).
  if (ComPort.deviceLost()) return;
  try {
    ComPort.WriteCommand({"L", "R", "C"});
  } catch (const Exception& e) {
    // Shown once the tick has returned: Qt does not run a timer's handler again while it is still
    // running, so a box opened inside it would stop the polls and the elapsed time with it.
    if (pollErrorOpen_) return;
    pollErrorOpen_ = true;
    QTimer::singleShot(0, this, [this, message = e.message()] {
      pollErrorOpen_ = false;
      showErrorOnce(pollErrorOpen_, message);
    });
  }
}

void TForm1::Button3Click() {
  Timer1.stop();
  ComPort.WriteCommand({"M"});
  Button3->setEnabled(false);
  Button2->setEnabled(true);
  for (QAction* item : topLevelItems()) item->setEnabled(true);
  ScrollBar1->setEnabled(true);
  Label2->setVisible(true);
  BroadcastMessage(kStopNotice);
  if (Mqtt) Mqtt->publishSeries(false);
  ElapsedSeconds = 0;
}

void TForm1::ScrollBar1Change(int position) {
  Label2->setText(QString::number(position) + QStringLiteral(" secondes"));
  Timer1.setInterval(position * 1000);
}

void TForm1::NouvelleAcquisition1Click() {
  Records.clear();
  Records.appendLine(store::kHeaderLine1);
  Records.appendLine(store::kHeaderLine2);
}

void TForm1::ComDataPacket1Packet(const QByteArray& text) {
  if (text == "GADE") return;  // the counter's identification, not a count
  // Clients receive a record before it is shown in the local table: the line is framed once and
  // has been handed to every client's socket before the table is touched.
  if (RelayEnabled && clients->count() > 0)
    clients->writeFramedToAll(sharing::frameReading(ElapsedSeconds, text));
  if (Mqtt) Mqtt->publishReading(ElapsedSeconds, text);
  Records.appendLine(QByteArrayView(store::countRecordBytes(ElapsedSeconds, text)));
}

// ---- Manual mode ----------------------------------------------------------------------------

void TForm1::modeClick() {
  if (mode->text() == QStringLiteral("&Mode Manuel")) {
    mode->setText(QStringLiteral("Mode Automatique"));
    GroupBox4->setVisible(false);
    GroupBox2->setVisible(true);
  } else {
    mode->setText(QStringLiteral("Mode Manuel"));
    GroupBox2->setVisible(false);
    GroupBox4->setVisible(true);
  }
  autoAccelerate(topLevelItems());
}

void TForm1::Button_SendClick() {
  QByteArray bytes = Edit_Data->text().toLatin1();
  if (NewLine_CB->isChecked()) bytes += "\r\n";
  ComPort.WriteStr(bytes);
}

// ---- Port settings -----------------------------------------------------------------------

void TForm1::Paramtres1Click() {
  PortEventsArmed = false;
  struct Rearm {
    ~Rearm() { PortEventsArmed = true; }
  } rearm;
  showSetupDialog(ComPort, this);
}

void TForm1::Enregistrer1Click() {
  counter::storeSettings(ComPort, QString::fromLatin1(kSettingsLocation));
}

void TForm1::Charger1Click() {
  counter::loadSettings(ComPort, QString::fromLatin1(kSettingsLocation));
}

// ---- Sharing server -----------------------------------------------------------------------

void TForm1::Activation1Click() {
  try {
    IdTCPServer1->activate();
    Timer3.start();
  } catch (const ESocketError& e) {
    if (e.message() == QStringLiteral("Cannot allocate socket."))
      ui().showMessage(QStringLiteral("NON DEMARRE :") + e.message());
    else
      ui().showMessage(QStringLiteral("Redémarrer :") + e.message());
  }
  if (IdTCPServer1->active()) {
    Activation1->setEnabled(false);
    Dsactivation1->setEnabled(true);
    Label4->setText(platform::GetLocalComputerName() + QStringLiteral("\n\r(") +
                    platform::GetLocalIPAddress() + QLatin1Char(')'));
    refreshClientCountLater();
  }
  RelayEnabled = true;
}

void TForm1::Dsactivation1Click() {
  BroadcastMessage(kStopNotice);
  IdTCPServer1->deactivate();
  // Client stations must not go on being offered a station that now refuses them.
  Timer3.stop();
  Activation1->setEnabled(true);
  Dsactivation1->setEnabled(false);
  setLabel5(QStringLiteral("Informations"));
  Label4->clear();
}

void TForm1::ShowClientCount() {
  setLabel5(QString::number(clients->count()) + QStringLiteral(" poste(s) \"client\" connecté(s)"));
}

QString TForm1::clientCountText() const {
  if (clients->count() == 0) return QStringLiteral("Aucun poste \"client\" connecté");
  return QString::number(clients->count()) + QStringLiteral(" poste(s) \"client\" connecté(s)");
}

void TForm1::Timer2Timer() {
  if (!IdTCPServer1->active()) return;
  if (clients->count() == 0)
    setLabel5(QStringLiteral("Aucun poste \"client\" connecté"));
  else
    ShowClientCount();
}

void TForm1::refreshClientCountLater() {
  // A tick writes only while the server is active, and would change nothing while the line
  // already shows the count.
  if (Timer2.isActive() || !IdTCPServer1->active() || Label5->text() == clientCountText()) return;
  Timer2.start(int(kClientCountPeriodMs - clientCountClock_.elapsed() % kClientCountPeriodMs));
}

void TForm1::Timer3Timer() {
  try {
    IdUDPClient1->send();
  } catch (const Exception& e) {
    showErrorOnce(beaconErrorOpen_, e.message());
  }
}

void TForm1::BroadcastMessage(const QString& text) {
  clients->writeToAll(toWire(text));
}

// ---- Sharing client -----------------------------------------------------------------------

void TForm1::IdUDPServer1UDPRead(const QString& senderAddress) {
  ServerAddress = senderAddress;
  Recherchepartage1->setVisible(true);
}

void TForm1::Recherchepartage1Click() {
  // One attempt at a time: the connection is made in the background while the window works.
  if (IdTCPClient1->busy()) return;
  IdTCPClient1->connectTo(ServerAddress, sharing::endpoints().tcpPort, 120000);
}

void TForm1::onClientConnected() {
  IdTCPClient1->writeLine("CON");
  setLabel5(QStringLiteral("Serveur trouvé"));
  Recherchepartage1->setEnabled(false);
}

void TForm1::onClientConnectFailed() {
  ui().showMessage(QStringLiteral("non connecté"));
}

void TForm1::onClientLine(const QByteArray& line) {
  const sharing::Message message = sharing::splitMessage(line);
  if (message.prefix == "DON") {
    GroupBox4->setEnabled(true);
    Button2->setEnabled(false);
    setLabel5(QStringLiteral("Acqusition en cours"));
    Records.appendLine(QByteArrayView(message.rest));
  } else if (message.prefix == "ARR") {
    GroupBox4->setEnabled(false);
    Button2->setEnabled(false);
    setLabel5(QStringLiteral("Arrêt de l'acquisition"));
    IdTCPClient1->disconnectFromServer();
    setLabel5(Label5->text() + QStringLiteral("\n\rDéconnecté du serveur"));
    Recherchepartage1->setEnabled(true);
  } else {
    GroupBox4->setEnabled(true);
    Button2->setEnabled(true);
    setLabel5(QStringLiteral("connecté"));
  }
}

void TForm1::onClientReadFailed(const QString& text) {
  // The connection is closed: the user can search again without restarting the program.
  Recherchepartage1->setEnabled(true);
  showErrorBox(text);
}

// ---- MQTT broker ----------------------------------------------------------------------------

QString TForm1::mqttStation() {
  return sharing::mqtt::stationLevel(platform::GetLocalComputerName());
}

void TForm1::ServeurMQTT1Click() {
  TMqttDialog dialog(sharing::loadMqttSettings(), mqttStation(), this);
  if (Mqtt) dialog.setStations(Mqtt->stations().keys());
  if (ui().execDialog(dialog) != QDialog::Accepted) return;
  const sharing::MqttSettings settings = dialog.result();
  sharing::storeMqttSettings(settings);
  startMqtt(settings);
}

void TForm1::startMqtt(const sharing::MqttSettings& settings) {
  Mqtt.reset();
  if (!settings.enabled()) return;
  const QString station = mqttStation();
  Mqtt = std::make_unique<sharing::MqttLink>(settings, station, QStringLiteral("norva-") + station);
  connect(Mqtt.get(), &sharing::MqttLink::failed, this,
          [this](const QString& message) { runGuarded([&] { onMqttFailed(message); }); });
  connect(Mqtt.get(), &sharing::MqttLink::readingReceived, this, [this](const QByteArray& line) {
    // A followed reading takes the road of a reading from a sharing station.
    runGuarded([&] { onClientLine(QByteArray("DON-") + line); });
  });
  connect(Mqtt.get(), &sharing::MqttLink::followedStateChanged, this,
          [this](const QByteArray& state) { runGuarded([&] { onMqttState(state); }); });
  if (Timer1.isActive()) Mqtt->publishSeries(true);
}

void TForm1::onMqttFailed(const QString& message) {
  // The link says each outage once; a box already open is not stacked upon.
  if (mqttMessageOpen_) return;
  mqttMessageOpen_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{mqttMessageOpen_};
  ui().showMessage(message);
}

void TForm1::onMqttState(const QByteArray& state) {
  // The states a station following a sharing station goes through.
  if (state == sharing::mqtt::kSeriesRunning) {
    GroupBox4->setEnabled(true);
    Button2->setEnabled(false);
    setLabel5(QStringLiteral("Acqusition en cours"));
  } else if (state == sharing::mqtt::kSeriesStopped) {
    GroupBox4->setEnabled(false);
    Button2->setEnabled(false);
    setLabel5(QStringLiteral("Arrêt de l'acquisition"));
  } else if (state == sharing::mqtt::kOffline) {
    GroupBox4->setEnabled(false);
    Button2->setEnabled(false);
    setLabel5(QStringLiteral("Poste suivi hors ligne"));
  } else if (state == sharing::mqtt::kOnline) {
    setLabel5(QStringLiteral("Serveur trouvé"));
  }
}

void TForm1::setLabel5(const QString& text) {
  Label5->setText(text);
  // While sharing is active the count takes the line back at the next tick.
  refreshClientCountLater();
}

// ---- Export and About -----------------------------------------------------------------------

void TForm1::EnregistreBtnClick() {
  // The table is read once the dialog is confirmed, with the readings that came meanwhile.
  exporting::EnregistreBtnClick(this, Records);
}

void TForm1::BitBtn1Click() {
  if (FormDDE) FormDDE->SendMemoToRegressi(Records, false);
}

void TForm1::N1Click() {
  if (aboutform) ui().execDialog(*aboutform);
}

void TForm1::Graphique1Click() {
  if (!FormGraphique) {
    const PlotWindow made = makePlotWindow(Records, this);
    FormGraphique = made.window;
    FormGraphiqueWidget = made.widget;
    QWidget* window = FormGraphiqueWidget;
    // Beside the main window when the screen has room for both, else as far right as it fits.
    if (const QScreen* screen = this->screen()) {
      const QRect room = screen->availableGeometry();
      const QRect main = frameGeometry();
      QPoint at(main.right() + 8, main.top());
      if (at.x() + window->width() > room.right())
        at.setX(std::max(room.left(), room.right() - window->width()));
      if (at.y() + window->height() > room.bottom())
        at.setY(std::max(room.top(), room.bottom() - window->height()));
      window->move(at);
    }
  }
  FormGraphiqueWidget->show();
  FormGraphiqueWidget->raise();
  FormGraphiqueWidget->activateWindow();
}

}  // namespace norva::app
