// SPDX-License-Identifier: GPL-3.0-or-later
// The main() of every test program: the one application object, then the tests. Window tests
// get a QApplication; the tests of the layers below app/ run without any widget. The exit code
// tells CTest whether tests were skipped (common/test_outcome.h).
#include <gtest/gtest.h>

#include "app/environment.h"
#include "common/test_outcome.h"

#ifdef NORVA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  TestApplication app(argc, argv);
  TestApplication::setApplicationName(QStringLiteral("NORVA"));
  // What CTest sets (simulated ports only, the build's own state folder and Wine prefix) reaches
  // the layers below as the program's start-up gives it.
  norva::app::installContext(norva::app::stationContextFromEnvironment());
  ::testing::InitGoogleTest(&argc, argv);
  return norva::test::programResult(RUN_ALL_TESTS());
}
