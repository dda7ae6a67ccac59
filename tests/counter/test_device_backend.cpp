// SPDX-License-Identifier: GPL-3.0-or-later
// The real-device backend, on a pseudo-terminal this test creates (the only device it opens).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include "common/recording_ui.h"
#include "common/wait.h"
#include "counter/comport.h"
#include "counter/device_backend.h"
#include "counter/line_speed.h"
#include "counter/simulated_counter.h"
#include "counter/stable_names.h"
#include "platform/errors.h"

namespace norva::test {
namespace {

using counter::TComPort;

// CTest forbids real devices to every test; this one lifts the ban only around its own opens, so
// that nothing else (a reconnection attempt, say) can open a device in the meantime.
class DeviceGate {
 public:
  DeviceGate() { counter::setRealDevicesAllowed(true); }
  ~DeviceGate() { counter::setRealDevicesAllowed(false); }
  DeviceGate(const DeviceGate&) = delete;
  DeviceGate& operator=(const DeviceGate&) = delete;
};

class DeviceBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counter::SimulatedCounter::removeAll();
    counter::setRealDevicesAllowed(false);
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << "no pseudo-terminal";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const char* name = ::ptsname(master);
    ASSERT_NE(name, nullptr);
    slavePath = QString::fromLocal8Bit(name);
    ASSERT_TRUE(slavePath.startsWith(QStringLiteral("/dev/pts/")));
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    port.OnAfterOpen = [this] { log << QStringLiteral("OnAfterOpen"); };
    port.OnCTSChange = [this](bool on) { log << QStringLiteral("OnCTSChange:%1").arg(on); };
    port.OnPacket = [this](const QByteArray& text) { packets << text; };
    port.OnLineEventError = [this](const QString& text) { lineErrors << text; };
  }

  void TearDown() override {
    try {
      port.Close();
    } catch (const Exception&) {
    }
    if (master >= 0) ::close(master);
  }

  void openSlave() {
    port.setPort(slavePath);
    DeviceGate gate;
    port.Open();
  }

  // What the port wrote, read on the master side.
  QByteArray readMaster(int bytes, int timeoutMs = 2000) {
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < bytes && !deadline.hasExpired()) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, n);
    }
    return got;
  }

  void writeMaster(const QByteArray& bytes) {
    ASSERT_EQ(::write(master, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
  }

  RecordingUi ui;
  int master = -1;
  QString slavePath;
  TComPort port;
  QStringList log;
  QList<QByteArray> packets;
  QStringList lineErrors;
};

TEST_F(DeviceBackendTest, OpensAPseudoTerminalWithoutModemLines) {
  openSlave();
  EXPECT_TRUE(port.Connected());
  auto* backend = dynamic_cast<counter::DeviceBackend*>(port.backend());
  ASSERT_NE(backend, nullptr);
  EXPECT_FALSE(backend->hasModemLines());
  // No modem lines read as CTS off, without an error.
  EXPECT_EQ(log, (QStringList{"OnAfterOpen", "OnCTSChange:0"}));
  EXPECT_FALSE(port.CTS());
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(DeviceBackendTest, StableNameIsResolvedWhenThePortOpens) {
  QTemporaryDir byId;
  ASSERT_TRUE(byId.isValid());
  const QString link = byId.filePath(QStringLiteral("usb-Compteur_0001-if00-port0"));
  ASSERT_EQ(
      ::symlink(QFile::encodeName(slavePath).constData(), QFile::encodeName(link).constData()), 0);
  counter::setSerialByIdDir(byId.path());
  port.setPort(link);
  {
    DeviceGate gate;
    port.Open();
  }
  counter::setSerialByIdDir({});
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.Port(), link) << "the port keeps the stable name";
  port.WriteStr("IDRC");
  EXPECT_EQ(readMaster(4), QByteArray("IDRC"));
}

TEST_F(DeviceBackendTest, WritesReachTheOtherSideUnchanged) {
  openSlave();
  port.WriteCommand({"ID", "R", "C"});
  port.WriteStr("x\r\n");
  // Raw line: no translation of line ends.
  EXPECT_EQ(readMaster(7), QByteArray("IDRCx\r\n"));
  EXPECT_EQ(port.WriteStr(""), 0);
}

TEST_F(DeviceBackendTest, BytesFromTheOtherSideArriveWithoutNul) {
  openSlave();
  writeMaster(
      QByteArray("L1\0"
                 "2R",
                 5));
  writeMaster(QByteArray("C\0L7RC", 6));
  ASSERT_TRUE(waitFor([&] { return packets.size() == 2; }));
  EXPECT_EQ(packets, (QList<QByteArray>{"12", "7"}));
  EXPECT_FALSE(port.dataPacket().buffer().contains('\0'));
  // Having read everything queued is not the end of the line: it keeps working both ways.
  settle();
  EXPECT_FALSE(port.deviceLost());
  port.WriteStr("M");
  EXPECT_EQ(readMaster(1), QByteArray("M"));
  writeMaster("L8RC");
  ASSERT_TRUE(waitFor([&] { return packets.size() == 3; }));
  EXPECT_EQ(packets.last(), QByteArray("8"));
}

TEST_F(DeviceBackendTest, LineSettingsCanBeAppliedWhileOpen) {
  openSlave();
  counter::LineSettings settings = port.settings();
  settings.baudRate = counter::BaudRate::B9600;
  settings.parity = counter::Parity::Even;
  settings.dataBits = counter::DataBits::Seven;
  EXPECT_NO_THROW(port.setSettings(settings));
  port.WriteStr("M");
  EXPECT_EQ(readMaster(1), QByteArray("M"));
}

TEST_F(DeviceBackendTest, EveryRateIsTheRateInForce) {
  struct Case {
    counter::BaudRate rate;
    qint32 custom;
    quint32 expected;
  };
  // The rates without a classic termios constant used to run at 9600 without a word.
  const Case cases[] = {
      {counter::BaudRate::B14400, 0, 14400},       {counter::BaudRate::B56000, 0, 56000},
      {counter::BaudRate::B128000, 0, 128000},     {counter::BaudRate::B256000, 0, 256000},
      {counter::BaudRate::Custom, 250000, 250000}, {counter::BaudRate::Custom, 31250, 31250},
      {counter::BaudRate::Custom, 38400, 38400},   {counter::BaudRate::B19200, 0, 19200},
      {counter::BaudRate::B110, 0, 110},
  };
  openSlave();
  EXPECT_EQ(counter::lineSpeed(master), std::optional<quint32>(19200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    counter::LineSettings settings = port.settings();
    settings.baudRate = c.rate;
    settings.customBaudRate = c.custom == 0 ? 9600 : c.custom;
    EXPECT_NO_THROW(port.setSettings(settings));
    EXPECT_EQ(counter::lineSpeed(master), std::optional<quint32>(c.expected));
  }
  port.WriteStr("M");
  EXPECT_EQ(readMaster(1), QByteArray("M"));
}

TEST_F(DeviceBackendTest, RateAskedBeforeOpeningIsInForceOnceOpen) {
  counter::LineSettings settings = port.settings();
  settings.baudRate = counter::BaudRate::Custom;
  settings.customBaudRate = 250000;
  port.setSettings(settings);
  openSlave();
  EXPECT_EQ(counter::lineSpeed(master), std::optional<quint32>(250000));
}

TEST_F(DeviceBackendTest, RateTheLineCannotTakeFailsAsASetting) {
  counter::LineSettings settings = port.settings();
  settings.baudRate = counter::BaudRate::Custom;
  settings.customBaudRate = 0;
  port.setSettings(settings);
  port.setPort(slavePath);
  {
    DeviceGate gate;
    try {
      port.Open();
      ADD_FAILURE() << "opened at 0 baud";
    } catch (const EComPort& e) {
      EXPECT_EQ(e.message(), QStringLiteral("SetCommState function failed (win error code: 87)"));
    }
  }
  // The port is released again and stays closed.
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(log.isEmpty());
  // While open: the error goes to the caller, the port stays open.
  settings.customBaudRate = 250000;
  port.setSettings(settings);
  openSlave();
  settings.customBaudRate = -5;
  try {
    port.setSettings(settings);
    ADD_FAILURE() << "a negative rate was taken";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("SetCommState function failed (win error code: 87)"));
  }
  EXPECT_TRUE(port.Connected());
}

TEST(LineSpeed, DriverRefusalsAreTold) {
  // A driver that ignored the rate reports another one in force; a UART that can only approach
  // it stays within 3 %.
  struct Case {
    quint32 asked;
    quint32 inForce;
    bool accepted;
  };
  const Case cases[] = {{250000, 250000, true},  {56000, 57600, true},    {14400, 14400, true},
                        {250000, 9600, false},   {128000, 115200, false}, {300, 310, false},
                        {1000000, 1030000, true}};
  for (const Case& c : cases)
    EXPECT_EQ(counter::speedAccepted(c.asked, c.inForce), c.accepted)
        << c.asked << " / " << c.inForce;
  // Not a terminal: the system's refusal is returned.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(counter::setLineSpeed(fds[0], 250000), ENOTTY);
  EXPECT_EQ(counter::lineSpeed(fds[0]), std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(DeviceBackendTest, ClosingTheOtherSideIsADeviceLoss) {
  openSlave();
  port.OnCTSChange = [this](bool on) { log << QStringLiteral("OnCTSChange:%1").arg(on); };
  log.clear();
  ::close(master);
  master = -1;
  ASSERT_TRUE(waitFor([&] { return port.deviceLost(); }));
  // The port stays open for the program and shows CTS off; CTS was already off, so it is not
  // reported again.
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(log.isEmpty());
  EXPECT_TRUE(lineErrors.isEmpty());
  try {
    port.WriteStr("L");
    ADD_FAILURE() << "the write succeeded";
  } catch (const EComPort& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("WriteFile function failed")));
  }
  // Closing does not hang and reports as usual.
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(log, QStringList{"OnCTSChange:0"});
}

TEST_F(DeviceBackendTest, ClosingThePortReleasesTheDevice) {
  openSlave();
  port.Close();
  // The other side sees the hang-up once the last user of the line is gone.
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR | POLLIN));
}

TEST_F(DeviceBackendTest, NameWithoutDevicePathFails) {
  port.setPort(QStringLiteral("COM1"));
  DeviceGate gate;
  try {
    port.Open();
    ADD_FAILURE() << "COM1 opened";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(DeviceBackendTest, RealDevicesAreRefusedWhileTheBanHolds) {
  // The ban is in force outside the gate: even the pseudo-terminal is refused.
  port.setPort(slavePath);
  try {
    port.Open();
    ADD_FAILURE() << "opened while banned";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
  }
}

TEST_F(DeviceBackendTest, MissingDevicePathFails) {
  port.setPort(slavePath + QStringLiteral("-missing"));
  DeviceGate gate;
  try {
    port.Open();
    ADD_FAILURE() << "opened";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
  }
}

}  // namespace
}  // namespace norva::test
