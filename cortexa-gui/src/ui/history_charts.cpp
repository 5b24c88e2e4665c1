// Drawing of the longitudinal charts; every number and text comes from
// app/history_chart_model.

#include "ui/history_charts.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "ui/widgets.hpp"

namespace cortexa::gui {

namespace {

// Draws the history card from top to bottom: a header row with the patient combo, the metric-group
// switch in the same row, then two charts side by side or a notice for a single visit.
// render_longitudinal_charts regroups the records by patient on each call; the chosen patient and
// group live in the caller's two references. Both choices are read before the widgets that change
// them, so a click reaches the charts in the next frame, which the click itself requests. The
// charts are painted on the window's draw list over dummies that reserve their space.
constexpr float kChartHeight = 185.0f;
constexpr float kChartGap = 12.0f;

Color8 rgb(ChartRgb c) { return Color8{c.r, c.g, c.b, 255}; }

// Measures the text on one line: FLT_MAX sets no width limit and -1 turns wrapping off. The end is
// passed explicitly because a string_view need not be null-terminated.
ImVec2 text_size(ImFont* font, std::string_view text) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, -1.0f, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, ImFont* font, ImVec2 at, Color8 color, std::string_view text) {
  dl->AddText(font, font->FontSize, at, to_imu32(color), text.data(), text.data() + text.size());
}

// One chart of `width` x 185 at the cursor; hover is its only input.
void render_dual_chart(float width, const std::vector<const PatientHistoryRecord*>& visits,
                       const ChartDefinition& chart, const ChartFixedColors& fixed, const ChartPalette& colors) {
  ImGui::PushID(chart.title.data());
  ImGui::Dummy(ImVec2(width, kChartHeight));  // a dummy takes no clicks
  // Item queries describe the last item submitted, so hover and rectangle are read before anything
  // else is added.
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 r0 = ImGui::GetItemRectMin();
  const ImVec2 r1 = ImGui::GetItemRectMax();
  ImGui::PopID();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Intersected with the window's current clip. Each way out below has to pop it, or the rest of
  // the window would stay clipped to this chart.
  dl->PushClipRect(r0, r1, true);

  dl->AddRectFilled(r0, r1, to_imu32(rgb(fixed.background)), 6.0f);
  dl->AddRect(r0, r1, to_imu32(rgb(fixed.outline)), 6.0f, 0, 1.0f);
  draw_text(dl, clinical_font(12.0f), ImVec2(r0.x + 10.0f, r0.y + 8.0f), rgb(fixed.title), chart.title);

  const std::size_t n = visits.size();
  // Has to come before front() and back(), which need at least one visit; an empty chart keeps its
  // background, outline and title.
  if (n == 0) {
    dl->PopClipRect();
    return;
  }
  // Compares the first and the last visit by value_a alone; the second series has no indicator.
  // The visits must already be in time order for this to mean change over time. With one visit
  // both arguments come from the same record.
  const DeltaIndicator delta = delta_indicator(chart.value_a(*visits.front()), chart.value_a(*visits.back()));
  const Color8 delta_color = delta.tone == DeltaTone::axis      ? rgb(fixed.axis)
                             : delta.tone == DeltaTone::rising ? colors[static_cast<int>(chart.rising)]
                                                               : colors[static_cast<int>(chart.falling)];
  ImFont* delta_font = clinical_font(11.0f);
  // Right-aligned: with r1.x = 500 and a text 40 wide it starts at 450 and ends 10 points before
  // the edge.
  draw_text(dl, delta_font, ImVec2(r1.x - 10.0f - text_size(delta_font, delta.text).x, r0.y + 8.0f), delta_color,
            delta.text);

  const PlotRect plot = plot_area({r0.x, r0.y, r1.x, r1.y});
  ImFont* axis_font = clinical_font(9.5f);
  for (const GridLine& line : grid_lines(chart.minimum, chart.maximum)) {
    // k is a fraction of the plot height counted from the top: top 30, height 100 and k = 0.25
    // give y = 55.
    const float y = plot.top + line.k * plot.height();
    dl->AddLine(ImVec2(plot.left, y), ImVec2(plot.right, y), to_imu32(rgb(fixed.grid)), 1.0f);
    const ImVec2 size = text_size(axis_font, line.label);
    draw_text(dl, axis_font, ImVec2(plot.left - 5.0f - size.x, y - size.y * 0.5f), rgb(fixed.axis), line.label);
  }
  // A single visit makes no line; the grid and the indicator are already drawn.
  if (n == 1) {
    dl->PopClipRect();
    return;
  }

  std::vector<ImVec2> a(n), b(n);
  std::vector<float> xs(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Both series share one x per visit and one value range, so their points line up and the hover
    // search below needs only xs.
    xs[i] = point_x(plot, i, n);
    a[i] = ImVec2(xs[i], point_y(plot, chart.value_a(*visits[i]), chart.minimum, chart.maximum));
    b[i] = ImVec2(xs[i], point_y(plot, chart.value_b(*visits[i]), chart.minimum, chart.maximum));
  }
  const ImU32 color_a = to_imu32(colors[static_cast<int>(chart.color_a)]);
  const ImU32 color_b = to_imu32(colors[static_cast<int>(chart.color_b)]);
  // Flags 0 leave the polyline open, so the last visit is not joined to the first.
  dl->AddPolyline(a.data(), static_cast<int>(n), color_a, 0, 1.5f);
  dl->AddPolyline(b.data(), static_cast<int>(n), color_b, 0, 1.5f);
  for (const ImVec2& p : a) dl->AddCircleFilled(p, 3.5f, color_a, 12);
  for (const ImVec2& p : b) dl->AddCircleFilled(p, 3.5f, color_b, 12);

  // Legend and date range on one line near the bottom edge.
  const float legend_y = r1.y - 12.0f;
  ImFont* legend_font = clinical_font(10.5f);
  // Text is placed by its top edge, so half the font height is taken off to centre it on the
  // circles: a 10.5-point font moves up by 5.25.
  const float line_half = legend_font->FontSize * 0.5f;
  dl->AddCircleFilled(ImVec2(plot.left + 4.0f, legend_y), 3.5f, color_a, 12);
  draw_text(dl, legend_font, ImVec2(plot.left + 12.0f, legend_y - line_half), rgb(fixed.title), chart.name_a);
  const float b_circle = legend_b_circle_x(plot.left, chart.name_a);
  dl->AddCircleFilled(ImVec2(b_circle, legend_y), 3.5f, color_b, 12);
  draw_text(dl, legend_font, ImVec2(b_circle + 8.0f, legend_y - line_half), rgb(fixed.title), chart.name_b);
  const std::string range = date_range_text(visits.front()->timestamp, visits.back()->timestamp);
  const ImVec2 range_size = text_size(axis_font, range);
  draw_text(dl, axis_font, ImVec2(plot.right - range_size.x, legend_y - range_size.y * 0.5f), rgb(fixed.axis), range);
  dl->PopClipRect();

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The item's hover covers the whole chart. The extra bounds leave out the title, axis labels and
  // legend, and keep the vertical line inside the plot now that the clip is popped.
  if (hovered && mouse.x >= plot.left && mouse.x <= plot.right && mouse.y >= plot.top && mouse.y <= plot.bottom) {
    dl->AddLine(ImVec2(mouse.x, plot.top), ImVec2(mouse.x, plot.bottom), to_imu32(rgb(fixed.axis)), 1.0f);
    // Without a nearest visit there is no tooltip. The index fits visits because xs was filled in
    // the same order.
    if (const auto nearest = nearest_visit(xs, mouse.x)) {
      ImGui::SetNextWindowPos(ImVec2(mouse.x + 10.0f, mouse.y + 10.0f));
      ImGui::BeginTooltip();
      const std::string tip = chart_tooltip_text(chart, *visits[*nearest]);
      // Shows the text as it is; a percent sign is not read as a format.
      ImGui::TextUnformatted(tip.c_str());
      ImGui::EndTooltip();
    }
  }
}

void switch_group_rendering(float width, const std::vector<const PatientHistoryRecord*>& visits,
                            TrajectoryMetricGroup group, const ChartFixedColors& fixed, const ChartPalette& colors) {
  const auto charts = charts_of_group(group);
  render_dual_chart(width, visits, *charts[0], fixed, colors);
  // The first chart's dummy is its last item, so the second chart lands 12 points to the right of
  // it.
  ImGui::SameLine(0.0f, kChartGap);
  render_dual_chart(width, visits, *charts[1], fixed, colors);
}

// The frame shown instead of the charts for a patient with one visit.
void one_visit_frame(std::string_view patient_id, const ChartFixedColors& fixed) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ui_available_width();
  // Leaves 12 points on each side. The minimum of 1 matters in a very narrow card, since ImGui
  // takes a wrap width of 0 as no wrapping.
  const float inner = std::max(1.0f, width - 24.0f);
  ImFont* title_font = clinical_font(14.0f, true);
  ImFont* body_font = clinical_font(12.5f);
  const std::string body = one_visit_text(patient_id);
  // Measured with the same wrap width that AddText gets below; otherwise the frame height would
  // not match the wrapped lines.
  const ImVec2 title_size = title_font->CalcTextSizeA(title_font->FontSize, FLT_MAX, inner, kOneVisitTitle.data(),
                                                      kOneVisitTitle.data() + kOneVisitTitle.size());
  const ImVec2 body_size = body_font->CalcTextSizeA(body_font->FontSize, FLT_MAX, inner, body.data(),
                                                    body.data() + body.size());
  // The fixed parts add up to 52: 8 + 16 above the title, 4 between the texts, 16 + 8 below. With
  // a title line of 14 and one body line of 12.5 the frame is 78.5 high.
  const float height = 8.0f + 16.0f + title_size.y + 4.0f + body_size.y + 16.0f + 8.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(start.x + width, start.y + height);
  dl->AddRectFilled(start, end, to_imu32(rgb(fixed.background)), 6.0f);
  dl->AddRect(start, end, to_imu32(rgb(fixed.outline)), 6.0f, 0, 1.0f);
  float y = start.y + 8.0f + 16.0f;
  const float centre = start.x + 12.0f + inner * 0.5f;
  dl->AddText(title_font, title_font->FontSize, ImVec2(centre - title_size.x * 0.5f, y), to_imu32(rgb(fixed.title)),
              kOneVisitTitle.data(), kOneVisitTitle.data() + kOneVisitTitle.size(), inner);
  y += title_size.y + 4.0f;
  dl->AddText(body_font, body_font->FontSize, ImVec2(centre - body_size.x * 0.5f, y), to_imu32(rgb(fixed.title)),
              body.data(), body.data() + body.size(), inner);
  // Drawing did not move the cursor, so this dummy starts at the frame's corner and claims the
  // painted area in the layout.
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

ChartPalette chart_palette(const ThemeColors& theme) {
  // The order is part of the contract: render_dual_chart casts a role to int and uses it as the
  // index here. text_muted has no entry in this array; palette_color covers it.
  return {theme.primary, theme.warning, theme.danger, theme.success, theme.violet};
}

Color8 palette_color(const ThemeColors& theme, PaletteRole role) {
  switch (role) {
    case PaletteRole::primary: return theme.primary;
    case PaletteRole::warning: return theme.warning;
    case PaletteRole::danger: return theme.danger;
    case PaletteRole::success: return theme.success;
    case PaletteRole::violet: return theme.violet;
    case PaletteRole::text_muted: return theme.text_muted;
  }
  // Reached only by a value that matches none of the cases.
  return theme.primary;
}

void render_longitudinal_charts(const std::vector<PatientHistoryRecord>& history, std::string& trajectory_patient,
                                int& trajectory_group, bool dark, const ChartPalette& colors) {
  const ChartFixedColors fixed = chart_fixed_colors(dark);
  // Returns before the grouping, which would have no patient to choose; the caller's patient and
  // group stay as they are.
  if (history.empty()) {
    ImFont* font = clinical_font(12.5f);
    const ImVec2 size = text_size(font, kChartsEmptyText);
    const float avail = ui_available_width();
    // Centres the text: 800 available and a text 300 wide shift it by 250. A text wider than the
    // card starts at the left edge instead of a negative offset.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + std::max(0.0f, (avail - size.x) * 0.5f),
                                     ImGui::GetCursorScreenPos().y));
    ui_text_nowrap(kChartsEmptyText, 12.5f, rgb(fixed.title));
    ImGui::Dummy(ImVec2(avail, 0.0f));  // the card keeps the full width
    return;
  }

  const PatientGroups groups = group_by_patient(history);
  // Written back to the caller, so the choice lasts into later frames. It has to be a key of
  // groups, because at() throws on an unknown id.
  trajectory_patient = choose_trajectory_patient(groups, trajectory_patient);
  const auto visits = visits_in_time_order(groups.at(trajectory_patient));

  // Header row.
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Продольная динамика биомаркеров (Longitudinal Trajectory)", 15.0f, rgb(fixed.title), true);
  ui_same_line_space(12.0f);
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Пациент:", 12.5f, rgb(fixed.title));
  ImGui::SameLine();
  ImGui::PushFont(clinical_font(12.5f));
  // At least 160 wide, else the id's width plus 40: an id 100 wide gives 160, one 150 wide gives
  // 190.
  ImGui::SetNextItemWidth(std::max(160.0f, text_size(clinical_font(12.5f), trajectory_patient).x + 40.0f));
  if (ImGui::BeginCombo("##patient_select_combo", trajectory_patient.c_str())) {
    for (const auto& [id, records] : groups) {
      const std::string label = patient_entry_label(id, records.size());
      if (ImGui::Selectable(label.c_str(), id == trajectory_patient)) {
        // The visits were picked above for the previous id, so their count and the charts follow
        // in the next frame.
        trajectory_patient = id;
        ui_request_repaint();  // this frame already drew the old patient's header
      }
    }
    ImGui::EndCombo();
  }
  ImGui::PopFont();
  ui_same_line_space(16.0f);
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Визитов: " + std::to_string(visits.size()), 12.5f, colors[0]);
  ImGui::EndGroup();
  // After EndGroup the item rectangle spans the whole header group; its top and height put the
  // group switch into the same row.
  const float row_top = ImGui::GetItemRectMin().y;
  const float row_height = ImGui::GetItemRectSize().y;

  const TrajectoryMetricGroup group = trajectory_group_of(trajectory_group);
  ui_right_to_left_begin("trajectory_group", row_height, row_top);
  ImGui::PushFont(clinical_font(12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(rgb(fixed.title)));
  // Fixes the order in which the two labels are submitted; a click stores the enum value, not the
  // index i.
  const TrajectoryMetricGroup order[2] = {TrajectoryMetricGroup::ClinicalScales, TrajectoryMetricGroup::MriBiomarkers};
  for (int i = 0; i < 2; ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string_view label = trajectory_group_label(order[i]);
    const ImVec2 size = text_size(clinical_font(12.5f), label);
    ui_center_in_row(size.y);
    // The explicit size limits the entry to its text; with a width of 0 a selectable would stretch
    // over the remaining width.
    if (ImGui::Selectable(std::string(label).c_str(), group == order[i], 0, size)) {
      trajectory_group = static_cast<int>(order[i]);
      ui_request_repaint();
    }
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ui_right_to_left_end();

  ui_add_space(8.0f);
  if (visits.size() > 1) {
    // Two equal charts with the gap between them fill the card: 812 available gives (812 - 12) / 2
    // = 400 each. The minimum of 1 keeps the width positive in a tiny window.
    const float width = std::max(1.0f, (ui_available_width() - kChartGap) * 0.5f);
    switch_group_rendering(width, visits, group, fixed, colors);
  } else {
    one_visit_frame(trajectory_patient, fixed);
  }
}

}  // namespace cortexa::gui
