#include "app/classic_style.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

namespace norva::app {
namespace {

// Qt's built-in images, at every size it ships, read with the PNG reader alone.
QIcon builtInIcon(const char* name, std::initializer_list<int> sizes) {
  QIcon icon;
  for (int size : sizes) {
    QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                            .arg(QLatin1String(name))
                            .arg(size),
                        "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

ClassicStyle::ClassicStyle() : QProxyStyle(QStringLiteral("Windows")) {}

QIcon ClassicStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                 const QWidget* widget) const {
  if (QIcon::themeName().isEmpty()) {
    QIcon icon;
    switch (standardIcon) {
      case SP_DialogSaveButton:
        icon = builtInIcon("standardbutton-save", {16, 32, 128});
        break;
      case SP_ArrowRight:
        icon = builtInIcon("right", {16, 32, 128});
        break;
      case SP_ToolBarHorizontalExtensionButton:
        icon = builtInIcon("toolbar-ext-h", {8, 16, 32});
        break;
      default:
        break;
    }
    if (!icon.isNull()) return icon;
  }
  return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void useClassicStyle() {
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) QApplication::setStyle(new ClassicStyle);
}

}  // namespace norva::app
