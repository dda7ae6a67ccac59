#include "app/command_line.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  // --help and --version answer on the terminal, before anything needs a display.
  if (const auto status = norva::app::answerTerminalOptions(argc, argv)) return *status;
  return norva::app::runStartupSequence(argc, argv);
}
