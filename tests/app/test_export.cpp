// SPDX-License-Identifier: GPL-3.0-or-later
// The "Traitement" buttons and the analysis program's path, through the main window. What the
// saved file holds, its errors and how the path is read are the export layer's own tests.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include "app/formdde.h"
#include "platform/dde.h"
#include "platform/semaphore.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

// Clicks the main window's save and transfer buttons and checks the file, the clipboard and the
// messages that result. The fixture prepares the simulated port but does not open the window: each
// test does so itself, after writing any registry value that creation has to read. Dialog answers
// are set in the recording interface before the click, and the requests it received are read back
// afterwards.
class ExportWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(files.isValid());
    counter = device("sim:a");
    declarePorts({"sim:a"});
  }

  // The marker keeps a file that was never written apart from one written empty.
  QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir files;
  std::shared_ptr<counter::SimulatedCounter> counter;
};

TEST_F(ExportWindowTest, SavesTheTableWithTheReadingsOfTheMomentTheDialogIsConfirmed) {
  startWindow();
  form->Button2->click();
  fire(form->station.series().timer());
  // Two header lines and one reading make three.
  ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 3; }));
  const QString path = files.filePath(QStringLiteral("essai"));
  // The answer has no extension; the file is expected under essai.txt.
  ui.saveAnswer = path;
  form->EnregistreBtn->click();
  ASSERT_EQ(ui.saveRequests.size(), 1u);
  EXPECT_EQ(ui.saveRequests[0].filter, QStringLiteral("Fichier Texte|*.txt"));
  EXPECT_EQ(ui.saveRequests[0].defaultExt, QStringLiteral("txt"));
  EXPECT_EQ(ui.saveRequests[0].proposedName, QStringLiteral("Comptage"));
  EXPECT_EQ(readFile(path + QStringLiteral(".txt")), QByteArray("t\tcoups\r\ns\t\r\n5\t3\r\n"));
  // Cancel writes nothing; the next click proposes "Comptage" again.
  ui.saveAnswer.reset();
  form->EnregistreBtn->click();
  EXPECT_EQ(ui.saveRequests.back().proposedName, QStringLiteral("Comptage"));
  EXPECT_TRUE(ui.all.isEmpty());
}

TEST_F(ExportWindowTest, RegressiPathFromTheRegistry) {
  {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    // The value is stored as an expandable string, yet the window must hold it with %HOME% still
    // in place.
    key.writeString(QStringLiteral("Path"), QStringLiteral("%HOME%/regressi"),
                    platform::RegType::ExpandSz);
  }
  createWindow();
  EXPECT_EQ(form->RegressiPath, QStringLiteral("%HOME%/regressi"));
}

// The integer makes reading the path fail during creation. The error is reported, the table never
// gets its header lines, hence the count of 0, and the path stays at its default.
TEST_F(ExportWindowTest, PathOfAnotherTypeSkipsTheRestOfCreation) {
  {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    ASSERT_TRUE(key.openKey(QStringLiteral("Software\\Regressi\\Regressi"), true));
    key.writeInteger(QStringLiteral("Path"), 7);
  }
  createWindow();
  // No "." is added after the closing quote.
  EXPECT_EQ(ui.errors, QStringList{"Invalid data type for 'Path'"});
  EXPECT_EQ(form->Memo->lineCount(), 0);
  EXPECT_EQ(form->RegressiPath, exporting::defaultRegressiPath());
}

TEST_F(ExportWindowTest, RegressiButtonPutsThePreambleAndTheTableOnTheClipboard) {
  startWindow();
  // Names of this test's own, so parallel tests never see its running-program sign or channel.
  const QString prefix =
      QStringLiteral("norva-window-test-%1-").arg(QCoreApplication::applicationPid());
  // Both prefixes are set before the server and the form that work under them are built.
  platform::setSemaphorePrefix(prefix);
  platform::setDdeSocketPrefix(prefix);
  platform::DdeServer ownServer(
      QStringLiteral("norva-window-test-%1").arg(QCoreApplication::applicationPid()));
  app::TFormDDE formDDE(form.get(), ownServer);
  // Waits return at once, the command-line start reports failure and the path below does not
  // exist, so each way of reaching the program fails without delay.
  formDDE.setSleepFunction([](int) {});
  formDDE.setCommandLineStarter([](const QString&) { return false; });
  formDDE.setRegressiPath(files.filePath(QStringLiteral("no-regressi-here")));
  form->FormDDE = &formDDE;
  form->BitBtn1->click();
  // The clipboard holds the program's path, a title line and the two header lines, each ended by
  // CR LF, although the transfer itself failed.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QCoreApplication::applicationFilePath() +
                QStringLiteral("\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n"));
  EXPECT_EQ(ui.messages, QStringList{"Impossible de lancer Regressi"});
  // The hidden form is a local of this test, so the window must drop its pointer before the local
  // is destroyed.
  form->FormDDE = nullptr;
  // The prefixes are process-wide and would otherwise reach the next test.
  platform::setSemaphorePrefix(QString());
  platform::setDdeSocketPrefix(QString());
}

}  // namespace
}  // namespace norva::test
