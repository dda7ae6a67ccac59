// SPDX-License-Identifier: GPL-3.0-or-later
// Writes Qt's own standard-icon images that the window draws at its first paint as C++ arrays,
// at build time: the program then makes them without an image reader, whose first use looks
// through every image plugin installed (more than the rest of the first paint costs).
//   norva-iconbake <output.inc> <name>:<width>x<height> ...
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: norva-iconbake <output.inc> <name>:<width>x<height> ...\n");
    return 2;
  }
  // The images are resources of Qt Widgets: keep the library (and so its resources) linked.
  (void)QWidget::staticMetaObject.className();
  QByteArray out =
      "// Made by norva-iconbake from Qt's built-in images at build time; not to be edited.\n";
  QByteArray table;
  for (int i = 2; i < argc; ++i) {
    const QString wanted = QString::fromLocal8Bit(argv[i]);
    const QByteArray name = wanted.section(QLatin1Char(':'), 0, 0).toLatin1();
    const QString size = wanted.section(QLatin1Char(':'), 1);
    const int width = size.section(QLatin1Char('x'), 0, 0).toInt();
    const int height = size.section(QLatin1Char('x'), 1).toInt();
    QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                            .arg(QString::fromLatin1(name))
                            .arg(width),
                        "png");
    reader.setAutoDetectImageFormat(false);
    const QImage read = reader.read();
    if (read.isNull() || read.width() != width || read.height() != height) {
      std::fprintf(stderr, "norva-iconbake: %s: %s\n", qPrintable(wanted),
                   qPrintable(reader.errorString()));
      return 1;
    }
    // 32 bits per pixel as Qt holds them, written as numbers so the bytes follow the machine.
    const QImage image = read.depth() == 32 ? read : read.convertToFormat(QImage::Format_ARGB32);
    out += QByteArray("static const quint32 kPixels") + QByteArray::number(i) + "[] = {";
    for (int y = 0; y < height; ++y) {
      const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) out += "0x" + QByteArray::number(line[x], 16) + "u,";
      out += '\n';
    }
    out += "};\n";
    table += "    {\"" + name + "\", " + QByteArray::number(width) + ", " +
             QByteArray::number(height) + ", QImage::Format(" +
             QByteArray::number(int(image.format())) + "), kPixels" + QByteArray::number(i) +
             "},\n";
  }
  out += "static const BakedImage kBakedImages[] = {\n" + table + "};\n";
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "norva-iconbake: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
