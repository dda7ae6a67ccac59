// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/series_clock.h"

#include "counter/comport.h"
#include "platform/errors.h"

namespace norva::app {

SeriesClock::SeriesClock(counter::TComPort& port, QObject* parent) : QObject(parent), port_(port) {
  timer_.setInterval(5000);
}

void SeriesClock::resetTime() {
  elapsedSeconds_ = 0;
  lastPollSeconds_ = 0;
  pollAwaitingReply_ = false;
  periodsSinceReply_ = 0;
}

void SeriesClock::start() {
  timer_.start();
  records_.beginRun();  // each acquisition is a run of the table
}

void SeriesClock::stop() {
  timer_.stop();
  elapsedSeconds_ = 0;
  pollAwaitingReply_ = false;
  periodsSinceReply_ = 0;
}

void SeriesClock::poll() {
  // The last record is on the disk before the next poll.
  journal_.sync();
  elapsedSeconds_ += static_cast<qint32>(static_cast<quint32>(timer_.interval()) / 1000u);
  ++periodsSinceReply_;
  // The adapter is out: the user has been told "Aucun appareil trouvé", and a poll can reach
  // nothing, so it is not written (a box for each tick would pile up on that one).
  if (port_.deviceLost()) return;
  try {
    port_.WriteCommand({"L", "R", "C"});
    lastPollSeconds_ = elapsedSeconds_;
    pollAwaitingReply_ = true;
  } catch (const Exception& e) {
    emit pollFailed(e.message());
  }
}

void SeriesClock::take(const QByteArray& text) {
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
  // Clients and the broker receive a record before it is shown in the local table.
  emit readingTaken(seconds, text);
  records_.appendLine(QByteArrayView(store::countRecordBytes(seconds, text)));
  if (severalPeriods) records_.markSeveralPeriods(records_.lineCount() - 1);
}

void SeriesClock::newTable() {
  records_.clear();
  records_.appendLine(store::kHeaderLine1);
  records_.appendLine(store::kHeaderLine2);
}

}  // namespace norva::app
