// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station.h"

#include <utility>

#include "counter/device_watcher.h"
#include "counter/hotplug.h"
#include "counter/port_list.h"
#include "counter/port_probe.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/station.h"
#include "platform/ui.h"
#include "sharing/beacon.h"
#include "sharing/client_list.h"
#include "sharing/endpoints.h"
#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_settings.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_server.h"
#include "sharing/wire.h"
#include "station/restore_policy.h"

namespace norva::app {

using platform::runGuarded;
using platform::showErrorBox;
using platform::ui;

namespace {

const QString kNoCounter = QStringLiteral("Aucun appareil trouvé");
const QString kConnected = QStringLiteral("Connectée");
const QString kStopNotice = QStringLiteral("ARR-");
constexpr int kRetryMs = 1000;
constexpr int kClientCountPeriodMs = 1000;

// Texts travel as the station's 8-bit code page.
QByteArray toWire(const QString& text) {
  return text.toLatin1();
}

bool counting(StationState state) {
  return state == StationState::Counting || state == StationState::CountingNoCounter;
}

}  // namespace

StationState nextState(StationState state, StationEvent event) {
  using S = StationState;
  using E = StationEvent;
  switch (event) {
    case E::CtsOn:
      return counting(state) ? S::Counting : S::Ready;
    case E::CtsOff:
      return counting(state) ? S::CountingNoCounter : S::NoCounter;
    case E::Lancer:
      // With the counter there the series counts; on a port without one (« Lancer » offered by
      // a followed station's word) it waits for the counter, its time going on. Before any port
      // has been opened, the start command has already failed and nothing starts.
      if (state == S::Ready) return S::Counting;
      if (state == S::NoCounter) return S::CountingNoCounter;
      return state;
    case E::Arreter:
      if (state == S::Counting) return S::Ready;
      if (state == S::CountingNoCounter) return S::NoCounter;
      return state;
    case E::BoxClosed:
    case E::Reply:
    case E::PollFailure:
      return state;
  }
  return state;
}

ControlsView controlsFor(StationState state) {
  ControlsView v;
  switch (state) {
    case StationState::Starting:
      // As the window was designed: nothing to count with yet, every menu there.
      v.periodBar = true;
      v.setupMenus = true;
      break;
    case StationState::NoCounter:
      v.shareEntries = false;  // nothing to share; « Serveur MQTT… » stays
      v.counterText = kNoCounter;
      break;
    case StationState::Ready:
      v.communication = true;
      v.lancer = true;
      v.periodBar = true;
      v.periodText = true;
      v.manualSend = true;
      v.setupMenus = true;
      v.counterText = kConnected;
      break;
    case StationState::Counting:
      v.communication = true;
      v.arreter = true;
      v.periodText = true;
      v.manualSend = true;
      v.otherMenus = false;
      v.counterText = kConnected;
      break;
    case StationState::CountingNoCounter:
      // The series goes on: it can be stopped, and stopped it can be left.
      v.communication = true;
      v.arreter = true;
      v.otherMenus = false;
      v.counterText = kNoCounter;
      break;
  }
  return v;
}

ControlsView controlsFor(StationState state, FollowedState followed) {
  ControlsView v = controlsFor(state);
  // A series of the station's own is never mixed with a followed one.
  if (counting(state)) return v;
  switch (followed) {
    case FollowedState::Unknown:
      break;
    case FollowedState::Connected:
      v.communication = true;
      v.lancer = true;
      break;
    case FollowedState::Running:
      v.communication = true;
      v.lancer = false;
      break;
    case FollowedState::Stopped:
    case FollowedState::Offline:
      v.communication = false;
      v.lancer = false;
      break;
  }
  return v;
}

Station::Station(StationContext context, QObject* parent)
    : QObject(parent),
      clients(std::make_unique<sharing::ClientList>()),
      IdTCPServer1(std::make_unique<sharing::SharingServer>(*clients)),
      IdTCPClient1(std::make_unique<sharing::SharingClient>()),
      IdUDPClient1(std::make_unique<sharing::BeaconSender>()),
      IdUDPServer1(std::make_unique<sharing::BeaconListener>()),
      config_(std::move(context)) {
  auto guarded = [this](void (Station::*handler)()) {
    return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
  };
  Timer1.setInterval(5000);
  Timer2.setInterval(kClientCountPeriodMs);
  Timer2.setSingleShot(true);
  Timer3.setInterval(2000);
  connect(&Timer1, &QTimer::timeout, this, guarded(&Station::Timer1Timer));
  connect(&Timer2, &QTimer::timeout, this, guarded(&Station::Timer2Timer));
  connect(&Timer3, &QTimer::timeout, this, guarded(&Station::Timer3Timer));
  // The count line follows a 1 s clock started with the station; only the ticks that would
  // change what it shows are run, so a station whose clients come and go rarely is not woken
  // every second.
  clientCountStartMs_ = platform::Clock::monotonicMs();

  ComPort.setBackendFactory(counter::serialBackendFactory(config_.realDevices));
  if (!config_.stateFolder.isEmpty())
    RecordJournal.setFolder(store::journalFolderUnder(config_.stateFolder));
  ComPort.OnAfterOpen = [this] { emit portOpened(); };
  ComPort.OnCTSChange = [this](bool on) { ComPortCTSChange(on); };
  ComPort.OnPacket = [this](const QByteArray& text) { ComDataPacket1Packet(text); };

  // Shown from the event loop, never inside the reply handler: counting goes on meanwhile.
  connect(
      &RecordJournal, &store::Journal::failed, this,
      [this](const QString& message) { showMessageOnce(journalMessageOpen_, message); },
      Qt::QueuedConnection);
  connect(IdTCPServer1.get(), &sharing::SharingServer::lineHandled, this,
          guarded(&Station::ShowClientCount));
  connect(clients.get(), &sharing::ClientList::countChanged, this,
          &Station::refreshClientCountLater);
  connect(IdUDPServer1.get(), &sharing::BeaconListener::beacon, this,
          [this](const QString& sender) { runGuarded([&] { IdUDPServer1UDPRead(sender); }); });
  connect(IdTCPClient1.get(), &sharing::SharingClient::connected, this,
          guarded(&Station::onClientConnected));
  connect(IdTCPClient1.get(), &sharing::SharingClient::connectFailed, this,
          [] { runGuarded([] { ui().showMessage(QStringLiteral("non connecté")); }); });
  connect(IdTCPClient1.get(), &sharing::SharingClient::lineReceived, this,
          [this](const QByteArray& line) { runGuarded([&] { onClientLine(line); }); });
  connect(IdTCPClient1.get(), &sharing::SharingClient::readFailed, this,
          [this](const QString& text) { runGuarded([&] { onClientReadFailed(text); }); });
  // Followers through the broker learn the runs and their kinds.
  connect(&Records, &store::RecordStore::runsChanged, this, [this] {
    if (Mqtt) Mqtt->publishRuns(store::encodeLastRuns(Records.runs()));
  });
}

Station::~Station() = default;

Station::Activity Station::activity() const {
  switch (state_) {
    case StationState::Counting:
      return Activity::Counting;
    case StationState::Ready:
      return Activity::Stopped;
    case StationState::Starting:
    case StationState::NoCounter:
    case StationState::CountingNoCounter:
      break;
  }
  return Activity::CounterAbsent;
}

bool Station::counterOnPort() {
  if (!ComPort.Connected() || ComPort.deviceLost()) return false;
  try {
    return ComPort.CTS();
  } catch (const Exception&) {
    return false;
  }
}

void Station::apply(StationEvent event) {
  setState(nextState(state_, event));
}

void Station::setState(StationState state) {
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

void Station::setFollowed(Following following, FollowedState followed) {
  if (following == following_ && followed == followed_) return;
  following_ = following;
  followed_ = followed;
  emit stateChanged();
}

FollowedState Station::followedOverlay() const {
  return following_ == Following::None ? FollowedState::Unknown : followed_;
}

void Station::setInfo(const QString& text) {
  info_ = text;
  emit infoChanged();
  // While sharing is active the count takes the line back at the next tick.
  refreshClientCountLater();
}

// ---- The counter ---------------------------------------------------------------------------

void Station::ComPortCTSChange(bool onOff) {
  if (!portEventsArmed_) return;
  const bool wasCounting = counting(state_);
  // Either way the beacon heard before is for the state that ends.
  sharingOffered_ = false;
  if (onOff) {
    apply(StationEvent::CtsOn);
    emit stateChanged();
    // The box would now say the contrary of the window.
    if (noCounterBoxOpen_) ui().withdrawMessage(kNoCounter);
    return;
  }
  apply(StationEvent::CtsOff);
  emit stateChanged();
  if (wasCounting || ComPort.inLineEvent()) {
    // The box waits for the event loop, out of the port's line event: while it is open the
    // port goes on telling what the line does (replies already on their way and the polls of a
    // series, handled and timed; the counter coming back, which withdraws the box).
    QTimer::singleShot(0, this, [this] { runGuarded([this] { showNoCounter(); }); });
  } else {
    showNoCounter();
  }
  // Without a counter there is nothing to share, but a station can still follow a sharing
  // station: it listens for one.
  IdUDPServer1->activate(sharing::endpoints());
}

void Station::showNoCounter() {
  if (noCounterBoxOpen_) return;
  noCounterBoxOpen_ = true;
  struct Reset {
    Station& s;
    ~Reset() {
      s.noCounterBoxOpen_ = false;
      s.boxClosed();
    }
  } reset{*this};
  ui().showMessage(kNoCounter);
}

void Station::boxClosed() {
  apply(StationEvent::BoxClosed);
  if (deviceChangePending_)
    QTimer::singleShot(0, this, [this] { runGuarded([this] { probeNewDevices(); }); });
}

// ---- The series ------------------------------------------------------------------------------

void Station::Button2Click() {
  ComPort.WriteCommand({"ID", "R", "C"});
  // The station's own series never goes into the table (nor the file) of a series it followed.
  if (tableHoldsFollowed_) {
    NouvelleAcquisition1Click();
    tableHoldsFollowed_ = false;
  }
  // A series starts at 0 s, with the counter's own count reset by the command above.
  elapsedSeconds_ = 0;
  lastPollSeconds_ = 0;
  pollAwaitingReply_ = false;
  periodsSinceReply_ = 0;
  apply(StationEvent::Lancer);
  // The table decides: the clock runs only in a state that counts.
  if (!counting(state_)) return;
  Timer1.start();
  Records.beginRun();  // each acquisition is a run of the table
  if (Mqtt) Mqtt->publishSeries(true);
}

namespace {
// Shows a box unless the one it guards is open, and marks it open while it is.
void showOnce(bool& open, const std::function<void()>& show) {
  if (open) return;
  open = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{open};
  show();
}
}  // namespace

void Station::showErrorOnce(bool& open, const QString& message) {
  showOnce(open, [&] { showErrorBox(message); });
}

void Station::showMessageOnce(bool& open, const QString& message) {
  showOnce(open, [&] { ui().showMessage(message); });
}

void Station::Timer1Timer() {
  // The last record is on the disk before the next poll.
  RecordJournal.sync();
  elapsedSeconds_ += static_cast<qint32>(static_cast<quint32>(Timer1.interval()) / 1000u);
  ++periodsSinceReply_;
  // The adapter is out: the user has been told "Aucun appareil trouvé", and a poll can reach
  // nothing, so it is not written (a box for each tick would pile up on that one).
  if (ComPort.deviceLost()) return;
  try {
    ComPort.WriteCommand({"L", "R", "C"});
    lastPollSeconds_ = elapsedSeconds_;
    pollAwaitingReply_ = true;
  } catch (const Exception& e) {
    apply(StationEvent::PollFailure);
    // Shown once the tick has returned: Qt does not run a timer's handler again while it is still
    // running, so a box opened inside it would stop the polls and the elapsed time with it.
    if (pollErrorOpen_) return;
    pollErrorOpen_ = true;
    QTimer::singleShot(0, this, [this, message = e.message()] {
      pollErrorOpen_ = false;
      showErrorOnce(pollErrorOpen_, message);
    });
  }
}

void Station::Button3Click() {
  Timer1.stop();
  // The stop command may not reach a counter that has gone; the series ends all the same, and
  // the failure is told once the window says so.
  std::exception_ptr failure;
  try {
    ComPort.WriteCommand({"M"});
  } catch (...) {
    failure = std::current_exception();
  }
  apply(StationEvent::Arreter);
  BroadcastMessage(kStopNotice);
  if (Mqtt) Mqtt->publishSeries(false);
  elapsedSeconds_ = 0;
  pollAwaitingReply_ = false;
  periodsSinceReply_ = 0;
  if (failure) std::rethrow_exception(failure);
}

void Station::setPeriodSeconds(int seconds) {
  Timer1.setInterval(seconds * 1000);
}

void Station::NouvelleAcquisition1Click() {
  tableHoldsFollowed_ = false;
  Records.clear();
  Records.appendLine(store::kHeaderLine1);
  Records.appendLine(store::kHeaderLine2);
}

void Station::ComDataPacket1Packet(const QByteArray& text) {
  if (text == "GADE") return;  // the counter's identification, not a count
  // A reply carries the time of the poll it answers, however late it is handled. Polls that got
  // no reply before it leave their pulses to it: it covers several periods.
  qint32 seconds = elapsedSeconds_;
  bool severalPeriods = false;
  if (pollAwaitingReply_) {
    seconds = lastPollSeconds_;
    severalPeriods = periodsSinceReply_ > 1;
    pollAwaitingReply_ = false;
    periodsSinceReply_ = 0;
  }
  apply(StationEvent::Reply);
  // Clients receive a record before it is shown in the local table: the line is framed once and
  // has been handed to every client's socket before the table is touched.
  if (relayEnabled_ && clients->count() > 0)
    clients->writeFramedToAll(sharing::frameReading(seconds, text));
  if (Mqtt) Mqtt->publishReading(seconds, text);
  Records.appendLine(QByteArrayView(store::countRecordBytes(seconds, text)));
  if (severalPeriods) Records.markSeveralPeriods(Records.lineCount() - 1);
}

void Station::toggleMode() {
  manualMode_ = !manualMode_;
  emit modeChanged();
}

void Station::sendManual(QByteArray bytes) {
  ComPort.WriteStr(bytes);
}

// ---- The port --------------------------------------------------------------------------------

void Station::changePort(const std::function<void()>& change) {
  portEventsArmed_ = false;
  {
    struct Rearm {
      bool& armed;
      ~Rearm() { armed = true; }
    } rearm{portEventsArmed_};
    change();
  }
  // The window says what the port now has, whatever the change went through meanwhile: a
  // counter that is still there raises no box, a port without one says so.
  if (state_ == StationState::Starting && !ComPort.Connected()) return;
  const bool now = counterOnPort();
  const bool shown = state_ == StationState::Ready || state_ == StationState::Counting;
  if (now == shown && state_ != StationState::Starting) return;
  ComPortCTSChange(now);
}

void Station::probePorts() {
  portEventsArmed_ = false;
  const QStringList ports = counter::enumComPorts();
  knownPorts_ = ports;
  counter::PortProbe probe(ComPort);
  probe.search(ports);
  if (!ComPort.Connected()) {
    emit portProblem();
    ui().showMessage(QStringLiteral("Problème avec le port"));
  }
  const std::exception_ptr handlerError = probe.reopen([this] { portEventsArmed_ = true; });
  // One box for every port that could not be opened, after the state the last open gave.
  if (const QString report = probe.failureReport(); !report.isEmpty()) showErrorBox(report);
  if (probe.listenWithoutPort()) {
    // A station without a usable port can still follow a sharing station: it listens as the
    // no-counter state does, and offers "Recherche partage" once a beacon is heard.
    sharingOffered_ = false;
    emit stateChanged();
    IdUDPServer1->activate(sharing::endpoints());
  }
  if (handlerError) std::rethrow_exception(handlerError);
}

void Station::startDeviceWatch() {
  deviceWatcher_ =
      std::make_unique<counter::DeviceWatcher>(config_.deviceDir, config_.registry.machineDir,
                                               QString::fromLatin1(platform::kMachineHiveFileName));
  connect(deviceWatcher_.get(), &counter::DeviceWatcher::devicesChanged, this,
          [this](const QStringList& created) { runGuarded([&] { DeviceChange(created); }); });
}

void Station::DeviceChange(const QStringList& created) {
  for (const QString& path : created)
    if (!createdDevices_.contains(path)) createdDevices_.append(path);
  deviceChangePending_ = true;
  probeNewDevices();
}

void Station::probeNewDevices() {
  if (!deviceChangePending_ || closing_ || !activated) return;
  if (noCounterBoxOpen_ || (modalOpen && modalOpen())) {
    // The no-counter box (or a dialog) is open: it is closed first.
    QTimer::singleShot(kRetryMs, this, [this] { runGuarded([this] { probeNewDevices(); }); });
    return;
  }
  deviceChangePending_ = false;
  const QStringList created = std::exchange(createdDevices_, {});
  QStringList current;
  try {
    current = counter::enumComPorts();
  } catch (const Exception&) {
    return;  // the list cannot be read now; the next change tries again
  }
  QStringList candidates = counter::portsToProbe(knownPorts_, current, created);
  knownPorts_ = current;
  // Nothing changes while the counter is there or a series runs.
  if (counterOnPort() || counting(state_)) return;
  if (ComPort.Connected()) candidates.removeAll(ComPort.Port());
  const QString found = counter::findCounter(candidates, ComPort.settings());
  if (found.isEmpty()) return;
  // As the first activation ends: the port held for the no-counter state is closed quietly, then
  // the counter's port opened with the CTS handler armed.
  portEventsArmed_ = false;
  try {
    ComPort.setConnected(false);
    ComPort.setPort(found);
  } catch (...) {
    portEventsArmed_ = true;
    throw;
  }
  portEventsArmed_ = true;
  ComPort.setConnected(true);
}

void Station::offerRestore() {
  // Not on top of another box: the question waits until it is answered.
  if (modalOpen && modalOpen()) {
    QTimer::singleShot(200, this, [this] { runGuarded([this] { offerRestore(); }); });
    return;
  }
  const auto summary = [](const store::InterruptedSeries::Series& series) {
    return restore::SeriesSummary{static_cast<qsizetype>(series.contents.records.size()),
                                  series.started, series.contents.skippedLines,
                                  series.journal->path().section(QLatin1Char('/'), -1)};
  };
  // Newest first, one at a time, until one is put back.
  store::InterruptedSeries found(RecordJournal.folder());
  while (const store::InterruptedSeries::Series* series = found.next()) {
    const bool yes = ui().askYesNo(restore::question(summary(*series)));
    // The program is ending (a logout closed the box): the series is offered at the next start.
    if (closing_) return;
    if (!yes) {
      found.decline();
      continue;
    }
    found.restore(Records, RecordJournal);
  }
  // The older series were not offered: the user is told where they are.
  QList<restore::SeriesSummary> kept;
  for (const auto& series : found.keptAfter()) kept << summary(series);
  if (const QString notice = restore::keptNotice(found.folder(), kept); !notice.isEmpty())
    ui().showMessage(notice);
}

void Station::close() {
  if (closing_) return;
  closing_ = true;
  portEventsArmed_ = false;
  Timer1.stop();
  // Leaving the broker now lets it tell the followers at once.
  Mqtt.reset();
  // The connection to a sharing station ends with the window.
  if (IdTCPClient1->busy()) IdTCPClient1->disconnectFromServer();
  std::exception_ptr failure;
  try {
    if (ComPort.Connected()) ComPort.Close();
  } catch (...) {
    failure = std::current_exception();
  }
  if (IdTCPServer1->active()) IdTCPServer1->deactivate();
  // The series ends with the window: its journal is complete, not an interrupted one.
  RecordJournal.finishSeries();
  if (failure) std::rethrow_exception(failure);
}

// ---- Sharing server --------------------------------------------------------------------------

void Station::Activation1Click() {
  try {
    IdTCPServer1->activate(sharing::endpoints());
    Timer3.start();
  } catch (const sharing::ESocketOutOfResources& e) {
    ui().showMessage(QStringLiteral("NON DEMARRE :") + e.message());
  } catch (const ESocketError& e) {
    ui().showMessage(QStringLiteral("Redémarrer :") + e.message());
  }
  if (IdTCPServer1->active()) {
    emit sharingChanged(true);
    refreshClientCountLater();
  }
  relayEnabled_ = true;
}

void Station::Dsactivation1Click() {
  BroadcastMessage(kStopNotice);
  IdTCPServer1->deactivate();
  // Client stations must not go on being offered a station that now refuses them.
  Timer3.stop();
  emit sharingChanged(false);
  setInfo(QStringLiteral("Informations"));
}

void Station::ShowClientCount() {
  setInfo(QString::number(clients->count()) + QStringLiteral(" poste(s) \"client\" connecté(s)"));
}

QString Station::clientCountText() const {
  if (clients->count() == 0) return QStringLiteral("Aucun poste \"client\" connecté");
  return QString::number(clients->count()) + QStringLiteral(" poste(s) \"client\" connecté(s)");
}

void Station::Timer2Timer() {
  if (!IdTCPServer1->active()) return;
  setInfo(clientCountText());
}

void Station::refreshClientCountLater() {
  // A tick writes only while the server is active, and would change nothing while the line
  // already shows the count.
  if (Timer2.isActive() || !IdTCPServer1->active() || info_ == clientCountText()) return;
  const qint64 sinceStart = platform::Clock::monotonicMs() - clientCountStartMs_;
  Timer2.start(int(kClientCountPeriodMs - sinceStart % kClientCountPeriodMs));
}

void Station::Timer3Timer() {
  try {
    IdUDPClient1->send(sharing::endpoints());
  } catch (const Exception& e) {
    showErrorOnce(beaconErrorOpen_, e.message());
  }
}

void Station::BroadcastMessage(const QString& text) {
  clients->writeToAll(toWire(text));
}

// ---- Following a sharing station -------------------------------------------------------------

void Station::IdUDPServer1UDPRead(const QString& senderAddress) {
  ServerAddress = senderAddress;
  sharingOffered_ = true;
  emit stateChanged();
}

void Station::Recherchepartage1Click() {
  // One attempt at a time: the connection is made in the background while the window works.
  if (IdTCPClient1->busy()) return;
  IdTCPClient1->connectTo(ServerAddress, sharing::endpoints().tcpPort, 120000);
}

void Station::onClientConnected() {
  IdTCPClient1->writeLine("CON");
  setFollowed(Following::Lan, FollowedState::Unknown);
  setInfo(QStringLiteral("Serveur trouvé"));
}

void Station::onClientLine(const QByteArray& line) {
  const sharing::Message message = sharing::splitMessage(line);
  if (message.prefix == "DON") {
    setFollowed(Following::Lan, FollowedState::Running);
    setInfo(QStringLiteral("Acqusition en cours"));
    tableHoldsFollowed_ = true;
    Records.appendLine(QByteArrayView(message.rest));
  } else if (message.prefix == "ARR") {
    Records.beginRun();  // the followed station's next acquisition is another run
    IdTCPClient1->disconnectFromServer();
    // The last word of the followed station stays on the controls until another is followed.
    setFollowed(Following::None, FollowedState::Stopped);
    setInfo(QStringLiteral("Arrêt de l'acquisition") + QStringLiteral("\n\rDéconnecté du serveur"));
  } else {
    setFollowed(Following::Lan, FollowedState::Connected);
    setInfo(QStringLiteral("connecté"));
  }
}

void Station::onClientReadFailed(const QString& text) {
  // The connection is closed: the user can search again without restarting the program.
  if (following_ == Following::Lan) setFollowed(Following::None, followed_);
  showErrorBox(text);
}

// ---- MQTT broker -----------------------------------------------------------------------------

void Station::startMqtt(const sharing::MqttSettings& settings) {
  Mqtt.reset();
  // A station that followed through the broker and follows no more is back to its own counter:
  // the followed series ends (its journal is closed) and the information line says the
  // station's own state again.
  if (following_ == Following::Mqtt) stopFollowing();
  setMqttStatus(settings.enabled() ? MqttStatus::Down : MqttStatus::None);
  if (!settings.enabled()) return;
  const QString station = sharing::mqtt::stationLevel(config_.name);
  Mqtt = std::make_unique<sharing::MqttLink>(settings, station, mqttClientId());
  const auto linkStatus = [this] {
    if (!Mqtt->isConnected()) return MqttStatus::Down;
    return Mqtt->publishingRefused() ? MqttStatus::Refused : MqttStatus::Up;
  };
  connect(Mqtt.get(), &sharing::MqttLink::connectionChanged, this,
          [this, linkStatus] { setMqttStatus(linkStatus()); });
  connect(Mqtt.get(), &sharing::MqttLink::publishingRefusedChanged, this,
          [this, linkStatus] { setMqttStatus(linkStatus()); });
  // Shown from the event loop, once the link has said all it had to: while the box is open the
  // window may be closed (« Quitter », a logout), which ends the link. The link says each outage
  // once; a box already open is not stacked upon.
  connect(
      Mqtt.get(), &sharing::MqttLink::failed, this,
      [this](const QString& message) {
        runGuarded([&] {
          if (!closing_) showMessageOnce(mqttMessageOpen_, message);
        });
      },
      Qt::QueuedConnection);
  connect(Mqtt.get(), &sharing::MqttLink::readingReceived, this,
          [this](const QByteArray& line) { runGuarded([&] { onMqttReading(line); }); });
  connect(Mqtt.get(), &sharing::MqttLink::runsReceived, this, [this](const QByteArray& json) {
    if (const auto runs = store::decodeRuns(json)) Records.labelLastRuns(store::labelsOf(*runs));
  });
  connect(Mqtt.get(), &sharing::MqttLink::followedStateChanged, this,
          [this](const QByteArray& state) { runGuarded([&] { onMqttState(state); }); });
  if (Timer1.isActive()) Mqtt->publishSeries(true);
}

QString Station::mqttClientId() const {
  return sharing::mqttClientId(config_.machineIdentity);
}

void Station::stopFollowing() {
  if (tableHoldsFollowed_) RecordJournal.finishSeries();
  setFollowed(Following::None, FollowedState::Unknown);
  setInfo(QStringLiteral("Informations"));
}

void Station::setMqttStatus(MqttStatus status) {
  if (status == mqttStatus_) return;
  mqttStatus_ = status;
  emit mqttStatusChanged();
}

void Station::onMqttReading(const QByteArray& line) {
  tableHoldsFollowed_ = true;
  Records.appendLine(QByteArrayView(line));
  // A reading that comes after the followed station said it stopped (or left) is kept, but it
  // does not make its series run again: only its state does.
  if (following_ == Following::Mqtt &&
      (followed_ == FollowedState::Stopped || followed_ == FollowedState::Offline))
    return;
  setFollowed(Following::Mqtt, FollowedState::Running);
  setInfo(QStringLiteral("Acqusition en cours"));
}

void Station::onMqttState(const QByteArray& state) {
  // The states a station following a sharing station goes through.
  if (state == sharing::mqtt::kSeriesRunning) {
    Records.beginRun();  // the followed station's acquisition is a run
    setFollowed(Following::Mqtt, FollowedState::Running);
    setInfo(QStringLiteral("Acqusition en cours"));
  } else if (state == sharing::mqtt::kSeriesStopped) {
    setFollowed(Following::Mqtt, FollowedState::Stopped);
    setInfo(QStringLiteral("Arrêt de l'acquisition"));
  } else if (state == sharing::mqtt::kOffline) {
    setFollowed(Following::Mqtt, FollowedState::Offline);
    setInfo(QStringLiteral("Poste suivi hors ligne"));
  } else if (state == sharing::mqtt::kOnline) {
    setInfo(QStringLiteral("Serveur trouvé"));
  }
}

}  // namespace norva::app
