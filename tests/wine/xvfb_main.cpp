// SPDX-License-Identifier: GPL-3.0-or-later
// Wine needs an X display, and Qt's clipboard reaches Windows programs only through X: this test
// binary starts an X server of its own and puts Qt on it, before the one QApplication exists.
// (The plot window's test on school screens uses it too, with a screen of the size it names.)
#include "xvfb_main.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/environment.h"
#include "common/test_outcome.h"

namespace norva::test {
std::string g_noDisplayReason;
}

namespace {

pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // A screen of the size a test asks for ("1280x800"), 1024 x 768 otherwise.
    const char* size = std::getenv("NORVA_TEST_SCREEN");
    const std::string screen = std::string(size && *size ? size : "1024x768") + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
           screen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string display;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // This X server has no session bus: Qt would try to start one for it (and libdbus keeps what
  // the failed attempt allocated).
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t xvfb = startXvfb();
  if (xvfb < 0) norva::test::g_noDisplayReason = "Xvfb could not be started";
  int status = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NORVA"));
    // What CTest sets reaches the layers below as the program's start-up gives it.
    norva::app::installContext(norva::app::stationContextFromEnvironment());
    ::testing::InitGoogleTest(&argc, argv);
    status = norva::test::programResult(RUN_ALL_TESTS());
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return status;
}
