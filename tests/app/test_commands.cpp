// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's own commands: manual mode, the port settings menu, the About box, quit and
// close.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTcpSocket>

#include "app/about.h"
#include "app/setup_dialog.h"
#include "sharing/client_list.h"
#include "sharing/sharing_server.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

using platform::RegistryKey;
using platform::RegRoot;

// The tests reach the stored settings through this path under the LocalMachine root, without going
// through the window. It has to be the key the window's own store and load commands use, or the
// helpers below would read and fill a key the window does not touch.
const QString kSettingsKey = QStringLiteral("Software\\Norva\\ComPort");

// The window started on one counter, port "sim:a".
class CommandsTest : public WindowTest {
 protected:
  // The device and its port name are set up before startWindow(), because the window looks for its
  // counter while starting. The two checks stop a test whose window did not find it. clearWrites()
  // comes last, so whatever was sent during the start is not counted in a test's expected writes.
  void SetUp() override {
    WindowTest::SetUp();
    counter = device(QStringLiteral("sim:a"));
    declarePorts({"sim:a"});
    startWindow();
    ASSERT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
    ASSERT_TRUE(ui.all.isEmpty());
    counter->clearWrites();
  }

  // The folder rights are restored before the base class runs its own teardown, not after.
  void TearDown() override {
    // Folders made read-only by a test are given back so they can be removed.
    for (const QString& dir : readOnlyDirs) ::chmod(QFile::encodeName(dir).constData(), 0755);
    WindowTest::TearDown();
  }

  // The registry keeps its files in two folders: "machine" holds the hive shared by everyone,
  // "user" the virtual store that takes over when the machine folder cannot be written.
  QString machineDir() const { return registryDir.filePath(QStringLiteral("machine")); }
  QString userDir() const { return registryDir.filePath(QStringLiteral("user")); }

  // ASSERT_TRUE returns from the function it stands in, so this helper has to return void. The
  // folder is created first because chmod needs an existing one, and it is noted in readOnlyDirs
  // before its rights change, so TearDown gives it back even if a later step fails.
  void makeReadOnly(const QString& dir) {
    ASSERT_TRUE(QDir().mkpath(dir));
    readOnlyDirs << dir;
    // Without the owner-write bit the registry treats the folder as read-only, even for root.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0555), 0);
  }

  // The stored settings, as name=data in the order they were written.
  static QStringList storedSettings() {
    RegistryKey key(RegRoot::LocalMachine);
    // The marker keeps a missing key apart from a key without values, which gives an empty list.
    if (!key.openKeyReadOnly(kSettingsKey)) return {QStringLiteral("<no key>")};
    QStringList values;
    for (const QString& name : key.valueNames()) {
      // Dword values are turned into decimal text and the others are read as strings, so a test
      // can compare the whole key with one list of strings.
      const QString data = key.dataType(name) == platform::RegType::Dword
                               ? QString::number(key.readInteger(name))
                               : key.readString(name);
      values << name + QLatin1Char('=') + data;
    }
    return values;
  }

  // Each item must hold a '='. The split is at the first one, so "Port=sim:a" gives the name
  // "Port" and the data "sim:a", and a later '=' would stay in the data. Numbers such as BaudRate
  // are written as strings too.
  static void writeStoredSettings(const QStringList& nameEqualsData) {
    RegistryKey key(RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(kSettingsKey, true));
    for (const QString& item : nameEqualsData) {
      const auto at = item.indexOf(QLatin1Char('='));
      key.writeString(item.left(at), item.mid(at + 1));
    }
  }

  // sendEvent delivers at once and does not take ownership, so the events can live on the stack
  // and the effects can be checked as soon as this returns. The key goes straight to the target,
  // whether or not it has the focus.
  void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
  }

  std::shared_ptr<counter::SimulatedCounter> counter;
  QStringList readOnlyDirs;
};

// ---- Manual mode ----------------------------------------------------------------------------

TEST_F(CommandsTest, ModeAlternatesTheCaptionAndTheVisibleGroup) {
  // The state is taken before the first switch, so that the end of the test can show that three
  // switches touched neither the table, the send button nor the port.
  const QStringList tableBefore = tableLines();
  const bool sendEnabled = form->Button_Send->isEnabled();
  const int opens = counter->openCount();

  form->mode->trigger();
  // The caption names the mode the next trigger would lead to, not the current one: in manual mode
  // it offers the automatic one.
  EXPECT_EQ(form->mode->text(), QStringLiteral("&Mode Automatique"));
  // isHidden() reads the widget's own flag. isVisible() would also depend on the window being
  // shown, which this test does not ask for.
  EXPECT_FALSE(form->GroupBox2->isHidden());
  EXPECT_TRUE(form->GroupBox4->isHidden());

  form->mode->trigger();
  EXPECT_EQ(form->mode->text(), QStringLiteral("&Mode Manuel"));
  EXPECT_TRUE(form->GroupBox2->isHidden());
  EXPECT_FALSE(form->GroupBox4->isHidden());

  // A third switch shows that the command goes on alternating after a full round.
  form->mode->trigger();
  EXPECT_EQ(form->mode->text(), QStringLiteral("&Mode Automatique"));
  EXPECT_FALSE(form->GroupBox2->isHidden());

  // Nothing else changes.
  EXPECT_EQ(tableLines(), tableBefore);
  EXPECT_EQ(form->Button_Send->isEnabled(), sendEnabled);
  EXPECT_TRUE(form->station.ports().port().Connected());
  EXPECT_EQ(counter->openCount(), opens);
  EXPECT_TRUE(counter->writes().isEmpty());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(CommandsTest, SendWritesTheTextInOneWrite) {
  struct Case {
    QString text;
    bool newLine;
    QList<QByteArray> writes;
  };
  // Each expected list also fixes the number of writes: "ID" with the line end must arrive as one
  // block of four bytes, not as the text and then CR LF. An empty text without line end gives an
  // empty list, meaning no write at all. The accented case must give three bytes, where UTF-8
  // would give five.
  const Case cases[] = {
      {QStringLiteral("ID"), true, {"ID\r\n"}},
      {QStringLiteral("ID"), false, {"ID"}},
      {QString(), true, {"\r\n"}},
      {QString(), false, {}},
      {QStringLiteral(" a b "), false, {" a b "}},              // sent as it stands
      {QStringLiteral("\u00e9t\u00e9"), false, {"\xe9t\xe9"}},  // one byte per character
  };
  form->mode->trigger();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + (c.newLine ? " +CRLF" : ""));
    counter->clearWrites();
    form->Edit_Data->setText(c.text);
    form->NewLine_CB->setChecked(c.newLine);
    form->Button_Send->click();
    EXPECT_EQ(counter->writes(), c.writes);
    // The text stays in the box after sending, so it can be sent again.
    EXPECT_EQ(form->Edit_Data->text(), c.text);
  }
  // The two lines are the table's headings: what is sent by hand adds no row.
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t"}));
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(CommandsTest, EnterInTheTextBoxSendsAsAClick) {
  form->show();
  form->mode->trigger();
  form->Edit_Data->setText(QStringLiteral("ID"));
  form->Edit_Data->setFocus();
  pressKey(form->Edit_Data, Qt::Key_Return);
  // NewLine_CB is left as the window starts it, so the CR LF here shows that it starts ticked.
  EXPECT_EQ(counter->writes(), QList<QByteArray>{"ID\r\n"});
  EXPECT_EQ(form->Edit_Data->text(), QStringLiteral("ID"));
  // The keypad's Enter too.
  counter->clearWrites();
  pressKey(form->Edit_Data, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(counter->writes(), QList<QByteArray>{"ID\r\n"});
  // With Shift, Ctrl or Alt held, nothing is sent.
  counter->clearWrites();
  for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier})
    pressKey(form->Edit_Data, Qt::Key_Return, modifier);
  // One check covers the three presses, since nothing is cleared between them.
  EXPECT_TRUE(counter->writes().isEmpty());
}

TEST_F(CommandsTest, EnterOnAFocusedPushButtonPressesIt) {
  form->show();
  // In the order a user can press them: "Lancer" enables "Arrêter".
  for (QPushButton* button : {form->Button2, form->Button3, form->EnregistreBtn, form->BitBtn1}) {
    SCOPED_TRACE(button->objectName().toStdString());
    int clicks = 0;
    // The lambda holds a reference to clicks, which lives for one pass of the loop. The connection
    // therefore has to be cut at the end of the pass, before a later click could write to a dead
    // variable.
    const auto counting = QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(button->isEnabled());
    button->setFocus();
    pressKey(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    pressKey(button, Qt::Key_Enter, Qt::KeypadModifier);
    // A click may disable its own button, and a disabled button ignores the second Enter. The
    // count of two is therefore required just of a button that is still enabled.
    if (button->isEnabled()) {
      EXPECT_EQ(clicks, 2);
    }
    QObject::disconnect(counting);
  }
  // This is the total for the four buttons. One click of Button2 accounts for "ID", "R" and "C",
  // and "M" comes from a later button. The repeated presses must add nothing to the list.
  EXPECT_EQ(counter->writes(), (QList<QByteArray>{"ID", "R", "C", "M"}));
  // A disabled button stays unpressed; Shift+Enter is not Enter.
  ASSERT_FALSE(form->Button3->isEnabled());
  pressKey(form->Button3, Qt::Key_Return);
  counter->clearWrites();
  pressKey(form->Button2, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(counter->writes().isEmpty());
  // The idle timer shows that no acquisition was started, which the empty write list alone would
  // not prove.
  EXPECT_FALSE(form->station.series().timer().isActive());
  // "Envoyer" in manual mode sends once.
  form->mode->trigger();
  form->Edit_Data->setText(QStringLiteral("ID"));
  form->Button_Send->setFocus();
  pressKey(form->Button_Send, Qt::Key_Return);
  EXPECT_EQ(counter->writes(), QList<QByteArray>{"ID\r\n"});
}

TEST_F(CommandsTest, EnterSendsNothingInAutomaticMode) {
  form->show();
  form->Edit_Data->setText(QStringLiteral("ID"));
  // pressKey hands the key to the box directly, so it arrives in automatic mode too. What keeps
  // the counter from being written to is the handling of the key, not a lack of focus.
  pressKey(form->Edit_Data, Qt::Key_Return);
  EXPECT_TRUE(counter->writes().isEmpty());
}

TEST_F(CommandsTest, FramedReplyInManualModeBecomesARecord) {
  form->mode->trigger();
  counter->inject("hello");  // no frame: never shown
  counter->inject("L42RC");
  // The table starts with its two heading lines, so a count of three means that one record has
  // arrived.
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 3; }));
  // The frame "L42RC" gives the count 42, and the first record stands at time 0.
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t", "0\t42"}));
  settle();  // the reply behind "hello" was shown: "hello" has been dealt with
  EXPECT_EQ(form->Memo->lineCount(), 3);
}

TEST_F(CommandsTest, SendOnALostDeviceShowsTheWriteError) {
  form->mode->trigger();
  counter->unplug();
  ASSERT_TRUE(waitFor([&] { return form->station.ports().port().deviceLost(); }));
  // The loss of the device may raise messages of its own. They are dropped here, so that the
  // single error expected below can come from the send alone.
  ui.clear();
  form->Edit_Data->setText(QStringLiteral("ID"));
  // The lost device turned the window to its no-counter state, where "Envoyer" cannot be
  // pressed; the handler's own failure path is called as a write error with CTS still on would.
  platform::runGuarded([&] { form->Button_SendClick(); });
  ASSERT_EQ(ui.errors.size(), 1);
  EXPECT_TRUE(
      ui.errors[0].startsWith(QStringLiteral("WriteFile function failed (win error code: ")));
}

// ---- Port settings --------------------------------------------------------------------------

TEST_F(CommandsTest, EnregistrerStoresTheStartUpSettings) {
  // Nothing has been changed since the start, so the list below gives the settings the window
  // starts with. It also fixes the order in which they are written.
  form->Enregistrer1->trigger();
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_EQ(storedSettings(), (QStringList{"Port=sim:a", "BaudRate=19200", "StopBits=1",
                                           "DataBits=8", "Parity=None", "FlowControl=None"}));
  // On the machine hive itself, since this process may write it.
  EXPECT_TRUE(QFileInfo::exists(machineDir() + QStringLiteral("/HKEY_LOCAL_MACHINE.hive")));
}

// The counter found on the stored port: the close of the old one on the way says nothing.
TEST_F(CommandsTest, ChargerOfAnotherPortWithACounterShowsTheNewPortWithoutABox) {
  // The second argument is the starting state of the device's CTS line: true means a counter
  // answers on the port, false a port that opens with no counter behind it.
  auto other = device(QStringLiteral("sim:b"), true);
  // The parity is written "even" in lower case on purpose of the check below, which expects
  // Parity::Even: loading must not depend on the case that storing uses, as in "None".
  writeStoredSettings({"Port=sim:b", "BaudRate=9600", "StopBits=1", "DataBits=7", "Parity=even",
                       "FlowControl=None"});
  form->Charger1->trigger();
  EXPECT_TRUE(ui.all.isEmpty()) << ui.all.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("sim:b"));
  EXPECT_FALSE(counter->isOpen());
  EXPECT_TRUE(other->isOpen());
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  // The lamp, the label and the buttons are checked separately, because each has to follow the
  // move to the new port.
  EXPECT_EQ(form->ComLed3->state(), app::lsOn);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->Config->isEnabled());
  EXPECT_EQ(form->station.ports().port().settings().baudRate, counter::BaudRate::B9600);
  EXPECT_EQ(form->station.ports().port().settings().dataBits, counter::DataBits::Seven);
  EXPECT_EQ(form->station.ports().port().settings().parity, counter::Parity::Even);
  // The new port works.
  form->Button2->click();
  // A full start on the new device shows that commands now go to sim:b, beyond its name being
  // shown.
  EXPECT_EQ(other->writes(), (QList<QByteArray>{"ID", "R", "C"}));
}

TEST_F(CommandsTest, ChargerOfAPortWithoutCounterEndsInTheNoCounterState) {
  auto other = device(QStringLiteral("sim:b"), false);
  // Just the port is stored. The missing values must not raise a message, since the list of boxes
  // below holds a single entry.
  writeStoredSettings({"Port=sim:b"});
  form->Charger1->trigger();
  EXPECT_EQ(ui.all, QStringList{"Aucun appareil trouvé"});
  // The port stays open without a counter, which lets the window notice one that is connected
  // later.
  EXPECT_TRUE(other->isOpen());
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
  EXPECT_FALSE(form->Button2->isEnabled());
}

TEST_F(CommandsTest, SetupDialogRunsWithPortEventsDisarmed) {
  struct Case {
    const char* name;
    int answer;
  };
  for (const Case c : {Case{"Cancel", QDialog::Rejected}, Case{"OK", QDialog::Accepted}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // Starting from true makes the test fail if the callback does not run, since the check below
    // expects false.
    bool armedInside = true;
    // The callback stands in for the user: it runs while the dialog would be open, and its return
    // value is the dialog's result.
    ui.onDialog = [&](QDialog& dialog) {
      ++calls;
      armedInside = form->station.portEventsArmed();
      EXPECT_NE(dynamic_cast<app::TComSetupDialog*>(&dialog), nullptr);
      return c.answer;
    };
    form->Paramtres1->trigger();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(armedInside);
    // Both answers must arm the events again, the cancelled dialog as well as the accepted one.
    EXPECT_TRUE(form->station.portEventsArmed());
  }
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(CommandsTest, SetupDialogThatCannotReadThePortListRearms) {
  {
    // The key is opened in a block of its own, so it is released before the window reads the same
    // key.
    RegistryKey key(RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKey(QString::fromLatin1(counter::kSerialCommKey), true));
    // An integer stands where the port list expects a port name as a string, which makes reading
    // the list fail before the dialog can be shown.
    key.writeInteger(QStringLiteral("\\Device\\Broken"), 1);
  }
  bool shown = false;
  ui.onDialog = [&](QDialog&) {
    shown = true;
    return static_cast<int>(QDialog::Accepted);
  };
  form->Paramtres1->trigger();
  EXPECT_FALSE(shown);
  ASSERT_EQ(ui.errors.size(), 1);
  EXPECT_TRUE(ui.errors[0].startsWith(QStringLiteral("Registry error (win error code: ")));
  // The failure leaves the command early, so arming again must not depend on reaching its normal
  // end.
  EXPECT_TRUE(form->station.portEventsArmed());
  EXPECT_TRUE(counter->isOpen());
  // Armed again: a CTS change is acted on.
  counter->setCts(false);
  ASSERT_TRUE(
      waitFor([&] { return form->Label3->text() == QStringLiteral("Aucun appareil trouvé"); }));
}

TEST_F(CommandsTest, SetupDialogCancelLeavesEverything) {
  auto other = device(QStringLiteral("sim:b"));
  // findText returns -1 for a name that is not listed, so sim:b must be declared before the
  // callback can choose it.
  declarePorts({"sim:a", "sim:b"});
  const counter::LineSettings before = form->station.ports().port().settings();
  const int opens = counter->openCount();
  ui.onDialog = [&](QDialog& dialog) {
    auto& setup = dynamic_cast<app::TComSetupDialog&>(dialog);
    setup.portCombo()->setCurrentIndex(setup.portCombo()->findText(QStringLiteral("sim:b")));
    setup.baudRateCombo()->setCurrentIndex(setup.baudRateCombo()->findText(QStringLiteral("300")));
    setup.parityCombo()->setCurrentIndex(setup.parityCombo()->findText(QStringLiteral("Odd")));
    return static_cast<int>(QDialog::Rejected);
  };
  form->Paramtres1->trigger();
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("sim:a"));
  EXPECT_TRUE(form->station.ports().port().settings() == before);
  EXPECT_TRUE(counter->isOpen());
  // The unchanged count shows that the port was not closed and opened again, which isOpen() alone
  // would not reveal.
  EXPECT_EQ(counter->openCount(), opens);
  EXPECT_EQ(other->openCount(), 0);
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(CommandsTest, SetupDialogOkOnAPortWithoutCounterSaysSo) {
  // The new port has no counter: the window says it as the lamps do.
  auto other = device(QStringLiteral("sim:b"), false);
  declarePorts({"sim:a", "sim:b"});
  ui.onDialog = [&](QDialog& dialog) {
    auto& setup = dynamic_cast<app::TComSetupDialog&>(dialog);
    setup.portCombo()->setCurrentIndex(setup.portCombo()->findText(QStringLiteral("sim:b")));
    return static_cast<int>(QDialog::Accepted);
  };
  form->Paramtres1->trigger();
  // The whole list is compared, so the message must appear exactly once although both the port and
  // its line state changed.
  EXPECT_EQ(ui.all, QStringList{"Aucun appareil trouvé"});
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("sim:b"));
  EXPECT_FALSE(counter->isOpen());
  EXPECT_TRUE(other->isOpen());
  // The two lamps tell different things: ComLed1 is on for the open port, while ComLed3 stays off
  // for the absent counter.
  EXPECT_EQ(form->ComLed1->state(), app::lsOn);
  EXPECT_EQ(form->ComLed3->state(), app::lsOff);
  EXPECT_EQ(form->Label3->text(), QStringLiteral("Aucun appareil trouvé"));
  EXPECT_FALSE(form->Button2->isEnabled());
  // The next change of the line is acted on.
  ui.clear();
  // Only the line changes, with no command from the user: the window must return to its connected
  // state by itself and without a box.
  other->setCts(true);
  ASSERT_TRUE(waitFor([&] { return form->Label3->text() == QStringLiteral("Connectée"); }));
  EXPECT_EQ(form->ComLed3->state(), app::lsOn);
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(ui.all.isEmpty());
}

// The dialog confirmed on the counter's own port (or another with a counter): no box, the window
// still says the counter is there.
TEST_F(CommandsTest, SetupDialogOkOnAPortWithACounterRaisesNoBox) {
  auto other = device(QStringLiteral("sim:b"), true);
  declarePorts({"sim:a", "sim:b"});
  // The order matters: the first pass confirms the port already in use, the second moves from it
  // to sim:b.
  for (const char* port : {"sim:a", "sim:b"}) {
    SCOPED_TRACE(port);
    ui.onDialog = [&](QDialog& dialog) {
      auto& setup = dynamic_cast<app::TComSetupDialog&>(dialog);
      setup.portCombo()->setCurrentIndex(setup.portCombo()->findText(QString::fromLatin1(port)));
      return static_cast<int>(QDialog::Accepted);
    };
    form->Paramtres1->trigger();
    EXPECT_TRUE(ui.all.isEmpty());
    EXPECT_EQ(form->station.ports().port().Port(), QString::fromLatin1(port));
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Connectée"));
    EXPECT_TRUE(form->Button2->isEnabled());
  }
}

TEST_F(CommandsTest, OrdinaryUserStoresInTheVirtualStoreAndLoadsItBack) {
  // What an administrator stored earlier on the machine.
  auto other = device(QStringLiteral("sim:b"));
  // These values must be stored while the machine folder can still be written. They differ from
  // the window's own, so the later checks can tell which of the two sets was read.
  writeStoredSettings({"Port=sim:b", "BaudRate=4800"});
  makeReadOnly(machineDir());
  form->Enregistrer1->trigger();
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_TRUE(
      QFileInfo::exists(userDir() + QStringLiteral("/VirtualStore-HKEY_LOCAL_MACHINE.hive")));
  // The user's own values are read first.
  EXPECT_EQ(storedSettings(), (QStringList{"Port=sim:a", "BaudRate=19200", "StopBits=1",
                                           "DataBits=8", "Parity=None", "FlowControl=None"}));
  // Change the port's settings, then load the stored ones back.
  counter::LineSettings changed = form->station.ports().port().settings();
  changed.baudRate = counter::BaudRate::B1200;
  changed.stopBits = counter::StopBits::Two;
  // This changes the open port but not the registry. Loading must therefore bring 1200 baud back
  // to 19200 and two stop bits back to one.
  form->station.ports().port().setSettings(changed);
  form->Charger1->trigger();
  EXPECT_TRUE(ui.all.isEmpty());
  EXPECT_EQ(form->station.ports().port().Port(), QStringLiteral("sim:a"));
  EXPECT_EQ(form->station.ports().port().settings().baudRate, counter::BaudRate::B19200);
  EXPECT_EQ(form->station.ports().port().settings().stopBits, counter::StopBits::One);
  // sim:b is named just in the machine's values, so a port that was never opened shows that they
  // did not win over the user's.
  EXPECT_EQ(other->openCount(), 0);
}

TEST_F(CommandsTest, StoringWithNoWritableRegistryShowsTheError) {
  makeReadOnly(machineDir());
  // With the user folder closed as well, the virtual store cannot take over as it does in the test
  // before.
  makeReadOnly(userDir());
  form->Enregistrer1->trigger();
  EXPECT_EQ(ui.errors, QStringList{"Failed to store settings."});
  // The error must be the only box: no success message or second error may come with it.
  EXPECT_EQ(ui.all.size(), 1);
}

// ---- About box ------------------------------------------------------------------------------

TEST_F(CommandsTest, QuestionMarkRunsTheAboutBoxModally) {
  // What the box shows is the About box's own test; here, that "?" opens it.
  app::Taboutform about;
  // The window borrows the box, which lives on this test's stack. The pointer is cleared at the
  // end of the test, because the window is still there when the box is destroyed.
  form->aboutform = &about;
  QList<QDialog*> shown;
  ui.onDialog = [&](QDialog& dialog) {
    shown << &dialog;
    return static_cast<int>(QDialog::Rejected);
  };
  form->N1->trigger();
  // The second trigger shows that the same box is run again, not a new one made for each opening.
  form->N1->trigger();
  EXPECT_EQ(shown, (QList<QDialog*>{&about, &about}));
  EXPECT_TRUE(ui.all.isEmpty());
  form->aboutform = nullptr;
}

// ---- Quit and close -------------------------------------------------------------------------

// Sharing clients of the station, on loopback.
class QuitTest : public CommandsTest {
 protected:
  // Gives false if the connection is still up when the time limit is reached, so a caller's check
  // fails instead of hanging.
  static bool closedByPeer(QTcpSocket& socket) {
    return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
  }
};

TEST_F(QuitTest, ClosingDuringAnAcquisitionClosesThePortWithoutTheStopCommand) {
  form->Activation1->trigger();
  ASSERT_TRUE(form->station.hub().server().active());
  auto client = connectClient();
  form->show();
  form->Button2->click();
  // Lets the started acquisition process its events before the writes are cleared, so that a
  // command found afterwards comes from the closing.
  pump(20);
  counter->clearWrites();
  QByteArray received;
  QObject::connect(client.get(), &QTcpSocket::readyRead, [&] { received += client->readAll(); });
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(counter->writes().isEmpty());
  EXPECT_FALSE(counter->isOpen());
  EXPECT_FALSE(form->station.ports().port().Connected());
  EXPECT_FALSE(form->station.hub().server().active());
  // The client gets no stop notice: its connection just ends.
  EXPECT_TRUE(closedByPeer(*client));
  // Bytes still in the socket are added to those the handler collected, so a notice arriving just
  // before the end of the connection would be caught too.
  received += client->readAll();
  EXPECT_TRUE(received.isEmpty()) << received.toStdString();
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(QuitTest, QuitterWithoutSharingSendsNothingAndClosesTheWindow) {
  form->show();
  form->Quitter1->trigger();
  EXPECT_FALSE(form->isVisible());
  // The label reports the stop even though no acquisition was started here.
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Arrêt de l'acquisition"));
  EXPECT_TRUE(counter->writes().isEmpty());
  EXPECT_FALSE(counter->isOpen());
  EXPECT_FALSE(form->station.portEventsArmed());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(QuitTest, QuitterWhileSharingSendsTheStopNoticeThenCloses) {
  form->Activation1->trigger();
  auto first = connectClient();
  auto second = connectClient();
  form->show();
  form->Quitter1->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Label5->text(), QStringLiteral("Arrêt de l'acquisition"));
  for (QTcpSocket* client : {first.get(), second.get()}) {
    // The notice is six bytes long: "ARR-" and CR LF. The result of the wait is not checked, as
    // the comparison on the next line fails anyway if bytes are missing.
    waitFor([&] { return client->bytesAvailable() >= 6; }, 3000);
    EXPECT_EQ(client->readAll(), QByteArray("ARR-\r\n"));
    // The notice is read first and the end of the connection checked after it, for each client in
    // turn: both must get their own copy.
    EXPECT_TRUE(closedByPeer(*client));
  }
  EXPECT_TRUE(counter->writes().isEmpty());
  EXPECT_FALSE(form->station.hub().server().active());
}

}  // namespace
}  // namespace norva::test
