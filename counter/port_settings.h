// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "counter/line_settings.h"
#include "platform/registry.h"

namespace norva::counter {

class TComPort;

// Where the port component keeps its settings for a location text such as
// "HKEY_LOCAL_MACHINE\Software\Norva": the root named before the first "\" and the rest of the
// text followed by the component's own name. No key at all when the text has no "\".
struct SettingsKey {
  platform::RegRoot root = platform::RegRoot::CurrentUser;
  QString path;  // "Software\Norva\ComPort"; empty when there is no key
  bool valid = false;
};
SettingsKey settingsKeyFor(const QString& location);

inline constexpr const char* kComPortKeyName = "ComPort";

// The word of a list for a setting, and back. Words match without regard to case; a word that
// is not in the list gives nullopt (the caller applies the list's fallback).
QString baudRateWord(BaudRate rate);
QString stopBitsWord(StopBits bits);
QString dataBitsWord(DataBits bits);
QString parityWord(Parity parity);
QString flowControlWord(const FlowSettings& flow);
std::optional<BaudRate> baudRateFromWord(const QString& word);
std::optional<StopBits> stopBitsFromWord(const QString& word);
std::optional<DataBits> dataBitsFromWord(const QString& word);
std::optional<Parity> parityFromWord(const QString& word);
std::optional<FlowControlWord> flowControlFromWord(const QString& word);

// Writes "Port", "BaudRate", ["CustomBaudRate"], "StopBits", "DataBits", "Parity" and
// "FlowControl" under the location, in that order. Any failure throws EComPort
// "Failed to store settings"; values written before it stay.
void storeSettings(TComPort& port, const QString& location);

// Reads the values back and applies them inside one update of the port: the port name first
// (an open port is reopened under a new name at once), then the line settings, which take effect
// together when the update ends. Missing values read as empty text and fall back to the list's
// default word. Any failure throws EComPort "Failed to load settings"; what was applied before it
// stays, and the update is always ended.
void loadSettings(TComPort& port, const QString& location);

}  // namespace norva::counter
