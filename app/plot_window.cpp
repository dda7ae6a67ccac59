#include "app/plot_window.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QLegendMarker>
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/errors.h"
#include "platform/ui.h"

namespace norva::app {

using platform::runGuarded;
using platform::ui;
using platform::UiService;

namespace {

// Bars of the histogram at most; wider ranges group neighbouring counts.
constexpr qint64 kMaxBars = 40;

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

QValueAxis* makeValueAxis(const QString& title) {
  auto* axis = new QValueAxis();
  axis->setTitleText(title);
  // "%g" shows nothing once numbers follow the locale; a precision makes it work.
  axis->setLabelFormat(QStringLiteral("%.4g"));
  return axis;
}

}  // namespace

TFormGraphique::TFormGraphique(const store::RecordStore& records, QWidget* parent)
    : QWidget(parent, Qt::Window), records_(records) {
  setObjectName(QStringLiteral("FormGraphique"));
  setWindowTitle(QStringLiteral("Graphique et statistiques"));
  resize(960, 620);

  Charts = new QSplitter(Qt::Vertical, this);
  Charts->setObjectName(QStringLiteral("Charts"));
  Charts->setChildrenCollapsible(false);
  buildCharts();

  auto* statsBox = new QGroupBox(QStringLiteral("Statistiques"), this);
  Statistiques = new QLabel(statsBox);
  Statistiques->setObjectName(QStringLiteral("Statistiques"));
  Statistiques->setWordWrap(true);
  Statistiques->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Statistiques->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* statsLayout = new QVBoxLayout(statsBox);
  statsLayout->addWidget(Statistiques);
  statsLayout->addStretch(1);

  Copier = new QPushButton(QStringLiteral("Copier"), this);
  Copier->setObjectName(QStringLiteral("Copier"));
  Copier->setToolTip(QStringLiteral("Copie les statistiques dans le presse-papiers"));
  EnregistrerImage = new QPushButton(QStringLiteral("Enregistrer l'image…"), this);
  EnregistrerImage->setObjectName(QStringLiteral("EnregistrerImage"));
  EnregistrerImage->setToolTip(QStringLiteral("Enregistre les graphiques en PNG ou en SVG"));

  auto* side = new QVBoxLayout();
  side->addWidget(statsBox, 1);
  side->addWidget(Copier);
  side->addWidget(EnregistrerImage);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(Charts, 1);
  auto* sideWidget = new QWidget(this);
  sideWidget->setLayout(side);
  sideWidget->setFixedWidth(300);
  layout->addWidget(sideWidget);

  connect(Copier, &QPushButton::clicked, this, [this] { runGuarded([this] { CopierClick(); }); });
  connect(EnregistrerImage, &QPushButton::clicked, this,
          [this] { runGuarded([this] { EnregistrerImageClick(); }); });

  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    if (isVisible()) refresh();
  });
  connect(&records_, &store::RecordStore::lineAppended, this, &TFormGraphique::onLineAppended);
  connect(&records_, &store::RecordStore::cleared, this, &TFormGraphique::onCleared);
  rescan();
}

TFormGraphique::~TFormGraphique() = default;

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
  countsX_ = makeValueAxis(QStringLiteral("t (s)"));
  countsY_ = makeValueAxis(QStringLiteral("coups"));
  countsChart_->addAxis(countsX_, Qt::AlignBottom);
  countsChart_->addAxis(countsY_, Qt::AlignLeft);
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(band_), static_cast<QAbstractSeries*>(counts_),
        static_cast<QAbstractSeries*>(mean_)}) {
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
  histogramX_ = new QBarCategoryAxis();
  histogramX_->setTitleText(QStringLiteral("coups par enregistrement"));
  histogramY_ = makeValueAxis(QStringLiteral("nombre d'enregistrements"));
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
  Charts->addWidget(CountsView);
  Charts->addWidget(HistogramView);
}

// ---- Following the table ------------------------------------------------------------------

void TFormGraphique::rescan() {
  series_.clear();
  nextLine_ = 0;
  const qsizetype count = records_.lineCount();
  for (qsizetype i = 0; i < count; ++i) series_.addLine(records_.line(i), i);
  nextLine_ = count;
  scheduleRefresh();
}

void TFormGraphique::onLineAppended(qsizetype index) {
  if (index != nextLine_) {
    // Not the line that follows the last one read: read the table again from its start.
    rescan();
    return;
  }
  series_.addLine(records_.line(index), index);
  ++nextLine_;
  scheduleRefresh();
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
  QWidget::showEvent(event);
  if (dirty_) refresh();
}

void TFormGraphique::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The number of columns of the counts plot follows its width.
  scheduleRefresh();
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
  const double tEnd = std::max<double>(1.0, static_cast<double>(envelope.lastTime()));
  const int width = std::max(50, static_cast<int>(countsChart_->plotArea().width()));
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
    if (dense) {
      points.append(QPointF(c.time, static_cast<double>(c.max)));
      lows.append(QPointF(c.time, static_cast<double>(c.min)));
    } else if (c.count == 1 || c.min == c.max) {
      points.append(QPointF(c.time, static_cast<double>(c.min)));
    } else if (c.firstValue <= c.lastValue) {
      points.append(QPointF(c.time, static_cast<double>(c.min)));
      points.append(QPointF(c.time, static_cast<double>(c.max)));
    } else {
      points.append(QPointF(c.time, static_cast<double>(c.max)));
      points.append(QPointF(c.time, static_cast<double>(c.min)));
    }
  }
  if (dense) {
    counts_->clear();
    columnMax_->replace(points);
    columnMin_->replace(lows);
  } else {
    columnMax_->clear();
    columnMin_->clear();
    // Few records: each one is marked.
    counts_->setPointsVisible(cols.size() * 4 < static_cast<std::size_t>(width));
    counts_->replace(points);
  }
  counts_->setVisible(!dense);
  columnRange_->setVisible(dense);

  const double m = st.mean();
  const double s = st.standardDeviation();
  countsX_->setRange(0, tEnd);
  const double yMax = std::max({1.0, static_cast<double>(st.maxCount()), m + s});
  countsY_->setRange(0, yMax * 1.08);
  countsX_->applyNiceNumbers();
  countsY_->applyNiceNumbers();
  // The mean and its band run across the whole axis.
  const double x1 = countsX_->max();
  if (st.n() > 0) {
    mean_->replace({QPointF(0, m), QPointF(x1, m)});
    bandUpper_->replace({QPointF(0, m + s), QPointF(x1, m + s)});
    bandLower_->replace({QPointF(0, std::max(0.0, m - s)), QPointF(x1, std::max(0.0, m - s))});
  } else {
    mean_->clear();
    bandUpper_->clear();
    bandLower_->clear();
  }
}

void TFormGraphique::refreshHistogram() {
  const stats::CountStatistics& st = series_.statistics();
  QStringList categories;
  QList<qreal> observed;
  QList<QPointF> law;
  double yMax = 1.0;
  if (st.n() > 0) {
    const double m = st.mean();
    const double nd = static_cast<double>(st.n());
    const double sd = std::sqrt(m);
    // The observed counts and most of the law's mass.
    const qint64 low =
        std::max<qint64>(0, std::min(st.minCount(), static_cast<qint64>(std::floor(m - 3 * sd))));
    const qint64 high = std::max(st.maxCount(), static_cast<qint64>(std::ceil(m + 3 * sd)));
    const qint64 span = high - low + 1;
    const qint64 group = (span + kMaxBars - 1) / kMaxBars;
    const qint64 bars = (span + group - 1) / group;
    observed = QList<qreal>(bars, 0.0);
    for (const auto& [k, f] : st.histogram())
      observed[static_cast<qsizetype>((k - low) / group)] += static_cast<qreal>(f);
    // Beyond 12 standard deviations the law has no visible mass.
    const double lawLow = m - 12 * sd - 12;
    const double lawHigh = m + 12 * sd + 12;
    for (qint64 b = 0; b < bars; ++b) {
      const qint64 a = low + b * group;
      const qint64 z = a + group - 1;
      categories << (group == 1 ? QString::number(a) : QStringLiteral("%1–%2").arg(a).arg(z));
      double expected = 0;
      if (static_cast<double>(z) >= lawLow && static_cast<double>(a) <= lawHigh)
        expected = group == 1 ? nd * stats::poissonPmf(a, m)
                              : nd * (stats::poissonCdf(z, m) - stats::poissonCdf(a - 1, m));
      law.append(QPointF(static_cast<double>(b), expected));
      yMax = std::max({yMax, expected, static_cast<double>(observed[b])});
    }
  }
  observed_->remove(0, observed_->count());
  observed_->append(observed);
  histogramX_->setCategories(categories);
  law_->replace(law);
  lawPoints_->replace(law);
  histogramY_->setRange(0, yMax * 1.1);
  histogramY_->applyNiceNumbers();
}

// ---- Commands -------------------------------------------------------------------------------

QImage TFormGraphique::plotImage() {
  if (dirty_) refresh();
  return Charts->grab().toImage();
}

void TFormGraphique::saveImage(const QString& path) {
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

norva::app::PlotWindow norva_make_plot_window(const norva::store::RecordStore& records,
                                              QWidget* parent) {
  auto* window = new norva::app::TFormGraphique(records, parent);
  return {window, window};
}
static_assert(std::is_same_v<decltype(&norva_make_plot_window), norva::app::PlotWindowFactory>);
