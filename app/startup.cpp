// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/about.h"
#include "app/classic_style.h"
#include "app/environment.h"
#include "app/form1.h"
#include "app/formdde.h"
#include "app/icon.h"
#include "app/qt_ui.h"
#include "counter/sim_control.h"
#include "platform/dde.h"
#include "sharing/sharing_server.h"

namespace norva::app {

int runStartupSequence(int& argc, char** argv, const StartupHooks& hooks) {
  // The environment (tests, the demo, the user's folders) is read here, once, for the whole
  // program: the station is given it, the layers below keep their part.
  const StationContext context = stationContextFromEnvironment();
  installContext(context);
  prepareClassicStyle();
  QApplication app(argc, argv);
  // The window was laid out for the classic Windows look: group captions on the frame line,
  // buttons inside their groups. A user's own QT_STYLE_OVERRIDE still wins.
  useClassicStyle();
  QApplication::setApplicationName(QStringLiteral("NORVA"));
  QApplication::setWindowIcon(norvaIcon());
  QApplication::setFont(designFont());

  // The interface is French throughout, Qt's own dialogs included.
  QTranslator qtTranslator;
  if (qtTranslator.load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTranslator);

  // A station with a roomful of sharing clients needs more descriptors than the default.
  sharing::SharingServer::raiseOpenFileLimit();

  // A simulated counter can be driven from a second terminal (norva-sim); a real one never.
  counter::SimulatedControl simulatedControl;

  // Every box and dialog of the program is a Qt widget (a caller's hook may install another
  // service in its place).
  QtUi qtUi;
  platform::setUi(&qtUi);

  if (hooks.applicationReady) hooks.applicationReady();

  // The program's own command channel exists before any of its windows.
  platform::DdeServer ddeServer(exporting::ddeServiceNameFor(QApplication::applicationFilePath()));

  TForm1 form1(context);
  Taboutform aboutform(&form1);
  TFormDDE formDDE(&form1, ddeServer);
  form1.aboutform = &aboutform;
  form1.FormDDE = &formDDE;
  formDDE.setRegressiPath([&form1] { return form1.RegressiPath; });
  formDDE.setRegressiUnderWine([&form1] { return form1.RegressiUnderWine; });
  formDDE.prepareWine();
  std::unique_ptr<QObject> extra;
  if (hooks.windowsCreated) extra = hooks.windowsCreated(form1);

  form1.show();
  form1.activateWindow();
  if (hooks.windowShown) hooks.windowShown();
  const int status = QApplication::exec();
  extra.reset();
  return status;
}

}  // namespace norva::app
