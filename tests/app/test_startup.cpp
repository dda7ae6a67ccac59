// SPDX-License-Identifier: GPL-3.0-or-later
// The main window at start-up, its first activation and the port probe.
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QStyleFactory>
#include <QUdpSocket>

#include "app/classic_style.h"
#include "app/icon.h"
#include "app/menu_accelerators.h"
#include "platform/ui.h"
#include "sharing/beacon.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

using app::lsOff;
using app::lsOn;

// Runs the main window, built by the WindowTest fixture, against simulated counters and compares
// its widgets with what a user should see. A case first registers its devices and the port list,
// then starts the window, because the probe runs at the first activation and works on what is
// declared by then. The outcome is read from three places: the widgets and station state, the
// texts recorded in ui, and the simulated counters' log of opened ports. State changes that pass
// through the event loop are awaited with waitFor. Two plain tests at the end check the style's
// icons and the program icon without a window.
TEST_F(WindowTest, StartsWithTheDesignedControlsAndStates) {
  createWindow();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Compteur de Radioactivité Naturelle"));
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t"}));
  EXPECT_TRUE(form->Memo->isReadOnly());

  struct Expect {
    QWidget* widget;
    QRect geometry;
    bool enabled;
    bool hidden;
  };
  // Each rectangle is x, y, width, height in the coordinates of the widget's own parent. GroupBox4
  // and GroupBox2 both stand at 248, 56 and take turns there: at creation the first is shown but
  // disabled, and the second is hidden.
  const Expect controls[] = {
      {form->Memo, {0, 0, 241, 297}, true, false},
      {form->Label4, {248, 16, 169, 25}, true, false},
      {form->GroupBox4, {248, 56, 177, 169}, false, false},
      {form->Button2, {8, 16, 145, 33}, false, false},
      {form->Button3, {8, 64, 145, 33}, false, false},
      {form->ScrollBar1, {8, 112, 145, 17}, true, false},
      {form->GroupBox2, {248, 56, 169, 169}, false, true},
      {form->Edit_Data, {8, 40, 145, 21}, true, false},
      {form->Button_Send, {14, 88, 131, 25}, false, false},
      {form->NewLine_CB, {16, 136, 129, 17}, true, false},
      {form->Label5, {248, 232, 177, 33}, true, false},
      {form->GroupBox3, {0, 304, 425, 49}, true, false},
      {form->EnregistreBtn, {63, 15, 85, 26}, true, false},
      {form->BitBtn1, {256, 16, 97, 25}, true, false},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    // Asked relative to the parent, so a control inside a disabled group box still reports its own
    // flag. Plain isEnabled() would be false for everything within GroupBox4 and hide a wrong
    // setting such as ScrollBar1's.
    EXPECT_EQ(c.widget->isEnabledTo(c.widget->parentWidget()), c.enabled);
    // isHidden() tells whether the widget itself was hidden, so it gives an answer although the
    // window has not been shown. isVisible() would be false for every control at this point.
    EXPECT_EQ(c.widget->isHidden(), c.hidden);
  }
  EXPECT_TRUE(form->Label2->isHidden());
  EXPECT_EQ(form->Label2->text(), QStringLiteral("5 secondes"));
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Informations"));
  EXPECT_TRUE(form->Label4->text().isEmpty());
  EXPECT_TRUE(form->Button_Send->isDefault());
  EXPECT_TRUE(form->NewLine_CB->isChecked());
  EXPECT_EQ(form->ScrollBar1->minimum(), 5);
  EXPECT_EQ(form->ScrollBar1->maximum(), 600);
  EXPECT_EQ(form->ScrollBar1->value(), 5);
  EXPECT_EQ(form->ScrollBar1->singleStep(), 5);
  EXPECT_EQ(form->ScrollBar1->pageStep(), 10);
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Port fermé"));
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
  EXPECT_TRUE(form->ComLed1->isHidden());
  EXPECT_TRUE(form->ComLed3->isHidden());
  EXPECT_FALSE(form->station.series().timer().isActive());
  // The period is set in seconds and the timer runs in milliseconds: the scroll bar's start value
  // of 5 goes with "5 secondes" and an interval of 5000.
  EXPECT_EQ(form->station.series().timer().interval(), 5000);
  // The client count's clock runs from the start; a tick is armed only when the count line
  // would change, which it cannot before sharing is active.
  EXPECT_EQ(form->station.hub().countTimer().interval(), 1000);
  EXPECT_FALSE(form->station.hub().countTimer().isActive());
  EXPECT_FALSE(form->station.hub().beaconTimer().isActive());
  // No activation has happened, so no port was probed: COM1 is the name the port object starts
  // with, and the probe falls back on it when the port list is empty.
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("COM1"));
  EXPECT_FALSE(form->station.ports().port().Connected());
}

TEST_F(WindowTest, MenuHasItsEntriesInOrderWithAccelerators) {
  createWindow();
  QStringList captions;
  for (QAction* a : form->topLevelItems()) captions << a->text();
  EXPECT_EQ(captions, (QStringList{"&Mode Manuel", "&Nouvelle Acquisition", "&Configuration",
                                   "&Partage", "&Recherche partage", "&Quitter", "?"}));
  for (QAction* a : form->topLevelItems()) {
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(a->isEnabled());
  }
  // Captions inside the menus are compared without their accelerator mark, which leaves the choice
  // of letter free. The top-level captions above include the mark and so fix the letter as well.
  EXPECT_EQ(app::stripAccelerator(form->Paramtres1->text()), QStringLiteral("Paramètres"));
  EXPECT_EQ(app::stripAccelerator(form->Enregistrer1->text()), QStringLiteral("Enregistrer"));
  EXPECT_EQ(app::stripAccelerator(form->Charger1->text()), QStringLiteral("Charger"));
  EXPECT_EQ(app::stripAccelerator(form->Activation1->text()), QStringLiteral("Activation"));
  EXPECT_EQ(app::stripAccelerator(form->Dsactivation1->text()), QStringLiteral("Désactivation"));
  EXPECT_TRUE(form->Activation1->isEnabled());
  EXPECT_FALSE(form->Dsactivation1->isEnabled());
  // The menu bar's own actions are the window's entries, in menu order.
  EXPECT_EQ(form->MainMenu1->actions(), form->topLevelItems());
}

// Measures the menu bar as laid out in a shown window, once for each style. Text width depends on
// the font, so the design font is set first and the earlier one kept for the end.
TEST_F(WindowTest, TheSevenMenuEntriesFitTheDesignedWidthOnOneLineInEveryStyle) {
  const QFont font = QApplication::font();
  QApplication::setFont(app::designFont());
  for (const bool classic : {true, false}) {
    // The program's own style spaces the entries itself; a style the user chose gets the same
    // spacing from a style sheet.
    if (classic)
      QApplication::setStyle(new app::ClassicStyle);
    else
      QApplication::setStyle(QStringLiteral("Windows"));
    createWindow();
    // The other cases find this entry hidden once the probe has run. It is shown here so that the
    // widest menu, with all seven entries, is the one measured.
    form->Recherchepartage1->setVisible(true);
    form->show();
    EXPECT_EQ(form->MainMenu1->styleSheet().isEmpty(), classic);
    const QList<QAction*> entries = form->topLevelItems();
    ASSERT_EQ(entries.size(), 7);
    // The first entry's top is the reference: an entry that wrapped onto a second line would have
    // a larger one.
    const int line = form->MainMenu1->actionGeometry(entries.first()).top();
    for (QAction* entry : entries) {
      const QRect at = form->MainMenu1->actionGeometry(entry);
      // An empty rectangle means the menu bar gave the entry no place, as happens when it does not
      // fit. The two checks after it would not notice that, so it is tested on its own.
      EXPECT_FALSE(at.isEmpty()) << entry->text().toStdString() << " classic=" << classic;
      EXPECT_EQ(at.top(), line) << entry->text().toStdString() << " classic=" << classic;
      EXPECT_LE(at.right(), form->MainMenu1->width()) << entry->text().toStdString();
    }
    // The window goes before the next turn changes the application's style, so each style is
    // measured on a window created under it.
    form.reset();
  }
  // Style and font belong to the application, not to the window, and would otherwise carry over
  // into the tests that run later in this process.
  QApplication::setStyle(QStringLiteral("Windows"));
  QApplication::setFont(font);
}

TEST_F(WindowTest, FirstActivationMovesTheLampsOntoTheStatusBar) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  startWindow();
  // The positions that follow are relative to the parent, so they mean a place on the status bar
  // only once the lamp has become its child. Each label stands 25 pixels to the right of its lamp
  // and 5 below: 65 to 90 and 270 to 295, 3 to 8.
  EXPECT_EQ(form->ComLed1->parentWidget(), form->StatusBar1);
  EXPECT_EQ(form->ComLed1->pos(), QPoint(65, 3));
  EXPECT_EQ(form->ComLed3->pos(), QPoint(270, 3));
  EXPECT_EQ(form->Label1->pos(), QPoint(90, 8));
  EXPECT_EQ(form->Label3->pos(), QPoint(295, 8));
  // ComLed1 is hidden when the window is created, as the first test checks; the activation is what
  // shows it.
  EXPECT_FALSE(form->ComLed1->isHidden());
  EXPECT_FALSE(form->Label3->isHidden());
  ASSERT_EQ(form->StatusBar1->panels().size(), 2);
  EXPECT_EQ(form->StatusBar1->panels()[0].text, QStringLiteral("Etat du port :"));
  // The first panel's 160 pixels hold the port lamp at 65 and its label at 90. The lamp at 270 and
  // the label at 295 fall in the second panel.
  EXPECT_EQ(form->StatusBar1->panels()[0].width, 160);
  EXPECT_EQ(form->StatusBar1->panels()[1].text, QStringLiteral("Etat de la connexion :"));
}

TEST_F(WindowTest, ActivationRunsOnceEvenAfterModalBoxes) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  createWindow();
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(waitFor([&] { return form->firstActivationDone(); }));
  ASSERT_TRUE(waitFor([&] { return form->station.ports().port().Connected(); }));
  // Taken as a baseline and not compared with a fixed number, because the probe itself opens a
  // counter's port more than once.
  const int opens = counter->openCount();
  // A box closing gives the focus back: Qt activates the window again.
  for (int i = 0; i < 3; ++i) {
    // The pair of events stands for the focus leaving and coming back. sendEvent() delivers them
    // at once, and pump() then runs the event loop so that a second probe, if one had been queued,
    // would show in the open count.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(form.get(), &deactivate);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(form.get(), &activate);
    pump(20);
  }
  EXPECT_EQ(counter->openCount(), opens);
  EXPECT_TRUE(ui.all.isEmpty());
}

// Devices made with false can be opened but are not recognised as a counter. With none found, the
// probe goes through the whole list, closing each port, and then opens the last one again so that
// a counter connected later can be noticed there.
TEST_F(WindowTest, ThreePortsNoCounterLeavesTheLastOpenWithOneMessage) {
  auto a = device("sim:a", false);
  auto b = device("sim:b", false);
  auto c = device("sim:c", false);
  declarePorts({"sim:c", "sim:a", "sim:b"});
  startWindow();
  // The order is the sorted one, not the declared one of c, a, b. The second "sim:c" is the
  // reopening of the last port.
  EXPECT_EQ(counter::SimulatedCounter::openLog(),
            (QStringList{"sim:a", "sim:b", "sim:c", "sim:c"}));
  EXPECT_EQ(ui.all, QStringList{"Aucun appareil trouvé"});
  EXPECT_FALSE(a->isOpen());
  EXPECT_FALSE(b->isOpen());
  EXPECT_TRUE(c->isOpen());
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Port ouvert"));
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
  // The two lamps are independent: ComLed1 shows that a port is open, ComLed3 that a counter was
  // found on it. This is the state where they differ.
  EXPECT_EQ(form->ComLed1->state(), lsOn);
  EXPECT_EQ(form->ComLed3->state(), lsOff);
  EXPECT_TRUE(form->station.follower().listener().active());
  // Nothing to share; « Partage » keeps only « Serveur MQTT… », to follow a station.
  EXPECT_TRUE(form->Partage1->isVisible());
  EXPECT_FALSE(form->Activation1->isVisible());
  EXPECT_FALSE(form->Dsactivation1->isVisible());
  EXPECT_TRUE(form->ServeurMQTT1->isVisible());
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  // Without a counter, the entries that act on a measurement are greyed while quitting stays
  // possible. Port events remain armed, which is what lets the window leave this state by itself.
  EXPECT_FALSE(form->mode->isEnabled());
  EXPECT_FALSE(form->NouvelleAcquisition1->isEnabled());
  EXPECT_FALSE(form->Config->isEnabled());
  EXPECT_TRUE(form->Quitter1->isEnabled());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  EXPECT_TRUE(form->station.portEventsArmed());
}

TEST_F(WindowTest, CounterOnTheSecondOfThreePorts) {
  auto a = device("sim:a", false);
  auto b = device("sim:b", true);
  auto c = device("sim:c", false);
  declarePorts({"sim:a", "sim:b", "sim:c"});
  startWindow();
  // The counter's port is closed and opened again by the end of the probe; the third never.
  EXPECT_EQ(counter::SimulatedCounter::openLog(), (QStringList{"sim:a", "sim:b", "sim:b"}));
  // The probe stops at the first counter, so a port sorted after it is not touched and stays free
  // for other programs.
  EXPECT_EQ(c->openCount(), 0);
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  EXPECT_EQ(form->ComLed3->state(), lsOn);
  EXPECT_TRUE(form->GroupBox4->isEnabled());
  EXPECT_TRUE(form->Button2->isEnabled());
  // Start is offered and stop is not, since finding a counter does not begin a series.
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_TRUE(form->Label2->isVisibleTo(form.get()));
  EXPECT_TRUE(form->Partage1->isVisible());
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  // A station with its own counter has no need of another's data. The beacon listener starts only
  // in the cases where the probe finds no counter.
  EXPECT_FALSE(form->station.follower().listener().active());
}

// The comparison goes character by character, ignoring case. "1" sorts before "2", so com10 comes
// between COM1 and COM2; by number it would come last, and with case counted the lower-case name
// would too. COM2 appears twice because the last port is reopened when no counter is found.
TEST_F(WindowTest, PortsAreTriedInCaseInsensitiveTextOrder) {
  for (const char* name : {"COM2", "com10", "COM1"}) device(QString::fromLatin1(name), false);
  declarePorts({"COM2", "com10", "COM1"});
  startWindow();
  EXPECT_EQ(counter::SimulatedCounter::openLog(), (QStringList{"COM1", "com10", "COM2", "COM2"}));
}

// A port that fails to open does not end the probe, and its error is not told once a counter turns
// up: ui.all stays empty.
TEST_F(WindowTest, BusyPortBeforeTheCounterIsSkipped) {
  auto busy = device("sim:a", false);
  busy->setBusy(true);
  auto counterPort = device("sim:b", true);
  declarePorts({"sim:a", "sim:b"});
  startWindow();
  EXPECT_TRUE(counterPort->isOpen());
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  EXPECT_TRUE(ui.all.isEmpty());
}

// Open failures are collected during the probe and told together after it. The information message
// comes first, then a single error text with one line for each port. "sim:d" fails after "sim:c"
// was opened, so the port left open is the last that worked, not the last in the list.
TEST_F(WindowTest, PortsThatCannotBeOpenedAreToldInOneBoxWhenNoCounterIsFound) {
  for (const char* name : {"sim:a", "sim:b"})
    device(QString::fromLatin1(name), false)->setBusy(true);
  auto last = device("sim:c", false);
  auto after = device("sim:d", false);
  after->setBusy(true);
  declarePorts({"sim:a", "sim:b", "sim:c", "sim:d"});
  startWindow();
  // The last port that could be opened stays open.
  EXPECT_TRUE(last->isOpen());
  EXPECT_EQ(ui.all, (QStringList{"Aucun appareil trouvé",
                                 "sim:a : Unable to open com port (win error code: 5)\n"
                                 "sim:b : Unable to open com port (win error code: 5)\n"
                                 "sim:d : Unable to open com port (win error code: 5)"}));
  // ui.messages holds the information texts only, while ui.all holds both kinds in the order
  // shown. Together they prove that the port list went out as an error.
  EXPECT_EQ(ui.messages, QStringList{"Aucun appareil trouvé"});
}

TEST_F(WindowTest, OnlyUnopenablePortsGiveOneBoxNamingEachAndTheStationStillListens) {
  for (const char* name : {"sim:a", "sim:b"})
    device(QString::fromLatin1(name), false)->setBusy(true);
  declarePorts({"sim:b", "/dev/nothing-here", "sim:a"});
  startWindow();
  EXPECT_EQ(ui.messages, QStringList{"Problème avec le port"});
  // The lines follow the probe's order: "/" sorts before "s", so the unknown device leads although
  // it was declared second. Code 2 goes with a name that has no device behind it, code 5 with a
  // port already in use.
  EXPECT_EQ(ui.errors,
            QStringList{"/dev/nothing-here : Unable to open com port (win error code: 2)\n"
                        "sim:a : Unable to open com port (win error code: 5)\n"
                        "sim:b : Unable to open com port (win error code: 5)"});
  EXPECT_EQ(ui.all.size(), 2);
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Problème"));
  EXPECT_FALSE(form->station.ports().port().Connected());
  EXPECT_TRUE(form->station.portEventsArmed());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  // Listening as the no-counter state does: "Recherche partage" waits for a beacon.
  ASSERT_TRUE(form->station.follower().listener().active());
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  QUdpSocket sharingStation;
  // The listener's actual port is read from it instead of being assumed. The datagram arrives
  // through the event loop, hence the wait for the menu entry.
  sharingStation.writeDatagram("OK?", QHostAddress::LocalHost,
                               form->station.follower().listener().port());
  ASSERT_TRUE(waitFor([&] { return form->Recherchepartage1->isVisible(); }));
  // The datagram carries no address, so the server's address can only be that of its sender, here
  // the loopback.
  EXPECT_EQ(form->station.serverAddress(), QStringLiteral("127.0.0.1"));
}

// With nothing to probe, the port object keeps its initial name and that port is tried once. No
// COM1 was declared as a device, so the attempt fails with code 2 and the window takes the same
// path as when no port can be opened.
TEST_F(WindowTest, EmptyPortListTellsOfTheProblemThenTriesCom1) {
  declarePorts({});
  startWindow();
  EXPECT_EQ(ui.messages, QStringList{"Problème avec le port"});
  EXPECT_EQ(ui.errors, QStringList{"COM1 : Unable to open com port (win error code: 2)"});
  EXPECT_EQ(form->Label1->text(), QStringLiteral("Problème"));
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("COM1"));
  EXPECT_FALSE(form->station.ports().port().Connected());
  EXPECT_TRUE(form->station.portEventsArmed());
  // The window keeps its start state, but listens for a sharing station.
  EXPECT_TRUE(form->Partage1->isVisible());
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  EXPECT_TRUE(form->station.follower().listener().active());
}

TEST_F(WindowTest, UnplugAndReplugWhileRunning) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  startWindow();
  ASSERT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  // Presence of the counter is read from the CTS line. Dropping it leaves the port open, so
  // raising it again is enough for the counter to be found without a new probe.
  counter->setCts(false);
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  EXPECT_EQ(ui.messages, QStringList{"Aucun appareil trouvé"});
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
  EXPECT_TRUE(form->station.follower().listener().active());
  EXPECT_FALSE(form->Button2->isEnabled());
  counter->setCts(true);
  ASSERT_TRUE(waitFor([&] { return form->Label3->text() == QStringLiteral("Connectée"); }));
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_FALSE(form->Recherchepartage1->isVisible());
  // A listener started by the loss keeps running after the counter returns. This differs from a
  // start with the counter present, where it is not active.
  EXPECT_TRUE(form->station.follower().listener().active());
  // Only the loss is told in a box; the return shows in the labels alone.
  EXPECT_EQ(ui.all.size(), 1);
}

TEST_F(WindowTest, ClosingTheWindowShowsNoMessage) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  startWindow();
  form->close();
  EXPECT_FALSE(counter->isOpen());
  // Port events are disarmed by the time close() returns, and the closing of the port is not
  // reported as a lost counter.
  EXPECT_FALSE(form->station.portEventsArmed());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(WindowTest, AdapterPulledGoesToTheNoCounterStateAndComesBack) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  startWindow();
  counter->unplug();
  ASSERT_TRUE(waitFor([&] { return form->ComLed3->state() == lsOff; }));
  EXPECT_EQ(ui.messages, QStringList{"Aucun appareil trouvé"});
  // A pulled adapter does not change what the port object reports: it still says connected. The
  // lamp and the label are what tell the loss, so code that asks whether a counter is there must
  // not rely on Connected().
  EXPECT_TRUE(form->station.ports().port().Connected());
  counter->plugIn();
  ASSERT_TRUE(waitFor([&] { return form->Label3->text() == QStringLiteral("Connectée"); }));
  EXPECT_TRUE(counter->isOpen());
  EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(WindowTest, BeaconListenerThatCannotBindEndsTheNoCounterBranchWithTheError) {
  // Another program holds the beacon port.
  QUdpSocket holder;
  // Port 0 lets the system pick a free one, which is then written into the endpoints. This must
  // precede startWindow(), as the listener binds during start-up, and holder must outlive it to
  // keep the port taken.
  ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
  auto endpoints = sharing::endpoints();
  endpoints.beaconPort = holder.localPort();
  sharing::setEndpoints(endpoints);
  auto counter = device("sim:a", false);
  declarePorts({"sim:a"});
  startWindow();
  EXPECT_EQ(ui.messages, QStringList{"Aucun appareil trouvé"});
  // The bind error comes in addition to the usual message and does not undo what was done before
  // it: the counter's port stays open.
  EXPECT_EQ(ui.errors, QStringList{"Could not bind socket. Address and port are already in use."});
  EXPECT_FALSE(form->station.follower().listener().active());
  EXPECT_TRUE(counter->isOpen());
}

// The placeholder keeps a widget that has no accessibility interface distinct from one whose name
// is empty, so a failed comparison tells which it was.
QString accessible(QObject* object, QAccessible::Text what = QAccessible::Name) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
  return face ? face->text(what) : QStringLiteral("<no interface>");
}

TEST_F(WindowTest, EveryControlHasTheNameAScreenReaderShouldSay) {
  auto counter = device("sim:a");
  declarePorts({"sim:a"});
  startWindow();
  form->show();
  struct Case {
    QObject* control;
    QString name;
  };
  const Case cases[] = {
      {form->Memo, "Tableau des mesures"},
      {form->GroupBox4, "Communication"},
      {form->Button2, "Lancer"},
      {form->Button3, "Arrêter"},
      {form->ScrollBar1, "Période de mesure"},
      {form->Label2, "5 secondes"},
      {form->GroupBox2, "Communication"},
      {form->Edit_Data, "Commande"},
      {form->Button_Send, "Envoyer"},
      {form->NewLine_CB, "Envoi nouvelle ligne"},
      {form->Label5, "Informations"},
      {form->GroupBox3, "Traitement"},
      {form->EnregistreBtn, "Enregistrer"},
      {form->BitBtn1, "Regressi"},
      {form->StatusBar1, "Barre d'état"},
      {form->StatusBar1->panelLabel(0), "Etat du port :"},
      {form->StatusBar1->panelLabel(1), "Etat de la connexion :"},
      {form->ComLed1, "Voyant du port"},
      {form->Label1, "Port ouvert"},
      {form->ComLed3, "Voyant de la connexion"},
      {form->Label3, "Connectée"},
  };
  for (const Case& c : cases) EXPECT_EQ(accessible(c.control), c.name);
  // What the lamps show, and what the state texts are about.
  EXPECT_EQ(accessible(form->ComLed1, QAccessible::Description), QStringLiteral("allumé"));
  EXPECT_EQ(accessible(form->Label1, QAccessible::Description), QStringLiteral("Etat du port"));
  EXPECT_EQ(accessible(form->Label3, QAccessible::Description),
            QStringLiteral("Etat de la connexion"));
  // From here the connection is lost while the port stays open. That is why the status bar's texts
  // below pair "Port ouvert" with "Aucun appareil trouvé".
  counter->setCts(false);
  ASSERT_TRUE(waitFor([&] { return form->ComLed3->state() == lsOff; }));
  EXPECT_EQ(accessible(form->ComLed3, QAccessible::Description), QStringLiteral("éteint"));

  // The status bar's texts are among its accessible children.
  QStringList barTexts;
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->StatusBar1);
  ASSERT_NE(bar, nullptr);
  // The lamps and labels became children of the status bar at the first activation, so a screen
  // reader meets them there.
  for (int i = 0; i < bar->childCount(); ++i) barTexts << bar->child(i)->text(QAccessible::Name);
  for (const char* text :
       {"Etat du port :", "Etat de la connexion :", "Port ouvert", "Aucun appareil trouvé"})
    EXPECT_TRUE(barTexts.contains(QString::fromUtf8(text))) << text;

  // The table's lines read through the accessibility interface.
  form->ComDataPacket1Packet("12");
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(form->Memo);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->textInterface(), nullptr);
  QString text = table->textInterface()->text(0, table->textInterface()->characterCount());
  // A text document may separate its lines with U+2029 instead of a line feed. Both are brought to
  // one form before splitting.
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  // The time column is 0 because no measuring period has passed before this reply.
  EXPECT_EQ(text.split(QLatin1Char('\n')), (QStringList{"t\tcoups", "s\t", "0\t12"}));
}

TEST(ClassicStyle, ShowsTheSameIconsAsTheWindowsStyle) {
  // With an icon theme, standard icons may come from the theme, and comparing the two styles would
  // no longer say anything about their own images.
  if (!QIcon::themeName().isEmpty()) GTEST_SKIP() << "an icon theme is in force here";
  app::ClassicStyle classic;
  // The factory hands over ownership of the style it creates, so it is held here until the test
  // ends.
  std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
  ASSERT_TRUE(windows);
  for (const auto icon : {QStyle::SP_DialogSaveButton, QStyle::SP_ArrowRight,
                          QStyle::SP_ToolBarHorizontalExtensionButton}) {
    const QIcon ours = classic.standardIcon(icon);
    const QIcon theirs = windows->standardIcon(icon);
    ASSERT_FALSE(ours.isNull()) << icon;
    EXPECT_EQ(ours.availableSizes(), theirs.availableSizes()) << icon;
    // Read one size at a time: each, and the greyed look of a disabled button, as Qt's.
    for (const QSize& size : theirs.availableSizes())
      for (const auto mode : {QIcon::Disabled, QIcon::Normal})
        EXPECT_EQ(ours.pixmap(size, mode).toImage(), theirs.pixmap(size, mode).toImage())
            << icon << " " << mode;
    // A size Qt does not ship is made from the same images.
    EXPECT_EQ(ours.pixmap(QSize(24, 24)).toImage(), theirs.pixmap(QSize(24, 24)).toImage()) << icon;
  }
  // Others come from the Windows style itself.
  EXPECT_FALSE(classic.standardIcon(QStyle::SP_MessageBoxCritical).isNull());
}

TEST(ProgramIcon, IsDrawnAtEverySizeAskedFor) {
  const QIcon icon = app::norvaIcon();
  EXPECT_EQ(icon.availableSizes().size(), 6);
  for (const int side : {48, 128}) {
    const QImage image = icon.pixmap(side, side).toImage();
    // Stops the test on a wrong size, since the pixels read below are computed from side. Integer
    // division gives row 3 for 48 (336 / 100) and row 8 for 128 (896 / 100), in the middle column.
    ASSERT_EQ(image.size(), QSize(side, side));
    // The yellow disc between its rim and the top blade, the black hub in the middle.
    EXPECT_EQ(image.pixelColor(side / 2, side * 7 / 100), QColor(255, 205, 0)) << side;
    EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(Qt::black)) << side;
  }
}

}  // namespace
}  // namespace norva::test
