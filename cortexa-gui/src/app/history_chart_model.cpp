/*
 * Turns the stored visits into the positions and texts of the history charts, without changing the
 * application state. Records are grouped by patient, one patient is chosen and that patient's
 * visits are sorted by timestamp. A metric group then picks two chart definitions, whose function
 * pointers read both series from a visit. Plot area, point and grid functions map those values to
 * screen coordinates, and the remaining helpers build the change indicator, dates, legend and
 * tooltip. Groups and sorted visits hold pointers into the history vector, so they must be rebuilt
 * after it changes.
 */
#include "app/history_chart_model.hpp"

#include <algorithm>
#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

namespace {

// These readers share one signature so that the chart table can hold them as RecordValue pointers.
float edss(const PatientHistoryRecord& r) { return r.clinical_scores.edss_score; }
float fatigue(const PatientHistoryRecord& r) { return r.clinical_scores.fatigue_score; }
float mmse(const PatientHistoryRecord& r) { return r.clinical_scores.mmse; }
float moca(const PatientHistoryRecord& r) { return r.clinical_scores.moca; }
float hippocampus(const PatientHistoryRecord& r) { return r.hippocampus_vol; }
float ventricles(const PatientHistoryRecord& r) { return r.ventricles_vol; }
float t2_lesions(const PatientHistoryRecord& r) { return r.t2_lesions_count; }
// nWBV in percent; a visit without it is drawn at 85.
float nwbv_percent(const PatientHistoryRecord& r) {
  // The stored value is a fraction and the chart's axis runs from 0 to 100, so 0.8 becomes 80. The
  // substitute 85 also appears in the tooltip, which reads through the same function.
  return r.brain_parenchymal_fraction ? *r.brain_parenchymal_fraction * 100.0f : 85.0f;
}

using R = PaletteRole;
// The order is fixed by charts_of_group: entries 0 and 1 are the clinical scales, 2 and 3 the MRI
// biomarkers. Both series of a chart share one range, and values outside it are drawn at the edge.
// The last two colours depend on what a rise of series A means: danger for EDSS, success for MMSE.
constexpr std::array<ChartDefinition, 4> kCharts = {{
    {"EDSS (0-10) & Усталость", "EDSS", "Усталость", edss, fatigue, 0.0f, 10.0f, R::primary, R::warning, R::danger,
     R::success},
    {"MMSE & MoCA (Когнитивные шкалы)", "MMSE", "MoCA", mmse, moca, 0.0f, 30.0f, R::success, R::violet, R::success,
     R::danger},
    {"Гиппокамп & Желудочки (см³)", "Гиппокамп", "Желудочки", hippocampus, ventricles, 0.0f, 50.0f, R::primary,
     R::danger, R::success, R::danger},
    {"Очаги T2 (шт.) & nWBV (%)", "Очаги T2", "nWBV (%)", t2_lesions, nwbv_percent, 0.0f, 100.0f, R::warning,
     R::success, R::danger, R::success},
}};

// Compares ASCII characters directly, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters never match.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

TrajectoryMetricGroup trajectory_group_of(int stored) {
  return stored == 1 ? TrajectoryMetricGroup::MriBiomarkers : TrajectoryMetricGroup::ClinicalScales;
}

std::string_view trajectory_group_label(TrajectoryMetricGroup group) {
  return group == TrajectoryMetricGroup::MriBiomarkers ? "МРТ-биомаркеры" : "Клинические шкалы";
}

PatientGroups group_by_patient(const std::vector<PatientHistoryRecord>& history) {
  PatientGroups groups;
  // Stores addresses of the vector's elements, not copies. Adding, erasing or replacing records
  // can leave them dangling.
  for (const PatientHistoryRecord& r : history) groups[r.patient_id].push_back(&r);
  return groups;
}

// With ids A, B and C holding 2, 3 and 3 records, an unknown selection gives C. A selection that
// is among the ids wins whatever its count.
std::string choose_trajectory_patient(const PatientGroups& groups, std::string_view selected) {
  if (!selected.empty() && groups.count(std::string(selected)) != 0) return std::string(selected);
  const std::string* best = nullptr;
  std::size_t best_count = 0;
  // Ascending ids; >= lets the later (greater) id win a tie.
  for (const auto& [id, records] : groups) {
    if (best == nullptr || records.size() >= best_count) {
      best = &id;
      best_count = records.size();
    }
  }
  return best ? *best : std::string();
}

std::vector<const PatientHistoryRecord*> visits_in_time_order(std::vector<const PatientHistoryRecord*> records) {
  // Text order equals time order when timestamps start with the year and pad their numbers with
  // zeros; "2000-10" would sort before "2000-9".
  std::stable_sort(records.begin(), records.end(),
                   [](const PatientHistoryRecord* a, const PatientHistoryRecord* b) { return a->timestamp < b->timestamp; });
  return records;
}

std::string patient_entry_label(std::string_view patient_id, std::size_t visits) {
  return std::string(patient_id) + " (Визитов: " + std::to_string(visits) + ")";
}

ChartFixedColors chart_fixed_colors(bool dark) {
  if (dark) return {{27, 30, 34}, {47, 52, 60}, {38, 42, 48}, {236, 238, 242}, {107, 114, 128}};
  return {{255, 255, 255}, {223, 227, 234}, {234, 236, 240}, {17, 19, 21}, {122, 130, 143}};
}

std::array<const ChartDefinition*, 2> charts_of_group(TrajectoryMetricGroup group) {
  // The pointers refer to a table with static lifetime, so callers may keep them.
  if (group == TrajectoryMetricGroup::MriBiomarkers) return {&kCharts[2], &kCharts[3]};
  return {&kCharts[0], &kCharts[1]};
}

PlotRect plot_area(const PlotRect& chart) {
  return {chart.left + 36.0f, chart.top + 32.0f, chart.right - 16.0f, chart.bottom - 28.0f};
}

float point_x(const PlotRect& plot, std::size_t index, std::size_t count) {
  // Counting at least two visits keeps the divisor at 1 or more, so a single visit lands on the
  // left edge. With left 36, width 300 and three visits, the points are at 36, 186 and 336.
  const std::size_t span = std::max<std::size_t>(count, 2) - 1;
  return plot.left + plot.width() * static_cast<float>(index) / static_cast<float>(span);
}

float point_y(const PlotRect& plot, float value, float minimum, float maximum) {
  const float f = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.5f;
  // Screen y grows downwards, so the height is subtracted from the bottom. For the range 0 to 10,
  // bottom 232 and height 200, a value of 2.5 gives 182, and 12 is clamped to the top at 32.
  return plot.bottom - plot.height() * std::clamp(f, 0.0f, 1.0f);
}

std::array<GridLine, 4> grid_lines(float minimum, float maximum) {
  const float span = maximum - minimum;
  const int decimals = span >= 10.0f ? 0 : 1;
  std::array<GridLine, 4> lines;
  const float ks[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  // Counts down from the maximum because k is measured from the top. The range 0 to 10 gives the
  // labels 10, 7, 3 and 0; the lines stay at exact thirds although the labels are rounded.
  for (int i = 0; i < 4; ++i) lines[i] = {ks[i], format_fixed(maximum - ks[i] * span, decimals)};
  return lines;
}

DeltaIndicator delta_indicator(float first, float last) {
  const float d = last - first;
  DeltaIndicator out;
  // d >= 0 carries an explicit plus; a zero change never prints "-0.0".
  out.text = "Δ1: " + (d >= 0.0f ? "+" + format_fixed(d == 0.0f ? 0.0f : d, 1) : format_fixed(d, 1));
  // The limit is half of the last printed decimal: a change of 0.04 prints as +0.0 and keeps the
  // neutral tone, while 0.5 counts as rising. The tone gives a direction only; the chart
  // definition decides its colour.
  if (std::fabs(d) < 0.05f) out.tone = DeltaTone::axis;
  else out.tone = d > 0.0f ? DeltaTone::rising : DeltaTone::falling;
  return out;
}

// The result is a view into the caller's text and must not outlive it. "2000-01-02 10:30" gives
// "2000-01-02".
std::string_view visit_date(std::string_view timestamp) {
  std::size_t start = 0;
  while (start < timestamp.size() && is_space(timestamp[start])) ++start;
  if (start == timestamp.size()) return timestamp;
  std::size_t end = start;
  while (end < timestamp.size() && !is_space(timestamp[end])) ++end;
  return timestamp.substr(start, end - start);
}

std::string date_range_text(std::string_view first_timestamp, std::string_view last_timestamp) {
  return std::string(visit_date(first_timestamp)) + " → " + std::string(visit_date(last_timestamp));
}

float legend_b_circle_x(float plot_left, std::string_view name_a) {
  // Counts decoded characters because a Cyrillic letter takes two bytes in UTF-8, and a byte count
  // would push the circle too far right. The width is an estimate of 6.5 per character: the nine
  // letters of "Гиппокамп" put the circle 82.5 right of the plot.
  const auto characters = static_cast<float>(decode_utf8(name_a).size());
  return plot_left + 4.0f + (characters * 6.5f + 20.0f);
}

std::optional<std::size_t> nearest_visit(const std::vector<float>& point_xs, float pointer_x) {
  std::optional<std::size_t> best;
  float best_distance = 0.0f;
  for (std::size_t i = 0; i < point_xs.size(); ++i) {
    const float distance = std::fabs(point_xs[i] - pointer_x);
    // The strict comparison keeps the earlier visit when two are equally near. There is no
    // distance limit, so a pointer far from the points still selects one.
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::string chart_tooltip_text(const ChartDefinition& chart, const PatientHistoryRecord& visit) {
  return "Дата: " + visit.timestamp + "\n" + std::string(chart.name_a) + ": " + format_fixed(chart.value_a(visit), 1) +
         "\n" + std::string(chart.name_b) + ": " + format_fixed(chart.value_b(visit), 1);
}

std::string one_visit_text(std::string_view patient_id) {
  return "У пациента " + std::string(patient_id) +
         " зарегистрирован только 1 визит. Сохраните как минимум 2 визита для отображения траектории.";
}

}  // namespace cortexa::gui
