// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/port_settings.h"

#include <limits>

#include "counter/comport.h"
#include "platform/errors.h"

namespace norva::counter {
namespace {

using platform::RegistryKey;
using platform::RegRoot;
using platform::RegType;

// Saves a port's name and line settings as registry values and reads them back into a port.
// Settings held as enums travel as words, a word's position in its list being the enum's value, so
// two small templates serve every list. Loading runs between BeginUpdate and EndUpdate and calls
// setSettings after each value, so a failure halfway leaves the values already read in the port.
// An Exception raised while values are read or written leaves as EComPort with one fixed text per
// direction.
const QString kStoreFailed = QStringLiteral("Failed to store settings");
const QString kLoadFailed = QStringLiteral("Failed to load settings");

const QString kPortValue = QStringLiteral("Port");
const QString kBaudRateValue = QStringLiteral("BaudRate");
const QString kCustomBaudRateValue = QStringLiteral("CustomBaudRate");
const QString kStopBitsValue = QStringLiteral("StopBits");
const QString kDataBitsValue = QStringLiteral("DataBits");
const QString kParityValue = QStringLiteral("Parity");
const QString kFlowControlValue = QStringLiteral("FlowControl");

// The enum's number is the index, so an enum and its word list must keep the same order.
// QStringList::value gives an empty text for an index outside the list.
template <typename Enum>
QString wordAt(const QStringList& words, Enum value) {
  return words.value(static_cast<int>(value));
}

// The first match wins and its index becomes the enum value: in the BaudRate enum, index 0 is
// Custom and index 7 is B9600. The cast is unchecked, so a list must not be longer than its enum.
template <typename Enum>
std::optional<Enum> fromWord(const QStringList& words, const QString& word) {
  for (int i = 0; i < words.size(); ++i) {
    if (words[i].compare(word, Qt::CaseInsensitive) == 0) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Opens (and creates) the settings key; a key that cannot be opened is not an error here: the
// reads then give empty texts and the writes fail.
void openSettingsKey(RegistryKey& key, const SettingsKey& where) {
  if (where.valid) key.openKey(where.path, true);
}

// Ends the update on every path; an error while unwinding must not hide the first one.
void endUpdateQuietly(TComPort& port) {
  try {
    port.EndUpdate();
  } catch (const Exception&) {
  }
}

void loadInto(TComPort& port, const RegistryKey& key) {
  // The port first: a new name reopens an open port at once, before any line setting changes.
  port.setPort(key.readString(kPortValue));

  // One working copy collects the values, so a field that is not read keeps what the port had:
  // customBaudRate, for one, when the stored rate is not Custom.
  LineSettings s = port.settings();
  const auto rate = baudRateFromWord(key.readString(kBaudRateValue));
  // A missing or unknown word gives 9600, not the 19200 a fresh LineSettings starts with.
  s.baudRate = rate.value_or(BaudRate::B9600);
  port.setSettings(s);
  if (s.baudRate == BaudRate::Custom) {
    // The type is checked before the number is read. A failure here comes after BaudRate::Custom
    // has already been handed to the port.
    if (key.dataType(kCustomBaudRateValue) != RegType::Dword) throw EComPort(kLoadFailed);
    const quint32 custom = key.readInteger(kCustomBaudRateValue);
    // A rate the port cannot hold (zero, or beyond a signed 32-bit number) is a damaged value,
    // not a rate to apply.
    if (custom == 0 || custom > static_cast<quint32>(std::numeric_limits<qint32>::max()))
      throw EComPort(kLoadFailed);
    s.customBaudRate = static_cast<qint32>(custom);
    port.setSettings(s);
  }

  s.stopBits = stopBitsFromWord(key.readString(kStopBitsValue)).value_or(StopBits::One);
  port.setSettings(s);
  s.dataBits = dataBitsFromWord(key.readString(kDataBitsValue)).value_or(DataBits::Eight);
  port.setSettings(s);
  s.parity = parityFromWord(key.readString(kParityValue)).value_or(Parity::None);
  port.setSettings(s);
  // An unknown word counts as Custom, for which applyFlowWord leaves the flow fields as the port
  // already has them.
  const FlowControlWord flow =
      flowControlFromWord(key.readString(kFlowControlValue)).value_or(FlowControlWord::Custom);
  applyFlowWord(s.flow, flow);
  port.setSettings(s);
}

}  // namespace

// Any root name other than HKEY_LOCAL_MACHINE, even a misspelt one, selects the current user's
// root.
SettingsKey settingsKeyFor(const QString& location) {
  SettingsKey key;
  const qsizetype slash = location.indexOf(QLatin1Char('\\'));
  if (slash < 0) return key;
  const QString rootName = location.left(slash);
  if (rootName.compare(QLatin1String("HKEY_LOCAL_MACHINE"), Qt::CaseInsensitive) == 0)
    key.root = RegRoot::LocalMachine;
  else
    key.root = RegRoot::CurrentUser;
  QString path = location.mid(slash + 1);
  if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
  key.path = path + QLatin1String(kComPortKeyName);
  key.valid = true;
  return key;
}

QString baudRateWord(BaudRate rate) {
  return wordAt(baudRateWords(), rate);
}
QString stopBitsWord(StopBits bits) {
  return wordAt(stopBitsWords(), bits);
}
QString dataBitsWord(DataBits bits) {
  return wordAt(dataBitsWords(), bits);
}
QString parityWord(Parity parity) {
  return wordAt(parityWords(), parity);
}
// All the flow flags are reduced to one word, so settings classified as Custom are stored without
// their individual flags.
QString flowControlWord(const FlowSettings& flow) {
  return wordAt(flowControlWords(), classifyFlow(flow));
}

std::optional<BaudRate> baudRateFromWord(const QString& word) {
  return fromWord<BaudRate>(baudRateWords(), word);
}
std::optional<StopBits> stopBitsFromWord(const QString& word) {
  return fromWord<StopBits>(stopBitsWords(), word);
}
std::optional<DataBits> dataBitsFromWord(const QString& word) {
  return fromWord<DataBits>(dataBitsWords(), word);
}
std::optional<Parity> parityFromWord(const QString& word) {
  return fromWord<Parity>(parityWords(), word);
}
std::optional<FlowControlWord> flowControlFromWord(const QString& word) {
  return fromWord<FlowControlWord>(flowControlWords(), word);
}

void storeSettings(TComPort& port, const QString& location) {
  const SettingsKey where = settingsKeyFor(location);
  RegistryKey key(where.root);
  openSettingsKey(key, where);
  const LineSettings& s = port.settings();
  try {
    // Raised inside the try so that a key that did not open leaves by the same path as a failed
    // write.
    if (!key.isOpen()) throw EComPort(kStoreFailed);
    key.writeString(kPortValue, port.Port());
    key.writeString(kBaudRateValue, baudRateWord(s.baudRate));
    // A CustomBaudRate from an earlier store is not removed for other rates; loadInto reads it
    // only when the rate word is Custom.
    if (s.baudRate == BaudRate::Custom)
      key.writeInteger(kCustomBaudRateValue, static_cast<quint32>(s.customBaudRate));
    key.writeString(kStopBitsValue, stopBitsWord(s.stopBits));
    key.writeString(kDataBitsValue, dataBitsWord(s.dataBits));
    key.writeString(kParityValue, parityWord(s.parity));
    key.writeString(kFlowControlValue, flowControlWord(s.flow));
  } catch (const Exception&) {
    throw EComPort(kStoreFailed);
  }
}

void loadSettings(TComPort& port, const QString& location) {
  const SettingsKey where = settingsKeyFor(location);
  RegistryKey key(where.root);
  openSettingsKey(key, where);

  port.BeginUpdate();
  try {
    loadInto(port, key);
  } catch (const Exception&) {
    // The settings read so far take effect with the end of the update.
    endUpdateQuietly(port);
    throw EComPort(kLoadFailed);
  } catch (...) {
    // Exceptions outside the Exception family keep their type, but the update begun above is still
    // closed first.
    endUpdateQuietly(port);
    throw;
  }
  try {
    // Ending the update can itself fail. It stands outside the first try so that its failure does
    // not lead the handlers there to end the update a second time.
    port.EndUpdate();
  } catch (const Exception&) {
    throw EComPort(kLoadFailed);
  }
}

}  // namespace norva::counter
