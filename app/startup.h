// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace norva::app {

class TForm1;

// Where a caller of the start-up sequence may add something of its own (the test station's
// automation, a start-up timing). Every hook is optional.
struct StartupHooks {
  // The application object exists and is set up; no window exists yet.
  std::function<void()> applicationReady;
  // Every window exists; what it returns lives until the event loop has ended.
  std::function<std::unique_ptr<QObject>(TForm1&)> windowsCreated;
  // The main window has just been shown.
  std::function<void()> windowShown;
};

// The program's start-up: the application object with its title, look, font, language and
// network rules; the program's command channel; the main window, the About box and the DDE
// form; then the event loop until the main window closes. Returns the event loop's status.
int runStartupSequence(int& argc, char** argv, const StartupHooks& hooks = {});

}  // namespace norva::app
