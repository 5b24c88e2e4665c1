// The longitudinal charts' model: patient choice, visit order, the plot
// mapping, grid labels, the change indicator, dates, legend and hover.
#include "app/history_chart_model.hpp"

#include <gtest/gtest.h>

#include "cortexa/documents/default_history.hpp"

namespace cortexa::gui {
namespace {

// Sets only what grouping and ordering look at and leaves every other field at its default. The id
// is given only where a test has to tell records apart.
PatientHistoryRecord visit(std::string patient_id, std::string timestamp, std::string id = "") {
  PatientHistoryRecord r;
  r.id = std::move(id);
  r.patient_id = std::move(patient_id);
  r.timestamp = std::move(timestamp);
  return r;
}

TEST(HistoryCharts, PatientChoice) {
  // A and B have two records each, so only the ids can decide. The list below adds a third record
  // for A, which then wins by count.
  const std::vector<PatientHistoryRecord> tied = {visit("B", "1"), visit("A", "1"), visit("A", "2"), visit("B", "2")};
  const std::vector<PatientHistoryRecord> most = {visit("B", "1"), visit("A", "1"), visit("A", "2"), visit("B", "2"),
                                                  visit("A", "3")};
  struct Case {
    const char* name;
    // The cases point to the lists above, which must therefore outlive them.
    const std::vector<PatientHistoryRecord>* history;
    std::string_view selected;
    std::string_view chosen;
  };
  const std::vector<PatientHistoryRecord> none;
  const Case cases[] = {
      {"tie: greatest id", &tied, "", "B"},
      {"most records", &most, "", "A"},
      {"a valid selection stays", &most, "B", "B"},
      {"an unknown selection is replaced", &tied, "C", "B"},
      {"empty history", &none, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_trajectory_patient(group_by_patient(*c.history), c.selected), c.chosen);
  }
  const auto defaults = default_clinical_history();
  EXPECT_EQ(choose_trajectory_patient(group_by_patient(defaults), ""), "PAT-2024-MS-01");
  EXPECT_EQ(patient_entry_label("PAT-2024-MS-01", 3), "PAT-2024-MS-01 (Визитов: 3)");
}

TEST(HistoryCharts, GroupsKeepStoredOrderAndIdsSortByBytes) {
  const std::vector<PatientHistoryRecord> history = {visit("b", "1", "first"), visit("B", "1"), visit("b", "0", "second"),
                                                     visit("Я", "1")};
  const PatientGroups groups = group_by_patient(history);
  std::vector<std::string> ids;
  for (const auto& [id, records] : groups) ids.push_back(id);
  // Ids compare byte by byte: B is 0x42, b is 0x62, and the Cyrillic letter starts with 0xD0 in
  // UTF-8, so capital and small letters form separate groups.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "b", "Я"}));
  ASSERT_EQ(groups.at("b").size(), 2u);
  // The record stored first stays first although its timestamp "1" is later than "0": grouping
  // does not sort by time.
  EXPECT_EQ(groups.at("b")[0]->id, "first");
}

TEST(HistoryCharts, VisitsSortStablyByTimestampText) {
  const std::vector<PatientHistoryRecord> history = {
      visit("p", "2024-11-15 14:32", "late"),  visit("p", "2024-03-10 09:40", "early-1"),
      visit("p", "2024-03-10 09:40", "early-2"), visit("p", "15.01.2023", "dotted"),
      visit("p", "9 января", "word"),
  };
  // The groups are a temporary that is gone after this line. The visits stay usable because they
  // point to the records in history.
  const auto visits = visits_in_time_order(group_by_patient(history).at("p"));
  std::vector<std::string> order;
  for (const auto* v : visits) order.push_back(v->id);
  // "15.01.2023" sorts by its text before "2024-...", though it is no date form.
  EXPECT_EQ(order, (std::vector<std::string>{"dotted", "early-1", "early-2", "late", "word"}));
}

TEST(HistoryCharts, PointMapping) {
  const PlotRect plot{100.0f, 50.0f, 300.0f, 150.0f};
  // Three visits leave two gaps of 100 across the width of 200, so the points fall at 100, 200 and
  // 300.
  EXPECT_FLOAT_EQ(point_x(plot, 0, 3), 100.0f);
  EXPECT_FLOAT_EQ(point_x(plot, 1, 3), 200.0f);
  EXPECT_FLOAT_EQ(point_x(plot, 2, 3), 300.0f);
  EXPECT_FLOAT_EQ(point_x(plot, 0, 1), 100.0f);  // one visit: no division by zero

  // Screen y grows downwards, so the minimum maps to the bottom at 150 and the maximum to the top
  // at 50. For 2.5 in 0 to 10 the result is 150 - 0.25 * 100 = 125.
  struct Case {
    float value, minimum, maximum, y;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 10.0f, 150.0f},  {10.0f, 0.0f, 10.0f, 50.0f}, {2.5f, 0.0f, 10.0f, 125.0f},
      {58.0f, 0.0f, 50.0f, 50.0f},  // above the range: the top edge
      {-3.0f, 0.0f, 10.0f, 150.0f},  // below: the bottom edge
      {7.0f, 5.0f, 5.0f, 100.0f},   // equal bounds: the middle
      {7.0f, 6.0f, 5.0f, 100.0f},   // inverted bounds: the middle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_FLOAT_EQ(point_y(plot, c.value, c.minimum, c.maximum), c.y);
  }
  // The plot keeps margins of 36 on the left, 32 at the top, 16 on the right and 28 at the bottom
  // for a chart of any position: 10 + 36 = 46 and 205 - 28 = 177.
  const PlotRect area = plot_area({10.0f, 20.0f, 410.0f, 205.0f});
  EXPECT_FLOAT_EQ(area.left, 46.0f);
  EXPECT_FLOAT_EQ(area.top, 52.0f);
  EXPECT_FLOAT_EQ(area.right, 394.0f);
  EXPECT_FLOAT_EQ(area.bottom, 177.0f);
}

TEST(HistoryCharts, GridLabelsPerChart) {
  // Four lines split the range into thirds, the maximum first, and the labels are rounded: 10,
  // 6.67, 3.33 and 0 become 10, 7, 3 and 0.
  const std::vector<std::string> expected[4] = {
      {"10", "7", "3", "0"}, {"30", "20", "10", "0"}, {"50", "33", "17", "0"}, {"100", "67", "33", "0"}};
  // Counts on across both groups, so the expected rows are the two clinical charts followed by the
  // two MRI charts.
  int chart = 0;
  for (auto group : {TrajectoryMetricGroup::ClinicalScales, TrajectoryMetricGroup::MriBiomarkers}) {
    for (const ChartDefinition* def : charts_of_group(group)) {
      SCOPED_TRACE(def->title);
      const auto lines = grid_lines(def->minimum, def->maximum);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].label, expected[chart][i]);
      ++chart;
    }
  }
  // In a narrow range the labels get one decimal, so the third of 3 reads 2.0 and not 2.
  const auto narrow = grid_lines(0.0f, 3.0f);
  EXPECT_EQ(narrow[1].label, "2.0");
  EXPECT_EQ(narrow[3].label, "0.0");
}

TEST(HistoryCharts, ChartsOfTheGroups) {
  EXPECT_EQ(trajectory_group_of(0), TrajectoryMetricGroup::ClinicalScales);
  EXPECT_EQ(trajectory_group_of(1), TrajectoryMetricGroup::MriBiomarkers);
  // An index that names no group falls back to the clinical scales.
  EXPECT_EQ(trajectory_group_of(7), TrajectoryMetricGroup::ClinicalScales);
  const auto clinical = charts_of_group(TrajectoryMetricGroup::ClinicalScales);
  const auto mri = charts_of_group(TrajectoryMetricGroup::MriBiomarkers);
  EXPECT_EQ(clinical[0]->title, "EDSS (0-10) & Усталость");
  EXPECT_EQ(clinical[1]->title, "MMSE & MoCA (Когнитивные шкалы)");
  EXPECT_EQ(mri[0]->title, "Гиппокамп & Желудочки (см³)");
  EXPECT_EQ(mri[1]->title, "Очаги T2 (шт.) & nWBV (%)");

  PatientHistoryRecord r;
  r.clinical_scores.edss_score = 3.5f;
  r.ventricles_vol = 58.0f;
  EXPECT_FLOAT_EQ(clinical[0]->value_a(r), 3.5f);
  // A record without this fraction is charted as 85 percent.
  EXPECT_FLOAT_EQ(mri[1]->value_b(r), 85.0f);  // no nWBV
  r.brain_parenchymal_fraction = 0.81f;
  // The stored fraction is scaled to percent, 0.81 to 81.
  EXPECT_FLOAT_EQ(mri[1]->value_b(r), 81.0f);
  r.timestamp = "2024-11-15 14:32";
  EXPECT_EQ(chart_tooltip_text(*mri[0], r), "Дата: 2024-11-15 14:32\nГиппокамп: 0.0\nЖелудочки: 58.0");
  // Takes the value away again, so the tooltip must show the same 85.0 fallback as the chart.
  r.brain_parenchymal_fraction.reset();
  EXPECT_EQ(chart_tooltip_text(*mri[1], r), "Дата: 2024-11-15 14:32\nОчаги T2: 0.0\nnWBV (%): 85.0");
}

TEST(HistoryCharts, DeltaIndicator) {
  // Text and tone agree on small changes. A difference of 0.04 either way keeps the neutral tone,
  // though -0.04 still prints as -0.0, while -0.06 prints as -0.1 and counts as falling.
  struct Case {
    float first, last;
    std::string_view text;
    DeltaTone tone;
  };
  const Case cases[] = {
      {3.0f, 3.0f, "Δ1: +0.0", DeltaTone::axis},    {2.0f, 3.5f, "Δ1: +1.5", DeltaTone::rising},
      {5.0f, 4.0f, "Δ1: -1.0", DeltaTone::falling}, {1.0f, 1.04f, "Δ1: +0.0", DeltaTone::axis},
      {1.0f, 0.96f, "Δ1: -0.0", DeltaTone::axis},   {1.0f, 0.94f, "Δ1: -0.1", DeltaTone::falling},
      {4.2f, 4.0f, "Δ1: -0.2", DeltaTone::falling}, {-0.0f, 0.0f, "Δ1: +0.0", DeltaTone::axis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DeltaIndicator d = delta_indicator(c.first, c.last);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.tone, c.tone);
  }
}

TEST(HistoryCharts, DatesLegendAndHover) {
  // The date is the first run of characters between blanks. Leading spaces are skipped and a tab
  // ends it too, while text that is empty or all blank comes back unchanged.
  const std::pair<std::string_view, std::string_view> dates[] = {
      {"2024-11-15 14:32", "2024-11-15"}, {"  2024-03-10\t09:40", "2024-03-10"}, {"вчера", "вчера"},
      {"", ""}, {"   ", "   "},
  };
  for (const auto& [timestamp, date] : dates) {
    SCOPED_TRACE(timestamp);
    EXPECT_EQ(visit_date(timestamp), date);
  }
  EXPECT_EQ(date_range_text("2024-03-10 09:40", "2024-11-15 14:32"), "2024-03-10 → 2024-11-15");

  // Characters, not bytes: "Гиппокамп" is 9 characters (18 bytes).
  EXPECT_FLOAT_EQ(legend_b_circle_x(100.0f, "EDSS"), 100.0f + 4.0f + 4 * 6.5f + 20.0f);
  // Nine characters give 100 + 4 + 58.5 + 20 = 182.5; counting the 18 bytes would put the circle
  // at 241.
  EXPECT_FLOAT_EQ(legend_b_circle_x(100.0f, "Гиппокамп"), 100.0f + 4.0f + 9 * 6.5f + 20.0f);

  const std::vector<float> xs = {100.0f, 200.0f, 300.0f};
  // The border between the first two visits is halfway, at 150, so 149 and 151 test either side of
  // it.
  EXPECT_EQ(nearest_visit(xs, 149.0f), 0u);
  EXPECT_EQ(nearest_visit(xs, 150.0f), 0u);  // tie: the earlier visit
  EXPECT_EQ(nearest_visit(xs, 151.0f), 1u);
  // There is no limit on the distance: a position far past the last point still picks it.
  EXPECT_EQ(nearest_visit(xs, 400.0f), 2u);
  // With no visits there is nothing to pick, so the result is empty and not index 0.
  EXPECT_FALSE(nearest_visit({}, 10.0f).has_value());
}

TEST(HistoryCharts, FixedColoursAndTexts) {
  // The flag selects the dark set when true and the light set when false; background and axis are
  // checked for both.
  EXPECT_EQ(chart_fixed_colors(true).background, (ChartRgb{27, 30, 34}));
  EXPECT_EQ(chart_fixed_colors(true).axis, (ChartRgb{107, 114, 128}));
  EXPECT_EQ(chart_fixed_colors(false).background, (ChartRgb{255, 255, 255}));
  EXPECT_EQ(chart_fixed_colors(false).axis, (ChartRgb{122, 130, 143}));
  EXPECT_EQ(one_visit_text("PAT-2024-PD-03"),
            "У пациента PAT-2024-PD-03 зарегистрирован только 1 визит. Сохраните как минимум 2 визита для отображения "
            "траектории.");
}

}  // namespace
}  // namespace cortexa::gui
