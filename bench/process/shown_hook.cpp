// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a Qt program (LD_PRELOAD) to time its start-up from outside without touching
// it: once its first top-level window has been shown and the event loop runs, prints
// "shown cpu_us=<CPU time of the process so far>" and quits. The same hook serves the program
// and the bare window it is compared with.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <ctime>

namespace {

class ShownFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isTopLevel() && window->isExposed()) {
        done_ = true;
        QTimer::singleShot(0, [] {
          timespec cpu{};
          clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
          std::printf("shown cpu_us=%lld\n",
                      static_cast<long long>(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000);
          std::fflush(stdout);
          QCoreApplication::quit();
        });
      }
    }
    return false;
  }

 private:
  bool done_ = false;
};

void install() {
  auto* app = QCoreApplication::instance();
  app->installEventFilter(new ShownFilter(app));
}

// Runs when the program constructs its application object.
[[maybe_unused]] const bool registered = [] {
  qAddPreRoutine(install);
  return true;
}();

}  // namespace
