// SPDX-License-Identifier: GPL-3.0-or-later
// A real program instance for the load and fault tests: the program's own start-up sequence
// (app/startup.h), plus an automation hook that only this test executable has. Commands come one
// per line on stdin; events and figures go to stdout, one per line, so a test process can drive
// several stations and watch them. The station ends when stdin closes, so it never outlives its
// test.
//
// Commands:
//   activate | deactivate | start | stop | search | quit     the menu entries and buttons
//   fast <ms>      poll every <ms> ms (below the scroll bar's 5 s), the counter answering each
//                  poll with the counts 1, 2, 3...; "fast 0" stops polling (not "Arrêter")
//   inject <text>  inject one reply "L<text>RC"
//   echo on|off    print every new data-table line as "record <line>"
//   ports          print "ports tcp=<n> beacon=<n>"
//   stats          print "stats rss_kb=.. cpu_ms=.. stall_max_ms=.. busy_max_ms=.. clients=..
//                  lines=.. seq=.."; stall_max_ms is the worst lateness of a 10 ms tick (wall
//                  clock, other processes included), busy_max_ms the most main-thread CPU time
//                  spent between two ticks (this program's own stall)
//   server         print "server <ServerAddress>"
//   label5         print "label5 <text>"
//   look           print "look title=.. style=.. font=<family>/<pixels>"
//   listening      print "listening on|off recherche=visible|hidden" (the beacon listener, and
//                  whether "Recherche partage" is shown)
//   reset-stall    forget the longest stall measured so far
//   ping           print "pong"
//   monitor off    stop the 10 ms tick (for idle CPU figures; stalls are no longer measured)
//   bulk <n>       hand <n> replies to the reply handler at once, as the counter would one by
//                  one; prints "bulk ms=.."
//   save <path>    "&Enregistrer" answered with <path>; prints "saved ms=.. bytes=.."
//   boxes hold     from now on a box stays open (its event loop turning, as a modal box's does)
//                  until "ok"; "boxes pass" goes back to boxes that close at once
//   ok             closes the innermost open box; prints "closed-box <depth left>"
//   state          print "state led1=on|off led3=.. label1=<..> label3=<..> lancer=on|off
//                  arreter=.. timer=.. listener=.. port=<name> depth=<open boxes>"
//   plain <path>   writes the bytes of the table's file to <path> with a plain write (and an
//                  fsync, as the save does); prints "plain ms=.."
//   atomic <path>  the same bytes saved atomically by hand, the least a safe save does: one
//                  write to a temporary file beside <path>, fsync, rename over <path>, fsync of
//                  the folder; prints "atomic ms=.. bytes=.. us=.."
//   fill <n>       hands <n> replies to the reply handler one per turn of the event loop, as
//                  readings come; prints "filled ms=.." when done
//   table          prints every line of the data table as "line <text>", then "table end"
//   journal        prints "journal <path of the journal being written>"
//   poll <count>   one poll of the acquisition, the simulated counter answering <count>
//   lines          print "lines <number of lines of the table>"
//   graphique      « Graphique et statistiques » (Ctrl+G)
//   plot           print "plot none" or "plot visible=yes|no title=<..> stats=<text>": the window
//                  as the user sees it, found among the top-level windows
//   maps           print "maps plot=<path>|no charts=yes|no svg=yes|no": the plot library the
//                  process has loaded, and whether it has loaded Qt Charts and Qt Svg
//   saveplot <path> « Enregistrer l'image… » of the plot window, the save dialog answered with
//                  <path>; prints "saveplot bytes=<size of the file written>"
//   library <path> look for the plot library at <path> only
//   regressi       the « Regressi » button, clicked from the event loop
//   web <port>|off the class page on 127.0.0.1:<port> (0: any free port); prints "web port=<n>"
// A question is answered "Non", or "Oui" when NORVA_TEST_STATION_ANSWER is "oui"; it is printed
// as "question <text>".
// Events: "shown" once the window is shown and the event loop runs, "ready counter" or
// "ready nocounter" after the first activation, "message <text>",
// "error <text>" for every box, "closed" when the window has closed.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QProxyStyle>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/about.h"
#include "app/form1.h"
#include "app/formdde.h"
#include "app/plot_loader.h"
#include "app/startup.h"
#include "app/web_dialog.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "export/text_export.h"
#include "platform/dde.h"
#include "platform/ui.h"
#include "sharing/beacon.h"
#include "sharing/client_list.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_server.h"

namespace {

// Lines out are single events: a newline inside a text is shown escaped.
void emitLine(const QString& line) {
  QString text = line;
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
      .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Boxes are reported instead of shown, and never block.
class PrintingUi : public norva::platform::UiService {
 public:
  void showMessage(const QString& text) override { show(QStringLiteral("message ") + text); }
  void showError(const QString& text) override { show(QStringLiteral("error ") + text); }
  void show(const QString& line) {
    emitLine(line);
    if (!hold) return;
    // Stays open until the test says "ok", the program going on meanwhile as under a real box.
    QEventLoop loop;
    open.append(&loop);
    loop.exec();
    open.removeAll(&loop);
  }
  void closeInnermost() {
    if (!open.isEmpty()) open.last()->quit();
  }
  bool hold = false;
  QList<QEventLoop*> open;
  std::optional<QString> getSaveFileName(QWidget*, const SaveRequest&) override {
    return std::exchange(saveAnswer, std::nullopt);
  }
  std::optional<QString> saveAnswer;
  int execDialog(QDialog&) override { return QDialog::Rejected; }
  bool askYesNo(const QString& text) override {
    emitLine(QStringLiteral("question ") + text);
    return qEnvironmentVariable("NORVA_TEST_STATION_ANSWER") == QLatin1String("oui");
  }
};

qint64 residentKb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return -1;
  return fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

qint64 cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

class Hook : public QObject {
 public:
  Hook(norva::app::TForm1& form, PrintingUi& ui)
      : form_(form), ui_(ui), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, &Hook::readInput);
    // The event loop's responsiveness: a 10 ms tick that comes late shows a stall.
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(10);
    connect(&tick_, &QTimer::timeout, this, &Hook::onTick);
    tick_.start();
    sinceTick_.start();
    lastTickCpuUs_ = threadCpuUs();
    // Runs after the window's own poll handler: the counter's next reply gets the next number,
    // so clients can check order and gaps.
    connect(&form_.station.series().timer(), &QTimer::timeout, this, [this] {
      if (!numbering_) return;
      seq_ = nextCount_++;
      if (auto device = counter()) device->setFixedCount(nextCount_);
    });
  }

 private:
  static qint64 threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }

  void onTick() {
    const qint64 gap = sinceTick_.restart() - tick_.interval();
    if (gap > stallMax_) stallMax_ = gap;
    // The same without the time other processes took the core: our own work between two ticks.
    const qint64 cpu = threadCpuUs();
    if ((cpu - lastTickCpuUs_) / 1000 > busyMax_) busyMax_ = (cpu - lastTickCpuUs_) / 1000;
    lastTickCpuUs_ = cpu;
    if (!ready_ && form_.firstActivationDone()) {
      ready_ = true;
      emitLine(form_.station.counterOnPort() ? QStringLiteral("ready counter")
                                             : QStringLiteral("ready nocounter"));
    }
    if (echo_) {
      while (echoed_ < form_.Memo->lineCount())
        emitLine(QStringLiteral("record ") + form_.Memo->line(echoed_++));
    }
  }

  std::shared_ptr<norva::counter::SimulatedCounter> counter() const {
    return norva::counter::SimulatedCounter::find(form_.station.ports().port().Port());
  }

  void inject(const QByteArray& text) {
    if (auto device = counter()) device->inject("L" + text + "RC");
  }

  void readInput() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      // The test is gone: end as the user would with the close box.
      input_.setEnabled(false);
      form_.close();
      QApplication::quit();
      return;
    }
    pending_.append(chunk, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
      pending_.remove(0, end + 1);
      run(line);
    }
  }

  static QString yesNo(bool v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); }

  // The window « Graphique et statistiques » as the user finds it among the windows.
  static QWidget* plotWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("FormGraphique")) return w;
    return nullptr;
  }

  static QString mappedFiles() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
  }

  // The file of the plot library mapped into the process, if any.
  static QString plotLibrary(const QString& maps) {
    for (const QString& line : maps.split(QLatin1Char('\n'))) {
      const qsizetype path = line.indexOf(QLatin1Char('/'));
      if (path >= 0 &&
          line.endsWith(QLatin1Char('/') + QLatin1String(norva::app::kPlotLibraryFile)))
        return line.mid(path);
    }
    return QStringLiteral("no");
  }

  void run(const QString& line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString argument = line.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("activate")) {
      form_.Activation1->trigger();
    } else if (command == QLatin1String("deactivate")) {
      form_.Dsactivation1->trigger();
    } else if (command == QLatin1String("start")) {
      form_.Button2->click();
    } else if (command == QLatin1String("stop")) {
      form_.Button3->click();
    } else if (command == QLatin1String("search")) {
      form_.Recherchepartage1->trigger();
    } else if (command == QLatin1String("quit")) {
      form_.Quitter1->trigger();
    } else if (command == QLatin1String("fast")) {
      const int ms = argument.toInt();
      if (ms > 0) {
        if (!numbering_) {
          numbering_ = true;
          if (auto device = counter()) device->setFixedCount(nextCount_);
        }
        form_.station.series().timer().start(ms);
      } else {
        form_.station.series().timer().stop();
      }
    } else if (command == QLatin1String("inject")) {
      inject(argument.toLatin1());
    } else if (command == QLatin1String("echo")) {
      echo_ = argument == QLatin1String("on");
      echoed_ = form_.Memo->lineCount();
    } else if (command == QLatin1String("ports")) {
      emitLine(QStringLiteral("ports tcp=%1 beacon=%2")
                   .arg(form_.station.hub().server().port())
                   .arg(form_.station.follower().listener().port()));
    } else if (command == QLatin1String("stats")) {
      emitLine(
          QStringLiteral(
              "stats rss_kb=%1 cpu_ms=%2 stall_max_ms=%3 busy_max_ms=%7 clients=%4 lines=%5 seq=%6")
              .arg(residentKb())
              .arg(cpuMs())
              .arg(stallMax_)
              .arg(form_.station.hub().clients().count())
              .arg(form_.Memo->lineCount())
              .arg(seq_)
              .arg(busyMax_));
    } else if (command == QLatin1String("server")) {
      emitLine(QStringLiteral("server ") + form_.station.serverAddress());
    } else if (command == QLatin1String("label5")) {
      emitLine(QStringLiteral("label5 ") + form_.Label5->text());
    } else if (command == QLatin1String("reset-stall")) {
      stallMax_ = 0;
      busyMax_ = 0;
      sinceTick_.restart();
      lastTickCpuUs_ = threadCpuUs();
    } else if (command == QLatin1String("monitor")) {
      if (argument == QLatin1String("off"))
        tick_.stop();
      else
        tick_.start();
    } else if (command == QLatin1String("bulk")) {
      QElapsedTimer clock;
      clock.start();
      const qint64 n = argument.toLongLong();
      for (qint64 i = 0; i < n; ++i) form_.ComDataPacket1Packet(QByteArray::number(i % 50));
      emitLine(QStringLiteral("bulk ms=%1").arg(clock.elapsed()));
    } else if (command == QLatin1String("save")) {
      ui_.saveAnswer = argument;
      QElapsedTimer clock;
      clock.start();
      form_.EnregistreBtn->click();
      const qint64 us = clock.nsecsElapsed() / 1000;
      emitLine(QStringLiteral("saved ms=%1 bytes=%2 us=%3")
                   .arg(us / 1000)
                   .arg(QFileInfo(argument).size())
                   .arg(us));
    } else if (command == QLatin1String("plain")) {
      const QByteArray bytes = form_.station.series().records().fileBytes();
      QElapsedTimer clock;
      clock.start();
      QFile file(argument);
      if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
        file.flush();
        ::fsync(file.handle());
        file.close();
      }
      const qint64 us = clock.nsecsElapsed() / 1000;
      emitLine(
          QStringLiteral("plain ms=%1 bytes=%2 us=%3").arg(us / 1000).arg(bytes.size()).arg(us));
    } else if (command == QLatin1String("atomic")) {
      const QByteArray bytes = form_.station.series().records().fileBytes();
      const QByteArray target = QFile::encodeName(argument);
      const QByteArray temporary = target + ".atomic-tmp";
      const QByteArray folder = QFile::encodeName(QFileInfo(argument).absolutePath());
      QElapsedTimer clock;
      clock.start();
      const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
          const ssize_t n = ::write(fd, data, size_t(left));
          if (n <= 0) break;
          data += n;
          left -= n;
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temporary.constData(), target.constData());
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
          ::fsync(dirFd);
          ::close(dirFd);
        }
      }
      const qint64 us = clock.nsecsElapsed() / 1000;
      emitLine(
          QStringLiteral("atomic ms=%1 bytes=%2 us=%3").arg(us / 1000).arg(bytes.size()).arg(us));
    } else if (command == QLatin1String("look")) {
      const QFont font = QApplication::font();
      // The look is the style under the program's proxy (which only changes how icons are read).
      const QStyle* style = QApplication::style();
      if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
      emitLine(QStringLiteral("look title=%1 style=%2 font=%3/%4")
                   .arg(QApplication::applicationName(), style->name(), font.family())
                   .arg(font.pixelSize()));
    } else if (command == QLatin1String("listening")) {
      emitLine(QStringLiteral("listening %1 recherche=%2")
                   .arg(form_.station.follower().listener().active() ? QStringLiteral("on")
                                                                     : QStringLiteral("off"),
                        form_.Recherchepartage1->isVisible() ? QStringLiteral("visible")
                                                             : QStringLiteral("hidden")));
    } else if (command == QLatin1String("fill")) {
      fillLeft_ = argument.toLongLong();
      fillClock_.start();
      fill_.setInterval(0);
      connect(&fill_, &QTimer::timeout, this, [this] {
        if (fillLeft_-- > 0) {
          form_.ComDataPacket1Packet(QByteArray::number(fillLeft_ % 50));
          return;
        }
        fill_.stop();
        fill_.disconnect();
        emitLine(QStringLiteral("filled ms=%1").arg(fillClock_.elapsed()));
      });
      fill_.start();
    } else if (command == QLatin1String("table")) {
      for (int i = 0; i < form_.Memo->lineCount(); ++i)
        emitLine(QStringLiteral("line ") + form_.Memo->line(i));
      emitLine(QStringLiteral("table end"));
    } else if (command == QLatin1String("journal")) {
      emitLine(QStringLiteral("journal ") + form_.station.series().journal().currentPath());
    } else if (command == QLatin1String("boxes")) {
      ui_.hold = argument == QLatin1String("hold");
    } else if (command == QLatin1String("ok")) {
      ui_.closeInnermost();
      emitLine(QStringLiteral("closed-box %1").arg(ui_.open.size() - 1));
    } else if (command == QLatin1String("state")) {
      const auto on = [](bool v) { return v ? QStringLiteral("on") : QStringLiteral("off"); };
      emitLine(QStringLiteral("state led1=%1 led3=%2 label1=<%3> label3=<%4> lancer=%5 arreter=%6 "
                              "timer=%7 listener=%8 port=%9 depth=%10")
                   .arg(on(form_.ComLed1->state() == norva::app::lsOn),
                        on(form_.ComLed3->state() == norva::app::lsOn), form_.Label1->text(),
                        form_.Label3->text(), on(form_.Button2->isEnabled()),
                        on(form_.Button3->isEnabled()),
                        on(form_.station.series().timer().isActive()),
                        on(form_.station.follower().listener().active()),
                        form_.station.ports().port().Port())
                   .arg(ui_.open.size()));
    } else if (command == QLatin1String("poll")) {
      if (auto device = counter()) device->setFixedCount(argument.toInt());
      QMetaObject::invokeMethod(&form_.station.series().timer(), "timeout", Qt::DirectConnection);
    } else if (command == QLatin1String("lines")) {
      emitLine(QStringLiteral("lines %1").arg(form_.station.series().records().lineCount()));
    } else if (command == QLatin1String("graphique")) {
      form_.Graphique1->trigger();
    } else if (command == QLatin1String("saveplot")) {
      QWidget* window = plotWindow();
      auto* button =
          window ? window->findChild<QPushButton*>(QStringLiteral("EnregistrerImage")) : nullptr;
      if (!button) {
        emitLine(QStringLiteral("plot none"));
        return;
      }
      ui_.saveAnswer = argument;
      button->click();
      emitLine(QStringLiteral("saveplot bytes=%1").arg(QFileInfo(argument).size()));
    } else if (command == QLatin1String("plot")) {
      QWidget* window = plotWindow();
      const auto* stats =
          window ? window->findChild<QLabel*>(QStringLiteral("Statistiques")) : nullptr;
      if (!stats) {
        emitLine(QStringLiteral("plot none"));
        return;
      }
      emitLine(QStringLiteral("plot visible=%1 title=%2 stats=%3")
                   .arg(yesNo(window->isVisible()), window->windowTitle(), stats->text()));
    } else if (command == QLatin1String("maps")) {
      const QString maps = mappedFiles();
      emitLine(QStringLiteral("maps plot=%1 charts=%2 svg=%3")
                   .arg(plotLibrary(maps), yesNo(maps.contains(QLatin1String("libQt6Charts.so"))),
                        yesNo(maps.contains(QLatin1String("libQt6Svg.so")))));
    } else if (command == QLatin1String("library")) {
      norva::app::setPlotLibraryCandidates({argument});
    } else if (command == QLatin1String("regressi")) {
      QTimer::singleShot(0, form_.BitBtn1, &QPushButton::click);
    } else if (command == QLatin1String("web")) {
      auto& page = norva::app::WebPage::of(form_);
      if (argument == QLatin1String("off"))
        page.stop();
      else
        page.start(QStringLiteral("127.0.0.1"), quint16(argument.toUInt()));
      emitLine(QStringLiteral("web port=%1").arg(page.port()));
    } else if (command == QLatin1String("ping")) {
      emitLine(QStringLiteral("pong"));
    } else if (!command.isEmpty()) {
      emitLine(QStringLiteral("unknown ") + line);
    }
  }

  norva::app::TForm1& form_;
  PrintingUi& ui_;
  QSocketNotifier input_;
  QByteArray pending_;
  QTimer tick_;
  QElapsedTimer sinceTick_;
  qint64 stallMax_ = 0;  // longest lateness of the tick, wall clock
  qint64 busyMax_ = 0;   // most main-thread CPU time between two ticks
  qint64 lastTickCpuUs_ = 0;
  bool numbering_ = false;
  int nextCount_ = 1;
  qint64 seq_ = 0;  // the number of the last poll written
  bool ready_ = false;
  bool echo_ = false;
  int echoed_ = 0;
  QTimer fill_;
  qint64 fillLeft_ = 0;
  QElapsedTimer fillClock_;
};

}  // namespace

int main(int argc, char** argv) {
  PrintingUi printingUi;
  norva::app::StartupHooks hooks;
  hooks.applicationReady = [&printingUi] {
    norva::platform::setUi(&printingUi);
    // The simulated counters reply at once, so readings follow the polls closely; a station
    // "without its counter" has them hold CTS off.
    const bool noCounter = qEnvironmentVariableIsSet("NORVA_TEST_STATION_NO_COUNTER");
    for (const QString& name : norva::counter::enumComPorts()) {
      if (!norva::counter::SimulatedCounter::isSimulatedName(name)) continue;
      auto device = norva::counter::SimulatedCounter::create(name);
      device->setReplyDelay(0);
      if (noCounter) device->setCts(false);
    }
  };
  hooks.windowsCreated = [&printingUi](norva::app::TForm1& form) -> std::unique_ptr<QObject> {
    return std::make_unique<Hook>(form, printingUi);
  };
  hooks.windowShown = [] { QTimer::singleShot(0, [] { emitLine(QStringLiteral("shown")); }); };
  const int status = norva::app::runStartupSequence(argc, argv, hooks);
  emitLine(QStringLiteral("closed"));
  norva::platform::setUi(nullptr);
  return status;
}
