// The program as it is shipped (its own start-up sequence, linking the windows but not the plot
// library), driven from stdin, for the tests of the window « Graphique et statistiques » opened
// through its library loaded on first use. It speaks the test station's line protocol
// (tests/load/station_process.h): "shown", "ready counter|nocounter", "error <text>" and
// "message <text>" for every box.
//
// Commands:
//   start          « Lancer »
//   poll <count>   one poll of the acquisition, the simulated counter answering <count>
//   graphique      « Graphique et statistiques » (Ctrl+G)
//   plot           print "plot none" or "plot visible=yes|no title=<..> stats=<text>": the window
//                  as the user sees it, found among the top-level windows
//   maps           print "maps plot=<path>|no charts=yes|no svg=yes|no": the plot library the
//                  process has loaded, and whether it has loaded Qt Charts and Qt Svg
//   saveplot <path> « Enregistrer l'image… » of the plot window, the save dialog answered with
//                  <path>; prints "saveplot bytes=<size of the file written>"
//   library <path> look for the plot library at <path> only
//   lines          print "lines <number of lines of the table>"
//   ping           print "pong"
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "app/comled.h"
#include "app/form1.h"
#include "app/plot_loader.h"
#include "app/startup.h"
#include "counter/port_list.h"
#include "counter/simulated_counter.h"
#include "platform/ui.h"

namespace {

void emitLine(const QString& line) {
  QString text = line;
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Boxes are printed instead of shown.
class PrintingUi : public norva::platform::UiService {
 public:
  void showMessage(const QString& text) override { emitLine(QStringLiteral("message ") + text); }
  void showError(const QString& text) override { emitLine(QStringLiteral("error ") + text); }
  std::optional<QString> getSaveFileName(QWidget*, const SaveRequest&) override {
    return std::exchange(saveAnswer, std::nullopt);
  }
  std::optional<QString> saveAnswer;
  int execDialog(QDialog&) override { return QDialog::Rejected; }
};

QString yesNo(bool v) {
  return v ? QStringLiteral("yes") : QStringLiteral("no");
}

class Hook : public QObject {
 public:
  Hook(norva::app::TForm1& form, PrintingUi& ui)
      : form_(form), ui_(ui), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, &Hook::readInput);
    watch_.setInterval(10);
    connect(&watch_, &QTimer::timeout, this, [this] {
      if (!form_.firstActivationDone()) return;
      watch_.stop();
      emitLine(form_.ComLed3->state() == norva::app::lsOn ? QStringLiteral("ready counter")
                                                          : QStringLiteral("ready nocounter"));
    });
    watch_.start();
  }

 private:
  void readInput() {
    char chunk[1024];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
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
      run(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
    }
  }

  // The window « Graphique et statistiques » as the user finds it among the windows.
  static QWidget* plotWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("FormGraphique")) return w;
    return nullptr;
  }

  static QString loaded() {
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

  void run(const QString& command, const QString& argument) {
    if (command == QLatin1String("start")) {
      form_.Button2->click();
    } else if (command == QLatin1String("poll")) {
      if (auto device = norva::counter::SimulatedCounter::find(form_.ComPort.Port()))
        device->setFixedCount(argument.toInt());
      QMetaObject::invokeMethod(&form_.Timer1, "timeout", Qt::DirectConnection);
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
      const QString maps = loaded();
      emitLine(QStringLiteral("maps plot=%1 charts=%2 svg=%3")
                   .arg(plotLibrary(maps), yesNo(maps.contains(QLatin1String("libQt6Charts.so"))),
                        yesNo(maps.contains(QLatin1String("libQt6Svg.so")))));
    } else if (command == QLatin1String("library")) {
      norva::app::setPlotLibraryCandidates({argument});
    } else if (command == QLatin1String("lines")) {
      emitLine(QStringLiteral("lines %1").arg(form_.Records.lineCount()));
    } else if (command == QLatin1String("ping")) {
      emitLine(QStringLiteral("pong"));
    } else if (!command.isEmpty()) {
      emitLine(QStringLiteral("unknown ") + command);
    }
  }

  norva::app::TForm1& form_;
  PrintingUi& ui_;
  QSocketNotifier input_;
  QByteArray pending_;
  QTimer watch_;
};

}  // namespace

int main(int argc, char** argv) {
  PrintingUi printingUi;
  norva::app::StartupHooks hooks;
  hooks.applicationReady = [&printingUi] {
    norva::platform::setUi(&printingUi);
    for (const QString& name : norva::counter::enumComPorts()) {
      if (!norva::counter::SimulatedCounter::isSimulatedName(name)) continue;
      norva::counter::SimulatedCounter::create(name)->setReplyDelay(0);
    }
  };
  hooks.windowsCreated = [&printingUi](norva::app::TForm1& form) -> std::unique_ptr<QObject> {
    return std::make_unique<Hook>(form, printingUi);
  };
  hooks.windowShown = [] { QTimer::singleShot(0, [] { emitLine(QStringLiteral("shown")); }); };
  const int status = norva::app::runStartupSequence(argc, argv, hooks);
  norva::platform::setUi(nullptr);
  return status;
}
