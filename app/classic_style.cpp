// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/classic_style.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace norva::app {
namespace {

struct BakedImage {
  const char* name;
  int width;
  int height;
  QImage::Format format;
  const quint32* pixels;
};
#include "builtin_icons.inc"

// The image baked in at build time, if this one was.
QImage bakedImage(const QString& name, const QSize& size) {
  for (const BakedImage& baked : kBakedImages)
    if (QLatin1String(baked.name) == name && QSize(baked.width, baked.height) == size)
      return QImage(reinterpret_cast<const uchar*>(baked.pixels), baked.width, baked.height,
                    baked.width * 4, baked.format);
  return {};
}

// One of Qt's built-in images, made only when first drawn or measured, one size at a time, from
// the pixels baked in at build time or else read with the PNG reader alone: the buttons draw the
// small one, and decoding the large ones too would cost the window's first paint more than
// everything else it draws. A size in between, or a scaled screen, gets every size read, so Qt
// chooses among all of them as for any icon. With a desktop icon theme in force by then, the base
// style's icon is used instead, as the base style would (asking for the theme's name at start-up
// would have the icon loader look through its plugins while the window is built).
class BuiltInIconEngine : public QIconEngine {
 public:
  BuiltInIconEngine(const char* name, std::initializer_list<QSize> sizes, QStyle* base,
                    QStyle::StandardPixmap which)
      : name_(QLatin1String(name)), sizes_(sizes), base_(base), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon(rect.size() * painter->device()->devicePixelRatio())
        .paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon(size).pixmap(size, 1.0, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon(size).actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    if (themed()) return icon_.availableSizes(mode, state);
    return sizes_;
  }
  QIconEngine* clone() const override { return new BuiltInIconEngine(*this); }
  QString key() const override { return QStringLiteral("NorvaBuiltIn"); }

 private:
  // The icon theme decides once, at the first use.
  bool themed() {
    if (!decided_) {
      decided_ = true;
      themed_ = !QIcon::themeName().isEmpty() && base_;
      if (themed_) icon_ = base_->standardIcon(which_);
    }
    return themed_;
  }

  // An icon holding at least the image Qt would choose for `size`.
  const QIcon& icon(const QSize& size) {
    if (themed()) return icon_;
    const bool shipped = sizes_.contains(size);
    for (const QSize& each : sizes_)
      if (each == size || !shipped) read(each);
    return icon_;
  }

  void read(const QSize& size) {
    if (read_.contains(size)) return;
    read_.append(size);
    if (const QImage baked = bakedImage(name_, size); !baked.isNull()) {
      icon_.addPixmap(QPixmap::fromImage(baked));
      return;
    }
    QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                            .arg(name_)
                            .arg(size.width()),
                        "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) icon_.addPixmap(QPixmap::fromImage(image));
  }

  QString name_;
  QList<QSize> sizes_;
  QPointer<QStyle> base_;
  QStyle::StandardPixmap which_;
  bool decided_ = false;
  bool themed_ = false;
  QList<QSize> read_;
  QIcon icon_;
};

}  // namespace

ClassicStyle::ClassicStyle() : QProxyStyle(QStringLiteral("Windows")) {}

QIcon ClassicStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                 const QWidget* widget) const {
  const auto builtIn = [&](const char* name, std::initializer_list<QSize> sizes) {
    return QIcon(new BuiltInIconEngine(name, sizes, baseStyle(), standardIcon));
  };
  switch (standardIcon) {
    case SP_DialogSaveButton:
      return builtIn("standardbutton-save", {{16, 16}, {32, 32}, {128, 128}});
    case SP_ArrowRight:
      return builtIn("right", {{16, 16}, {32, 32}, {128, 128}});
    case SP_ToolBarHorizontalExtensionButton:
      return builtIn("toolbar-ext-h", {{8, 5}, {16, 10}, {32, 20}});
    default:
      return QProxyStyle::standardIcon(standardIcon, option, widget);
  }
}

int ClassicStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
  if (metric == PM_MenuBarItemSpacing) return 0;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize ClassicStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                     const QSize& contentsSize, const QWidget* widget) const {
  if (type == CT_MenuBarItem) return contentsSize + QSize(6, 4);
  return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

bool ClassicStyle::inUse() {
  return qobject_cast<const ClassicStyle*>(QApplication::style());
}

void prepareClassicStyle() {
  // By name, before the application object exists: it then starts in the Windows style instead
  // of making the desktop's default style first, only for it to be replaced at once.
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE"))
    QApplication::setStyle(QStringLiteral("Windows"));
}

void useClassicStyle() {
  if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) QApplication::setStyle(new ClassicStyle);
}

}  // namespace norva::app
