#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "store/record_store.h"

namespace norva::platform {
class DdeServer;
class DdeClientConv;
class WineBridge;
}  // namespace norva::platform

namespace norva::exporting {

// The clipboard text handed to Regressi: the program's path, "Radioactivité", then the table's
// lines, each followed by CR LF.
QString regressiClipboardText(const QString& executablePath, const QStringList& memoLines);
// The same from the record store. The clipboard's text ends at its first NUL, so a NUL byte
// inside a record is sent as U+2400 (the table's placeholder) rather than cutting off every
// later record; every other byte goes as it is, Latin-1.
QString regressiClipboardTextOf(const QString& executablePath, const store::RecordStore& records);

// A DDE request's text as lines: split at CR, LF or CR LF; a final line break ends the last line
// and adds none; empty text has no lines.
QStringList splitMacroLines(const QString& request);

// The command word of a request line: the text before the first "(" when the line holds a "("
// with its first ")" after it, else the whole line. Nothing is trimmed.
QString macroCommandWord(const QString& line);

// True when the request (already split into lines) asks for the focus: exactly one line whose
// word is "FOCUS" in any letter case.
bool isFocusRequest(const QStringList& msg);

// The name our own DDE service takes: the executable's file name without its folder and without
// everything from its first "." on.
QString ddeServiceNameFor(const QString& executablePath);

// Regressi's path from its registry entry (HKEY_CURRENT_USER\Software\Regressi\Regressi, value
// "Path"), or the built-in default. Creates the empty key "Software\Regressi" when missing.
// A "Path" value that is not text throws ERegistryException "Invalid data type for 'Path'".
// When our own registry has no "Path" and Wine can be used, the analysis program is a Windows one
// run under Wine (`underWine` is set): the same value is read from the Wine prefix's user.reg,
// else the built-in default stands, as a path inside the prefix.
QString readRegressiPath(bool* underWine = nullptr);
QString defaultRegressiPath();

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
  QString RegressiPath() const;

  // Whether RegressiPath is a Windows program run under Wine: then it is reached through the
  // bridge program instead of our own command channel.
  void setRegressiUnderWine(std::function<bool()> underWine);
  bool RegressiUnderWine() const;
  // Starts the bridge when the analysis program is installed under Wine, so that it can call us
  // back from the start; otherwise it starts at the first transfer.
  void prepareWine();

  void SendMemoToRegressi(const QStringList& memoLines, bool add);
  void SendMemoToRegressi(const store::RecordStore& records, bool add);
  void SendRegressiCommand(const QString& command);
  void LaunchRegressi();
  void ExecuteMacro(const QStringList& msg);

  // Test seams. The waits block the thread (the original slept on the UI thread); tests may
  // record them instead. Starting "Regressi" from the search path defaults to a detached
  // process.
  void setSleepFunction(std::function<void(int ms)> sleep);
  void setCommandLineStarter(std::function<bool(const QString& program)> start);
  // How long the bridge to Wine may take to come up and to answer before it counts as hung.
  void setWineTimeouts(int readyMs, int answerMs);

 private:
  bool openConversation(platform::DdeClientConv& conv);
  void sleepMs(int ms);
  platform::WineBridge& bridge();
  void launchUnderWine();
  void sendThroughWine(const QString& command);
  bool openWineConversation();
  void waitMs(int ms);

  QWidget* mainWindow_;
  platform::DdeServer& server_;
  std::function<QString()> regressiPath_;
  std::function<void(int)> sleep_;
  std::function<bool(const QString&)> startCommandLine_;
  std::function<bool()> underWine_;
  std::unique_ptr<platform::WineBridge> bridge_;
  int wineReadyTimeoutMs_ = 0;  // 0: the bridge's own
  int wineAnswerTimeoutMs_ = 0;
  bool busy_ = false;  // a transfer through Wine waits in a local event loop
};

}  // namespace norva::exporting
