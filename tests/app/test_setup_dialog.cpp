// SPDX-License-Identifier: GPL-3.0-or-later
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/setup_dialog.h"
#include "common/settings_fixture.h"
#include "counter/port_settings.h"
#include "counter/stable_names.h"
#include "platform/errors.h"

namespace norva::app {
namespace {

// The dialog edits the port component's settings.
using namespace counter;
using counter::test::SettingsTest;

// Looks a list up by object name. A miss is recorded as a failure without ending the test, and
// null is returned, so a caller that goes on has to check the result before using it.
QComboBox* combo(QDialog& dialog, const char* name) {
  auto* found = dialog.findChild<QComboBox*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Reads the texts in row order, so comparing the result checks the order of the words as well as
// their spelling. `box` must not be null.
QStringList items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Chooses an entry as a user would: the index change reaches whatever the dialog has connected to
// it. The match is on the whole text, so "COM1" does not pick "COM10". A failed assertion leaves
// this function, not the dialog callback that called it.
void pick(QDialog& dialog, const char* name, const QString& text) {
  QComboBox* box = combo(dialog, name);
  ASSERT_NE(box, nullptr);
  const int index = box->findText(text);
  ASSERT_GE(index, 0) << name << " has no " << text.toStdString();
  box->setCurrentIndex(index);
}

// Types `digits` over what `box` holds, as the keyboard does.
void type(QWidget* box, const QString& digits) {
  // Ctrl+A selects the old value so that the first digit replaces it. Without it the digits would
  // be inserted into the number already shown.
  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QCoreApplication::sendEvent(box, &selectAll);
  for (const QChar digit : digits) {
    // The codes from Key_0 to Key_9 follow one another, so digit 7 gives Key_7. The text passed
    // along is what the field inserts; the key code alone would type nothing.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier,
                    QString(digit));
    QCoreApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + digit.digitValue(), Qt::NoModifier,
                      QString(digit));
    QCoreApplication::sendEvent(box, &release);
  }
}

// Gives the tests two simulated ports, declared out of order. `ui_.onDialog` plays the user: it
// runs on the dialog that showSetupDialog puts up, and the value it returns is taken as the
// dialog's result, Accepted for OK and Rejected for Cancel.
class SetupDialogTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    declarePorts({"COM7", "COM1"});
  }

  // Names the port before opening it, then checks the simulated device itself, so that a test
  // about leaving or keeping COM1 really starts from it.
  void openOnCom1() {
    port().setPort(QStringLiteral("COM1"));
    port().Open();
    ASSERT_TRUE(com1_->isOpen());
  }

  // Counts the runs of the dialog callback. The checks inside a callback prove nothing if it never
  // ran, and one test needs it not to run.
  int dialogs_ = 0;
};

// Checks the whole face of the dialog in one pass, then cancels it. Comparing complete lists makes
// an added, missing or moved label, word or button fail.
TEST_F(SetupDialogTest, ShowsSixListsWithTheirWordsInOrder) {
  // SetUp has already declared COM7 and COM1, so the devices are removed and the fixture is built
  // again. Calling the base SetUp rather than the override keeps those two ports from coming back.
  SimulatedCounter::removeAll();
  TearDown();
  SettingsTest::SetUp();
  declarePorts({"COM2", "COM10", "COM1"});
  ui_.onDialog = [&](QDialog& d) {
    ++dialogs_;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Setup"));
    EXPECT_TRUE(d.isModal());
    auto* group = d.findChild<QGroupBox*>();
    // EXPECT with an explicit check stands where ASSERT might be expected: a fatal assertion
    // returns nothing, and this callback has to return an int.
    EXPECT_NE(group, nullptr);
    if (group) {
      EXPECT_EQ(group->title(), QStringLiteral(" Settings "));
    }

    QStringList labels;
    for (QLabel* label : d.findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity",
                                   "Flow control"}));

    // The ports are sorted as text, not by number: COM10 comes before COM2 because '1' sorts
    // before '2'. They were declared as COM2, COM10, COM1, so the order comes from the sorting.
    EXPECT_EQ(items(combo(d, "PortCombo")), (QStringList{"COM1", "COM10", "COM2"}));
    EXPECT_EQ(items(combo(d, "BaudRateCombo")), baudRateWords());
    EXPECT_EQ(items(combo(d, "DataBitsCombo")), dataBitsWords());
    EXPECT_EQ(items(combo(d, "StopBitsCombo")), stopBitsWords());
    EXPECT_EQ(items(combo(d, "ParityCombo")), parityWords());
    EXPECT_EQ(items(combo(d, "FlowControlCombo")), flowControlWords());
    for (QComboBox* box : d.findChildren<QComboBox*>()) EXPECT_FALSE(box->isEditable());

    QStringList buttons;
    QPushButton* ok = nullptr;
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
      buttons << b->text();
      if (b->text() == QLatin1String("OK")) ok = b;
    }
    EXPECT_EQ(buttons, (QStringList{"OK", "Cancel"}));
    // `ok` stays null when no button bears that text, hence the test before the call.
    EXPECT_TRUE(ok && ok->isDefault());
    return static_cast<int>(QDialog::Rejected);
  };
  EXPECT_FALSE(showSetupDialog(port(), nullptr));
  EXPECT_EQ(dialogs_, 1);
}

// Opens the dialog on three states of the port and reads back the six selections. The third state
// has values the lists do not hold: COM3 is not declared, so nothing is selected, while a flow
// control without a word of its own is shown as "Custom".
TEST_F(SetupDialogTest, EachListSelectsThePortsCurrentValue) {
  struct Case {
    const char* port;
    LineSettings settings;
    const char* expected[6];  // "" = no selection
  };
  // Differs from the default settings in all five line lists, so a list that ignored the port and
  // kept its default would be caught.
  LineSettings custom;
  custom.baudRate = BaudRate::Custom;
  custom.dataBits = DataBits::Seven;
  custom.stopBits = StopBits::OneAndHalf;
  custom.parity = Parity::Space;
  applyFlowWord(custom.flow, FlowControlWord::Software);
  LineSettings odd;
  odd.flow.controlRTS = RtsFlow::Enable;  // no word of its own
  const Case cases[] = {
      {"COM1", LineSettings{}, {"COM1", "19200", "8", "1", "None", "None"}},
      {"COM7", custom, {"COM7", "Custom", "7", "1.5", "Space", "Software"}},
      {"COM3", odd, {"", "19200", "8", "1", "None", "Custom"}},
  };
  // Same order as `expected`, since one index walks both arrays.
  const char* names[] = {"PortCombo",     "BaudRateCombo", "DataBitsCombo",
                         "StopBitsCombo", "ParityCombo",   "FlowControlCombo"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    port().setPort(QString::fromLatin1(c.port));
    port().setSettings(c.settings);
    ui_.onDialog = [&](QDialog& d) {
      for (int i = 0; i < 6; ++i) {
        QComboBox* box = combo(d, names[i]);
        if (!box) continue;
        if (*c.expected[i] == '\0') {
          // In Qt a current index of -1 means that nothing is selected, which an empty text alone
          // would not prove.
          EXPECT_EQ(box->currentIndex(), -1) << names[i];
        } else {
          EXPECT_EQ(box->currentText(), QString::fromLatin1(c.expected[i])) << names[i];
        }
      }
      return static_cast<int>(QDialog::Rejected);
    };
    EXPECT_FALSE(showSetupDialog(port(), nullptr));
  }
}

// Changes all six lists at once and follows the order in which OK applies them: COM1 is closed and
// COM7 opened with the old line settings, then the new ones come into force together.
TEST_F(SetupDialogTest, OkAppliesThePortAtOnceAndLineSettingsWhenTheUpdateEnds) {
  openOnCom1();
  const LineSettings before = port().settings();
  ReopenLog reopen;
  // Recording has to start before the dialog, since the port is reopened inside showSetupDialog.
  recordReopen(reopen);
  ui_.onDialog = [&](QDialog& d) {
    pick(d, "PortCombo", "COM7");
    pick(d, "BaudRateCombo", "9600");
    pick(d, "DataBitsCombo", "7");
    pick(d, "StopBitsCombo", "2");
    pick(d, "ParityCombo", "Even");
    pick(d, "FlowControlCombo", "Hardware");
    return static_cast<int>(QDialog::Accepted);
  };

  EXPECT_TRUE(showSetupDialog(port(), nullptr));

  EXPECT_EQ(port().Port(), QStringLiteral("COM7"));
  EXPECT_FALSE(com1_->isOpen());
  EXPECT_TRUE(com7_->isOpen());
  EXPECT_EQ(SimulatedCounter::openLog(), (QStringList{"COM1", "COM7"}));
  EXPECT_EQ(reopen.events, (QStringList{"cts off", "open COM7", "cts on"}));
  // Stops the test here if no reopening was recorded, as the next line reads the optional's value.
  ASSERT_TRUE(reopen.atReopen.has_value());
  EXPECT_EQ(*reopen.atReopen, before);  // the line settings were not yet in force

  // Starts from the earlier settings, so anything the dialog has no list for must come through
  // unchanged.
  LineSettings expected = before;
  expected.baudRate = BaudRate::B9600;
  expected.dataBits = DataBits::Seven;
  expected.stopBits = StopBits::Two;
  expected.parity = Parity::Even;
  applyFlowWord(expected.flow, FlowControlWord::Hardware);
  EXPECT_EQ(port().settings(), expected);
  ASSERT_NE(simBackend(), nullptr);
  // The component's own copy was compared above; this one is what the simulated device received.
  EXPECT_EQ(simBackend()->settings(), expected);
}

// Accepting with the port unchanged must not close and reopen the device. One opening in both the
// counter and the log shows that it stayed open, while the new rate still reached it.
TEST_F(SetupDialogTest, OkOnTheSamePortKeepsItOpen) {
  openOnCom1();
  ui_.onDialog = [&](QDialog& d) {
    pick(d, "BaudRateCombo", "4800");
    return static_cast<int>(QDialog::Accepted);
  };
  EXPECT_TRUE(showSetupDialog(port(), nullptr));
  EXPECT_EQ(com1_->openCount(), 1);
  EXPECT_EQ(SimulatedCounter::openLog(), QStringList{QStringLiteral("COM1")});
  ASSERT_NE(simBackend(), nullptr);
  EXPECT_EQ(simBackend()->settings().baudRate, BaudRate::B4800);
}

// Runs the custom rate through the list and the number field. In the second case the line runs at
// 19200 and the field shows 9600; picking "Custom" without typing gives 9600, the rate shown, not
// the one that was in force.
TEST_F(SetupDialogTest, CustomTakesTheRateTheUserTypes) {
  struct Case {
    const char* what;
    LineSettings before;
    const char* pickRate;  // nullptr: the list left as it opens
    const char* typed;     // nullptr: nothing typed
    bool spinEnabled;      // once the rate is picked
    BaudRate rate;
    qint32 bitsPerSecond;
  };
  LineSettings custom31250;
  custom31250.baudRate = BaudRate::Custom;
  custom31250.customBaudRate = 31250;
  const Case cases[] = {
      {"a rate no list has", LineSettings{}, "Custom", "250000", true, BaudRate::Custom, 250000},
      {"custom without typing keeps the rate shown", LineSettings{}, "Custom", nullptr, true,
       BaudRate::Custom, 9600},
      {"the custom rate in force, kept", custom31250, nullptr, nullptr, true, BaudRate::Custom,
       31250},
      {"the custom rate in force, changed", custom31250, nullptr, "1200000", true, BaudRate::Custom,
       1200000},
      {"a listed rate instead", custom31250, "9600", "250000", false, BaudRate::B9600, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port().setPort(QStringLiteral("COM1"));
    // The settings are given before the port opens, so the device starts each case with them.
    port().setSettings(c.before);
    openOnCom1();
    ui_.onDialog = [&](QDialog& d) {
      auto* spin = d.findChild<QSpinBox*>(QStringLiteral("CustomBaudRateSpin"));
      EXPECT_NE(spin, nullptr);
      if (!spin) return static_cast<int>(QDialog::Rejected);
      // The rate "Custom" stands for is shown, typed only while "Custom" is picked.
      EXPECT_EQ(spin->value(), c.before.customBaudRate);
      EXPECT_EQ(spin->isEnabled(), c.before.baudRate == BaudRate::Custom);
      // Picking a rate switches the field on or off, so its state is checked again right after.
      // With no rate to pick, the list stays as the dialog opened it.
      if (c.pickRate) pick(d, "BaudRateCombo", QString::fromLatin1(c.pickRate));
      EXPECT_EQ(spin->isEnabled(), c.spinEnabled);
      // A user cannot type in a disabled field. In the last case picking 9600 disables it, so
      // 250000 is not entered and the line runs at 9600.
      if (c.typed && spin->isEnabled()) {
        type(spin, QString::fromLatin1(c.typed));
      }
      return static_cast<int>(QDialog::Accepted);
    };
    EXPECT_TRUE(showSetupDialog(port(), nullptr));
    EXPECT_EQ(port().settings().baudRate, c.rate);
    EXPECT_EQ(port().settings().bitsPerSecond(), c.bitsPerSecond);
    ASSERT_NE(simBackend(), nullptr);
    EXPECT_EQ(simBackend()->settings().bitsPerSecond(), c.bitsPerSecond);
    // Closed again so that the next case sets its starting settings and opens the port afresh.
    port().Close();
  }
}

// A typed 0 is no rate: refused in the port's own words, as a rate the line cannot make, and
// nothing changes (the rate in force stays, the port stays as it was).
TEST_F(SetupDialogTest, CustomRateOfZeroIsRefusedAsARateThePortCannotMake) {
  struct Case {
    const char* what;
    bool open;
  };
  const Case cases[] = {{"port open", true}, {"port closed", false}};
  LineSettings custom31250;
  custom31250.baudRate = BaudRate::Custom;
  custom31250.customBaudRate = 31250;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port().setPort(QStringLiteral("COM1"));
    port().setSettings(custom31250);
    // The closed case shows that the refusal does not depend on a device being there to reject the
    // rate.
    if (c.open) openOnCom1();
    int shown = -1;
    ui_.onDialog = [&](QDialog& d) {
      auto* spin = d.findChild<QSpinBox*>(QStringLiteral("CustomBaudRateSpin"));
      EXPECT_NE(spin, nullptr);
      if (!spin) return static_cast<int>(QDialog::Rejected);
      type(spin, QStringLiteral("0"));
      // Leaving a field ends the edit, when a spin box may correct a value it does not allow.
      // Reading 0 afterwards shows that the refusal comes from the port and not from the field.
      spin->clearFocus();
      shown = spin->value();
      return static_cast<int>(QDialog::Accepted);
    };
    try {
      showSetupDialog(port(), nullptr);
      // Reached when no exception came, which would otherwise let the test pass without checking
      // the message.
      ADD_FAILURE() << "a rate of 0 was taken";
    } catch (const EComPort& e) {
      EXPECT_EQ(e.message(), QStringLiteral("SetCommState function failed (win error code: 87)"));
    }
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(port().settings(), custom31250);
    EXPECT_EQ(port().Connected(), c.open);
    if (c.open) {
      ASSERT_NE(simBackend(), nullptr);
      EXPECT_EQ(simBackend()->settings().bitsPerSecond(), 31250);
      port().Close();
    }
  }
}

// Picks new values in four lists before cancelling, so there is something to lose. The log would
// still name COM7 if it had been opened and closed again in between.
TEST_F(SetupDialogTest, CancelChangesNothing) {
  openOnCom1();
  const LineSettings before = port().settings();
  ui_.onDialog = [&](QDialog& d) {
    pick(d, "PortCombo", "COM7");
    pick(d, "BaudRateCombo", "110");
    pick(d, "ParityCombo", "Odd");
    pick(d, "FlowControlCombo", "Software");
    return static_cast<int>(QDialog::Rejected);
  };
  EXPECT_FALSE(showSetupDialog(port(), nullptr));
  EXPECT_EQ(port().Port(), QStringLiteral("COM1"));
  EXPECT_TRUE(port().Connected());
  EXPECT_TRUE(com1_->isOpen());
  EXPECT_FALSE(com7_->isOpen());
  EXPECT_EQ(SimulatedCounter::openLog(), QStringList{QStringLiteral("COM1")});
  EXPECT_EQ(port().settings(), before);
  EXPECT_EQ(simBackend()->settings(), before);
}

// With nothing selected there is no port name to take from the list, so OK leaves COM3 as it was.
// The other lists still apply, and a closed port is not opened by it.
TEST_F(SetupDialogTest, OkWithoutAPortSelectionKeepsThePortName) {
  port().setPort(QStringLiteral("COM3"));  // not among the machine's ports
  ui_.onDialog = [&](QDialog& d) {
    EXPECT_EQ(combo(d, "PortCombo")->currentIndex(), -1);
    pick(d, "DataBitsCombo", "6");
    return static_cast<int>(QDialog::Accepted);
  };
  EXPECT_TRUE(showSetupDialog(port(), nullptr));
  EXPECT_EQ(port().Port(), QStringLiteral("COM3"));
  EXPECT_EQ(port().settings().dataBits, DataBits::Six);
  EXPECT_FALSE(port().Connected());
}

// Builds a small device directory with one good link and one dangling link, then follows the good
// one from the list to the port, to the registry and back into the list.
TEST_F(SetupDialogTest, StableNamesFollowThePortsWithTheirDevicesAndAreStoredAsChosen) {
  QTemporaryDir dev;
  ASSERT_TRUE(dev.isValid());
  const QString byId = dev.filePath(QStringLiteral("by-id"));
  ASSERT_TRUE(QDir().mkpath(byId));
  // An ordinary file stands for the device; it has to exist for the link to resolve.
  QFile node(dev.filePath(QStringLiteral("ttyUSB3")));
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  // The entry shows the resolved path, and the temporary directory may itself lie behind a
  // symbolic link, so the expected path is resolved as well.
  const QString device = QFileInfo(node.fileName()).canonicalFilePath();
  const QString link = byId + QStringLiteral("/usb-FTDI_FT232R_A1-if00-port0");
  // A relative target is resolved from the directory holding the link: by-id/../ttyUSB3 leads to
  // ttyUSB3 in the temporary directory.
  ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB3"), link));
  ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB9"), byId + QStringLiteral("/usb-gone")));
  counter::setSerialByIdDir(byId);
  QStringList shown;
  ui_.onDialog = [&](QDialog& d) {
    shown = items(combo(d, "PortCombo"));
    pick(d, "PortCombo", link + QStringLiteral(" (") + device + QLatin1Char(')'));
    return static_cast<int>(QDialog::Accepted);
  };
  EXPECT_TRUE(showSetupDialog(port(), nullptr));
  // The other names keep their order; the dangling link is not offered.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("COM1"), QStringLiteral("COM7"),
                                link + QStringLiteral(" (") + device + QLatin1Char(')')}));
  // The list shows the link followed by the device in brackets, but the port takes the link alone.
  // The name then stays good when the system gives the device another number.
  EXPECT_EQ(port().Port(), link);

  // Stored as chosen, and chosen again when the dialog reopens on it.
  storeSettings(port(), QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Norva"));
  // Reads the stored value straight from the registry rather than through the port, so that
  // writing and reading cannot hide the same mistake.
  platform::RegistryKey key(platform::RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKeyReadOnly(QStringLiteral("Software\\Norva\\ComPort")));
  EXPECT_EQ(key.readString(QStringLiteral("Port")), link);
  ui_.onDialog = [&](QDialog& d) {
    // Third row, after COM1 and COM7. The stored link has to find its entry although the entry's
    // text also carries the device.
    EXPECT_EQ(combo(d, "PortCombo")->currentIndex(), 2);
    return static_cast<int>(QDialog::Rejected);
  };
  EXPECT_FALSE(showSetupDialog(port(), nullptr));
  // The directory is set for the whole program, not for this port, and would otherwise outlast the
  // temporary directory it names.
  counter::setSerialByIdDir({});
}

// A port entry holding an integer where a name is expected makes the listing fail. The error has
// to reach the caller before a dialog appears, which the count of 0 confirms.
TEST_F(SetupDialogTest, UnreadablePortListStopsBeforeTheDialog) {
  platform::RegistryKey key(platform::RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKey(QString::fromLatin1(kSerialCommKey), true));
  key.writeInteger(QStringLiteral("\\Device\\Broken"), 3);
  ui_.onDialog = [&](QDialog&) {
    ++dialogs_;
    return static_cast<int>(QDialog::Accepted);
  };
  try {
    showSetupDialog(port(), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EComPort& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Registry error"))) << e.what();
  }
  EXPECT_EQ(dialogs_, 0);
}

// COM7 is held by someone else, so OK fails halfway: COM1 is already closed, COM7 does not open,
// and the parity picked in the same dialog is not applied.
TEST_F(SetupDialogTest, PortThatCannotBeOpenedEndsTheUpdateAndReportsTheError) {
  openOnCom1();
  com7_->setBusy(true);
  ui_.onDialog = [&](QDialog& d) {
    pick(d, "PortCombo", "COM7");
    pick(d, "ParityCombo", "Odd");
    return static_cast<int>(QDialog::Accepted);
  };
  try {
    showSetupDialog(port(), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 5)"));
  }
  EXPECT_FALSE(port().Connected());
  EXPECT_EQ(port().settings().parity, Parity::None);  // stopped before the line settings

  // The update was ended: once open, a change applies at once.
  com7_->setBusy(false);
  port().Open();
  LineSettings s = port().settings();
  s.parity = Parity::Mark;
  port().setSettings(s);
  ASSERT_NE(simBackend(), nullptr);
  // Had the failed dialog left its update pending, the change would be held back and the device
  // would not show the new parity.
  EXPECT_EQ(simBackend()->settings().parity, Parity::Mark);
}

}  // namespace
}  // namespace norva::app
