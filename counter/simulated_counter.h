// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "counter/serial_backend.h"
#include "counter/source_model.h"

namespace norva::counter {

class SimulatedBackend;

// An in-process stand-in for the counter on a serial line: it holds CTS on, answers the start
// command with its identification, each poll with the pulses counted since the previous poll
// (natural background, Poisson law) and the stop command with nothing. Tests drive its lines.
class SimulatedCounter : public QObject {
  Q_OBJECT
 public:
  // Port names that start with this prefix are simulated counters, made on first use.
  static constexpr const char* kPrefix = "sim:";

  static std::shared_ptr<SimulatedCounter> create(const QString& name);
  static std::shared_ptr<SimulatedCounter> find(const QString& name);
  static bool isSimulatedName(const QString& name);
  static void removeAll();
  // Every open of a simulated port, in order (for probe tests).
  static QStringList& openLog();

  explicit SimulatedCounter(QString name);
  ~SimulatedCounter() override;

  const QString& name() const { return name_; }

  // Lines and presence.
  bool cts() const { return cts_; }
  void setCts(bool on);
  void setBusy(bool busy) { busy_ = busy; }  // in use by another program
  bool busy() const { return busy_; }
  void unplug();  // the adapter is pulled: the device disappears
  void plugIn();
  bool present() const { return present_; }
  bool isOpen() const { return backend_ != nullptr; }
  int openCount() const { return openCount_; }

  // Behaviour.
  void setAnswering(bool answering) { answering_ = answering; }  // replies to commands
  bool answering() const { return answering_; }
  // A counter that has stopped answering takes no more bytes: every write times out.
  void setStalled(bool stalled) { stalled_ = stalled; }
  bool stalled() const { return stalled_; }
  // Replies replaced by line noise that holds no start character.
  void setGarbage(bool garbage) { garbage_ = garbage; }
  bool garbage() const { return garbage_; }
  const std::optional<int>& fixedCount() const { return fixedCount_; }
  double rate() const { return model_.background(); }
  void setFixedCount(std::optional<int> count) { fixedCount_ = count; }
  void setRate(double pulsesPerSecond) { model_.setBackground(pulsesPerSecond); }
  // What the counter counts besides the background: a source, a screen, a distance.
  SourceModel& model() { return model_; }
  const SourceModel& model() const { return model_; }
  // The counter's clock in seconds (the clock given to setClock(), or the real one).
  double nowSeconds() const;
  void setSeed(unsigned seed) { rng_.seed(seed); }
  void setReplyDelay(int ms) { replyDelayMs_ = ms; }
  // The clock that times the counting periods (milliseconds); tests give a clock of their own
  // so that a seeded series does not depend on how busy the machine is. Empty: the real clock.
  void setClock(std::function<qint64()> msNow) { clock_ = std::move(msNow); }

  // What the program wrote: one entry per write call.
  const QList<QByteArray>& writes() const { return writes_; }
  QByteArray written() const;
  void clearWrites() { writes_.clear(); }

  // Sends bytes to the program as if the counter had sent them (one chunk).
  void inject(const QByteArray& bytes);

  // Used by the backend.
  void attach(SimulatedBackend* backend);
  void detach(SimulatedBackend* backend);
  void received(QByteArrayView bytes);

 private:
  void reply(const QByteArray& bytes);
  QByteArray countReply();

  QString name_;
  bool cts_ = true;
  bool busy_ = false;
  bool present_ = true;
  bool answering_ = true;
  bool stalled_ = false;
  bool garbage_ = false;
  bool counting_ = false;
  std::optional<int> fixedCount_;
  SourceModel model_;
  int replyDelayMs_ = 20;
  int openCount_ = 0;
  qint64 lastPollMs_ = 0;
  std::mt19937 rng_{std::random_device{}()};
  std::function<qint64()> clock_;
  QByteArray input_;
  QList<QByteArray> writes_;
  QPointer<SimulatedBackend> backend_;
  std::unique_ptr<QObject> control_;  // its control endpoint, when the program offers them
  friend class SimulatedControl;
};

class SimulatedBackend : public SerialBackend {
  Q_OBJECT
 public:
  using SerialBackend::SerialBackend;
  ~SimulatedBackend() override;
  void open(const QString& name, const LineSettings& settings) override;
  void applySettings(const LineSettings& settings) override;
  void close() override;
  bool isOpen() const override { return device_ != nullptr; }
  qint64 write(QByteArrayView bytes) override;
  QByteArray readAll() override;
  bool cts() override;

  const LineSettings& settings() const { return settings_; }
  // Called by the device: bytes sent while the program was busy elsewhere (handed over on the
  // next event-loop pass), or a reply whose time has come (handed over at once).
  void deliver(const QByteArray& bytes);
  void deliverNow(const QByteArray& bytes);
  void lost();

 private:
  std::shared_ptr<SimulatedCounter> device_;
  QByteArray rx_;
  LineSettings settings_;
  bool lost_ = false;
};

}  // namespace norva::counter
