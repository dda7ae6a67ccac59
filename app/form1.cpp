// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <utility>

#include "app/about.h"
#include "app/classic_style.h"
#include "app/environment.h"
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

// « MQTT : connecté » / « déconnecté » below the « Informations » line, empty without a link.
// (The status bar's second panel is filled by the counter's state: « Aucun appareil trouvé »
// leaves no room beside it in the window's width.)
namespace {
// The label is looked up by object name, so no member has to hold it. It is built at the first
// text that is not empty; an empty text before that builds nothing, and an empty text later only
// blanks the existing label.
void showMqttState(QWidget* window, const QString& text) {
  auto* label = window->findChild<QLabel*>(QStringLiteral("MqttState"));
  if (!label) {
    if (text.isEmpty()) return;
    label = new QLabel(window);
    label->setObjectName(QStringLiteral("MqttState"));
    label->setGeometry(248, 268, 177, 17);
    label->setAccessibleDescription(QStringLiteral("Etat du serveur MQTT"));
    // A child added to a window already on screen stays hidden until it is shown explicitly.
    label->show();
  }
  label->setText(text);
}
}  // namespace

using platform::runGuarded;
using platform::showErrorBox;
using platform::ui;

namespace {

// First text of Label3; it stays until renderState receives a counter text that is not empty.
const QString kNoCounter = QStringLiteral("Aucun appareil trouvé");
// Broadcast by Quitter1Click before the window closes, and only while sharing is active.
const QString kStopNotice = QStringLiteral("ARR-");

// The parent given here owns the button and deletes it; the geometry is relative to that parent,
// so a button in a group box is placed from the group's corner.
QPushButton* makeButton(const QString& caption, QWidget* parent, QRect geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  return button;
}

}  // namespace

QFont designFont() {
  // The design's font; Liberation Sans has the metrics of the Windows sans serif where it is
  // missing, so captions fit the designed sizes.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  // Pixels rather than points: the controls have fixed pixel geometries, and a size in points
  // would grow with the screen's resolution until captions no longer fit.
  font.setPixelSize(11);
  return font;
}

TForm1::TForm1(QWidget* parent) : TForm1(installedContext(), parent) {}

// The order of the steps matters. The font comes first because the controls inherit it and
// buildControls derives its bold font from it. connectHandlers uses the actions and widgets the
// two build methods create. FormCreate comes after the wiring, since it starts a new acquisition
// and renders the state, which touches nearly all the controls.
TForm1::TForm1(StationContext context, QWidget* parent)
    : QMainWindow(parent), station(std::move(context)) {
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
    // Centred for the outer frame, not the client area. With an available area of 1920 x 1040 at
    // the origin, the centre is (959, 519); taking off (224, 216) puts the window at (735, 303).
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(449 / 2, 433 / 2));
  }
  runGuarded([this] { FormCreate(); });
  // A station set up to publish or follow through a broker does so from the start.
  runGuarded([this] { startMqtt(sharing::loadMqttSettings()); });
}

// Members are destroyed after this body, and child widgets later still, in the base class
// destructor. Left to that, the plot window would outlive station, whose records it was given.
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
  // One pixel smaller than the rest of the window, again to keep the entries on one line.
  QFont menuFont = designFont();
  menuFont.setPixelSize(10);
  MainMenu1->setFont(menuFont);
  mode = MainMenu1->addAction(QStringLiteral("Mode Manuel"));
  mode->setObjectName(QStringLiteral("mode"));
  NouvelleAcquisition1 = MainMenu1->addAction(QStringLiteral("Nouvelle Acquisition"));
  NouvelleAcquisition1->setObjectName(QStringLiteral("NouvelleAcquisition1"));
  auto* configMenu = new QMenu(QStringLiteral("Configuration"), MainMenu1);
  // addMenu returns the action that stands for the submenu in the bar. That action, not the QMenu,
  // is what topLevelItems lists and renderState enables or disables.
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
  // Matches a start without sharing; afterwards renderState keeps this entry and Activation1 in
  // opposite states.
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
  // Accelerators are worked out one menu level at a time, once the captions of that level are all
  // set. renderMode does the top level again when a caption changes.
  autoAccelerate(topLevelItems());
  autoAccelerate(configMenu->actions());
  autoAccelerate(shareMenu->actions());
}

// Same order as the entries in the bar. Used when the menu is built and again by renderMode, so an
// entry added to the bar belongs here too.
QList<QAction*> TForm1::topLevelItems() const {
  return {mode, NouvelleAcquisition1, Config, Partage1, Recherchepartage1, Quitter1, N1};
}

void TForm1::buildControls() {
  central_ = new QWidget(this);
  setCentralWidget(central_);
  central_->setAutoFillBackground(true);

  // The table is handed the station's own records object, the same one Graphique1Click hands to
  // the plot window, so both views show one series.
  Memo = new TTableView(station.series().records(), central_);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(0, 0, 241, 297);
  Graphique1 = new QAction(QStringLiteral("Graphique et statistiques"), this);
  Graphique1->setObjectName(QStringLiteral("Graphique1"));
  Graphique1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  Graphique1->setShortcutContext(Qt::WindowShortcut);
  // The action sits in no menu of the bar, so it must be added to the window itself for Ctrl+G to
  // reach it.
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
  // The position is the measuring period in seconds. Arrow clicks move it by 5 and page clicks by
  // 10, but dragging can stop on a value in between, such as 37, so nothing may assume a multiple
  // of 5.
  ScrollBar1->setRange(5, 600);
  ScrollBar1->setValue(5);
  ScrollBar1->setSingleStep(5);
  ScrollBar1->setPageStep(10);
  // Written by hand to agree with the scroll bar's first value: valueChanged is not connected yet,
  // so ScrollBar1Change does not fill it in.
  Label2 = new QLabel(QStringLiteral("5 secondes"), GroupBox4);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label2->setWordWrap(true);
  // Wide enough for "600 secondes" in the fonts Linux substitutes for the design's.
  Label2->setGeometry(28, 136, 95, 13);
  Label2->setVisible(false);

  // Takes the same place as GroupBox4. Only one of the two may be visible at a time, which
  // renderMode sees to; this one starts hidden because the window starts on the automatic
  // controls.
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
  // Outside a QDialog this flag does not make Enter press the button; eventFilter does that work.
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

  // A plain child of the central widget, not QMainWindow's own status bar, so no layout places it:
  // resizeEvent has to keep it at the bottom and at full width.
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

// Two cases, in this order: Enter on a push button clicks that button, and Enter on another
// filtered control clicks « Envoyer » when manual sending is possible. Whatever matches neither
// goes on to the base class.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The Enter key of the numeric keypad arrives with KeypadModifier set. Masking it out lets
    // both Enter keys pass the NoModifier tests below, while Ctrl+Enter or Shift+Enter still fail
    // them.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (auto* button = qobject_cast<QPushButton*>(watched);
        button && enter && modifiers == Qt::NoModifier) {
      // The event is consumed even when the button is disabled. Otherwise Enter on a disabled
      // button would fall through to the next test and could send the manual command instead.
      if (button->isEnabled()) button->click();
      return true;
    }
    // In manual mode with a counter, the station's state says whether « Envoyer » is there.
    if (enter && modifiers == Qt::NoModifier && station.manualMode() &&
        station.controls().manualSend) {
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
  // Turns a member function without arguments into a slot that runs it through runGuarded, since
  // Qt does not support exceptions leaving a slot. The slot takes no argument, so the checked flag
  // of triggered and clicked is dropped.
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
  // This signal's argument is needed, so the slot is written out: the guarded helper only takes
  // handlers without arguments.
  connect(ScrollBar1, &QScrollBar::valueChanged, this,
          [this](int position) { runGuarded([this, position] { ScrollBar1Change(position); }); });

  // The station's timers and components are wired by the station; the window follows what it
  // says.
  connect(&station, &Station::stateChanged, this, &TForm1::renderState);
  connect(&station, &Station::infoChanged, this, &TForm1::renderInfo);
  connect(&station, &Station::modeChanged, this, &TForm1::renderMode);
  connect(&station, &Station::mqttStatusChanged, this, [this] {
    // The switch has no default: a status added to MqttStatus would leave the previous text on
    // screen until it gets a case here.
    switch (station.mqttStatus()) {
      case MqttStatus::None:
        showMqttState(central_, QString());
        break;
      case MqttStatus::Down:
        showMqttState(central_, QStringLiteral("MQTT : déconnecté"));
        break;
      case MqttStatus::Up:
        showMqttState(central_, QStringLiteral("MQTT : connecté"));
        break;
      case MqttStatus::Refused:
        showMqttState(central_, QStringLiteral("MQTT : publication refusée"));
        break;
    }
  });
  connect(&station, &Station::portOpened, this, [this] { runGuarded([this] { ComPortOpen(); }); });
  connect(&station, &Station::portProblem, this, [this] {
    Label1->setText(QStringLiteral("Problème"));
    // No layout sizes this label, so it must be fitted to its new text or a longer one would be
    // cut off.
    Label1->adjustSize();
  });
  connect(&station, &Station::sharingChanged, this, [this](bool active) {
    if (active)
      Label4->setText(station.name() + QStringLiteral("\n\r(") + platform::GetLocalIPAddress() +
                      QLatin1Char(')'));
    else
      Label4->clear();
    // The two entries of the sharing menu depend on station.sharingActive(), so they are brought
    // up to date along with the name and address.
    renderState();
  });
  connect(&station, &Station::notice, this, &TForm1::showNotice);
  connect(&station, &Station::question, this, &TForm1::showQuestion);
  connect(&station, &Station::questionWithdrawn, this, &TForm1::withdrawQuestion);
  connect(&station.port(), &counter::TComPort::connLampChanged, ComLed1, &TComLed::setLit);
  connect(&station.port(), &counter::TComPort::ctsLampChanged, ComLed3, &TComLed::setLit);
}

// ---- What the station tells and asks ----------------------------------------------------------

void TForm1::showNotice(Notice kind, const QString& text) {
  // A repeat while one of its kind is shown says nothing new; a closed window shows nothing.
  if (shownNotices_.contains(kind) || station.closing()) return;
  // The kind stays listed while its box is open, which is what makes the test above drop repeats;
  // the closing callback takes it off again.
  shownNotices_.append(kind);
  // The box may be closed after this window has been destroyed. The QPointer is then null and the
  // callback returns before touching the window.
  auto closed = [self = QPointer<TForm1>(this), kind] {
    if (!self) return;
    self->shownNotices_.removeOne(kind);
    // A waiting restore question is asked when the last notice closes: with two notices open,
    // closing the first does nothing more. std::exchange empties restoreWaiting_ before the call,
    // so the question is asked once and the call may store a new one.
    if (self->shownNotices_.isEmpty() && self->restoreWaiting_)
      std::exchange(self->restoreWaiting_, nullptr)();
  };
  if (isFailure(kind))
    ui().openError(platform::errorBoxText(text), closed);
  else
    ui().openMessage(text, closed);
}

void TForm1::showQuestion(Question id, const QString& text, const QStringList& choices) {
  // Only the restore question waits for notices; other questions open at once, over whatever is
  // shown.
  if (id == Question::Restore && !shownNotices_.isEmpty()) {
    // The text and choices are captured by value, because the references passed in may no longer
    // be valid when the last notice closes.
    restoreWaiting_ = [this, id, text, choices] { showQuestion(id, text, choices); };
    return;
  }
  // The text is kept under the question's id because withdrawMessage finds the box by its text.
  shownQuestions_.insert(id, text);
  ui().openQuestion(text, choices, [self = QPointer<TForm1>(this), id](int choice) {
    if (!self) return;
    // Removed before the answer is passed on: if the station asks the same question again while
    // handling it, the new entry must not be the one removed.
    self->shownQuestions_.remove(id);
    runGuarded([&] { self->station.answer(id, choice); });
  });
}

// A question already answered has left shownQuestions_, so a late withdrawal does nothing.
void TForm1::withdrawQuestion(Question id) {
  // Closing it answers it.
  if (shownQuestions_.contains(id)) ui().withdrawMessage(shownQuestions_.value(id));
}

// ---- Start-up, activation, quit and close -------------------------------------------------

void TForm1::FormCreate() {
  // Set before the read below: should readRegressiPath throw, its assignment does not happen and
  // the default stays.
  RegressiPath = exporting::defaultRegressiPath();
  RegressiPath = exporting::readRegressiPath(&RegressiUnderWine);
  NouvelleAcquisition1Click();
  renderState();
}

// Two events can lead to FormActivate: the first activation, or a delay after the first showing.
// Neither timer is cancelled when the other wins; FormActivate itself ignores the second call, so
// activated_ is set there and not here.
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
  // Set before any work, so that an activation arriving while station.activate() runs finds it
  // already set.
  activated_ = true;
  // Once the probe is over, an interrupted series is offered (asked once its notices are closed).
  struct OfferLater {
    TForm1* form;
    // A destructor, so that the offer is queued however FormActivate ends, an exception from
    // station.activate() included. The zero delay lets the current event finish first, and with
    // the form as context the call is dropped if the form has gone.
    ~OfferLater() {
      QTimer::singleShot(0, form, [f = form] { runGuarded([f] { f->offerRestore(); }); });
    }
  } offerLater{this};
  // setParent hides a widget, so each lamp and text is shown again after its move. The positions
  // are relative to the status bar, with each text 25 pixels right of its lamp: 65 and 90 for the
  // port, 270 and 295 for the connection.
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
  // Called once the lamps and texts are in place, so that what the station reports while it looks
  // for the counter is seen on the status bar.
  station.activate();
}

void TForm1::DeviceChange(const QStringList& created) {
  station.DeviceChange(created);
}

void TForm1::probePorts() {
  station.probePorts();
}

void TForm1::offerRestore() {
  station.offerRestore();
}

// The stop notice goes out before close(), because closing leads through closeEvent and FormClose
// to station.close(). The title bar's close button enters at closeEvent and does not pass here.
void TForm1::Quitter1Click() {
  if (station.follower().client().isConnected()) station.follower().client().disconnectFromServer();
  if (station.sharingActive()) BroadcastMessage(kStopNotice);
  station.setInfo(QStringLiteral("Arrêt de l'acquisition"));
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  runGuarded([this] { FormClose(); });
  // Closing cannot be refused from here: FormClose returns nothing that could keep the window
  // open.
  event->accept();
}

void TForm1::FormClose() {
  station.close();
}

// ---- Counter detection -------------------------------------------------------------------

void TForm1::ComPortOpen() {
  Label1->setText(QStringLiteral("Port ouvert"));
  Label1->adjustSize();
}

void TForm1::ComPortCTSChange(bool onOff) {
  station.ComPortCTSChange(onOff);
}

// Sets the controls from what the station says now, with no memory of the previous state, so it
// can be called at any time and as often as needed. A rule about what is enabled belongs in
// station.controls(), not in the handlers.
void TForm1::renderState() {
  const ControlsView v = station.controls();
  // An empty text means nothing new about the counter: the label keeps its last one.
  if (!v.counterText.isEmpty()) {
    Label3->setText(v.counterText);
    Label3->adjustSize();
  }
  GroupBox4->setEnabled(v.communication);
  Button2->setEnabled(v.lancer);
  Button3->setEnabled(v.arreter);
  ScrollBar1->setEnabled(v.periodBar);
  Label2->setVisible(v.periodText);
  GroupBox2->setEnabled(v.manualSend);
  Button_Send->setEnabled(v.manualSend);
  for (QAction* item : {mode, NouvelleAcquisition1, Config}) item->setEnabled(v.setupMenus);
  for (QAction* item : {Partage1, Quitter1, N1}) item->setEnabled(v.otherMenus);
  // « Recherche partage » is offered once a sharing station's beacon is heard, and waits while
  // one is followed.
  Recherchepartage1->setEnabled(v.otherMenus && station.following() != Following::Lan);
  // Visible and enabled are separate here: while a station on the local network is followed, the
  // entry can stay in the bar, greyed.
  Recherchepartage1->setVisible(station.sharingOffered());
  Partage1->setVisible(true);
  Activation1->setVisible(v.shareEntries);
  Dsactivation1->setVisible(v.shareEntries);
  Activation1->setEnabled(!station.sharingActive());
  Dsactivation1->setEnabled(station.sharingActive());
}

void TForm1::renderInfo() {
  Label5->setText(station.info());
}

void TForm1::renderMode() {
  // The caption names the mode a click leads to, not the current one: in manual mode it reads «
  // Mode Automatique ».
  mode->setText(station.manualMode() ? QStringLiteral("Mode Automatique")
                                     : QStringLiteral("Mode Manuel"));
  GroupBox4->setVisible(!station.manualMode());
  GroupBox2->setVisible(station.manualMode());
  // The new caption is set without an accelerator, and its letters may clash with those of its
  // neighbours, so the whole bar is worked out again.
  autoAccelerate(topLevelItems());
}

// ---- Acquisition ----------------------------------------------------------------------------

void TForm1::Button2Click() {
  // Like many handlers here, this one only forwards: the acquisition's state lives in the station,
  // and the window changes when its signals come back.
  station.Button2Click();
}

void TForm1::Timer1Timer() {
  station.Timer1Timer();
}

void TForm1::Button3Click() {
  station.Button3Click();
}

void TForm1::ScrollBar1Change(int position) {
  // The position is already in seconds, so the label and the station receive the same number: 600
  // gives "600 secondes".
  Label2->setText(QString::number(position) + QStringLiteral(" secondes"));
  station.setPeriodSeconds(position);
}

void TForm1::NouvelleAcquisition1Click() {
  station.NouvelleAcquisition1Click();
}

void TForm1::ComDataPacket1Packet(const QByteArray& text) {
  station.ComDataPacket1Packet(text);
}

// ---- Manual mode ----------------------------------------------------------------------------

void TForm1::modeClick() {
  station.toggleMode();
}

void TForm1::Button_SendClick() {
  // One byte per character; characters outside Latin-1 cannot be kept. With the box checked, "A"
  // goes out as three bytes (41 0D 0A), and an empty field as the line ending alone.
  QByteArray bytes = Edit_Data->text().toLatin1();
  if (NewLine_CB->isChecked()) bytes += "\r\n";
  station.sendManual(bytes);
}

// ---- Port settings -----------------------------------------------------------------------

void TForm1::Paramtres1Click() {
  // The dialog edits the port's settings, so it is handed to changePort as a callable and the
  // station decides when it runs. Charger1Click does the same; Enregistrer1Click only stores the
  // settings and calls directly.
  station.changePort([this] { showSetupDialog(station.ports().port(), this); });
}

void TForm1::Enregistrer1Click() {
  counter::storeSettings(station.ports().port(), QString::fromLatin1(kSettingsLocation));
}

void TForm1::Charger1Click() {
  station.changePort([this] {
    counter::loadSettings(station.ports().port(), QString::fromLatin1(kSettingsLocation));
  });
}

// ---- Sharing server -----------------------------------------------------------------------

void TForm1::Activation1Click() {
  station.Activation1Click();
}

void TForm1::Dsactivation1Click() {
  station.Dsactivation1Click();
}

void TForm1::ShowClientCount() {
  station.ShowClientCount();
}

void TForm1::Timer2Timer() {
  station.Timer2Timer();
}

void TForm1::Timer3Timer() {
  station.Timer3Timer();
}

void TForm1::BroadcastMessage(const QString& text) {
  station.BroadcastMessage(text);
}

// ---- Sharing client -----------------------------------------------------------------------

void TForm1::IdUDPServer1UDPRead(const QString& senderAddress) {
  station.IdUDPServer1UDPRead(senderAddress);
}

void TForm1::Recherchepartage1Click() {
  station.Recherchepartage1Click();
}

// ---- MQTT broker ----------------------------------------------------------------------------

QString TForm1::mqttStation() const {
  return sharing::mqtt::stationLevel(station.name());
}

void TForm1::ServeurMQTT1Click() {
  TMqttDialog dialog(sharing::loadMqttSettings(), mqttStation(), station.mqttClientId(), this);
  // The stations come from the running link, so without one the dialog is given no list.
  if (station.mqtt()) dialog.setStations(station.mqtt()->stations().keys());
  // Cancelling returns before anything is stored or restarted, so the current link goes on with
  // its settings.
  if (ui().execDialog(dialog) != QDialog::Accepted) return;
  const sharing::MqttSettings settings = dialog.result();
  // Stored before the link is started: if the start throws, the choice is still kept, and the
  // constructor loads it at the next launch.
  sharing::storeMqttSettings(settings);
  startMqtt(settings);
}

void TForm1::startMqtt(const sharing::MqttSettings& settings) {
  station.startMqtt(settings);
}

// ---- Export and About -----------------------------------------------------------------------

void TForm1::EnregistreBtnClick() {
  // The table is read once the dialog is confirmed, with the readings that came meanwhile.
  exporting::EnregistreBtnClick(this, station.records());
}

void TForm1::BitBtn1Click() {
  // Without FormDDE the button does nothing.
  if (FormDDE) FormDDE->SendMemoToRegressi(station.records(), false);
}

void TForm1::N1Click() {
  if (aboutform) ui().execDialog(*aboutform);
}

void TForm1::Graphique1Click() {
  // The plot window is made at the first request and kept; later clicks reuse it. FormGraphique
  // and FormGraphiqueWidget come from the same PlotWindow and must be set together, since the test
  // reads one and the calls below use the other.
  if (!FormGraphique) {
    const PlotWindow made = makePlotWindow(station.series().records(), this);
    FormGraphique = made.window;
    FormGraphiqueWidget = made.widget;
    // It places itself beside this window on its first showing, or where it was left.
  }
  FormGraphiqueWidget->show();
  // show() alone changes nothing for a window already open behind others; raising and activating
  // bring it to the front with the focus.
  FormGraphiqueWidget->raise();
  FormGraphiqueWidget->activateWindow();
}

}  // namespace norva::app
