#pragma once
// Field charts as the editors and field windows draw them: a navy line for the computed field,
// red circles for measured points, no legend; axes 5 % beyond the data. Charts copy to the
// clipboard as a picture, as SVG, or as their values.

#include <QString>
#include <utility>
#include <vector>

class QChartView;
class QWidget;

namespace pelmora {

[[nodiscard]] QChartView* MakeFieldChart(QWidget* parent);

/// Replaces the chart's data: the line (x, y), the measured points (hidden when none), the title
/// and the bottom axis title; both axes from the minimum less 5 % of the range to the maximum
/// plus 5 %.
void SetFieldChart(QChartView& view, const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<std::pair<double, double>>& measured, const QString& title,
                   const QString& axisTitle);

/// The widget (a chart, or several) as a picture on the clipboard.
void CopyWidgetPicture(QWidget& widget);
/// The widget as SVG on the clipboard (image/svg+xml, and the picture beside it for programs
/// that take no SVG).
void CopyWidgetSvg(QWidget& widget);
/// The chart's line as text: a title line, then "x<TAB>y" lines.
void CopyChartValues(QChartView& view);
/// The widget written as an SVG file; false when it cannot be written.
bool SaveWidgetSvg(QWidget& widget, const QString& path);

} // namespace pelmora
