// SPDX-License-Identifier: GPL-3.0-or-later
// The data table on screen over the record store, its selection and copy, what screen readers
// get, and the journal as the window uses it: the restore question and the failure message.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include "app/formdde.h"
#include "window_fixture.h"

namespace norva::test {
namespace {

// Feeds replies to the window's reply handler and follows each record to the places it ends up:
// the table, the clipboard, the accessibility text, the saved file and the journal. The record
// store is the common source and holds raw bytes; each output applies its own treatment of line
// ends and NULs. SetUp() declares one counter but starts no window, so a journal test can first
// prepare the folder that start-up will look into. The first two lines of the table are headings,
// so records begin at row 2.
class TableViewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    counter = device("sim:a");
    declarePorts({"sim:a"});
  }

  // Replies as the counter delivers them, straight to the reply handler.
  void replies(const std::vector<QByteArray>& texts) {
    for (const QByteArray& text : texts) form->ComDataPacket1Packet(text);
    // Brings the view up to date at once, so that scroll position and selection can be checked
    // right after the replies without waiting for a repaint.
    form->Memo->flushPending();
  }

  QPoint rowCenter(int row) const {
    // The middle of a row, counted from the top of the viewport: with rows 16 pixels high, row 2
    // is at the margin + 32 + 8. It matches the line number only while the table is not scrolled.
    return {20, app::kTableMargin + row * form->Memo->rowHeight() + form->Memo->rowHeight() / 2};
  }

  QString journalFolder() const { return stateDir.filePath(QStringLiteral("norva")); }

  std::shared_ptr<counter::SimulatedCounter> counter;
};

TEST_F(TableViewTest, OneRecordIsOneLineWhateverBytesItHolds) {
  startWindow();
  form->station.setElapsedSeconds(5);
  // The length 7 is given because the text contains a NUL, at which the constructor would
  // otherwise stop. The lone byte E9 is shown as "é", one character for one byte.
  replies({"12", QByteArray("a\nb\rc\0d", 7), "\xe9"});
  EXPECT_EQ(form->Memo->lineCount(), 5);
  EXPECT_EQ(form->Memo->lines(),
            (QStringList{"t\tcoups", "s\t", "5\t12", QStringLiteral("5\ta\u240Ab\u240Dc\u2400d"),
                         QStringLiteral("5\té")}));
  // The visible symbols for LF, CR and NUL exist only in the view. The store keeps the original
  // bytes: 2 for "5" and the tab, then the 7 of the reply.
  EXPECT_EQ(form->station.series().records().line(3).toByteArray(), QByteArray("5\ta\nb\rc\0d", 9));
}

TEST_F(TableViewTest, SelectionWithMouseAndKeyboardCopiesTheSelectedLines) {
  startWindow();
  form->show();
  form->station.setElapsedSeconds(5);
  replies({"1", "2", "3"});
  QWidget* viewport = form->Memo->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, rowCenter(2));
  // Shift extends from the row of the plain click, which stays the fixed end. The later Shift+Down
  // moves the other end from row 3 to row 4, and so the third record joins the copy.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowCenter(3));
  QTest::keyClick(form->Memo, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("5\t1\n5\t2"));

  QTest::keyClick(form->Memo, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(form->Memo, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("5\t1\n5\t2\n5\t3"));

  // A plain arrow moves to one line; a drag selects what it goes over.
  QTest::keyClick(form->Memo, Qt::Key_Up);
  EXPECT_EQ(form->Memo->selectedText(), QStringLiteral("5\t2"));
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, rowCenter(0));
  // The move event is built by hand so that it names the left button as held; that is what
  // distinguishes a drag from the mouse passing over.
  QMouseEvent move(QEvent::MouseMove, rowCenter(1), viewport->mapToGlobal(rowCenter(1)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, rowCenter(1));
  EXPECT_EQ(form->Memo->selectedText(), QStringLiteral("t\tcoups\ns\t"));

  QTest::keyClick(form->Memo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(form->Memo, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("t\tcoups\ns\t\n5\t1\n5\t2\n5\t3"));
  // "Nouvelle Acquisition" leaves nothing selected.
  form->NouvelleAcquisition1->trigger();
  EXPECT_EQ(form->Memo->selectedText(), QString());
}

TEST_F(TableViewTest, FollowsTheLastLineUnlessScrolledAway) {
  startWindow();
  form->show();
  std::vector<QByteArray> many(200, "7");
  replies(many);
  QScrollBar* bar = form->Memo->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The scroll bar counts in lines. If 20 lines fit, 202 lines put the first visible one at 182,
  // and 182 + 20 reaches exactly the end.
  EXPECT_EQ(form->Memo->firstVisibleLine() + bar->pageStep(), form->Memo->lineCount());
  // Away from the bottom, a new record must not move what the user is reading. Returning to the
  // maximum is enough to follow again.
  bar->setValue(10);
  replies({"8"});
  EXPECT_EQ(bar->value(), 10);
  bar->setValue(bar->maximum());
  replies({"9"});
  EXPECT_EQ(bar->value(), bar->maximum());
  // The view shows the store's lines: no wait needed for what it reports.
  form->ComDataPacket1Packet("10");
  // This last record is not flushed. The count is the 2 headings and 200 + 1 + 1 + 1 records.
  EXPECT_EQ(form->Memo->lineCount(), 2 + 203);
}

TEST_F(TableViewTest, ScreenReadersReadAReadOnlyTextWhoseLinesAreTheTable) {
  startWindow();
  form->station.setElapsedSeconds(5);
  replies({"12", "a\nb"});
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(form->Memo);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::EditableText);
  EXPECT_TRUE(access->state().readOnly);
  EXPECT_TRUE(access->state().multiLine);
  const QString text = access->text(QAccessible::Value);
  EXPECT_EQ(text.split(QLatin1Char('\n')),
            (QStringList{"t\tcoups", "s\t", "5\t12", QStringLiteral("5\ta\u240Ab")}));
  QAccessibleTextInterface* textInterface = access->textInterface();
  ASSERT_NE(textInterface, nullptr);
  EXPECT_EQ(textInterface->characterCount(), text.size());
  int start = 0;
  int end = 0;
  // Offsets count characters, with one for each line end: 7 + 1 for the first heading and 2 + 1
  // for the second put this line at 11. Its 4 characters end at 15, and asking at 13 must find the
  // whole line.
  const int third = static_cast<int>(text.indexOf(QStringLiteral("5\t12")));
  EXPECT_EQ(textInterface->textAtOffset(third + 2, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("5\t12"));
  EXPECT_EQ(start, third);
  EXPECT_EQ(end, third + 4);
  EXPECT_EQ(textInterface->textAfterOffset(third, QAccessible::LineBoundary, &start, &end),
            QStringLiteral("5\ta\u240Ab"));
  // The selection is given in line numbers, both ends included, while the text interface reports
  // it in characters, here from 11 to 21.
  form->Memo->setSelection(2, 3);
  textInterface->selection(0, &start, &end);
  EXPECT_EQ(text.mid(start, end - start), QStringLiteral("5\t12\n5\ta\u240Ab"));
}

TEST_F(TableViewTest, SavedFileAndTransferKeepARecordWithALineEndInside) {
  startWindow();
  form->station.setElapsedSeconds(5);
  replies({"1", "a\nb", QByteArray("c\0d", 3), "2"});
  QTemporaryDir files;
  // The answer the save dialog will give, set before the click that asks for it.
  ui.saveAnswer = files.filePath(QStringLiteral("essai.txt"));
  form->EnregistreBtn->click();
  QFile saved(*ui.saveAnswer);
  // The expected content has its length, 37, written out because it contains a NUL. The LF inside
  // the record "a\nb" stays a bare LF, which is how it differs from the CR LF that ends a record.
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Every record, its bytes as they are, each followed by CR LF.
  EXPECT_EQ(saved.readAll(),
            QByteArray("t\tcoups\r\ns\t\r\n5\t1\r\n5\ta\nb\r\n5\tc\0d\r\n5\t2\r\n", 37));
  // The clipboard's text ends at a NUL: that byte goes as the placeholder, nothing is lost.
  EXPECT_EQ(
      exporting::regressiClipboardTextOf(QStringLiteral("/p"), form->station.series().records()),
      QStringLiteral("/p\r\nRadioactivité\r\nt\tcoups\r\ns\t\r\n5\t1\r\n5\ta\nb\r\n"
                     "5\tc\u2400d\r\n5\t2\r\n"));
}

// ---- The journal as the window uses it -----------------------------------------------------

TEST_F(TableViewTest, RecordsGoToTheJournalAndTheSeriesEndsWithTheWindow) {
  startWindow();
  form->station.setElapsedSeconds(5);
  replies({"1", "2"});
  const QString path = form->station.series().journal().currentPath();
  ASSERT_TRUE(path.startsWith(journalFolder())) << path.toStdString();
  // Flushed before the next poll.
  form->Button2->click();
  // Fires the poll directly instead of waiting for the period. The file is then read while the
  // series is still running, so the records must already have left the program's buffers.
  fire(form->station.series().timer());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("t\tcoups\r\ns\t\r\n5\t1\r\n5\t2\r\n"));
  form.reset();
  const QStringList left = QDir(journalFolder()).entryList(QDir::Files);
  ASSERT_EQ(left.size(), 1);
  // The "en-cours" mark in a name stands for a series that has not ended. Destroying the window
  // ends it, and the file loses the mark.
  EXPECT_FALSE(left[0].contains(QStringLiteral("en-cours")));
}

TEST_F(TableViewTest, AnInterruptedSeriesIsOfferedAfterTheProbeAndRestored) {
  ASSERT_TRUE(QDir().mkpath(journalFolder()));
  {
    // The planted file has four records: two whole, one with a byte that is no digit, and one cut
    // after its tab with no line end. Hence 2 measurements and 2 damaged lines in the question.
    // The block closes the file, so its content is written before the window looks for it.
    QFile file(QDir(journalFolder()).filePath(QStringLiteral("2026-12-01_09-30-15.en-cours.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t\tcoups\r\ns\t\r\n5\t1\r\n10\t\xe9\r\n15\t3\r\n20\t");
  }
  ui.questionAnswer = true;
  createWindow();
  // Creating the window asks nothing; the question belongs to the activation, after the probe.
  EXPECT_TRUE(ui.questions.isEmpty());
  form->FormActivate();
  ASSERT_TRUE(waitFor([&] { return !ui.questions.isEmpty(); }));
  EXPECT_EQ(ui.questions,
            QStringList{QStringLiteral(
                "Une série de mesures interrompue a été retrouvée (2 mesures, commencée le "
                "01/12/2026 à 09:30:15). 2 ligne(s) endommagée(s) du fichier ne peuvent pas être "
                "reprise(s). La restaurer ?")});
  // A byte no counter sends makes its line a damaged one, as a cut line is.
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t", "5\t1", "15\t3"}));
  // The restored records are this run's journal, which takes the old file's place: one file
  // holds the series, and it is not offered again.
  form->station.series().journal().sync();
  EXPECT_EQ(form->station.series().journal().currentPath(),
            QDir(journalFolder()).filePath(QStringLiteral("2026-12-01_09-30-15.en-cours.txt")));
  QFile current(form->station.series().journal().currentPath());
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  EXPECT_EQ(current.readAll(), QByteArray("t\tcoups\r\ns\t\r\n5\t1\r\n15\t3\r\n"));
  form.reset();
  EXPECT_EQ(QDir(journalFolder()).entryList(QDir::Files),
            QStringList{QStringLiteral("2026-12-01_09-30-15.txt")});
  ui.clear();
  startWindow();
  // Gives a late question time to appear, since its absence is what is tested.
  pump(50);
  EXPECT_TRUE(ui.questions.isEmpty());
}

TEST_F(TableViewTest, NonKeepsTheFileAndTheTableAsItIs) {
  ASSERT_TRUE(QDir().mkpath(journalFolder()));
  {
    QFile file(QDir(journalFolder()).filePath(QStringLiteral("2026-12-01_09-30-15.en-cours.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t\tcoups\r\ns\t\r\n5\t1\r\n");
  }
  ui.questionAnswer = false;
  startWindow();
  ASSERT_TRUE(waitFor([&] { return !ui.questions.isEmpty(); }));
  EXPECT_EQ(tableLines(), (QStringList{"t\tcoups", "s\t"}));
  // After a refusal the file stays but loses its "en-cours" mark, the sign by which a series
  // counts as interrupted.
  EXPECT_TRUE(
      QFile::exists(QDir(journalFolder()).filePath(QStringLiteral("2026-12-01_09-30-15.txt"))));
}

TEST_F(TableViewTest, AJournalThatCannotBeWrittenIsToldOnceAndCountingGoesOn) {
  // The journals' folder cannot be made: a file holds its place.
  {
    // Opening for writing creates the file, and the block closes it. With a plain file under the
    // folder's name, no journal can be created below it.
    QFile blocker(journalFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  startWindow();
  form->Button2->click();
  for (int i = 0; i < 5; ++i) {
    fire(form->station.series().timer());
    // Each poll brings one reply and so one line: 3 on the first turn, 7 on the fifth. Waiting for
    // it shows that the failing journal holds up neither the polls nor the table.
    ASSERT_TRUE(waitFor([&] { return form->Memo->lineCount() == 3 + i; }));
  }
  ASSERT_TRUE(waitFor([&] { return !ui.messages.isEmpty(); }));
  ASSERT_EQ(ui.messages.size(), 1) << ui.messages.join(QLatin1Char('|')).toStdString();
  // Only the beginning is compared, up to the folder; the rest of the path depends on the run.
  EXPECT_TRUE(ui.messages[0].startsWith(
      QStringLiteral("Le journal des mesures ne peut pas être écrit dans le fichier « ") +
      QDir::toNativeSeparators(journalFolder())));
  EXPECT_EQ(form->Memo->lineCount(), 7);
}

}  // namespace
}  // namespace norva::test
