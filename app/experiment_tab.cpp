// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/experiment_tab.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/errors.h"
#include "platform/ui.h"

namespace norva::app {

using platform::runGuarded;
using platform::ui;

namespace {

constexpr stats::Experiment kExperiments[] = {stats::Experiment::Random, stats::Experiment::Decay,
                                              stats::Experiment::Absorption,
                                              stats::Experiment::Distance};

QLocale frenchLocale() {
  QLocale french(QLocale::French);
  french.setNumberOptions(QLocale::OmitGroupSeparator);
  return french;
}

// Distinct colours for the runs, the fit in red.
const QColor kRunColours[] = {QColor(20, 40, 120),  QColor(40, 130, 60),  QColor(150, 90, 20),
                              QColor(110, 40, 140), QColor(20, 120, 140), QColor(90, 90, 90)};

[[noreturn]] void cannotWrite(const QString& what, const QString& path, const QString& reason) {
  throw Exception(QStringLiteral("Impossible d'enregistrer %1 « %2 » : %3")
                      .arg(what, QFileInfo(path).fileName(), reason));
}

}  // namespace

// Narrower than this, the results and the runs' table each get the tab's whole width.
constexpr int kSideBySideWidth = 560;

ExperimentTab::ExperimentTab(store::RecordStore& records, QWidget* parent)
    : QWidget(parent), records_(records) {
  setObjectName(QStringLiteral("Experience"));

  Choix = new QComboBox(this);
  Choix->setObjectName(QStringLiteral("Choix"));
  for (const stats::Experiment e : kExperiments) Choix->addItem(stats::experimentLabel(e));
  Choix->setCurrentIndex(1);  // the decay: the lab this tab is first for
  EchelleLog = new QCheckBox(QStringLiteral("Échelle logarithmique"), this);
  EchelleLog->setObjectName(QStringLiteral("EchelleLog"));
  TempsMort = new QDoubleSpinBox(this);
  TempsMort->setObjectName(QStringLiteral("TempsMort"));
  TempsMort->setLocale(frenchLocale());
  TempsMort->setRange(0, store::kMaxDeadTimeMicroseconds);
  TempsMort->setDecimals(1);
  TempsMort->setSuffix(QStringLiteral(" µs"));
  TempsMort->setToolTip(
      QStringLiteral("Temps mort du compteur : les coups sont corrigés avant tout ajustement "
                     "(0 : aucune correction)"));

  chart_ = new QChart();
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setLocalizeNumbers(true);
  chart_->setLocale(frenchLocale());
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->setMargins(QMargins(4, 4, 4, 4));
  x_ = new QValueAxis();
  y_ = new QValueAxis();
  logY_ = new QLogValueAxis();
  logY_->setBase(10);
  chart_->addAxis(x_, Qt::AlignBottom);
  chart_->addAxis(y_, Qt::AlignLeft);
  // Both count axes stay on the chart, the one not in use hidden: an axis taken off a chart
  // leaves its labels drawn until the event loop turns, and a picture made at once would show
  // both scales.
  chart_->addAxis(logY_, Qt::AlignLeft);
  logY_->setVisible(false);
  ExperienceView = new QChartView(chart_, this);
  ExperienceView->setObjectName(QStringLiteral("ExperienceView"));
  ExperienceView->setRenderHint(QPainter::Antialiasing);
  ExperienceView->setMinimumSize(240, 180);

  Resultats = new QLabel(this);
  Resultats->setObjectName(QStringLiteral("Resultats"));
  Resultats->setWordWrap(true);
  Resultats->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Resultats->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* resultsScroll = new QScrollArea(this);
  resultsScroll->setWidget(Resultats);
  resultsScroll->setWidgetResizable(true);
  resultsScroll->setFrameShape(QFrame::NoFrame);
  resultsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* resultsBox = new QGroupBox(QStringLiteral("Résultats"), this);
  auto* resultsLayout = new QVBoxLayout(resultsBox);
  resultsLayout->setContentsMargins(6, 4, 2, 4);
  resultsLayout->addWidget(resultsScroll);

  Essais = new RunLabelsPanel(records_, this);
  auto* runsBox = new QGroupBox(QStringLiteral("Essais (une acquisition chacun)"), this);
  auto* runsLayout = new QVBoxLayout(runsBox);
  runsLayout->setContentsMargins(6, 4, 6, 4);
  runsLayout->addWidget(Essais);

  Copier = new QPushButton(QStringLiteral("Copier"), this);
  Copier->setObjectName(QStringLiteral("CopierExperience"));
  Copier->setToolTip(
      QStringLiteral("Copie les résultats, en texte et avec le graphique, dans le presse-papiers"));
  EnregistrerImage = new QPushButton(QStringLiteral("Enregistrer l'image…"), this);
  EnregistrerImage->setObjectName(QStringLiteral("EnregistrerImageExperience"));
  EnregistrerImage->setToolTip(
      QStringLiteral("Enregistre le graphique et les résultats en PNG ou en SVG"));
  Exporter = new QPushButton(QStringLiteral("Exporter l'analyse…"), this);
  Exporter->setObjectName(QStringLiteral("ExporterAnalyse"));
  Exporter->setToolTip(QStringLiteral("Enregistre les résultats en texte ou en CSV (tableur)"));

  auto* top = topRow_ = new QHBoxLayout();
  choixLabel_ = new QLabel(QStringLiteral("Expérience :"), this);
  top->addWidget(choixLabel_);
  top->addWidget(Choix);
  top->addWidget(EchelleLog);
  top->addStretch(1);
  // Where « Échelle logarithmique » goes when the first row cannot hold it whole.
  scaleRow_ = new QHBoxLayout();
  // On a line of its own: the tab may be narrow.
  auto* deadTime = new QHBoxLayout();
  deadTime->addWidget(new QLabel(QStringLiteral("Temps mort τ :"), this));
  deadTime->addWidget(TempsMort);
  deadTime->addStretch(1);

  // One above the other: the tab stays readable in a narrow window (the plot window beside the
  // main window on a small screen), and the chart gets the whole width.
  auto* lower = new QWidget(this);
  auto* lowerLayout = lowerLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->addWidget(resultsBox, 1);
  lowerLayout->addWidget(runsBox, 1);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setChildrenCollapsible(false);
  // The results and the runs scroll rather than take the chart's room.
  auto* lowerScroll = new QScrollArea(this);
  lowerScroll->setWidget(lower);
  lowerScroll->setWidgetResizable(true);
  lowerScroll->setFrameShape(QFrame::NoFrame);
  lowerScroll->setMinimumHeight(120);
  split->addWidget(ExperienceView);
  split->addWidget(lowerScroll);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setSizes({360, 240});
  // On one row when the tab is wide enough, else on two or three (arrangeButtons).
  buttons_ = new QGridLayout();
  buttons_->setHorizontalSpacing(6);
  buttons_->setVerticalSpacing(4);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(top);
  layout->addLayout(scaleRow_);
  layout->addLayout(deadTime);
  layout->addWidget(split, 1);
  layout->addLayout(buttons_);
  arrangeButtons();

  refitTimer_.setSingleShot(true);
  refitTimer_.setInterval(kRefitDelayMs);
  connect(&refitTimer_, &QTimer::timeout, this, [this] {
    if (isVisible()) runGuarded([this] { refitInBackground(); });
  });
  worker_.setMaxThreadCount(1);
  // A reading costs a flag here: the plot window's next turn asks for the fit (readingsSettled).
  connect(&records_, &store::RecordStore::lineAppended, this, [this] { dirty_ = true; });
  // The rest is rare: the fit comes once things settle.
  const auto later = [this] { scheduleRefit(); };
  connect(&records_, &store::RecordStore::runsChanged, this, later);
  connect(&records_, &store::RecordStore::cleared, this, later);
  connect(&records_, &store::RecordStore::severalPeriodsMarked, this, later);
  connect(Choix, &QComboBox::currentIndexChanged, this,
          [this] { runGuarded([this] { refit(); }); });
  // The dead time belongs to the series' analyses: the class page corrects with it too.
  TempsMort->setValue(records_.deadTimeMicroseconds());
  connect(TempsMort, &QDoubleSpinBox::valueChanged, this,
          [this](double value) { records_.setDeadTimeMicroseconds(value); });
  // A series put back brings its own: the box shows it, without setting it back rounded.
  connect(&records_, &store::RecordStore::runsChanged, this, [this] {
    if (TempsMort->value() == records_.deadTimeMicroseconds()) return;
    const QSignalBlocker quiet(TempsMort);
    TempsMort->setValue(records_.deadTimeMicroseconds());
  });
  connect(EchelleLog, &QCheckBox::toggled, this, [this] { runGuarded([this] { draw(); }); });
  connect(Copier, &QPushButton::clicked, this, [this] { runGuarded([this] { CopierClick(); }); });
  connect(EnregistrerImage, &QPushButton::clicked, this,
          [this] { runGuarded([this] { EnregistrerImageClick(); }); });
  connect(Exporter, &QPushButton::clicked, this,
          [this] { runGuarded([this] { ExporterClick(); }); });
}

void ExperimentTab::scheduleRefit() {
  dirty_ = true;
  if (isVisible() && !refitTimer_.isActive()) refitTimer_.start();
}

void ExperimentTab::readingsSettled() {
  Essais->refreshIfStale();
  if (dirty_ && isVisible() && !refitTimer_.isActive()) refitTimer_.start();
}

void ExperimentTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (dirty_) refit();
}

void ExperimentTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeButtons();
}

void ExperimentTab::arrangeButtons() {
  const QMargins margins = layout()->contentsMargins();
  const int room = width() - margins.left() - margins.right();
  // The plot window beside the main window on a small screen is narrow: a text cut is a text
  // the user cannot read. « Échelle logarithmique » gets a row of its own, and the results go
  // above the runs rather than beside them, when the width cannot hold them whole.
  const int topNeeded = choixLabel_->sizeHint().width() + Choix->sizeHint().width() +
                        EchelleLog->sizeHint().width() + 2 * std::max(0, topRow_->spacing());
  if (const bool onTop = topNeeded <= room; onTop != scaleOnTop_) {
    scaleOnTop_ = onTop;
    (onTop ? scaleRow_ : topRow_)->removeWidget(EchelleLog);
    if (onTop)
      topRow_->insertWidget(2, EchelleLog);
    else
      scaleRow_->addWidget(EchelleLog);
  }
  lowerLayout_->setDirection(room >= kSideBySideWidth ? QBoxLayout::LeftToRight
                                                      : QBoxLayout::TopToBottom);
  // The buttons go on more rows, in the same order, each whole.
  QPushButton* const order[] = {Copier, EnregistrerImage, Exporter};
  constexpr int count = int(std::size(order));
  int columns = count;
  for (; columns > 1; --columns) {
    int needed = (columns - 1) * buttons_->horizontalSpacing();
    for (int column = 0; column < columns; ++column) {
      int widest = 0;
      for (int i = column; i < count; i += columns)
        widest = std::max(widest, order[i]->sizeHint().width());
      needed += widest;
    }
    if (needed <= room) break;
  }
  if (columns == buttonColumns_) return;
  buttonColumns_ = columns;
  for (QPushButton* button : order) buttons_->removeWidget(button);
  for (int i = 0; i < count; ++i) buttons_->addWidget(order[i], i / columns, i % columns);
}

ExperimentTab::~ExperimentTab() {
  // A fit still running reports to this tab: it ends first.
  worker_.waitForDone();
  // Both count axes are the chart's: they go with it.
}

void ExperimentTab::refit() {
  dirty_ = false;
  refitTimer_.stop();
  // A fit on the worker started before this one: its result is older, it is not shown.
  ++generation_;
  const stats::Experiment experiment = kExperiments[std::max(0, Choix->currentIndex())];
  showReport(web::analyseTable(records_, experiment));
}

void ExperimentTab::refitInBackground() {
  if (fitting_) {
    // One fit at a time: the next one starts when this one is shown, with the readings since.
    dirty_ = true;
    return;
  }
  dirty_ = false;
  fitting_ = true;
  const quint64 generation = ++generation_;
  const stats::Experiment experiment = kExperiments[std::max(0, Choix->currentIndex())];
  // The table is read here (it belongs to this thread); the worker fits a copy of its runs.
  stats::AnalysisSettings settings;
  settings.deadTimeMicroseconds = records_.deadTimeMicroseconds();
  worker_.start([this, generation, experiment, settings, runs = web::experimentRuns(records_)] {
    web::ExperimentReport report = web::analyseExperiment(runs, experiment, settings);
    QMetaObject::invokeMethod(
        this,
        [this, generation, report = std::move(report)]() mutable {
          fitting_ = false;
          if (generation == generation_) runGuarded([&] { showReport(std::move(report)); });
          // Readings came while it ran: the next fit after the usual delay.
          if (dirty_) readingsSettled();
        },
        Qt::QueuedConnection);
  });
}

void ExperimentTab::showReport(web::ExperimentReport report) {
  report_ = std::move(report);
  if (Resultats->text() != report_.text) Resultats->setText(report_.text);
  Essais->refreshIfStale();
  draw();
}

void ExperimentTab::draw() {
  chart_->setTitle(report_.title);
  const bool log = EchelleLog->isChecked();
  QAbstractAxis* wantedY = log ? static_cast<QAbstractAxis*>(logY_) : y_;
  QAbstractAxis* unwantedY = log ? static_cast<QAbstractAxis*>(y_) : logY_;
  // A reading moves points: the series stay while the runs are as many and the scale the same,
  // so that a refit does not rebuild the chart and its legend.
  const bool reuse = drawn_ && runSeries_.size() == report_.runs.size() &&
                     (fitSeries_ != nullptr) == !report_.fit.empty() && drawnLog_ == log;
  if (!reuse) {
    chart_->removeAllSeries();
    runSeries_.clear();
    fitSeries_ = nullptr;
  }
  drawn_ = true;
  drawnLog_ = log;
  unwantedY->setVisible(false);
  wantedY->setVisible(true);
  x_->setTitleText(report_.xTitle);
  wantedY->setTitleText(report_.yTitle);

  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  double positiveMin = 0;
  bool any = false;
  const auto extend = [&](const QPointF& p) {
    // A logarithmic scale has no room for zero: such points are left off it.
    if (log && p.y() <= 0) return false;
    xMin = any ? std::min(xMin, p.x()) : p.x();
    xMax = any ? std::max(xMax, p.x()) : p.x();
    yMin = any ? std::min(yMin, p.y()) : p.y();
    yMax = any ? std::max(yMax, p.y()) : p.y();
    if (p.y() > 0) positiveMin = positiveMin > 0 ? std::min(positiveMin, p.y()) : p.y();
    any = true;
    return true;
  };
  int colour = 0;
  for (std::size_t r = 0; r < report_.runs.size(); ++r) {
    const web::ExperimentReport::RunPoints& run = report_.runs[r];
    QList<QPointF> points;
    for (const QPointF& p : run.points)
      if (extend(p)) points.append(p);
    if (reuse) {
      if (runSeries_[r]->name() != run.name) runSeries_[r]->setName(run.name);
      runSeries_[r]->replace(points);
      continue;
    }
    // Each run its own series: never one line going back in time from a run to the next.
    auto* series = new QScatterSeries();
    series->setName(run.name);
    series->setMarkerSize(6);
    const QColor c = kRunColours[colour++ % std::size(kRunColours)];
    series->setColor(c);
    series->setBorderColor(c);
    series->replace(points);
    chart_->addSeries(series);
    series->attachAxis(x_);
    series->attachAxis(wantedY);
    runSeries_.push_back(series);
  }
  if (!report_.fit.empty()) {
    QList<QPointF> points;
    for (const QPointF& p : report_.fit)
      if (extend(p)) points.append(p);
    if (reuse) {
      if (fitSeries_->name() != report_.fitName) fitSeries_->setName(report_.fitName);
      fitSeries_->replace(points);
    } else {
      auto* fit = new QLineSeries();
      fit->setName(report_.fitName);
      fit->setPen(QPen(QColor(200, 30, 30), 2));
      fit->replace(points);
      chart_->addSeries(fit);
      fit->attachAxis(x_);
      fit->attachAxis(wantedY);
      fitSeries_ = fit;
    }
  }
  if (!any || !(xMax > xMin)) {
    xMin = any ? xMin - 1 : 0;
    xMax = any ? xMax + 1 : 1;
  }
  // Whole numbers unless the values are small (rates of a few per second).
  x_->setLabelFormat(xMax - std::min(0.0, xMin) >= 10 ? QStringLiteral("%.0f")
                                                      : QStringLiteral("%.1f"));
  y_->setLabelFormat(yMax >= 10 ? QStringLiteral("%.0f") : QStringLiteral("%.2f"));
  x_->setRange(std::min(0.0, xMin), xMax);
  if (log) {
    const double low = positiveMin > 0 ? positiveMin : 1;
    logY_->setRange(std::pow(10, std::floor(std::log10(low))),
                    std::pow(10, std::ceil(std::log10(std::max(yMax, low * 10)))));
  } else {
    y_->setRange(0, any && yMax > 0 ? yMax * 1.1 : 1);
    y_->applyNiceNumbers();
  }
  x_->applyNiceNumbers();
}

namespace {

constexpr int kPictureMargin = 8;

}  // namespace

QSize ExperimentTab::pictureSize() const {
  const QSize chart = ExperienceView->size();
  const QFontMetrics metrics(Resultats->font());
  const int textWidth = std::max(1, chart.width() - 2 * kPictureMargin);
  const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap,
                                          report_.title + QStringLiteral("\n") + report_.text);
  return {chart.width(), chart.height() + text.height() + 2 * kPictureMargin};
}

void ExperimentTab::paintPicture(QPainter& painter, const QSize& size) {
  // The chart as the last change left it (a scale changed just before): its layout now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  const QSize chart = ExperienceView->size();
  ExperienceView->render(&painter, QRectF(QPointF(0, 0), QSizeF(chart)));
  painter.setPen(Qt::black);
  painter.setFont(Resultats->font());
  painter.drawText(
      QRect(kPictureMargin, chart.height() + kPictureMargin, size.width() - 2 * kPictureMargin,
            size.height() - chart.height() - 2 * kPictureMargin),
      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
      report_.title + QStringLiteral("\n") + report_.text);
}

QImage ExperimentTab::chartImage() {
  if (!upToDate()) refit();
  const QSize size = pictureSize();
  const qreal ratio = ExperienceView->devicePixelRatioF();
  QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  paintPicture(painter, size);
  painter.end();
  return image;
}

void ExperimentTab::saveImage(const QString& path) {
  if (!upToDate()) refit();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    cannotWrite(QStringLiteral("l'image"), path, file.errorString());
  if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
    const QSize size = pictureSize();
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(report_.title);
    QPainter painter;
    if (!painter.begin(&svg)) cannotWrite(QStringLiteral("l'image"), path, file.errorString());
    paintPicture(painter, size);
    painter.end();
  } else {
    QImageWriter writer(&file, "png");
    if (!writer.write(chartImage())) {
      file.cancelWriting();
      cannotWrite(QStringLiteral("l'image"), path, writer.errorString());
    }
  }
  if (!file.commit()) cannotWrite(QStringLiteral("l'image"), path, file.errorString());
}

QString ExperimentTab::resultsText() {
  if (!upToDate()) refit();
  return report_.title + QStringLiteral("\n") + report_.text;
}

void ExperimentTab::exportAnalysis(const QString& path) {
  if (!upToDate()) refit();
  const bool csv = QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
  QByteArray bytes;
  if (csv) {
    // A French spreadsheet reads UTF-8 when the file says so.
    bytes = QByteArray("\xEF\xBB\xBF") + report_.csv.toUtf8();
  } else {
    QString text = resultsText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    bytes = text.toUtf8() + "\r\n";
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    cannotWrite(QStringLiteral("l'analyse"), path, file.errorString());
  file.write(bytes);
  if (!file.commit()) cannotWrite(QStringLiteral("l'analyse"), path, file.errorString());
}

void ExperimentTab::CopierClick() {
  // The results as text for a document or a spreadsheet, and the picture for a drawing program.
  auto* copied = new QMimeData();
  copied->setText(resultsText());
  copied->setImageData(chartImage());
  QGuiApplication::clipboard()->setMimeData(copied);
}

void ExperimentTab::EnregistrerImageClick() {
  platform::UiService::SaveRequest request;
  request.filter = QStringLiteral("Image PNG|*.png|Image SVG|*.svg");
  request.defaultExt = QStringLiteral("png");
  request.proposedName = QStringLiteral("Experience");
  const std::optional<QString> chosen = ui().getSaveFileName(this, request);
  if (!chosen) return;
  QString path = *chosen;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
  saveImage(path);
}

void ExperimentTab::ExporterClick() {
  platform::UiService::SaveRequest request;
  request.filter = QStringLiteral("Tableur CSV|*.csv|Fichier Texte|*.txt");
  request.defaultExt = QStringLiteral("csv");
  request.proposedName = QStringLiteral("Analyse");
  const std::optional<QString> chosen = ui().getSaveFileName(this, request);
  if (!chosen) return;
  QString path = *chosen;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  exportAnalysis(path);
}

}  // namespace norva::app
