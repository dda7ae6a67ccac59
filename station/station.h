// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "counter/comport.h"
#include "station/context.h"
#include "store/journal.h"
#include "store/record_store.h"

namespace norva::sharing {
class ClientList;
class SharingServer;
class BeaconSender;
class BeaconListener;
class SharingClient;
class MqttLink;
struct MqttSettings;
}  // namespace norva::sharing

namespace norva::counter {
class DeviceWatcher;
}

namespace norva::app {

// What the station's own counter and series are doing.
enum class StationState {
  Starting,           // no port has given a counter yet (before the probe, or no usable port)
  NoCounter,          // a port is open but no counter answers on it (CTS off, adapter pulled)
  Ready,              // the counter is there; no series runs
  Counting,           // a series runs: one poll every period
  CountingNoCounter,  // a series runs but the counter has gone: the time goes on, polls are
                      // written when the line takes them, and counting goes on when it is back
};

// Whose readings the table shows besides the station's own.
enum class Following { None, Lan, Mqtt };
// The link to an MQTT broker: none set up, set up but not connected, connected, connected but
// what this station publishes is refused.
enum class MqttStatus { None, Down, Up, Refused };

// What the followed station last told (through the sharing connection or the broker).
enum class FollowedState { Unknown, Connected, Running, Stopped, Offline };

// What happens to the station. A pulled adapter or a dropped line both reach the station as CTS
// off (the port says so as it closes), and a counter plugged back as CTS on.
enum class StationEvent {
  CtsOn,
  CtsOff,
  BoxClosed,  // the user closed the « Aucun appareil trouvé » box
  Lancer,
  Arreter,
  Reply,
  PollFailure,
};

// The station's own state after an event (the following state is apart: see followView()).
StationState nextState(StationState state, StationEvent event);

// What the main window's controls show. Fields name the controls they drive.
struct ControlsView {
  bool communication = false;  // GroupBox4 (« Lancer », « Arrêter », the period bar)
  bool lancer = false;         // Button2
  bool arreter = false;        // Button3
  bool periodBar = false;      // ScrollBar1
  bool periodText = false;     // Label2 shown
  bool manualSend = false;     // GroupBox2 and Button_Send
  bool setupMenus = false;     // « Mode Manuel », « Nouvelle Acquisition », « Configuration »
  bool otherMenus = true;      // « Partage », « Recherche partage », « Quitter », « ? »
  bool shareEntries = true;    // « Activation » and « Désactivation » shown
  QString counterText;         // Label3; empty: left as it is
  bool operator==(const ControlsView&) const = default;
};

// The controls of the station's own state.
ControlsView controlsFor(StationState state);
// The same once the following state is laid over it.
ControlsView controlsFor(StationState state, FollowedState followed);

// The station without its window: the counter's port and its state, the series (poll period,
// elapsed time, the path of a reply to the sharing clients, the broker, the table and its
// journal), the sharing server, the sharing client and the followed station, the hot-plug
// decision. The window (TForm1) shows what it says and forwards the user's commands.
//
// For a page that shows the station (no widget needed):
//   name()            the station's name;
//   state()           StationState, with activity() the same as Counting / Stopped /
//                     CounterAbsent;
//   following()       Following::None, Lan or Mqtt, and followedState();
//   records()         the table of the series (store::RecordStore, with its own signals);
//   stateChanged()    emitted after any change of state(), following() or followedState()
//                     (also after changes a page does not show: read the values again).
// A window's station is TForm1::station.
class Station : public QObject {
  Q_OBJECT
 public:
  enum class Activity { Stopped, Counting, CounterAbsent };

  explicit Station(StationContext context, QObject* parent = nullptr);
  ~Station() override;

  // ---- What a page or the window reads -------------------------------------------------
  const QString& name() const { return config_.name; }
  StationState state() const { return state_; }
  // Counting while a series runs with the counter there; CounterAbsent whenever no counter
  // answers (even while a series waits for it); Stopped otherwise.
  Activity activity() const;
  Following following() const { return following_; }
  MqttStatus mqttStatus() const { return mqttStatus_; }
  // This installation's MQTT client id on this computer.
  QString mqttClientId() const;
  FollowedState followedState() const { return followed_; }
  const store::RecordStore& records() const { return Records; }
  // What the window's controls show now.
  ControlsView controls() const { return controlsFor(state_, followedOverlay()); }
  // The « Informations » line.
  const QString& info() const { return info_; }
  // Seconds of the series so far (the time of the last poll).
  qint32 elapsedSeconds() const { return elapsedSeconds_; }
  // Puts the series' clock at this time, as if its last poll had been made then.
  void setElapsedSeconds(qint32 seconds) { elapsedSeconds_ = lastPollSeconds_ = seconds; }
  bool manualMode() const { return manualMode_; }
  bool portEventsArmed() const { return portEventsArmed_; }
  bool relayEnabled() const { return relayEnabled_; }
  // The window is closing (« Quitter », a logout): nothing new is started.
  bool closing() const { return closing_; }
  // Whether the counter answers on the port, from the port itself.
  bool counterOnPort();
  // Whether « Recherche partage » is offered: a beacon of a sharing station was heard since the
  // counter's state last changed (the window starts with it, as designed).
  bool sharingOffered() const { return sharingOffered_; }
  QString clientCountText() const;

  // ---- Components (kept under the names the window gave them) -------------------------
  store::RecordStore Records;
  store::Journal RecordJournal{Records};
  counter::TComPort ComPort;
  QTimer Timer1;  // the poll period
  QTimer Timer2;  // the client count line
  QTimer Timer3;  // the beacon
  std::unique_ptr<sharing::ClientList> clients;
  std::unique_ptr<sharing::SharingServer> IdTCPServer1;
  std::unique_ptr<sharing::SharingClient> IdTCPClient1;
  std::unique_ptr<sharing::BeaconSender> IdUDPClient1;
  std::unique_ptr<sharing::BeaconListener> IdUDPServer1;
  std::unique_ptr<sharing::MqttLink> Mqtt;
  QString ServerAddress;

  // ---- Commands and events ---------------------------------------------------------------
  // The counter's lines. Not acted on while the port is being set up.
  void ComPortCTSChange(bool onOff);
  void ComDataPacket1Packet(const QByteArray& text);
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Button2Click();  // « Lancer »
  void Button3Click();  // « Arrêter »
  void setPeriodSeconds(int seconds);
  void NouvelleAcquisition1Click();
  void toggleMode();
  void sendManual(QByteArray bytes);
  // Runs a change of the port's settings with its events held, then takes the counter's state
  // from the port (the window's dialog or the stored settings).
  void changePort(const std::function<void()>& change);
  // The first search of the counter at start-up.
  void probePorts();
  void startDeviceWatch();
  // A serial device may have appeared (`created`: device nodes made meanwhile).
  void DeviceChange(const QStringList& created);
  void Activation1Click();
  void Dsactivation1Click();
  void ShowClientCount();
  void BroadcastMessage(const QString& text);
  void IdUDPServer1UDPRead(const QString& senderAddress);
  void Recherchepartage1Click();
  void startMqtt(const sharing::MqttSettings& settings);
  void setInfo(const QString& text);
  // The window closes: the port, the broker, the sharing and the series' journal end.
  void close();
  // The box about a missing counter is closed.
  void boxClosed();
  // After the first activation's probe: offers to put an interrupted series back in the table,
  // newest first, once no other box is open; says where the older ones are kept.
  void offerRestore();
  // What the followed station says: a line from the sharing station, or the broker's news of
  // the followed station (its state, one of the mqtt::k... texts, and its readings).
  void onClientLine(const QByteArray& line);
  void onMqttState(const QByteArray& state);
  void onMqttReading(const QByteArray& line);

  // Whether a modal window is open (the hot-plug decision waits for it); given by the window.
  std::function<bool()> modalOpen;
  // Whether the first activation has run (no hot-plug before it).
  bool activated = false;

 signals:
  void stateChanged();
  void infoChanged();
  // The link to the MQTT broker was made, lost or taken down (mqttStatus()).
  void mqttStatusChanged();
  void modeChanged();
  // The sharing server went on or off (the station's name is shown while it is on).
  void sharingChanged(bool active);
  // The port was opened (Label1 « Port ouvert »).
  void portOpened();
  // No port could be opened at start (Label1 « Problème »).
  void portProblem();

 private:
  void apply(StationEvent event);
  void setState(StationState state);
  void setFollowed(Following following, FollowedState followed);
  void setMqttStatus(MqttStatus status);
  void stopFollowing();
  FollowedState followedOverlay() const;
  void onClientConnected();
  void onClientReadFailed(const QString& text);
  void probeNewDevices();
  void refreshClientCountLater();
  void showNoCounter();
  void showErrorOnce(bool& open, const QString& message);
  void showMessageOnce(bool& open, const QString& message);

  StationContext config_;
  StationState state_ = StationState::Starting;
  Following following_ = Following::None;
  FollowedState followed_ = FollowedState::Unknown;
  QString info_ = QStringLiteral("Informations");
  MqttStatus mqttStatus_ = MqttStatus::None;
  bool manualMode_ = false;
  bool portEventsArmed_ = true;
  bool relayEnabled_ = false;
  bool sharingOffered_ = true;
  bool closing_ = false;
  // The table holds readings of a followed station (its own series then starts a new table).
  bool tableHoldsFollowed_ = false;
  // The series' clock: the elapsed time, the time of the last poll written, and how many
  // periods have passed since the last answered poll (a reply after several covers them all).
  qint32 elapsedSeconds_ = 0;
  qint32 lastPollSeconds_ = 0;
  bool pollAwaitingReply_ = false;
  int periodsSinceReply_ = 0;
  bool pollErrorOpen_ = false;
  bool beaconErrorOpen_ = false;
  bool mqttMessageOpen_ = false;
  bool journalMessageOpen_ = false;
  bool noCounterBoxOpen_ = false;
  qint64 clientCountStartMs_ = 0;  // Timer2's phase (platform::Clock::monotonicMs())
  std::unique_ptr<counter::DeviceWatcher> deviceWatcher_;
  QStringList knownPorts_;
  QStringList createdDevices_;
  bool deviceChangePending_ = false;
};

}  // namespace norva::app
