// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

namespace norva::app {

// The classic Windows look the window was laid out for. The standard icons the program shows
// (the save and arrow glyphs of « Enregistrer » and « Regressi », the menu bar's overflow
// button) are Qt's own PNG images, read as PNG: asking the base style would have every image
// plugin loaded and probed for them at start-up. With a desktop icon theme in force, the theme's
// icons are used, as the base style would.
class ClassicStyle : public QProxyStyle {
  Q_OBJECT
 public:
  ClassicStyle();

  QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
  // The menu bar's entries sit tighter than Qt's default, so that the seven of the main window
  // fit its designed width on one line (a Windows menu bar would wrap onto a second line; Qt's
  // hides the rest behind a button): no spacing, 3 pixels each side of a caption, 2 above and
  // below.
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                         const QWidget* widget = nullptr) const override;

  // Whether the application runs in this style (not in one the user chose).
  static bool inUse();
};

// Call before the application object is made (then useClassicStyle once it exists).
void prepareClassicStyle();

// Makes ClassicStyle the application's style, unless the user chose one (QT_STYLE_OVERRIDE).
// Call once the application object exists, before any window is made.
void useClassicStyle();

}  // namespace norva::app
