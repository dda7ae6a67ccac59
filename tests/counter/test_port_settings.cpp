// SPDX-License-Identifier: GPL-3.0-or-later
#include <QList>
#include <QPair>
#include <functional>

#include "common/settings_fixture.h"
#include "counter/port_settings.h"
#include "platform/errors.h"

namespace norva::counter::test {
namespace {

using platform::RegistryKey;
using platform::RegRoot;
using platform::RegType;

const QString kLocation = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Norva");
// This is the path kLocation leads to: the root name is cut off and "\ComPort" is appended.
const QString kKeyPath = QStringLiteral("Software\\Norva\\ComPort");

// A registry value to be written by a test. The type decides which member counts: number for
// Dword, text for the others.
struct Stored {
  QString name;
  RegType type;
  QString text;
  quint32 number = 0;
};

// Creates the key if needed and writes the values in list order. Values already there under other
// names stay, so a test that needs one to be missing must start from a fresh registry. A failed
// assertion leaves only this helper, not the calling test.
void writeValues(const QList<Stored>& values, RegRoot root = RegRoot::LocalMachine,
                 const QString& path = kKeyPath) {
  RegistryKey key(root);
  ASSERT_TRUE(key.openKey(path, true));
  for (const Stored& v : values) {
    if (v.type == RegType::Dword)
      key.writeInteger(v.name, v.number);
    else
      key.writeString(v.name, v.text, v.type);
  }
}

Stored sz(const QString& name, const QString& text) {
  return {name, RegType::Sz, text};
}
Stored dword(const QString& name, quint32 n) {
  return {name, RegType::Dword, {}, n};
}

// The full set of values as "Store" writes them, for tests that then change one of them.
QList<Stored> fullSet(const QString& port) {
  // Each line setting differs from the startup ones (19200, 1, 8, None, None), so a value that was
  // loaded can be told from one that was left alone.
  return {sz("Port", port),    sz("BaudRate", "4800"), sz("StopBits", "2"),
          sz("DataBits", "7"), sz("Parity", "Odd"),    sz("FlowControl", "Hardware")};
}

// Turns the outcome of a call into text, so that one comparison checks both the kind of error and
// its message. An Exception that is not an EComPort gets a prefix and so cannot match an expected
// port message. EComPort has to be caught first, since handlers are tried in order.
template <typename Fn>
QString failureOf(Fn&& fn) {
  try {
    fn();
  } catch (const EComPort& e) {
    return e.message();
  } catch (const Exception& e) {
    return QStringLiteral("other error: ") + e.message();
  }
  return QStringLiteral("no error");
}

// Adds registry listing and a ready-open port to the shared settings fixture, which supplies the
// port under test and the simulated devices behind it.
class PortSettingsTest : public SettingsTest {
 protected:
  static QStringList valueNames(RegRoot root = RegRoot::LocalMachine,
                                const QString& path = kKeyPath) {
    RegistryKey key(root);
    // The marker tells a missing key from an existing key without values, which gives an empty
    // list. It opens read-only so that looking does not create the key.
    if (!key.openKeyReadOnly(path)) return {QStringLiteral("<no key>")};
    return key.valueNames();
  }

  // Tests call this when loading has to act on a live port. The name is set before Open, and the
  // assertion makes sure that the simulated COM1 really is the device in use.
  void openOnCom1() {
    port().setPort(QStringLiteral("COM1"));
    port().Open();
    ASSERT_TRUE(com1_->isOpen());
  }
};

TEST_F(PortSettingsTest, StoreWritesStartupSettingsInOrderWithTheirTypes) {
  openOnCom1();
  storeSettings(port(), kLocation);

  // The names are compared in the order they were written, not sorted. Loading reads in this same
  // order, which decides what is already applied when a later value fails.
  EXPECT_EQ(valueNames(),
            (QStringList{"Port", "BaudRate", "StopBits", "DataBits", "Parity", "FlowControl"}));
  RegistryKey key(RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKeyReadOnly(kKeyPath));
  const QList<QPair<QString, QString>> expected = {{"Port", "COM1"},   {"BaudRate", "19200"},
                                                   {"StopBits", "1"},  {"DataBits", "8"},
                                                   {"Parity", "None"}, {"FlowControl", "None"}};
  for (const auto& [name, text] : expected) {
    // Numbers such as the baud rate are stored as text too; only CustomBaudRate is a Dword.
    EXPECT_EQ(key.dataType(name), RegType::Sz) << name.toStdString();
    EXPECT_EQ(key.readString(name), text) << name.toStdString();
  }
  EXPECT_FALSE(key.valueExists(QStringLiteral("CustomBaudRate")));
}

TEST_F(PortSettingsTest, StoreWritesCustomBaudRateOnlyForTheCustomWord) {
  LineSettings s = port().settings();
  s.baudRate = BaudRate::Custom;
  // 4800 is also a standard rate, yet "Custom" is stored: the word follows the baudRate choice and
  // not the number.
  s.customBaudRate = 4800;
  port().setSettings(s);
  storeSettings(port(), kLocation);

  EXPECT_EQ(valueNames(), (QStringList{"Port", "BaudRate", "CustomBaudRate", "StopBits", "DataBits",
                                       "Parity", "FlowControl"}));
  RegistryKey key(RegRoot::LocalMachine);
  ASSERT_TRUE(key.openKeyReadOnly(kKeyPath));
  EXPECT_EQ(key.readString(QStringLiteral("BaudRate")), QStringLiteral("Custom"));
  EXPECT_EQ(key.dataType(QStringLiteral("CustomBaudRate")), RegType::Dword);
  EXPECT_EQ(key.readInteger(QStringLiteral("CustomBaudRate")), 4800u);
}

TEST_F(PortSettingsTest, StoreNamesTheFlowControlByItsThreeSettings) {
  struct Case {
    RtsFlow rts;
    bool ctsFlow;
    bool xonIn;
    bool xonOut;
    const char* word;
  };
  // A word is given only for an exact combination. Hardware needs both the RTS handshake and CTS
  // flow, Software needs XON/XOFF in both directions with RTS disabled, and None needs everything
  // off. Any other mix is stored as Custom, which loses the details, because loading that word
  // changes nothing.
  const Case cases[] = {
      {RtsFlow::Handshake, true, false, false, "Hardware"},
      {RtsFlow::Disable, false, true, true, "Software"},
      {RtsFlow::Disable, false, false, false, "None"},
      {RtsFlow::Enable, false, false, false, "Custom"},     // RTS held on
      {RtsFlow::Handshake, false, false, false, "Custom"},  // no CTS flow
      {RtsFlow::Disable, false, true, false, "Custom"},     // XON/XOFF one way only
  };
  for (const Case& c : cases) {
    LineSettings s;
    s.flow.controlRTS = c.rts;
    s.flow.outCTSFlow = c.ctsFlow;
    s.flow.xonXoffIn = c.xonIn;
    s.flow.xonXoffOut = c.xonOut;
    port().setSettings(s);
    storeSettings(port(), kLocation);
    RegistryKey key(RegRoot::LocalMachine);
    ASSERT_TRUE(key.openKeyReadOnly(kKeyPath));
    EXPECT_EQ(key.readString(QStringLiteral("FlowControl")), QString::fromLatin1(c.word));
  }
}

TEST_F(PortSettingsTest, StoreFailsWhenTheHiveCannotBeWritten) {
  // Once without the key, once with the key already there (it opens, the writes fail).
  for (bool keyExists : {false, true}) {
    SCOPED_TRACE(keyExists);
    // The key has to be written before the registry becomes read-only.
    if (keyExists) writeValues({sz("Port", "COM3")});
    makeRegistryReadOnly();
    EXPECT_EQ(failureOf([&] { storeSettings(port(), kLocation); }),
              QStringLiteral("Failed to store settings"));
    // Run by hand to give the second pass a fresh, writable registry; otherwise writeValues would
    // fail on the read-only one.
    TearDown();
    SetUp();
  }
}

TEST_F(PortSettingsTest, StoreRoundTripsThroughLoad) {
  struct Case {
    BaudRate baud;
    qint32 custom;
    DataBits data;
    StopBits stop;
    Parity parity;
    FlowControlWord flow;
  };
  // The first two rows carry 9600 as custom rate because it is not stored for a standard baud
  // rate. The target keeps its own starting value of 9600, so another number there would fail the
  // comparison of the whole settings. The flow column has no Custom, since that word cannot
  // restore the settings behind it.
  const Case cases[] = {
      {BaudRate::B110, 9600, DataBits::Five, StopBits::OneAndHalf, Parity::Mark,
       FlowControlWord::Hardware},
      {BaudRate::B256000, 9600, DataBits::Six, StopBits::Two, Parity::Space,
       FlowControlWord::Software},
      {BaudRate::Custom, 250000, DataBits::Seven, StopBits::One, Parity::Even,
       FlowControlWord::None},
  };
  for (const Case& c : cases) {
    LineSettings s;
    s.baudRate = c.baud;
    s.customBaudRate = c.custom;
    s.dataBits = c.data;
    s.stopBits = c.stop;
    s.parity = c.parity;
    applyFlowWord(s.flow, c.flow);
    // Neither port is opened, so COM42 needs no device, and storing and loading work on the
    // settings alone.
    TComPort source;
    source.setPort(QStringLiteral("COM42"));
    source.setSettings(s);
    storeSettings(source, kLocation);

    TComPort target;
    loadSettings(target, kLocation);
    EXPECT_EQ(target.Port(), QStringLiteral("COM42"));
    EXPECT_EQ(target.settings(), s) << baudRateWord(c.baud).toStdString();
  }
}

TEST(SettingsKeyTest, LocationNamesRootAndKey) {
  struct Case {
    const char* location;
    bool valid;
    RegRoot root;
    const char* path;
  };
  // The root name is matched without regard to case, and a trailing backslash does not produce an
  // empty path part. Any other root, even an empty one, falls back to the current user. Without a
  // backslash there is no key to name, so the location is invalid.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\Software\\Norva", true, RegRoot::LocalMachine,
       "Software\\Norva\\ComPort"},
      {"hkey_local_machine\\Software\\Norva\\", true, RegRoot::LocalMachine,
       "Software\\Norva\\ComPort"},
      {"HKEY_CURRENT_USER\\Software\\Norva", true, RegRoot::CurrentUser,
       "Software\\Norva\\ComPort"},
      {"HKEY_CLASSES_ROOT\\Norva", true, RegRoot::CurrentUser, "Norva\\ComPort"},
      {"\\Norva", true, RegRoot::CurrentUser, "Norva\\ComPort"},
      {"HKEY_LOCAL_MACHINE", false, RegRoot::CurrentUser, ""},
      {"", false, RegRoot::CurrentUser, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const SettingsKey key = settingsKeyFor(QString::fromLatin1(c.location));
    EXPECT_EQ(key.valid, c.valid);
    // For an invalid location the root and path in the table are only fillers and are not
    // compared.
    if (!c.valid) continue;
    EXPECT_EQ(key.root, c.root);
    EXPECT_EQ(key.path, QString::fromLatin1(c.path));
  }
}

TEST_F(PortSettingsTest, StoreAndLoadUseTheRootTheLocationNames) {
  port().setPort(QStringLiteral("COM9"));
  storeSettings(port(), QStringLiteral("HKEY_CURRENT_USER\\Software\\Norva"));
  // value(0) gives an empty string on an empty list, so a missing value fails the comparison
  // instead of indexing out of range.
  EXPECT_EQ(valueNames(RegRoot::CurrentUser).value(0), QStringLiteral("Port"));
  EXPECT_EQ(valueNames(RegRoot::LocalMachine), QStringList{QStringLiteral("<no key>")});

  TComPort loaded;
  loadSettings(loaded, QStringLiteral("HKEY_CURRENT_USER\\Software\\Norva"));
  EXPECT_EQ(loaded.Port(), QStringLiteral("COM9"));
}

TEST_F(PortSettingsTest, LocationWithoutBackslashStoresNothingAndLoadsEmptyTexts) {
  // Storing and loading differ on an invalid location: storing reports an error, while loading
  // goes on as if every value were an empty text.
  EXPECT_EQ(failureOf([&] { storeSettings(port(), QStringLiteral("Norva")); }),
            QStringLiteral("Failed to store settings"));

  LineSettings before;
  // Software flow is set beforehand so that "left as it was" can be seen. The port is closed here,
  // so the empty port name does no harm; with an open port it makes the load fail.
  applyFlowWord(before.flow, FlowControlWord::Software);
  port().setSettings(before);
  loadSettings(port(), QStringLiteral("Norva"));
  EXPECT_EQ(port().Port(), QString());
  EXPECT_EQ(port().settings().baudRate, BaudRate::B9600);
  EXPECT_EQ(classifyFlow(port().settings().flow), FlowControlWord::Software);
}

TEST_F(PortSettingsTest, LoadMatchesWordsWithoutCaseAndFallsBackOnUnknownOnes) {
  struct Case {
    const char* name;
    const char* word;
    std::function<bool(const LineSettings&)> check;
  };
  // A word must match as a whole, so "Evens" is unknown. Unknown and empty words fall back to no
  // parity, 9600 baud, one stop bit and eight data bits, whatever was set before. Flow control is
  // the exception and keeps its settings.
  const Case cases[] = {
      {"Parity", "even", [](const LineSettings& s) { return s.parity == Parity::Even; }},
      {"Parity", "SPACE", [](const LineSettings& s) { return s.parity == Parity::Space; }},
      {"Parity", "Evens", [](const LineSettings& s) { return s.parity == Parity::None; }},
      {"Parity", "", [](const LineSettings& s) { return s.parity == Parity::None; }},
      {"BaudRate", "12345", [](const LineSettings& s) { return s.baudRate == BaudRate::B9600; }},
      {"BaudRate", "", [](const LineSettings& s) { return s.baudRate == BaudRate::B9600; }},
      {"BaudRate", "115200", [](const LineSettings& s) { return s.baudRate == BaudRate::B115200; }},
      {"StopBits", "1.5", [](const LineSettings& s) { return s.stopBits == StopBits::OneAndHalf; }},
      {"StopBits", "3", [](const LineSettings& s) { return s.stopBits == StopBits::One; }},
      {"DataBits", "5", [](const LineSettings& s) { return s.dataBits == DataBits::Five; }},
      {"DataBits", "9", [](const LineSettings& s) { return s.dataBits == DataBits::Eight; }},
      {"FlowControl", "SOFTWARE",
       [](const LineSettings& s) { return classifyFlow(s.flow) == FlowControlWord::Software; }},
      // "Custom" and unknown words leave the flow settings as they were (hardware here).
      {"FlowControl", "custom",
       [](const LineSettings& s) { return classifyFlow(s.flow) == FlowControlWord::Hardware; }},
      {"FlowControl", "xyz",
       [](const LineSettings& s) { return classifyFlow(s.flow) == FlowControlWord::Hardware; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.word);
    QList<Stored> values = fullSet(QStringLiteral("COM5"));
    for (Stored& v : values) {
      // Only the value under test is replaced. The other five stay valid, so a failed check points
      // to this word.
      if (v.name == QLatin1String(c.name)) v.text = QString::fromLatin1(c.word);
    }
    writeValues(values);
    TComPort target;
    LineSettings start;
    // 600 baud and mark parity are neither the fallbacks nor the stored values, so a setting that
    // was merely kept fails the check. Hardware flow is what the last two rows expect to find
    // unchanged.
    start.baudRate = BaudRate::B600;
    start.parity = Parity::Mark;
    applyFlowWord(start.flow, FlowControlWord::Hardware);
    target.setSettings(start);
    loadSettings(target, kLocation);
    EXPECT_TRUE(c.check(target.settings()));
    EXPECT_EQ(target.Port(), QStringLiteral("COM5"));
  }
}

TEST_F(PortSettingsTest, LoadCustomBaudRateReadsTheRateHeldApart) {
  // The three line settings and the flow control left out here are no error: a missing value reads
  // as an empty text and takes the fallback. A missing CustomBaudRate, in contrast, makes the load
  // fail.
  writeValues({sz("Port", "COM5"), sz("BaudRate", "custom"), dword("CustomBaudRate", 4800)});
  loadSettings(port(), kLocation);
  EXPECT_EQ(port().settings().baudRate, BaudRate::Custom);
  EXPECT_EQ(port().settings().customBaudRate, 4800);
  EXPECT_EQ(port().settings().bitsPerSecond(), 4800);
}

TEST_F(PortSettingsTest, LoadCustomBaudRateFailsWithoutAUsableRate) {
  // The rate must be a Dword that is positive as a signed 32-bit number. 0xFFFFFFFF would become
  // -1.
  const QList<QList<Stored>> cases = {
      {},                                      // missing
      {sz("CustomBaudRate", "4800")},          // text, not a number
      {dword("CustomBaudRate", 0)},            // no rate at all
      {dword("CustomBaudRate", 0xFFFFFFFFu)},  // would turn negative
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra.size());
    // A fresh registry for each case, since a CustomBaudRate left by the case before would hide
    // that it is missing in this one.
    TearDown();
    SetUp();
    openOnCom1();
    writeValues(QList<Stored>{sz("Port", "COM1"), sz("BaudRate", "Custom"), sz("StopBits", "2")} +
                extra);
    EXPECT_EQ(failureOf([&] { loadSettings(port(), kLocation); }),
              QStringLiteral("Failed to load settings"));
    // What was applied before the failure stays and took effect: the update was ended.
    EXPECT_EQ(port().settings().baudRate, BaudRate::Custom);
    // The Custom word is applied before its rate is read, so the failure leaves Custom together
    // with the old rate of 9600. StopBits comes later in the order, so the stored "2" is never
    // reached.
    EXPECT_EQ(port().settings().customBaudRate, 9600);
    EXPECT_EQ(port().settings().stopBits, StopBits::One);
    ASSERT_NE(simBackend(), nullptr);
    // The open device must match the port object even after the failure, or the two would disagree
    // about the line.
    EXPECT_EQ(simBackend()->settings(), port().settings());
  }
}

TEST_F(PortSettingsTest, LoadFailsOnAValueOfTheWrongTypeKeepingWhatCameBefore) {
  const QStringList order = {"Port", "BaudRate", "StopBits", "DataBits", "Parity", "FlowControl"};
  // Each pass spoils one value, at position bad, by storing a number where text is expected.
  // Everything before that position must be applied and everything from it on must be kept.
  for (int bad = 0; bad < order.size(); ++bad) {
    SCOPED_TRACE(order[bad].toStdString());
    TearDown();
    SetUp();
    openOnCom1();
    const LineSettings before = port().settings();
    QList<Stored> values = fullSet(QStringLiteral("COM1"));
    values[bad] = dword(order[bad], 7);
    writeValues(values);

    EXPECT_EQ(failureOf([&] { loadSettings(port(), kLocation); }),
              QStringLiteral("Failed to load settings"));
    const LineSettings& s = port().settings();
    // With bad = 2 (StopBits) the rate is already 4800, as 2 > 1, but the stop bits are not yet
    // two, as 2 > 2 is false. With bad = 0 nothing is applied.
    EXPECT_EQ(s.baudRate, bad > 1 ? BaudRate::B4800 : before.baudRate);
    EXPECT_EQ(s.stopBits, bad > 2 ? StopBits::Two : before.stopBits);
    EXPECT_EQ(s.dataBits, bad > 3 ? DataBits::Seven : before.dataBits);
    EXPECT_EQ(s.parity, bad > 4 ? Parity::Odd : before.parity);
    // Flow control is read last, so no failing pass gets as far as changing it.
    EXPECT_EQ(s.flow, before.flow);
    EXPECT_TRUE(com1_->isOpen());
    ASSERT_NE(simBackend(), nullptr);
    EXPECT_EQ(simBackend()->settings(), s);
    // The update was ended: a later change applies to the open port at once.
    LineSettings later = s;
    later.parity = Parity::Mark;
    port().setSettings(later);
    EXPECT_EQ(simBackend()->settings().parity, Parity::Mark);
  }
}

TEST_F(PortSettingsTest, LoadOfAnotherPortReopensAndAppliesLineSettingsAtTheEnd) {
  openOnCom1();
  const LineSettings before = port().settings();
  ReopenLog reopen;
  // Recording starts after COM1 was opened, so the events cover only the change of port, while the
  // open log below lists both opens.
  recordReopen(reopen);
  writeValues(fullSet(QStringLiteral("COM7")));

  loadSettings(port(), kLocation);

  EXPECT_EQ(port().Port(), QStringLiteral("COM7"));
  EXPECT_FALSE(com1_->isOpen());
  EXPECT_TRUE(com7_->isOpen());
  EXPECT_EQ(SimulatedCounter::openLog(), (QStringList{"COM1", "COM7"}));
  // The CTS handler hears "off" as COM1 is given up, before COM7 opens, and "on" afterwards, so
  // the user of the port sees the counter go and return.
  EXPECT_EQ(reopen.events, (QStringList{"cts off", "open COM7", "cts on"}));
  // The new port opened with the old line settings; the loaded ones came with the update's end.
  ASSERT_TRUE(reopen.atReopen.has_value());
  EXPECT_EQ(*reopen.atReopen, before);
  ASSERT_NE(simBackend(), nullptr);
  EXPECT_EQ(simBackend()->settings().baudRate, BaudRate::B4800);
  EXPECT_EQ(simBackend()->settings(), port().settings());
}

TEST_F(PortSettingsTest, LoadOfAPortThatCannotBeOpenedFailsBeforeAnyLineSetting) {
  openOnCom1();
  const LineSettings before = port().settings();
  // No simulated device answers to COM99. The port name is the first value read, so the failure
  // comes before any line setting.
  writeValues(fullSet(QStringLiteral("COM99")));

  EXPECT_EQ(failureOf([&] { loadSettings(port(), kLocation); }),
            QStringLiteral("Failed to load settings"));
  // The old port is closed before the new one is tried and is not opened again on failure. The
  // port object keeps the new name, COM99.
  EXPECT_FALSE(port().Connected());
  EXPECT_FALSE(com1_->isOpen());
  EXPECT_EQ(port().Port(), QStringLiteral("COM99"));
  EXPECT_EQ(port().settings(), before);
}

TEST_F(PortSettingsTest, LoadFromAMissingKeyWithThePortClosed) {
  port().setPort(QStringLiteral("COM1"));
  LineSettings start;
  // Each of these differs from its fallback, so the checks below show that the fallbacks were
  // really applied and that only the flow control was kept.
  start.baudRate = BaudRate::B115200;
  start.dataBits = DataBits::Seven;
  start.stopBits = StopBits::Two;
  start.parity = Parity::Odd;
  applyFlowWord(start.flow, FlowControlWord::Hardware);
  port().setSettings(start);

  loadSettings(port(), kLocation);

  // The missing Port value replaces COM1 with an empty name. With the port closed nothing is
  // opened, so this passes without an error.
  EXPECT_EQ(port().Port(), QString());
  EXPECT_FALSE(port().Connected());
  const LineSettings& s = port().settings();
  EXPECT_EQ(s.baudRate, BaudRate::B9600);
  EXPECT_EQ(s.dataBits, DataBits::Eight);
  EXPECT_EQ(s.stopBits, StopBits::One);
  EXPECT_EQ(s.parity, Parity::None);
  EXPECT_EQ(s.flow, start.flow);
  // Loading opens the key with creation, as storing does.
  EXPECT_TRUE(RegistryKey(RegRoot::LocalMachine).keyExists(kKeyPath));
}

TEST_F(PortSettingsTest, LoadFromAMissingKeyWithThePortOpenClosesItAndFails) {
  openOnCom1();
  const LineSettings before = port().settings();
  makeRegistryReadOnly();  // the key can be neither found nor created

  // The port name reads as empty here too, but the port is open, so the change closes COM1 and
  // then fails to open a port without a name. That stops the load before any line setting, so the
  // settings stay as they were instead of taking the fallbacks.
  EXPECT_EQ(failureOf([&] { loadSettings(port(), kLocation); }),
            QStringLiteral("Failed to load settings"));
  EXPECT_FALSE(port().Connected());
  EXPECT_FALSE(com1_->isOpen());
  EXPECT_EQ(port().Port(), QString());
  EXPECT_EQ(port().settings(), before);
}

}  // namespace
}  // namespace norva::counter::test
