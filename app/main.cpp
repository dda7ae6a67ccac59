// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <memory>

#include "app/command_line.h"
#include "app/form1.h"
#include "app/startup.h"

namespace {

// A logout or a shutdown (SIGHUP, SIGTERM) ends the program the way « Quitter » does, so the
// series is closed and not taken for an interrupted one at the next start. The handler only
// writes a byte; the event loop does the rest.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
  errno = saved;
}

bool catchQuitSignals() {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer on the terminal, before anything needs a display.
  if (const auto status = norva::app::answerTerminalOptions(argc, argv)) return *status;
  norva::app::StartupHooks hooks;
  if (catchQuitSignals()) {
    hooks.windowsCreated = [](norva::app::TForm1& form) -> std::unique_ptr<QObject> {
      auto notifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &form, [&form] {
        char bytes[16];
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        try {
          form.Quitter1Click();
        } catch (...) {
          // The window is closing whatever happened; ending the program comes first.
        }
        // Also ends a box that was open meanwhile (its question is asked again next time).
        QApplication::exit(0);
      });
      return notifier;
    };
  }
  return norva::app::runStartupSequence(argc, argv, hooks);
}
