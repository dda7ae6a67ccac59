// SPDX-License-Identifier: GPL-3.0-or-later
#include "counter/line_settings.h"

namespace norva::counter {

// The table is indexed by the enum value, so its order must follow BaudRate. Slot 0 only holds the
// place of Custom, whose rate is returned unchecked; DeviceBackend refuses it when it is zero or
// negative.
qint32 LineSettings::bitsPerSecond() const {
  static const qint32 kRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                  14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  return baudRate == BaudRate::Custom ? customBaudRate : kRates[static_cast<int>(baudRate)];
}

// Same order as kRates above: index 7 is 9600 in both, and a rate added to one needs its place in
// the other.
const QStringList& baudRateWords() {
  static const QStringList words = {"Custom", "110",    "300",    "600",   "1200",  "2400",
                                    "4800",   "9600",   "14400",  "19200", "38400", "56000",
                                    "57600",  "115200", "128000", "256000"};
  return words;
}

const QStringList& stopBitsWords() {
  static const QStringList words = {"1", "1.5", "2"};
  return words;
}

const QStringList& dataBitsWords() {
  static const QStringList words = {"5", "6", "7", "8"};
  return words;
}

const QStringList& parityWords() {
  static const QStringList words = {"None", "Odd", "Even", "Mark", "Space"};
  return words;
}

const QStringList& flowControlWords() {
  static const QStringList words = {"Hardware", "Software", "None", "Custom"};
  return words;
}

// A word is given only for an exact match. XON/XOFF in one direction alone, or RTS simply enabled,
// gives Custom. The DTR mode and the XON and XOFF characters play no part.
FlowControlWord classifyFlow(const FlowSettings& flow) {
  const bool xon = flow.xonXoffIn && flow.xonXoffOut;
  const bool noXon = !flow.xonXoffIn && !flow.xonXoffOut;
  if (flow.controlRTS == RtsFlow::Handshake && flow.outCTSFlow && noXon)
    return FlowControlWord::Hardware;
  if (flow.controlRTS == RtsFlow::Disable && !flow.outCTSFlow && xon)
    return FlowControlWord::Software;
  if (flow.controlRTS == RtsFlow::Disable && !flow.outCTSFlow && noXon)
    return FlowControlWord::None;
  return FlowControlWord::Custom;
}

// Writes the combination that classifyFlow recognises for the word, so Hardware, Software and None
// read back as themselves. The two functions must change together.
void applyFlowWord(FlowSettings& flow, FlowControlWord word) {
  switch (word) {
    case FlowControlWord::Hardware:
      flow.controlRTS = RtsFlow::Handshake;
      flow.outCTSFlow = true;
      flow.xonXoffIn = flow.xonXoffOut = false;
      break;
    case FlowControlWord::Software:
      flow.controlRTS = RtsFlow::Disable;
      flow.outCTSFlow = false;
      flow.xonXoffIn = flow.xonXoffOut = true;
      break;
    case FlowControlWord::None:
      flow.controlRTS = RtsFlow::Disable;
      flow.outCTSFlow = false;
      flow.xonXoffIn = flow.xonXoffOut = false;
      break;
    // Custom names no particular combination, so the present flow settings stay as they are.
    case FlowControlWord::Custom:
      break;
  }
}

}  // namespace norva::counter
