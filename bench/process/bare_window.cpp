// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for start-up time: a bare Qt main window of the program's size, in its style and
// font, showing one label and one button; nothing else. Timed with the same hook as the program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE"))
    QApplication::setStyle(QStringLiteral("Windows"));
  QApplication app(argc, argv);
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  QApplication::setFont(font);
  QMainWindow window;
  window.resize(441, 402);
  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  auto* label = new QLabel(QStringLiteral("Informations"), central);
  label->setGeometry(248, 232, 177, 33);
  auto* button = new QPushButton(QStringLiteral("Lancer"), central);
  button->setGeometry(256, 72, 145, 33);
  window.show();
  return QApplication::exec();
}
