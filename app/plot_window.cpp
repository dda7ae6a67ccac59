// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/plot_window.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QLegendMarker>
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/ui.h"

namespace norva::app {

using platform::runGuarded;
using platform::ui;
using platform::UiService;

namespace {

// Bars of the histogram at most; wider ranges group neighbouring counts.
constexpr int kMaxBars = 40;

QLocale chartLocale() {
  QLocale french(QLocale::French);
  french.setNumberOptions(QLocale::OmitGroupSeparator);
  return french;
}

QChart* makeChart() {
  auto* chart = new QChart();
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setLocalizeNumbers(true);
  chart->setLocale(chartLocale());
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

QCategoryAxis* makeAxis(const QString& title) {
  auto* axis = new QCategoryAxis();
  axis->setTitleText(title);
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  return axis;
}

// Gives `axis` the range, title and ticks of `wanted`; nothing when they are already those (a
// live series redraws often, its ticks change seldom).
void applyAxis(QCategoryAxis* axis, double min, double max, const QString& title,
               const std::vector<stats::AxisTick>& ticks) {
  if (axis->titleText() != title) axis->setTitleText(title);
  if (axis->min() != min || axis->max() != max) axis->setRange(min, max);
  const QStringList labels = axis->categoriesLabels();
  bool same = labels.size() == static_cast<qsizetype>(ticks.size()) && axis->startValue() == min;
  for (qsizetype i = 0; same && i < labels.size(); ++i)
    same = labels[i] == ticks[static_cast<std::size_t>(i)].label &&
           axis->endValue(labels[i]) == ticks[static_cast<std::size_t>(i)].value;
  if (same) return;
  for (const QString& label : labels) axis->remove(label);
  axis->setStartValue(min);
  for (const stats::AxisTick& tick : ticks) axis->append(tick.label, tick.value);
}

void applyAxis(QCategoryAxis* axis, const stats::Axis& wanted) {
  applyAxis(axis, wanted.min, wanted.max, wanted.title, wanted.ticks);
}

// Gives `series` these points; nothing when it has them already (a redraw that changes nothing,
// a resize, moves no point: the chart then lays none out again).
void setPoints(QXYSeries* series, const QList<QPointF>& points) {
  if (series->count() == points.size() && series->points() == points) return;
  series->replace(points);
}

// Room for one label of a horizontal axis ("12 500" and some space), and for one of a vertical.
constexpr int kLabelWidth = 64;
constexpr int kLabelHeight = 24;

// ---- Placement ------------------------------------------------------------------------------

// A rectangle of `size` inside `band`, as near `anchor` as the band allows.
QRect nearIn(const QRect& band, const QSize& size, const QPoint& anchor) {
  const int x =
      std::clamp(anchor.x(), band.left(), std::max(band.left(), band.right() - size.width() + 1));
  const int y =
      std::clamp(anchor.y(), band.top(), std::max(band.top(), band.bottom() - size.height() + 1));
  return QRect(QPoint(x, y), size);
}

bool coversAny(const QRect& frame, const QList<QRect>& controls) {
  return std::any_of(controls.begin(), controls.end(),
                     [&frame](const QRect& c) { return c.isValid() && frame.intersects(c); });
}

qint64 overlapArea(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isValid() ? qint64{both.width()} * both.height() : 0;
}

}  // namespace

QRect placePlotWindow(const QRect& room, const QRect& main, const QList<QRect>& controls,
                      const QSize& wanted, const QSize& minimum,
                      const std::optional<QRect>& remembered) {
  if (remembered && remembered->isValid() && room.contains(*remembered) &&
      !coversAny(*remembered, controls))
    return *remembered;
  const QSize least = minimum.boundedTo(room.size());
  const QSize size = wanted.boundedTo(room.size()).expandedTo(least);
  if (!main.isValid()) return nearIn(room, size, room.center() - QRect(QPoint(), size).center());

  // The free bands beside the main window, each with the corner the window keeps against it.
  struct Side {
    QRect band;
    QPoint anchor;  // top left of a window of `size` against the main window
  };
  const auto sides = [&](const QSize& s) {
    return std::array<Side, 4>{{
        {QRect(QPoint(main.right() + 1 + kPlotGap, room.top()), room.bottomRight()),
         QPoint(main.right() + 1 + kPlotGap, main.top())},
        {QRect(room.topLeft(), QPoint(main.left() - 1 - kPlotGap, room.bottom())),
         QPoint(main.left() - kPlotGap - s.width(), main.top())},
        {QRect(QPoint(room.left(), main.bottom() + 1 + kPlotGap), room.bottomRight()),
         QPoint(main.left(), main.bottom() + 1 + kPlotGap)},
        {QRect(room.topLeft(), QPoint(room.right(), main.top() - 1 - kPlotGap)),
         QPoint(main.left(), main.top() - kPlotGap - s.height())},
    }};
  };
  // 2. Beside it, whole.
  const auto whole = sides(size);
  for (const Side& side : whole)
    if (side.band.width() >= size.width() && side.band.height() >= size.height())
      return nearIn(side.band, size, side.anchor);
  // 3. Beside it, smaller: the side with the most room.
  std::optional<QRect> best;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const QRect& band = whole[i].band;
    if (band.width() < least.width() || band.height() < least.height()) continue;
    QSize fitted = size.boundedTo(band.size());
    // Narrower than wished: taller, the charts then stand over the statistics.
    if (fitted.width() < size.width())
      fitted.setHeight(static_cast<int>(std::min<qint64>(
          band.height(), std::max<qint64>(fitted.height(),
                                          qint64{size.width()} * size.height() / fitted.width()))));
    const QRect frame = nearIn(band, fitted, sides(fitted)[i].anchor);
    if (!best || qint64{frame.width()} * frame.height() > qint64{best->width()} * best->height())
      best = frame;
  }
  if (best) return *best;
  // 4. Over the main window, clear of its controls: below them, or beside them, as tall or as
  // wide as the screen leaves.
  QList<QRect> tries;
  QRect controlsArea;
  for (const QRect& c : controls)
    if (c.isValid()) controlsArea = controlsArea.united(c);
  if (controlsArea.isValid()) {
    const QRect below(QPoint(room.left(), controlsArea.bottom() + 1 + kPlotGap),
                      room.bottomRight());
    const QRect right(QPoint(controlsArea.right() + 1 + kPlotGap, room.top()), room.bottomRight());
    const QRect left(room.topLeft(), QPoint(controlsArea.left() - 1 - kPlotGap, room.bottom()));
    for (const QRect& band : {below, right, left}) {
      if (band.width() < least.width() || band.height() < least.height()) continue;
      const QSize fitted = size.boundedTo(band.size());
      // Against each corner of the band: the one covering least of the main window wins.
      for (const QPoint& corner :
           {band.topLeft(), QPoint(band.right() - fitted.width() + 1, band.top()),
            QPoint(band.left(), band.bottom() - fitted.height() + 1),
            QPoint(band.right() - fitted.width() + 1, band.bottom() - fitted.height() + 1)})
        tries << QRect(corner, fitted);
    }
  }
  std::optional<QRect> clear;
  for (const QRect& frame : tries)
    if (room.contains(frame) && !coversAny(frame, controls) &&
        (!clear || overlapArea(frame, main) < overlapArea(*clear, main)))
      clear = frame;
  if (clear) return *clear;
  // 5. No room anywhere: against the right edge of the screen.
  return nearIn(room, size, QPoint(room.right() - size.width() + 1, main.top()));
}

TFormGraphique::TFormGraphique(store::RecordStore& records, QWidget* parent)
    : QWidget(parent, Qt::Window), records_(records) {
  setObjectName(QStringLiteral("FormGraphique"));
  setWindowTitle(QStringLiteral("Graphique et statistiques"));
  resize(kPlotDefaultSize);

  Onglets = new QTabWidget(this);
  Onglets->setObjectName(QStringLiteral("Onglets"));
  Onglets->setDocumentMode(true);
  CaractereAleatoire = new QWidget(Onglets);
  CaractereAleatoire->setObjectName(QStringLiteral("CaractereAleatoire"));
  Experience = new ExperimentTab(records, Onglets);

  Charts = new QSplitter(Qt::Vertical, CaractereAleatoire);
  Charts->setObjectName(QStringLiteral("Charts"));
  Charts->setChildrenCollapsible(false);
  buildCharts();

  side_ = new QWidget(CaractereAleatoire);
  auto* statsBox = new QGroupBox(QStringLiteral("Statistiques"), side_);
  Statistiques = new QLabel(statsBox);
  Statistiques->setObjectName(QStringLiteral("Statistiques"));
  Statistiques->setWordWrap(true);
  Statistiques->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Statistiques->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Under the charts of a narrow window the text may be taller than its room: it scrolls.
  auto* statsScroll = new QScrollArea(statsBox);
  statsScroll->setObjectName(QStringLiteral("StatistiquesDefilement"));
  statsScroll->setWidget(Statistiques);
  statsScroll->setWidgetResizable(true);
  statsScroll->setFrameShape(QFrame::NoFrame);
  statsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  statsScroll->setBackgroundRole(QPalette::Window);
  statsScroll->setMinimumHeight(40);
  auto* statsLayout = new QVBoxLayout(statsBox);
  statsLayout->setContentsMargins(6, 4, 2, 4);
  statsLayout->addWidget(statsScroll);

  Copier = new QPushButton(QStringLiteral("Copier"), side_);
  Copier->setObjectName(QStringLiteral("Copier"));
  Copier->setToolTip(QStringLiteral("Copie les statistiques dans le presse-papiers"));
  EnregistrerImage = new QPushButton(QStringLiteral("Enregistrer l'image…"), side_);
  EnregistrerImage->setObjectName(QStringLiteral("EnregistrerImage"));
  EnregistrerImage->setToolTip(QStringLiteral("Enregistre les graphiques en PNG ou en SVG"));

  auto* sideLayout = new QVBoxLayout(side_);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideLayout->addWidget(statsBox, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(Copier);
  buttons->addWidget(EnregistrerImage);
  sideLayout->addLayout(buttons);

  randomLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, CaractereAleatoire);
  randomLayout_->setContentsMargins(4, 4, 4, 4);
  randomLayout_->addWidget(Charts);
  randomLayout_->addWidget(side_);
  Onglets->addTab(CaractereAleatoire, QStringLiteral("Caractère aléatoire"));
  Onglets->addTab(Experience, QStringLiteral("Expérience"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Onglets);
  // The smallest size is the narrow arrangement's, whatever the arrangement of the moment: a
  // wide window may be made narrow in one step (it then puts the statistics under the charts).
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  setMinimumSize(kPlotMinimumSize - QSize(20, 30));
  arrangeRandomTab(width());

  connect(Copier, &QPushButton::clicked, this, [this] { runGuarded([this] { CopierClick(); }); });
  connect(EnregistrerImage, &QPushButton::clicked, this,
          [this] { runGuarded([this] { EnregistrerImageClick(); }); });

  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    if (!isVisible()) return;
    // Only the tab shown is brought up to date; the other one when it is shown.
    if (Onglets->currentWidget() == Experience)
      Experience->readingsSettled();
    else
      refresh();
  });
  connect(Onglets, &QTabWidget::currentChanged, this, [this] {
    if (Onglets->currentWidget() == CaractereAleatoire && dirty_) refresh();
  });
  rememberTimer_.setSingleShot(true);
  rememberTimer_.setInterval(500);
  connect(&rememberTimer_, &QTimer::timeout, this, &TFormGraphique::rememberGeometry);
  connect(&records_, &store::RecordStore::lineAppended, this, &TFormGraphique::onLineAppended);
  connect(&records_, &store::RecordStore::severalPeriodsMarked, this,
          &TFormGraphique::onSeveralPeriodsMarked);
  connect(&records_, &store::RecordStore::cleared, this, &TFormGraphique::onCleared);
  rescan();
}

TFormGraphique::~TFormGraphique() {
  // The program ends with the window open: its last place is kept too.
  if (rememberTimer_.isActive() || (placed_ && isVisible())) rememberGeometry();
}

void TFormGraphique::buildCharts() {
  // Counts against time.
  countsChart_ = makeChart();
  counts_ = new QLineSeries();
  counts_->setName(QStringLiteral("coups"));
  columnMax_ = new QLineSeries();
  columnMin_ = new QLineSeries();
  columnRange_ = new QAreaSeries(columnMax_, columnMin_);
  // An area series does not own its edges: they go with it.
  columnMax_->setParent(columnRange_);
  columnMin_->setParent(columnRange_);
  columnRange_->setName(QStringLiteral("coups (min. et max. par colonne de pixels)"));
  columnRange_->setBrush(QColor(20, 40, 120));
  columnRange_->setPen(QPen(QColor(20, 40, 120), 1));
  columnRange_->setVisible(false);
  mean_ = new QLineSeries();
  mean_->setName(QStringLiteral("moyenne m"));
  bandUpper_ = new QLineSeries();
  bandLower_ = new QLineSeries();
  band_ = new QAreaSeries(bandUpper_, bandLower_);
  bandUpper_->setParent(band_);
  bandLower_->setParent(band_);
  band_->setName(QStringLiteral("m ± s"));
  QColor bandColor(70, 130, 220, 60);
  band_->setBrush(bandColor);
  band_->setPen(QPen(QColor(70, 130, 220, 120), 1));
  counts_->setPen(QPen(QColor(20, 40, 120), 1.2));
  mean_->setPen(QPen(QColor(200, 30, 30), 2));
  countsChart_->addSeries(band_);
  countsChart_->addSeries(counts_);
  countsChart_->addSeries(columnRange_);
  countsChart_->addSeries(mean_);
  countsX_ = makeAxis(QStringLiteral("t (s)"));
  countsY_ = makeAxis(QStringLiteral("coups"));
  countsChart_->addAxis(countsX_, Qt::AlignBottom);
  countsChart_->addAxis(countsY_, Qt::AlignLeft);
  // Every series on the same axes: one left without them is drawn nowhere.
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(band_), static_cast<QAbstractSeries*>(counts_),
        static_cast<QAbstractSeries*>(columnRange_), static_cast<QAbstractSeries*>(mean_)}) {
    s->attachAxis(countsX_);
    s->attachAxis(countsY_);
  }
  countsChart_->setTitle(QStringLiteral("Coups en fonction du temps"));
  CountsView = new QChartView(countsChart_, Charts);
  CountsView->setObjectName(QStringLiteral("CountsView"));
  CountsView->setRenderHint(QPainter::Antialiasing);

  // Histogram and the Poisson law.
  histogramChart_ = makeChart();
  bars_ = new QBarSeries();
  observed_ = new QBarSet(QStringLiteral("enregistrements observés"));
  observed_->setColor(QColor(90, 150, 90));
  bars_->append(observed_);
  bars_->setBarWidth(0.9);
  law_ = new QLineSeries();
  law_->setName(QStringLiteral("loi de Poisson : N·e^(−m)·m^k/k!"));
  law_->setPen(QPen(QColor(200, 30, 30), 2));
  lawPoints_ = new QScatterSeries();
  lawPoints_->setMarkerSize(7);
  lawPoints_->setColor(QColor(200, 30, 30));
  lawPoints_->setBorderColor(QColor(200, 30, 30));
  histogramChart_->addSeries(bars_);
  histogramChart_->addSeries(law_);
  histogramChart_->addSeries(lawPoints_);
  histogramX_ = makeAxis(QStringLiteral("coups par enregistrement"));
  // "effectif": a longer title is cut short on a low chart.
  histogramY_ = makeAxis(QStringLiteral("effectif"));
  histogramChart_->addAxis(histogramX_, Qt::AlignBottom);
  histogramChart_->addAxis(histogramY_, Qt::AlignLeft);
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(bars_), static_cast<QAbstractSeries*>(law_),
        static_cast<QAbstractSeries*>(lawPoints_)}) {
    s->attachAxis(histogramX_);
    s->attachAxis(histogramY_);
  }
  // The points only mark the law's values; one legend entry is enough.
  const auto markers = histogramChart_->legend()->markers(lawPoints_);
  for (QLegendMarker* marker : markers) marker->setVisible(false);
  histogramChart_->setTitle(QStringLiteral("Histogramme des coups"));
  HistogramView = new QChartView(histogramChart_, Charts);
  HistogramView->setObjectName(QStringLiteral("HistogramView"));
  HistogramView->setRenderHint(QPainter::Antialiasing);
  // Small enough for the window's smallest size (kPlotMinimumSize) with the statistics under them.
  for (QChartView* view : {CountsView, HistogramView}) view->setMinimumSize(120, 100);
  Charts->addWidget(CountsView);
  Charts->addWidget(HistogramView);
}

// ---- Following the table ------------------------------------------------------------------

void TFormGraphique::rescan() {
  series_.clear();
  nextLine_ = 0;
  const qsizetype count = records_.lineCount();
  for (qsizetype i = 0; i < count; ++i)
    series_.addLine(records_.line(i), i, records_.coversSeveralPeriods(i));
  nextLine_ = count;
  scheduleRefresh();
}

void TFormGraphique::onLineAppended(qsizetype index) {
  if (index != nextLine_) {
    // Not the line that follows the last one read: read the table again from its start.
    rescan();
    return;
  }
  // Already marked when it is read (marked before this window heard of it): left out at once.
  series_.addLine(records_.line(index), index, records_.coversSeveralPeriods(index));
  ++nextLine_;
  scheduleRefresh();
}

void TFormGraphique::onSeveralPeriodsMarked(qsizetype index) {
  // A line not read yet is read with its mark.
  if (index >= nextLine_) return;
  if (index == nextLine_ - 1) {
    // The usual case: the mark comes right after the line.
    series_.markLastSeveralPeriods();
    scheduleRefresh();
    return;
  }
  // An older line: its record is deep in the sums; read the table again (rare).
  rescan();
}

void TFormGraphique::onCleared() {
  series_.clear();
  nextLine_ = 0;
  scheduleRefresh();
}

void TFormGraphique::scheduleRefresh() {
  dirty_ = true;
  if (isVisible() && !refreshTimer_.isActive()) refreshTimer_.start();
}

void TFormGraphique::showEvent(QShowEvent* event) {
  // Placed when first shown (the window is not on the screen yet): whoever made it may have
  // moved it already; the main window's place is known only now.
  if (!placed_) {
    placeOnScreen();
    placed_ = true;
  }
  QWidget::showEvent(event);
  if (dirty_) refresh();
}

void TFormGraphique::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (placed_) rememberGeometry();
}

void TFormGraphique::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (placed_ && isVisible()) rememberTimer_.start();
}

void TFormGraphique::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeRandomTab(width());
  if (placed_ && isVisible()) rememberTimer_.start();
  // The number of columns of the counts plot follows its width.
  scheduleRefresh();
}

void TFormGraphique::arrangeRandomTab(int windowWidth) {
  const bool wide = windowWidth >= kPlotSideBySideWidth;
  if (sideBySide_ == wide) return;
  sideBySide_ = wide;
  randomLayout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (wide) {
    side_->setFixedWidth(300);
    randomLayout_->setStretchFactor(Charts, 1);
    randomLayout_->setStretchFactor(side_, 0);
  } else {
    side_->setMinimumWidth(0);
    side_->setMaximumWidth(QWIDGETSIZE_MAX);
    randomLayout_->setStretchFactor(Charts, 3);
    randomLayout_->setStretchFactor(side_, 2);
  }
}

// ---- Drawing --------------------------------------------------------------------------------

void TFormGraphique::refresh() {
  dirty_ = false;
  refreshCounts();
  refreshHistogram();
  Statistiques->setText(stats::statisticsText(series_.statistics()));
}

void TFormGraphique::refreshCounts() {
  const stats::CountStatistics& st = series_.statistics();
  const stats::CountEnvelope& envelope = series_.envelope();
  const QRectF area = countsChart_->plotArea();
  const int width = std::max(50, static_cast<int>(area.width()));
  // The axis ends where the series ends (records left out included), in seconds or minutes.
  const stats::Axis x = stats::timeAxis(std::max(envelope.lastTime(), series_.seriesTime()),
                                        std::max(2, width / kLabelWidth));
  const double tEnd = x.max * x.scale;
  const int columns = width;

  const auto cols = envelope.columns(0, tEnd, columns);
  qint64 records = 0;
  for (const auto& c : cols) records += c.count;
  // One point per record while they are fewer than the columns; beyond, each column's range as
  // one filled shape, which costs the same to paint whatever the number of records.
  const bool dense = records > static_cast<qint64>(cols.size());
  QList<QPointF> points;
  QList<QPointF> lows;
  points.reserve(static_cast<qsizetype>(cols.size()));
  if (dense) lows.reserve(static_cast<qsizetype>(cols.size()));
  for (const auto& c : cols) {
    const double t = c.time / x.scale;
    if (dense) {
      points.append(QPointF(t, static_cast<double>(c.max)));
      lows.append(QPointF(t, static_cast<double>(c.min)));
    } else if (c.count == 1 || c.min == c.max) {
      points.append(QPointF(t, static_cast<double>(c.min)));
    } else if (c.firstValue <= c.lastValue) {
      points.append(QPointF(t, static_cast<double>(c.min)));
      points.append(QPointF(t, static_cast<double>(c.max)));
    } else {
      points.append(QPointF(t, static_cast<double>(c.max)));
      points.append(QPointF(t, static_cast<double>(c.min)));
    }
  }
  if (dense) {
    counts_->clear();
    setPoints(columnMax_, points);
    setPoints(columnMin_, lows);
  } else {
    columnMax_->clear();
    columnMin_->clear();
    // Few records: each one is marked.
    counts_->setPointsVisible(cols.size() * 4 < static_cast<std::size_t>(width));
    setPoints(counts_, points);
  }
  counts_->setVisible(!dense);
  columnRange_->setVisible(dense);
  // Many records: each pixel column is filled from its least to its greatest count, a shape
  // as jagged as the counts; smoothing its edges would cost more than the rest of the chart and
  // show nothing more at one column per pixel.
  CountsView->setRenderHint(QPainter::Antialiasing, !dense);

  const double m = st.mean();
  const double s = st.standardDeviation();
  applyAxis(countsX_, x);
  const int height = std::max(50, static_cast<int>(area.height()));
  applyAxis(countsY_, stats::countAxis(std::max(static_cast<double>(st.maxCount()), m + s),
                                       QStringLiteral("coups"), height / kLabelHeight));
  // The mean and its band run across the whole axis.
  const double x1 = x.max;
  if (st.n() > 0) {
    setPoints(mean_, {QPointF(0, m), QPointF(x1, m)});
    setPoints(bandUpper_, {QPointF(0, m + s), QPointF(x1, m + s)});
    setPoints(bandLower_, {QPointF(0, std::max(0.0, m - s)), QPointF(x1, std::max(0.0, m - s))});
  } else {
    mean_->clear();
    bandUpper_->clear();
    bandLower_->clear();
  }
}

void TFormGraphique::refreshHistogram() {
  const stats::CountStatistics& st = series_.statistics();
  QList<qreal> observed;
  QList<QPointF> law;
  double yMax = 1.0;
  stats::HistogramBins bins;
  if (st.n() > 0) {
    const double m = st.mean();
    const double nd = static_cast<double>(st.n());
    const double sd = std::sqrt(m);
    // The observed counts and most of the law's mass.
    bins = stats::histogramBins(
        std::min(st.minCount(), static_cast<qint64>(std::floor(m - 3 * sd))),
        std::max(st.maxCount(), static_cast<qint64>(std::ceil(m + 3 * sd))), kMaxBars);
    observed = QList<qreal>(bins.bars, 0.0);
    for (const auto& [k, f] : st.histogram())
      observed[static_cast<qsizetype>(bins.barOf(k))] += static_cast<qreal>(f);
    // Beyond 12 standard deviations the law has no visible mass.
    const double lawLow = m - 12 * sd - 12;
    const double lawHigh = m + 12 * sd + 12;
    for (qint64 b = 0; b < bins.bars; ++b) {
      const qint64 a = bins.low + b * bins.group;
      const qint64 z = a + bins.group - 1;
      double expected = 0;
      if (static_cast<double>(z) >= lawLow && static_cast<double>(a) <= lawHigh)
        expected = bins.group == 1 ? nd * stats::poissonPmf(a, m)
                                   : nd * (stats::poissonCdf(z, m) - stats::poissonCdf(a - 1, m));
      law.append(QPointF(static_cast<double>(b), expected));
      yMax = std::max({yMax, expected, static_cast<double>(observed[b])});
    }
  }
  observed_->remove(0, observed_->count());
  observed_->append(observed);
  setPoints(law_, law);
  setPoints(lawPoints_, law);
  const QRectF area = histogramChart_->plotArea();
  const int width = std::max(50, static_cast<int>(area.width()));
  const int height = std::max(50, static_cast<int>(area.height()));
  applyAxis(histogramX_, -0.5, std::max<double>(bins.bars, 1) - 0.5,
            QStringLiteral("coups par enregistrement"),
            stats::histogramTicks(bins, std::max(2, width / kLabelWidth)));
  applyAxis(histogramY_, stats::countAxis(yMax, QStringLiteral("effectif"), height / kLabelHeight));
}

// ---- Place on the screen ------------------------------------------------------------------

void TFormGraphique::placeOnScreen() {
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  const QScreen* screen = main ? main->screen() : this->screen();
  if (!screen) return;
  std::optional<QRect> remembered;
  QSize inside = size();
  try {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    const QString names[] = {QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"),
                             QStringLiteral("Height")};
    if (key.openKeyReadOnly(QString::fromLatin1(kPlotSettingsKey)) &&
        std::all_of(std::begin(names), std::end(names), [&key](const QString& name) {
          return key.dataType(name) == platform::RegType::Dword;
        })) {
      const auto value = [&key](const QString& name) {
        return static_cast<qint32>(key.readInteger(name));
      };
      const QSize kept(value(names[2]), value(names[3]));
      // A size edited by hand into nonsense is not kept.
      if (kept.width() > 0 && kept.height() > 0 && kept.width() <= 100'000 &&
          kept.height() <= 100'000) {
        inside = kept;
        remembered = QRect(QPoint(value(names[0]), value(names[1])), kept);
      }
    }
  } catch (const Exception&) {
    // Unreadable settings: placed as the first time.
  }
  // The frame this window will have: the main window's, as both come from the same desktop.
  QMargins frame;
  QRect mainFrame;
  QList<QRect> controls;
  if (main) {
    const QRect outer = main->frameGeometry();
    const QRect innerArea = main->geometry();
    frame = QMargins(innerArea.left() - outer.left(), innerArea.top() - outer.top(),
                     outer.right() - innerArea.right(), outer.bottom() - innerArea.bottom());
    mainFrame = outer;
    // What a teacher must always reach: the menu bar, the counting buttons, and every other
    // control of the window (« Enregistrer », « Regressi », the status bar…).
    const auto globalRect = [](const QWidget* w) {
      return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    };
    for (const QMenuBar* bar : main->findChildren<QMenuBar*>())
      if (bar->isVisible()) controls << globalRect(bar);
    for (const char* name : {"Button2", "Button3", "Button_Send"})
      if (const auto* button = main->findChild<QPushButton*>(QLatin1String(name));
          button && button->isVisible())
        controls << globalRect(button);
    if (const auto* window = qobject_cast<const QMainWindow*>(main);
        window && window->centralWidget())
      for (const QWidget* control :
           window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control->isVisible()) controls << globalRect(control);
  }
  const QSize outerMargins(frame.left() + frame.right(), frame.top() + frame.bottom());
  if (remembered) {
    remembered->setSize(remembered->size() + outerMargins);
    // Left on another screen (the classroom's projector), still there: it goes back there.
    const QScreen* there = QGuiApplication::screenAt(remembered->center());
    if (there && there != screen && there->availableGeometry().contains(*remembered)) {
      arrangeRandomTab(remembered->width() - outerMargins.width());
      move(remembered->topLeft());
      resize(remembered->size() - outerMargins);
      return;
    }
  }
  const QRect at = placePlotWindow(screen->availableGeometry(), mainFrame, controls,
                                   inside + outerMargins, kPlotMinimumSize, remembered);
  arrangeRandomTab(at.width() - outerMargins.width());
  move(at.topLeft());
  resize(at.size() - outerMargins);
}

void TFormGraphique::rememberGeometry() {
  rememberTimer_.stop();
  if (!placed_) return;
  try {
    platform::RegistryKey key(platform::RegRoot::CurrentUser);
    if (!key.openKey(QString::fromLatin1(kPlotSettingsKey), true)) return;
    const QPoint at = pos();
    key.writeInteger(QStringLiteral("Left"), static_cast<quint32>(at.x()));
    key.writeInteger(QStringLiteral("Top"), static_cast<quint32>(at.y()));
    key.writeInteger(QStringLiteral("Width"), static_cast<quint32>(width()));
    key.writeInteger(QStringLiteral("Height"), static_cast<quint32>(height()));
  } catch (const Exception&) {
    // Settings that cannot be written: the window opens beside the main window next time.
  }
}

// ---- Commands -------------------------------------------------------------------------------

QImage TFormGraphique::plotImage() {
  if (Onglets->currentWidget() == Experience) return Experience->chartImage();
  if (dirty_) refresh();
  return Charts->grab().toImage();
}

void TFormGraphique::saveImage(const QString& path) {
  if (Onglets->currentWidget() == Experience) {
    Experience->saveImage(path);
    return;
  }
  if (dirty_) refresh();
  QSaveFile file(path);
  const auto fail = [&file, &path] {
    throw Exception(QStringLiteral("Impossible d'enregistrer l'image « %1 » : %2")
                        .arg(QFileInfo(path).fileName(), file.errorString()));
  };
  if (!file.open(QIODevice::WriteOnly)) fail();
  if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(Charts->size());
    svg.setViewBox(QRect(QPoint(0, 0), Charts->size()));
    svg.setTitle(windowTitle());
    QPainter painter;
    if (!painter.begin(&svg)) fail();
    Charts->render(&painter);
    painter.end();
  } else {
    QImageWriter writer(&file, "png");
    if (!writer.write(plotImage())) {
      file.cancelWriting();
      throw Exception(QStringLiteral("Impossible d'enregistrer l'image « %1 » : %2")
                          .arg(QFileInfo(path).fileName(), writer.errorString()));
    }
  }
  if (!file.commit()) fail();
}

void TFormGraphique::CopierClick() {
  if (dirty_) refresh();
  QGuiApplication::clipboard()->setText(stats::statisticsText(series_.statistics()));
}

void TFormGraphique::EnregistrerImageClick() {
  UiService::SaveRequest request;
  request.filter = QStringLiteral("Image PNG|*.png|Image SVG|*.svg");
  request.defaultExt = QStringLiteral("png");
  request.proposedName = QStringLiteral("Graphique");
  const std::optional<QString> chosen = ui().getSaveFileName(this, request);
  if (!chosen) return;
  QString path = *chosen;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  saveImage(path);
}

}  // namespace norva::app

norva::app::PlotWindow norva_make_plot_window(norva::store::RecordStore& records, QWidget* parent) {
  auto* window = new norva::app::TFormGraphique(records, parent);
  return {window, window};
}
static_assert(std::is_same_v<decltype(&norva_make_plot_window), norva::app::PlotWindowFactory>);
