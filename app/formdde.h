// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "export/regressi.h"
#include "store/record_store.h"

namespace norva::platform {
class DdeServer;
class DdeClientConv;
class WineBridge;
}  // namespace norva::platform

namespace norva::app {

// The hidden form holding the DDE conversations with Regressi (caption "Acquisition", never
// shown).
class TFormDDE : public QWidget {
 public:
  // Registers the topic "ServeurDDE" on `server`, whose FOCUS requests bring `mainWindow` to the
  // front.
  TFormDDE(QWidget* mainWindow, platform::DdeServer& server);
  ~TFormDDE() override;

  // RegressiPath lives in the main window; it is read at each launch.
  void setRegressiPath(std::function<QString()> path);
  void setRegressiPath(const QString& path);
  QString regressiPath() const;

  // Whether RegressiPath is a Windows program run under Wine: then it is reached through the
  // bridge program instead of our own command channel.
  void setRegressiUnderWine(std::function<bool()> underWine);
  bool regressiUnderWine() const;
  // Starts the bridge when the analysis program is installed under Wine, so that it can call us
  // back from the start; otherwise it starts at the first transfer.
  void prepareWine();

  void SendMemoToRegressi(const store::RecordStore& records, bool add);
  void SendRegressiCommand(const QString& command);
  void LaunchRegressi();
  void ExecuteMacro(const QStringList& msg);

  // Test seams. The waits turn the event loop, so the window stays served; tests may record
  // them instead. Starting "Regressi" from the search path defaults to a detached
  // process.
  void setSleepFunction(std::function<void(int ms)> sleep);
  void setCommandLineStarter(std::function<bool(const QString& program)> start);
  // How long the bridge to Wine may take to come up and to answer before it counts as hung.
  void setWineTimeouts(int readyMs, int answerMs);

 private:
  bool openConversation(platform::DdeClientConv& conv);
  bool sleepMs(int ms);
  platform::WineBridge& bridge();
  void launchUnderWine();
  void sendThroughWine(const QString& command);
  bool openWineConversation();
  // The first line of the clipboard text: our executable's path, as the analysis program's
  // system names it.
  QString ownPathForRegressi() const;
  // Turns the event loop for `ms` milliseconds; false when the application is leaving.
  bool waitMs(int ms);

  QWidget* mainWindow_;
  platform::DdeServer& server_;
  std::function<QString()> regressiPath_;
  std::function<void(int)> sleep_;
  std::function<bool(const QString&)> startCommandLine_;
  std::function<bool()> underWine_;
  std::unique_ptr<platform::WineBridge> bridge_;
  int wineReadyTimeoutMs_ = 0;  // 0: the bridge's own
  int wineAnswerTimeoutMs_ = 0;
  bool busy_ = false;     // a transfer waits in a local event loop
  bool leaving_ = false;  // the application's exit ended a wait
};

}  // namespace norva::app
