// The yardstick for start-up time: a bare Qt main window of the same size, shown, nothing else.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(441, 382);
  window.show();
  QTimer::singleShot(0, [] {
    std::puts("shown");
    std::fflush(stdout);
    QApplication::quit();
  });
  return QApplication::exec();
}
