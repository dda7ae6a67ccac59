// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt box service of the window: what the station's notices become on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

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

// The boxes that leave the program running: open() returns at once with the box on screen, and
// the answer is the index of the button pressed (the last one when closed otherwise).
TEST(QtUiTest, ABoxThatDoesNotBlockAnswersWithTheChoiceTaken) {
  app::QtUi boxes;
  const QString text = QStringLiteral("La restaurer ?");
  const auto openBox = [&]() -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text)
        return box;
    return nullptr;
  };
  const auto press = [&](const QString& caption) {
    for (QAbstractButton* button : openBox()->buttons())
      if (button->text() == caption) button->click();
  };
  struct Case {
    const char* what;
    QStringList choices;
    std::function<void()> user;
    int expected;
  };
  const QStringList yesNo{QStringLiteral("Oui"), QStringLiteral("Non")};
  const Case cases[] = {
      {"Oui", yesNo, [&] { press(QStringLiteral("Oui")); }, 0},
      {"Non", yesNo, [&] { press(QStringLiteral("Non")); }, 1},
      {"closed otherwise", yesNo, [&] { openBox()->reject(); }, 1},
      {"one choice, withdrawn", {QStringLiteral("OK")}, [&] { boxes.withdrawMessage(text); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int answer = -1;
    boxes.openQuestion(text, c.choices, [&](int choice) { answer = choice; });
    ASSERT_NE(openBox(), nullptr) << "the box is on screen once open() returned";
    EXPECT_EQ(answer, -1);
    c.user();
    EXPECT_EQ(answer, c.expected);
    QCoreApplication::processEvents();
    EXPECT_EQ(openBox(), nullptr);
  }
}

}  // namespace
}  // namespace norva::test
