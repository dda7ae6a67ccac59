// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt box service of the window: what the station's notices become on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/qt_ui.h"

namespace norva::test {
namespace {

// The program's own boxes: a notice withdrawn closes only the boxes with its text, the
// innermost first or not.
TEST(QtUiTest, AWithdrawnNoticeClosesOnlyTheBoxesWithItsText) {
  app::QtUi boxes;
  const QString noCounter = QStringLiteral("Aucun appareil trouvé");
  const QString other = QStringLiteral("non connecté");
  QStringList closed;
  auto openBoxes = [] {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) texts << box->text();
    texts.sort();
    return texts;
  };
  QStringList seenInside;
  QStringList seenAfterOther;
  QStringList seenAfterWithdrawn;
  // The no-counter box open, another box over it; the no-counter one is withdrawn from beneath.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      seenInside = openBoxes();
      boxes.withdrawMessage(QStringLiteral("un autre texte"));
      seenAfterOther = openBoxes();
      boxes.withdrawMessage(noCounter);
      seenAfterWithdrawn = openBoxes();
      QTimer::singleShot(0, [&] { boxes.withdrawMessage(other); });
    });
    boxes.showMessage(other);
    closed << other;
  });
  boxes.showMessage(noCounter);
  closed << noCounter;
  EXPECT_EQ(seenInside, (QStringList{noCounter, other}));
  EXPECT_EQ(seenAfterOther, seenInside);
  EXPECT_EQ(seenAfterWithdrawn, QStringList{other});
  EXPECT_EQ(closed, (QStringList{other, noCounter}));
  EXPECT_TRUE(openBoxes().isEmpty());
}

}  // namespace
}  // namespace norva::test
