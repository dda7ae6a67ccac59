// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: its layout, and the date and version of the executable it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>

#include "app/about.h"
#include "app/icon.h"

namespace norva::app {
namespace {

// Checks the layout of Taboutform and the date and version it takes from an executable file when
// shown. Most tests create a file with oldFile, pass its path to setExecutablePath, show the form
// and then read its two labels. The designed texts "Date" and "Version" serve as the sign that a
// label was not filled in. The default locale belongs to the whole process, so the fixture sets it
// before each test and puts the system's back afterwards.
const QString kHelper = QStringLiteral(NORVA_VERSIONED_HELPER);
const QDate kOldDate(2005, 3, 7);

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    ASSERT_TRUE(tmp_.isValid());
    // Fixes the month names: the expected "07 Mar 2005" would otherwise depend on the machine's
    // language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }

  // A copy of `source` (or a text file) dated 7 March 2005, so that the date shown cannot be
  // today's by chance.
  QString oldFile(const QString& name, const QString& source = QString()) {
    const QString path = tmp_.filePath(name);
    if (source.isEmpty()) {
      // This inner QFile is closed at the end of the block, before the date is set; a write
      // flushed later would change the modification time again.
      QFile f(path);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("no version here\n");
    } else {
      // QFile::copy does not overwrite, so within one test each name can be used only once.
      EXPECT_TRUE(QFile::copy(source, path));
    }
    QFile f(path);
    // setFileTime needs an open file. ReadWrite keeps the contents, whereas WriteOnly alone would
    // truncate the copied program and lose its version.
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(
        f.setFileTime(QDateTime(kOldDate, QTime(12, 0)), QFileDevice::FileModificationTime));
    return path;
  }

  QTemporaryDir tmp_;
};

// The form is never shown here, so the labels still hold their designed texts.
TEST_F(AboutTest, DesignedLayout) {
  Taboutform form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("A propos"));
  EXPECT_EQ(form.size(), QSize(265, 174));
  EXPECT_EQ(form.pos(), QPoint(547, 256));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form.Image1->geometry(), QRect(16, 16, 32, 32));
  EXPECT_EQ(form.Label1->geometry(), QRect(64, 16, 185, 33));
  EXPECT_EQ(form.Label1->text(), QStringLiteral("Logiciel de \"pilotage\" du Compteur de "
                                                "Radioactivit\u00e9 Naturelle"));
  EXPECT_TRUE(form.Label1->wordWrap());
  EXPECT_TRUE(form.Label1->alignment().testFlag(Qt::AlignHCenter));
  EXPECT_EQ(form.versionlabel->pos(), QPoint(16, 72));
  EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version"));
  EXPECT_EQ(form.Datelabel->pos(), QPoint(144, 72));
  EXPECT_EQ(form.Datelabel->text(), QStringLiteral("Date"));
}

TEST_F(AboutTest, ShowsTheFileDateAndVersion) {
  QApplication::setWindowIcon(norvaIcon());
  Taboutform form;
  form.setExecutablePath(oldFile(QStringLiteral("norva"), kHelper));
  form.show();
  EXPECT_EQ(form.Datelabel->text(), QStringLiteral("Du : 07 Mar 2005"));
  EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version : 2.10.3.15"));
  // The label grows with its text instead of cutting it.
  EXPECT_GE(form.versionlabel->width(), form.versionlabel->sizeHint().width());
  // The left edge stays at 16, so the longer text widens the label to the right only.
  EXPECT_EQ(form.versionlabel->pos(), QPoint(16, 72));
  // The program's picture is there once the box is shown.
  EXPECT_EQ(form.Image1->pixmap().size(), QSize(32, 32));
}

TEST_F(AboutTest, MonthFollowsTheUsersLocale) {
  // Replaces the English default from SetUp before the form is built; TearDown undoes it.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  Taboutform form;
  form.setExecutablePath(oldFile(QStringLiteral("norva"), kHelper));
  form.show();
  EXPECT_EQ(form.Datelabel->text(),
            QStringLiteral("Du : ") + QLocale(QLocale::French).toString(kOldDate, "dd MMM yyyy"));
  // The exact text above comes from Qt's own locale data. This check adds that the day keeps its
  // leading zero and the month is French, whatever follows "mars".
  EXPECT_TRUE(form.Datelabel->text().startsWith(QStringLiteral("Du : 07 mars")));
}

// The date needs only the file itself, so it appears even when no version can be read.
TEST_F(AboutTest, FileWithoutVersionFillsOnlyTheDate) {
  Taboutform form;
  form.setExecutablePath(oldFile(QStringLiteral("notes.txt")));
  form.show();
  EXPECT_EQ(form.Datelabel->text(), QStringLiteral("Du : 07 Mar 2005"));
  EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version"));
}

TEST_F(AboutTest, MissingFileLeavesBothLabels) {
  Taboutform form;
  // Nothing creates this path, so neither a date nor a version can be read.
  form.setExecutablePath(tmp_.filePath(QStringLiteral("gone")));
  form.show();
  EXPECT_EQ(form.Datelabel->text(), QStringLiteral("Date"));
  EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version"));
}

TEST_F(AboutTest, EveryShowingGivesTheSameTexts) {
  Taboutform form;  // the running test program: version 1.1.0.0, its own date
  // Computed from the running program, because its file date changes with each build. QLocale() is
  // the English default set in SetUp.
  const QString date =
      QStringLiteral("Du : ") +
      QLocale().toString(QFileInfo(QCoreApplication::applicationFilePath()).lastModified().date(),
                         "dd MMM yyyy");
  // The second round would catch a text appended to the previous one instead of replacing it.
  for (int showing = 0; showing < 2; ++showing) {
    form.show();
    EXPECT_EQ(form.Datelabel->text(), date) << showing;
    EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version : 1.1.0.0")) << showing;
    form.hide();
  }
}

TEST_F(AboutTest, LaterShowingKeepsTheLastTexts) {
  // The form lives for the whole run: a showing that fails keeps what the last one set.
  Taboutform form;
  form.setExecutablePath(oldFile(QStringLiteral("norva"), kHelper));
  form.show();
  form.hide();
  // This file has no version but carries the same 2005 date as the first, so it is the version
  // label that shows an earlier text being kept. On a fresh form the same kind of file leaves
  // "Version".
  form.setExecutablePath(oldFile(QStringLiteral("plain.txt")));
  form.show();
  EXPECT_EQ(form.Datelabel->text(), QStringLiteral("Du : 07 Mar 2005"));
  EXPECT_EQ(form.versionlabel->text(), QStringLiteral("Version : 2.10.3.15"));
}

}  // namespace
}  // namespace norva::app
