#include "app/startup.h"

int main(int argc, char** argv) {
  return norva::app::runStartupSequence(argc, argv);
}
