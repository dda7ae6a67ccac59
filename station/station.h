// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "station/context.h"
#include "station/follower.h"
#include "station/notices.h"
#include "station/port_supervisor.h"
#include "station/series_clock.h"
#include "station/sharing_hub.h"
#include "station/state_table.h"

namespace norva::store {
class InterruptedSeries;
}

namespace norva::sharing {
class MqttLink;
struct MqttSettings;
}  // namespace norva::sharing

namespace norva::app {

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
// A window's station is TForm1::station. It owns the state table and composes the parts that own
// the rest: the port supervisor, the series clock, the sharing hub and the follower.
//
// It opens no box: it tells what happened (notice()) and asks (question()), and whoever shows
// them gives the answers back (answer()). Nothing it does waits for the user.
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
  Following following() const { return follower_.following(); }
  MqttStatus mqttStatus() const { return mqttStatus_; }
  // This installation's MQTT client id on this computer.
  QString mqttClientId() const;
  FollowedState followedState() const { return follower_.followed(); }
  const store::RecordStore& records() const { return series_.records(); }
  const store::Journal& journal() const { return series_.journal(); }
  const counter::TComPort& port() const { return ports_.port(); }
  // What the window's controls show now.
  ControlsView controls() const { return controlsFor(state_, follower_.overlay()); }
  // The « Informations » line.
  const QString& info() const { return info_; }
  // Seconds of the series so far (the time of the last poll).
  qint32 elapsedSeconds() const { return series_.elapsedSeconds(); }
  // Puts the series' clock at this time, as if its last poll had been made then.
  void setElapsedSeconds(qint32 seconds) { series_.setElapsedSeconds(seconds); }
  // Whether the series' polls run.
  bool seriesRunning() const { return series_.running(); }
  bool manualMode() const { return manualMode_; }
  bool portEventsArmed() const { return ports_.armed(); }
  bool relayEnabled() const { return hub_.relayEnabled(); }
  bool sharingActive() const { return hub_.active(); }
  // The window is closing (« Quitter », a logout): nothing new is started.
  bool closing() const { return closing_; }
  // Whether the counter answers on the port, from the port itself.
  bool counterOnPort() { return ports_.counterOnPort(); }
  // Whether « Recherche partage » is offered: a beacon of a sharing station was heard since the
  // counter's state last changed (the window starts with it, as designed).
  bool sharingOffered() const { return follower_.sharingOffered(); }
  QString clientCountText() const { return hub_.clientCountText(); }
  // The sharing station last heard.
  const QString& serverAddress() const { return follower_.serverAddress(); }
  // The link to the broker while one is set up.
  sharing::MqttLink* mqtt() const { return mqtt_.get(); }

  // ---- The parts, for the windows and tests that work with them ----------------------------
  // The series: its clock (Timer1), its table and journal. The table is changed here by the
  // windows that label its runs (the plot window) and by what loads a file into it.
  SeriesClock& series() { return series_; }
  // The counter's port: what the setup dialog and the lamps work with.
  PortSupervisor& ports() { return ports_; }
  // The sharing server, its clients and beacon (Timer2, Timer3).
  SharingHub& hub() { return hub_; }
  // The sharing connection and beacon listener of a followed station.
  Follower& follower() { return follower_; }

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
  // The first activation: hot-plug starts, then the first search of the counter.
  void activate();
  // The first search of the counter at start-up.
  void probePorts();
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
  // After the first activation's probe: offers to put an interrupted series back in the table,
  // newest first, one question at a time, once « Aucun appareil trouvé » is answered; says
  // where the older ones are kept.
  void offerRestore();
  // The answer to question(id): the index of the choice taken. « Aucun appareil trouvé » closed
  // is the answer 0. Answers that come once the station is closing are not acted on (an
  // interrupted series not answered is offered at the next start).
  void answer(Question id, int choice);
  // Whether question(id) waits for its answer.
  bool asking(Question id) const { return asked_.contains(id); }
  // What the followed station says: a line from the sharing station, or the broker's news of
  // the followed station (its state, one of the mqtt::k... texts, and its readings).
  void onClientLine(const QByteArray& line) { follower_.onClientLine(line); }
  void onMqttState(const QByteArray& state) { follower_.onMqttState(state); }
  void onMqttReading(const QByteArray& line) { follower_.onMqttReading(line); }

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
  // Something to tell the user: its text as it is to be read (a failure's is completed by the
  // error box).
  void notice(norva::app::Notice kind, const QString& text);
  // Something to ask, with the choices offered; answered through answer(id, choice).
  void question(norva::app::Question id, const QString& text, const QStringList& choices);
  // What question(id) asked is no longer true (the counter came back): it is not to be shown
  // any more, and its answer is still expected.
  void questionWithdrawn(norva::app::Question id);

 private:
  void apply(StationEvent event);
  void setState(StationState state);
  void setMqttStatus(MqttStatus status);
  void refreshClientCountLater();
  void ask(Question id, const QString& text, const QStringList& choices);
  // The no-counter question is answered: the table's BoxClosed, then a pending hot-plug.
  void boxClosed();
  void offerNextSeries();
  void finishRestore();

  StationContext config_;
  PortSupervisor ports_;
  SeriesClock series_;
  SharingHub hub_;
  Follower follower_;
  std::unique_ptr<sharing::MqttLink> mqtt_;
  StationState state_ = StationState::Starting;
  QString info_ = QStringLiteral("Informations");
  MqttStatus mqttStatus_ = MqttStatus::None;
  bool manualMode_ = false;
  bool closing_ = false;
  // The questions asked and not answered yet.
  QList<Question> asked_;
  // The interrupted series found at start, while they are offered.
  std::unique_ptr<store::InterruptedSeries> restore_;
  bool restoreWaits_ = false;
};

}  // namespace norva::app
