// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace norva::counter {

// The port's line settings, with the word lists the settings dialog and the stored settings use.
enum class BaudRate {
  Custom,
  B110,
  B300,
  B600,
  B1200,
  B2400,
  B4800,
  B9600,
  B14400,
  B19200,
  B38400,
  B56000,
  B57600,
  B115200,
  B128000,
  B256000
};
enum class StopBits { One, OneAndHalf, Two };
enum class DataBits { Five, Six, Seven, Eight };
enum class Parity { None, Odd, Even, Mark, Space };
enum class RtsFlow { Disable, Enable, Handshake, Toggle };
enum class DtrFlow { Disable, Enable, Handshake };

struct FlowSettings {
  bool outCTSFlow = false;
  bool outDSRFlow = false;
  RtsFlow controlRTS = RtsFlow::Disable;  // RTS off while the port is open
  DtrFlow controlDTR = DtrFlow::Enable;   // DTR on while the port is open
  bool xonXoffOut = false;
  bool xonXoffIn = false;
  bool dsrSensitivity = false;
  bool txContinueOnXoff = false;
  char xonChar = 17;
  char xoffChar = 19;
  bool operator==(const FlowSettings&) const = default;
};

struct LineSettings {
  BaudRate baudRate = BaudRate::B19200;
  qint32 customBaudRate = 9600;
  DataBits dataBits = DataBits::Eight;
  StopBits stopBits = StopBits::One;
  Parity parity = Parity::None;
  FlowSettings flow;
  bool operator==(const LineSettings&) const = default;

  // Bits per second in force.
  qint32 bitsPerSecond() const;
  int dataBitCount() const { return 5 + static_cast<int>(dataBits); }
};

// Word lists, in their order.
const QStringList& baudRateWords();
const QStringList& stopBitsWords();
const QStringList& dataBitsWords();
const QStringList& parityWords();
const QStringList& flowControlWords();

enum class FlowControlWord { Hardware, Software, None, Custom };
FlowControlWord classifyFlow(const FlowSettings& flow);
// Applies the word's row; Custom leaves the settings as they are.
void applyFlowWord(FlowSettings& flow, FlowControlWord word);

}  // namespace norva::counter
