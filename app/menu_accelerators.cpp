// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menu_accelerators.h"

#include <QAction>
#include <QSet>

namespace norva::app {
namespace {

// Gives the entries of one menu keyboard accelerators in two passes. The first collects the
// letters already marked, so that the second, which marks the first free letter or digit of each
// other caption, cannot take one that a later entry holds. markIndex tells both passes what a mark
// is: a doubled "&&" is a literal ampersand and does not count.
int markIndex(const QString& caption) {
  for (int i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return i;
  }
  return -1;
}

}  // namespace

QString stripAccelerator(const QString& caption) {
  QString out;
  for (int i = 0; i < caption.size(); ++i) {
    // Drops the "&" and keeps the next character unexamined: "&&" gives "&", and a lone "&" at the
    // end stays.
    if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

void autoAccelerate(const QList<QAction*>& entries) {
  QSet<QChar> taken;
  for (QAction* action : entries) {
    const QString caption = action->text();
    const int mark = markIndex(caption);
    if (mark >= 0) taken.insert(caption[mark + 1].toUpper());
  }
  for (QAction* action : entries) {
    if (action->isSeparator()) continue;
    const QString caption = action->text();
    if (markIndex(caption) >= 0) continue;
    for (int i = 0; i < caption.size(); ++i) {
      const QChar c = caption[i];
      if (!c.isLetterOrNumber() || taken.contains(c.toUpper())) continue;
      taken.insert(c.toUpper());
      QString marked = caption;
      marked.insert(i, QLatin1Char('&'));
      action->setText(marked);
      break;
    }
  }
}

}  // namespace norva::app
