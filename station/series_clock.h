// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "store/journal.h"
#include "store/record_store.h"

namespace norva::counter {
class TComPort;
}

namespace norva::app {

// The series and its clock: the poll period, the elapsed time, the table of the series and its
// journal, and the path of a reply from the counter to the table. A reply is handed to whoever
// relays it (readingTaken: the sharing clients, the broker) before the table is touched.
class SeriesClock : public QObject {
  Q_OBJECT
 public:
  explicit SeriesClock(counter::TComPort& port, QObject* parent = nullptr);

  store::RecordStore& records() { return records_; }
  const store::RecordStore& records() const { return records_; }
  store::Journal& journal() { return journal_; }
  const store::Journal& journal() const { return journal_; }
  // The poll period (Timer1 of the window).
  QTimer& timer() { return timer_; }
  bool running() const { return timer_.isActive(); }

  qint32 elapsedSeconds() const { return elapsedSeconds_; }
  // Puts the series' clock at this time, as if its last poll had been made then.
  void setElapsedSeconds(qint32 seconds) { elapsedSeconds_ = lastPollSeconds_ = seconds; }
  void setPeriodSeconds(int seconds) { timer_.setInterval(seconds * 1000); }

  // The time of a new series: 0 s, no poll awaiting its reply.
  void resetTime();
  // Starts the polls of a series that has begun (a run of the table).
  void start();
  // Stops the polls; the time goes back to 0 s.
  void stop();
  // One period: the last record goes to the disk, the time advances and the counter is asked
  // for its count. A failed write is told (pollFailed) and the clock goes on.
  void poll();
  // A reply of the counter: relayed, then written to the table at the time of its poll.
  void take(const QByteArray& text);
  // An empty table with its two header lines.
  void newTable();

 signals:
  void readingTaken(qint32 seconds, const QByteArray& text);
  void pollFailed(const QString& message);

 private:
  counter::TComPort& port_;
  store::RecordStore records_;
  store::Journal journal_{records_};
  QTimer timer_;
  // The elapsed time, the time of the last poll written, and how many periods have passed since
  // the last answered poll (a reply after several covers them all).
  qint32 elapsedSeconds_ = 0;
  qint32 lastPollSeconds_ = 0;
  bool pollAwaitingReply_ = false;
  int periodsSinceReply_ = 0;
};

}  // namespace norva::app
