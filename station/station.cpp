// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station.h"

#include <QPointer>
#include <QTimer>
#include <utility>

#include "counter/port_list.h"
#include "platform/errors.h"
#include "platform/ui.h"
#include "sharing/beacon.h"
#include "sharing/mqtt_link.h"
#include "sharing/mqtt_message.h"
#include "sharing/mqtt_settings.h"
#include "sharing/sharing_client.h"
#include "station/restore_policy.h"
#include "store/journal.h"

namespace norva::app {

using platform::runGuarded;

namespace {
const QString kNoCounter = QStringLiteral("Aucun appareil trouvé");
const QString kStopNotice = QStringLiteral("ARR-");
const QStringList kOk{QStringLiteral("OK")};
const QStringList kYesNo{QStringLiteral("Oui"), QStringLiteral("Non")};
}  // namespace

Station::Station(StationContext context, QObject* parent)
    : QObject(parent),
      config_(std::move(context)),
      ports_(counter::serialBackendFactory(config_.realDevices), &counter::enumComPorts),
      series_(ports_.port()),
      follower_(series_.records(), series_.journal()) {
  auto guarded = [this](void (Station::*handler)()) {
    return [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); };
  };
  connect(&series_.timer(), &QTimer::timeout, this, guarded(&Station::Timer1Timer));
  connect(&hub_.countTimer(), &QTimer::timeout, this, guarded(&Station::Timer2Timer));
  connect(&hub_.beaconTimer(), &QTimer::timeout, this, guarded(&Station::Timer3Timer));
  if (!config_.stateFolder.isEmpty())
    series_.journal().setFolder(store::journalFolderUnder(config_.stateFolder));

  // The port's lines.
  connect(&ports_, &PortSupervisor::opened, this, &Station::portOpened);
  connect(&ports_, &PortSupervisor::problem, this, &Station::portProblem);
  ports_.onCts = [this](bool on) { ComPortCTSChange(on); };
  ports_.onPacket = [this](const QByteArray& text) { ComDataPacket1Packet(text); };
  connect(&ports_, &PortSupervisor::message, this,
          [this](const QString& text) { emit notice(Notice::PortProblem, text); });
  connect(&ports_, &PortSupervisor::error, this,
          [this](const QString& text) { emit notice(Notice::PortFailure, text); });
  connect(&ports_, &PortSupervisor::noUsablePort, this, [this] {
    // A station without a usable port can still follow a sharing station: it listens as the
    // no-counter state does, and offers "Recherche partage" once a beacon is heard.
    follower_.setSharingOffered(false);
    emit stateChanged();
    follower_.listen();
  });
  ports_.inUse = [this] { return counting(state_); };
  // A counter plugged in while the user is asked something is opened once it is answered.
  ports_.mustWait = [this] { return !asked_.isEmpty(); };

  // A reply's path: the sharing clients, then the broker, then the table.
  connect(&series_, &SeriesClock::readingTaken, &hub_, &SharingHub::relay);
  connect(&series_, &SeriesClock::readingTaken, this,
          [this](qint32 seconds, const QByteArray& text) {
            if (mqtt_) mqtt_->publishReading(seconds, text);
          });
  connect(&series_, &SeriesClock::pollFailed, this, [this](const QString& message) {
    apply(StationEvent::PollFailure);
    // Told once the tick has returned, so that whatever shows it never runs inside the poll.
    QTimer::singleShot(0, this, [this, message] { emit notice(Notice::PollFailure, message); });
  });
  // Shown from the event loop, never inside the reply handler: counting goes on meanwhile.
  connect(
      &series_.journal(), &store::Journal::failed, this,
      [this](const QString& message) { emit notice(Notice::JournalFailure, message); },
      Qt::QueuedConnection);
  // Followers through the broker learn the runs and their kinds.
  connect(&series_.records(), &store::RecordStore::runsChanged, this, [this] {
    if (mqtt_) mqtt_->publishRuns(store::encodeLastRuns(series_.records().runs()));
  });

  // Sharing.
  connect(&hub_, &SharingHub::lineHandled, this, guarded(&Station::ShowClientCount));
  connect(&hub_, &SharingHub::clientsChanged, this, &Station::refreshClientCountLater);
  connect(&hub_, &SharingHub::activeChanged, this, [this](bool active) {
    emit sharingChanged(active);
    if (active) refreshClientCountLater();
  });
  connect(&hub_, &SharingHub::message, this,
          [this](const QString& text) { emit notice(Notice::SharingFailure, text); });
  connect(&hub_, &SharingHub::error, this,
          [this](const QString& text) { emit notice(Notice::BeaconFailure, text); });

  // Following.
  connect(&follower_, &Follower::changed, this, &Station::stateChanged);
  connect(&follower_, &Follower::info, this, &Station::setInfo);
  connect(&follower_, &Follower::message, this,
          [this](const QString& text) { emit notice(Notice::FollowingLost, text); });
  connect(&follower_, &Follower::error, this,
          [this](const QString& text) { emit notice(Notice::FollowingFailure, text); });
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

void Station::apply(StationEvent event) {
  setState(nextState(state_, event));
}

void Station::setState(StationState state) {
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

void Station::setInfo(const QString& text) {
  info_ = text;
  emit infoChanged();
  // While sharing is active the count takes the line back at the next tick.
  refreshClientCountLater();
}

// ---- The counter ---------------------------------------------------------------------------

void Station::ComPortCTSChange(bool onOff) {
  if (!ports_.armed()) return;
  const bool wasCounting = counting(state_);
  // Either way the beacon heard before is for the state that ends.
  follower_.setSharingOffered(false);
  if (onOff) {
    apply(StationEvent::CtsOn);
    emit stateChanged();
    // The question would now say the contrary of the window.
    if (asking(Question::NoCounter)) emit questionWithdrawn(Question::NoCounter);
    return;
  }
  apply(StationEvent::CtsOff);
  emit stateChanged();
  if (wasCounting || ports_.port().inLineEvent()) {
    // Asked from the event loop, out of the port's line event: whatever shows the question, the
    // port goes on telling what the line does meanwhile (replies already on their way and the
    // polls of a series, handled and timed; the counter coming back, which withdraws it).
    QTimer::singleShot(
        0, this, [this] { runGuarded([this] { ask(Question::NoCounter, kNoCounter, kOk); }); });
  } else {
    ask(Question::NoCounter, kNoCounter, kOk);
  }
  // Without a counter there is nothing to share, but a station can still follow a sharing
  // station: it listens for one.
  follower_.listen();
}

void Station::ask(Question id, const QString& text, const QStringList& choices) {
  // Asked once: the answer to the question already asked answers this one too.
  if (closing_ || asked_.contains(id)) return;
  asked_.append(id);
  emit question(id, text, choices);
}

void Station::answer(Question id, int choice) {
  if (!asked_.removeOne(id) || closing_) return;
  switch (id) {
    case Question::NoCounter:
      boxClosed();
      // The interrupted series waited for this answer.
      if (std::exchange(restoreWaits_, false)) offerRestore();
      break;
    case Question::Restore:
      if (!restore_) break;
      if (choice == 0)
        restore_->restore(series_.records(), series_.journal());
      else
        restore_->decline();
      offerNextSeries();
      break;
  }
  // A counter plugged in meanwhile is looked at now.
  if (asked_.isEmpty())
    QTimer::singleShot(0, &ports_, [this] { runGuarded([this] { ports_.probeNewDevices(); }); });
}

void Station::boxClosed() {
  apply(StationEvent::BoxClosed);
}

// ---- The series ------------------------------------------------------------------------------

void Station::Button2Click() {
  ports_.port().WriteCommand({"ID", "R", "C"});
  // The station's own series never goes into the table (nor the file) of a series it followed.
  if (follower_.tableHoldsFollowed()) {
    NouvelleAcquisition1Click();
    follower_.forgetTable();
  }
  // A series starts at 0 s, with the counter's own count reset by the command above.
  series_.resetTime();
  apply(StationEvent::Lancer);
  // The table decides: the clock runs only in a state that counts.
  if (!counting(state_)) return;
  series_.start();
  if (mqtt_) mqtt_->publishSeries(true);
}

void Station::Timer1Timer() {
  series_.poll();
}

void Station::Button3Click() {
  series_.timer().stop();
  // The stop command may not reach a counter that has gone; the series ends all the same, and
  // the failure is told once the window says so.
  std::exception_ptr failure;
  try {
    ports_.port().WriteCommand({"M"});
  } catch (...) {
    failure = std::current_exception();
  }
  apply(StationEvent::Arreter);
  hub_.broadcast(kStopNotice);
  if (mqtt_) mqtt_->publishSeries(false);
  series_.stop();
  if (failure) std::rethrow_exception(failure);
}

void Station::setPeriodSeconds(int seconds) {
  series_.setPeriodSeconds(seconds);
}

void Station::NouvelleAcquisition1Click() {
  follower_.forgetTable();
  series_.newTable();
}

void Station::ComDataPacket1Packet(const QByteArray& text) {
  if (text == "GADE") return;  // the counter's identification, not a count
  apply(StationEvent::Reply);
  series_.take(text);
}

void Station::toggleMode() {
  manualMode_ = !manualMode_;
  emit modeChanged();
}

void Station::sendManual(QByteArray bytes) {
  ports_.port().WriteStr(bytes);
}

// ---- The port --------------------------------------------------------------------------------

void Station::changePort(const std::function<void()>& change) {
  ports_.runHeld(change);
  // The window says what the port now has, whatever the change went through meanwhile: a
  // counter that is still there raises no box, a port without one says so.
  if (state_ == StationState::Starting && !ports_.port().Connected()) return;
  const bool now = ports_.counterOnPort();
  const bool shown = state_ == StationState::Ready || state_ == StationState::Counting;
  if (now == shown && state_ != StationState::Starting) return;
  ComPortCTSChange(now);
}

void Station::activate() {
  ports_.setHotPlugAllowed(true);
  ports_.startWatch(config_.deviceDir, config_.registry.machineDir);
  probePorts();
}

void Station::probePorts() {
  ports_.probe();
}

void Station::DeviceChange(const QStringList& created) {
  ports_.deviceChange(created);
}

namespace {
restore::SeriesSummary summaryOf(const store::InterruptedSeries::Series& series) {
  return restore::SeriesSummary{static_cast<qsizetype>(series.contents.records.size()),
                                series.started, series.contents.skippedLines,
                                series.journal->path().section(QLatin1Char('/'), -1)};
}
}  // namespace

void Station::offerRestore() {
  if (closing_ || restore_) return;
  // Not while « Aucun appareil trouvé » waits: asked once it is answered.
  if (asking(Question::NoCounter)) {
    restoreWaits_ = true;
    return;
  }
  restore_ = std::make_unique<store::InterruptedSeries>(series_.journal().folder());
  offerNextSeries();
}

void Station::offerNextSeries() {
  // Newest first, one at a time, until one is put back.
  if (const store::InterruptedSeries::Series* series = restore_->next()) {
    ask(Question::Restore, restore::question(summaryOf(*series)), kYesNo);
    return;
  }
  finishRestore();
}

void Station::finishRestore() {
  // The older series were not offered: the user is told where they are.
  const std::unique_ptr<store::InterruptedSeries> found = std::move(restore_);
  QList<restore::SeriesSummary> kept;
  for (const auto& series : found->keptAfter()) kept << summaryOf(series);
  if (const QString text = restore::keptNotice(found->folder(), kept); !text.isEmpty())
    emit notice(Notice::SeriesKept, text);
}

void Station::close() {
  if (closing_) return;
  closing_ = true;
  ports_.disarm();
  ports_.setHotPlugAllowed(false);
  series_.timer().stop();
  // Leaving the broker now lets it tell the followers at once.
  mqtt_.reset();
  // The connection to a sharing station ends with the window.
  follower_.close();
  std::exception_ptr failure;
  try {
    if (ports_.port().Connected()) ports_.port().Close();
  } catch (...) {
    failure = std::current_exception();
  }
  hub_.close();
  // The series ends with the window: its journal is complete, not an interrupted one.
  series_.journal().finishSeries();
  if (failure) std::rethrow_exception(failure);
}

// ---- Sharing ---------------------------------------------------------------------------------

void Station::Activation1Click() {
  hub_.activate();
}

void Station::Dsactivation1Click() {
  hub_.deactivate();
  setInfo(QStringLiteral("Informations"));
}

void Station::ShowClientCount() {
  setInfo(QString::number(hub_.clients().count()) +
          QStringLiteral(" poste(s) \"client\" connecté(s)"));
}

void Station::Timer2Timer() {
  if (!hub_.active()) return;
  setInfo(hub_.clientCountText());
}

void Station::refreshClientCountLater() {
  hub_.refreshCountLater(info_);
}

void Station::Timer3Timer() {
  hub_.sendBeacon();
}

void Station::BroadcastMessage(const QString& text) {
  hub_.broadcast(text);
}

void Station::IdUDPServer1UDPRead(const QString& senderAddress) {
  follower_.onBeacon(senderAddress);
}

void Station::Recherchepartage1Click() {
  follower_.search();
}

// ---- MQTT broker -----------------------------------------------------------------------------

void Station::startMqtt(const sharing::MqttSettings& settings) {
  mqtt_.reset();
  // A station that followed through the broker and follows no more is back to its own counter:
  // the followed series ends (its journal is closed) and the information line says the
  // station's own state again.
  follower_.stopFollowing();
  setMqttStatus(settings.enabled() ? MqttStatus::Down : MqttStatus::None);
  if (!settings.enabled()) return;
  const QString station = sharing::mqtt::stationLevel(config_.name);
  mqtt_ = std::make_unique<sharing::MqttLink>(settings, station, mqttClientId());
  const auto linkStatus = [this] {
    if (!mqtt_->isConnected()) return MqttStatus::Down;
    return mqtt_->publishingRefused() ? MqttStatus::Refused : MqttStatus::Up;
  };
  connect(mqtt_.get(), &sharing::MqttLink::connectionChanged, this,
          [this, linkStatus] { setMqttStatus(linkStatus()); });
  connect(mqtt_.get(), &sharing::MqttLink::publishingRefusedChanged, this,
          [this, linkStatus] { setMqttStatus(linkStatus()); });
  // Told from the event loop, once the link has said all it had to. The link says each outage
  // once; what it said is dropped with it when it ends (a new link, the window closed).
  connect(
      mqtt_.get(), &sharing::MqttLink::failed, this,
      [this, link = QPointer<sharing::MqttLink>(mqtt_.get())](const QString& message) {
        if (link) emit notice(Notice::BrokerFailure, message);
      },
      Qt::QueuedConnection);
  connect(mqtt_.get(), &sharing::MqttLink::readingReceived, &follower_,
          [this](const QByteArray& line) { runGuarded([&] { follower_.onMqttReading(line); }); });
  connect(mqtt_.get(), &sharing::MqttLink::runsReceived, &follower_, &Follower::onMqttRuns);
  connect(mqtt_.get(), &sharing::MqttLink::followedStateChanged, &follower_,
          [this](const QByteArray& state) { runGuarded([&] { follower_.onMqttState(state); }); });
  if (series_.running()) mqtt_->publishSeries(true);
}

QString Station::mqttClientId() const {
  return sharing::mqttClientId(config_.machineIdentity);
}

void Station::setMqttStatus(MqttStatus status) {
  if (status == mqttStatus_) return;
  mqttStatus_ = status;
  emit mqttStatusChanged();
}

}  // namespace norva::app
