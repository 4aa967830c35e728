/*
 * Builds and fills field charts, and exports widgets to the clipboard or to an SVG file.
 * MakeFieldChart creates a chart whose first series is the line and whose second is the scatter,
 * both on one bottom axis and one left value axis. SetFieldChart and CopyChartValues depend on
 * that series order and on those axes being the first of their orientation. SvgOf renders a widget
 * into an in-memory SVG, which both the clipboard copy and the file save use; the save goes
 * through WriteFileAtomically.
 */
#include "ui/widgets/chart_utils.h"

#include "util/fileio.h"

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QLineSeries>
#include <QMimeData>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace pelmora {

namespace {

// Widens [lo, hi] by 5 % of its span on each side. A span that is zero, negative or NaN uses |hi|
// instead, but never less than 1e-12, so the axis never collapses: lo = hi = 2 gives [1.9, 2.1],
// and lo = hi = 0 gives ±5e-14.
std::pair<double, double> Padded(double lo, double hi) {
  double span = hi - lo;
  if (!(span > 0)) span = std::max(std::fabs(hi), 1e-12);
  return {lo - 0.05 * span, hi + 0.05 * span};
}

// Renders the widget at its current size with a view box of the same size, so the drawing keeps
// the widget's pixel coordinates. The painter is ended before returning so that the generator has
// finished writing the document into the buffer.
QByteArray SvgOf(QWidget& widget, const QString& title) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(widget.size());
  svg.setViewBox(QRect(QPoint(0, 0), widget.size()));
  svg.setTitle(title);
  QPainter painter(&svg);
  widget.render(&painter);
  painter.end();
  return bytes;
}

} // namespace

// The line is added before the scatter series because the other functions here read them back as
// series 0 and series 1.
QChartView* MakeFieldChart(QWidget* parent) {
  auto* chart = new QChart;
  chart->legend()->hide();
  auto* line = new QLineSeries(chart);
  line->setColor(QColor(0, 0, 128)); // navy
  auto* points = new QScatterSeries(chart);
  points->setColor(Qt::red);
  points->setBorderColor(Qt::red);
  points->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  points->setMarkerSize(7);
  chart->addSeries(line);
  chart->addSeries(points);
  auto* ax = new QValueAxis(chart);
  auto* ay = new QValueAxis(chart);
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  for (QAbstractSeries* s :
       {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(points)}) {
    s->attachAxis(ax);
    s->attachAxis(ay);
  }
  // Measured points stay hidden until SetFieldChart receives at least one finite measured point.
  points->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(120);
  return view;
}

void SetFieldChart(QChartView& view, const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<std::pair<double, double>>& measured, const QString& title,
                   const QString& axisTitle) {
  QChart* chart = view.chart();
  const auto series = chart->series();
  auto* line = static_cast<QLineSeries*>(series[0]);
  auto* points = static_cast<QScatterSeries*>(series[1]);
  QList<QPointF> linePoints, measuredPoints;
  linePoints.reserve(qsizetype(x.size()));
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  bool any = false;
  // Keeps only finite points and widens the bounds around them. The first accepted point seeds all
  // four bounds, so when no point is finite the bounds stay 0 and Padded gives an axis around
  // zero.
  const auto take = [&](double px, double py) {
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    if (!any) xlo = xhi = px, ylo = yhi = py, any = true;
    xlo = std::min(xlo, px), xhi = std::max(xhi, px), ylo = std::min(ylo, py),
    yhi = std::max(yhi, py);
    return true;
  };
  // Pairs x and y only up to the shorter vector; extra entries in the longer one are dropped.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (take(x[i], y[i])) linePoints.append(QPointF(x[i], y[i]));
  for (const auto& [px, py] : measured)
    if (take(px, py)) measuredPoints.append(QPointF(px, py));
  line->replace(linePoints);
  points->replace(measuredPoints);
  points->setVisible(!measuredPoints.isEmpty());
  // The title is rich text, so it is escaped and its line breaks become <br>; CopyChartValues
  // turns those back into spaces.
  chart->setTitle(title.toHtmlEscaped().replace('\n', "<br>"));
  auto* ax = static_cast<QValueAxis*>(chart->axes(Qt::Horizontal).front());
  auto* ay = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).front());
  ax->setTitleText(axisTitle);
  const auto [x0, x1] = Padded(xlo, xhi);
  const auto [y0, y1] = Padded(ylo, yhi);
  ax->setRange(x0, x1);
  ay->setRange(y0, y1);
}

void CopyWidgetPicture(QWidget& widget) {
  QApplication::clipboard()->setImage(widget.grab().toImage());
}

void CopyWidgetSvg(QWidget& widget) {
  auto* data = new QMimeData;
  data->setData("image/svg+xml", SvgOf(widget, widget.windowTitle()));
  data->setImageData(widget.grab().toImage());
  QApplication::clipboard()->setMimeData(data);
}

void CopyChartValues(QChartView& view) {
  // Copies only the line series (series 0), never the measured points, with up to 10 significant
  // digits per value.
  const auto* line = static_cast<const QLineSeries*>(view.chart()->series().front());
  QString text = view.chart()->title().replace("<br>", " ") + "\n";
  for (const QPointF& p : line->points())
    text += QString::number(p.x(), 'g', 10) + '\t' + QString::number(p.y(), 'g', 10) + '\n';
  QApplication::clipboard()->setText(text);
}

bool SaveWidgetSvg(QWidget& widget, const QString& path) {
  const QByteArray bytes = SvgOf(widget, widget.windowTitle());
  // The path is converted through the local 8-bit encoding, and the file is replaced only through
  // a temporary file and a rename.
  return WriteFileAtomically(path.toLocal8Bit().toStdString(), bytes.constData(),
                             std::size_t(bytes.size()), nullptr);
}

} // namespace pelmora
