#pragma once
// The geometry and texts of the longitudinal history charts: which patient
// is shown, that patient's visits in time-text order, the four chart
// definitions, where a value lands on a plot, the grid labels, the change
// indicator, the date range, the legend and the visit under the pointer.
// Pure functions over the history records; the drawing is in the UI layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_view.hpp"
#include "cortexa/documents/history.hpp"

namespace cortexa::gui {

enum class TrajectoryMetricGroup : std::uint8_t { ClinicalScales = 0, MriBiomarkers = 1 };

// The group `trajectory_group` selects: 1 the MRI biomarkers, anything else
// the clinical scales.
TrajectoryMetricGroup trajectory_group_of(int stored);
std::string_view trajectory_group_label(TrajectoryMetricGroup group);

// The records of each patient, in stored order, keyed by patient id (the map
// keeps the ids in ascending byte order).
using PatientGroups = std::map<std::string, std::vector<const PatientHistoryRecord*>>;
PatientGroups group_by_patient(const std::vector<PatientHistoryRecord>& history);

// The patient to show: `selected` when it is one of the ids, else the id
// with the most records, the greatest id among those tied. Empty for an
// empty history.
std::string choose_trajectory_patient(const PatientGroups& groups, std::string_view selected);

// A patient's visits sorted by the timestamp text (byte order, stable: equal
// texts keep their stored order). Texts that are no dates sort as text.
std::vector<const PatientHistoryRecord*> visits_in_time_order(std::vector<const PatientHistoryRecord*> records);

// "{id} (Визитов: {n})", the combo entry of a patient.
std::string patient_entry_label(std::string_view patient_id, std::size_t visits);

// --- colours -------------------------------------------------------------------

struct ChartRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const ChartRgb&, const ChartRgb&) = default;
};
// The fixed colours of the charts, by palette variant.
struct ChartFixedColors {
  ChartRgb background, outline, grid, title, axis;
};
ChartFixedColors chart_fixed_colors(bool dark);

// --- chart definitions -------------------------------------------------------

using RecordValue = float (*)(const PatientHistoryRecord&);

struct ChartDefinition {
  std::string_view title;
  std::string_view name_a, name_b;
  RecordValue value_a, value_b;
  float minimum, maximum;
  PaletteRole color_a, color_b;
  PaletteRole rising, falling;  // indicator colour when series A rises / falls
};

// The two charts of a group, left then right.
std::array<const ChartDefinition*, 2> charts_of_group(TrajectoryMetricGroup group);

// --- geometry -----------------------------------------------------------------

struct PlotRect {
  float left, top, right, bottom;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// Chart rectangle to plot area: 36 / 32 / 16 / 28 points in from the edges.
PlotRect plot_area(const PlotRect& chart);

// x of visit `index` of `count`, spread over the plot's width.
float point_x(const PlotRect& plot, std::size_t index, std::size_t count);
// y of `value` within [minimum, maximum], clamped to the plot's edges; the
// middle when the maximum is not above the minimum.
float point_y(const PlotRect& plot, float value, float minimum, float maximum);

// One horizontal grid line: its k (0, 1/3, 2/3, 1 from the top) and label.
struct GridLine {
  float k;
  std::string label;
};
// Top to bottom: maximum down to minimum, "{:.0}" for a span of 10 or more,
// else "{:.1}".
std::array<GridLine, 4> grid_lines(float minimum, float maximum);

// The change indicator "Δ1: {}" of series A from the first to the last visit.
enum class DeltaTone : std::uint8_t { axis, rising, falling };
struct DeltaIndicator {
  std::string text;
  DeltaTone tone = DeltaTone::axis;  // axis colour below a change of 0.05
};
DeltaIndicator delta_indicator(float first, float last);

// A visit's date: the first white-space separated word of its timestamp, the
// whole text when it has none.
std::string_view visit_date(std::string_view timestamp);
// "{first} → {last}".
std::string date_range_text(std::string_view first_timestamp, std::string_view last_timestamp);

// x of series B's legend circle: 4 + (c * 6.5 + 20) right of the plot's left,
// with c the characters (not bytes) of series A's name.
float legend_b_circle_x(float plot_left, std::string_view name_a);

// The visit whose series-A point is nearest the pointer in x; the earlier on
// a tie. nullopt for no points.
std::optional<std::size_t> nearest_visit(const std::vector<float>& point_xs, float pointer_x);

// The tooltip's three lines: "Дата: {timestamp}", "{A}: {:.1}", "{B}: {:.1}".
std::string chart_tooltip_text(const ChartDefinition& chart, const PatientHistoryRecord& visit);

// The texts of the charts card.
inline constexpr std::string_view kChartsEmptyText = "Нет доступных клинических записей для продольного анализа.";
inline constexpr std::string_view kOneVisitTitle = "Недостаточно данных для построения кривых прогрессии";
// "У пациента {} зарегистрирован только 1 визит. ..."
std::string one_visit_text(std::string_view patient_id);

}  // namespace cortexa::gui
