// The history tab: the archive's header card with its actions, counts and
// search, the longitudinal charts, and one card per matching record with
// its delete and load buttons. The texts and the actions are in
// app/history_view; this file draws and dispatches.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/history_view.hpp"
#include "app/startup.hpp"
#include "ui/history_charts.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {

namespace {

// A plain framed button whose label takes `color`.
bool text_button(const ThemeColors& theme, std::string_view label, float size, Color8 color, bool bold = false) {
  // ImGui needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string id(label);
  ImGui::PushFont(clinical_font(size, bold));
  const float line = ImGui::GetFontSize();
  // Padding fills the line up to kMinWidgetHeight but never drops below 4: for a minimum of 28, a
  // 12-point line gets 8 on each side and ends at 28, while a 24-point line gets 4 and ends at 32.
  // button_height repeats this sum, so the two must change together.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(4.0f, (kMinWidgetHeight - line) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(theme.border));
  const bool clicked = ImGui::Button(id.c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// Gives the height of a text_button before it is drawn, which the centring needs.
float button_height(float size, bool bold = false) {
  const float line = clinical_font(size, bold)->FontSize;
  return std::max(kMinWidgetHeight, line + 2.0f * std::max(4.0f, (kMinWidgetHeight - line) * 0.5f));
}
// Centring relies on this figure instead of measuring, so it has to agree with the height
// ui_status_badge draws.
float badge_height() { return clinical_font(10.5f, true)->FontSize + 6.0f; }
float line_height(float size, bool bold = false) { return clinical_font(size, bold)->FontSize; }

// The row just drawn as one group: its top and height, for the right-hand
// group that follows.
struct Row {
  float top = 0.0f;
  float height = 0.0f;
};
// Valid only directly after EndGroup, while the group is still ImGui's last item.
Row last_row() { return {ImGui::GetItemRectMin().y, ImGui::GetItemRectSize().y}; }

// Places the next item of a left-hand row so that an item of `item_height`
// sits at the centre of a row of `row_height` starting at `row_top`.
void centre_in_row(float row_top, float row_height, float item_height) {
  // Keeps x and sets y: a 14-point item in a 28-point row starting at 100 goes to 107. An item
  // taller than the row starts at its top instead of above it.
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, row_top + std::max(0.0f, (row_height - item_height) * 0.5f)));
}

enum class HeaderAction { none, clear, export_json, add };

// Returns the clicked action instead of running it, so the archive does not change while the card
// is being drawn from it.
HeaderAction header_card(CortexaAppGui& app, const ThemeColors& theme) {
  HeaderAction action = HeaderAction::none;
  ui_card(theme, std::nullopt, [&] {
    float top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    // The empty item gives the group the full button height, though the title is shorter; SameLine
    // with no spacing then returns to the row's start. The badge row and the rows of a record card
    // begin the same way.
    ImGui::Dummy(ImVec2(0.0f, button_height(11.5f)));
    ImGui::SameLine(0.0f, 0.0f);
    centre_in_row(top, button_height(11.5f), line_height(14.0f, true));
    ui_text_nowrap("Клинический аудит и Архив обследований", 14.0f, theme.text, true);
    ImGui::EndGroup();
    Row row = last_row();
    // Right to left: "Очистить историю" ends up rightmost.
    ui_right_to_left_begin("history_actions", row.height, row.top);
    ui_center_in_row(button_height(11.5f));
    if (text_button(theme, "+ Добавить текущее обследование", 11.5f, theme.text)) action = HeaderAction::add;
    ui_same_line_space(4.0f);
    ui_center_in_row(button_height(11.5f));
    if (text_button(theme, "Экспорт истории (JSON)", 11.5f, theme.text)) action = HeaderAction::export_json;
    ui_same_line_space(4.0f);
    ui_center_in_row(button_height(11.5f));
    if (text_button(theme, "Очистить историю", 11.5f, theme.danger)) action = HeaderAction::clear;
    ui_right_to_left_end();

    ui_add_space(8.0f);
    // Counts the whole archive; the search field does not affect them.
    const HistoryCounts counts = count_history(app.history);
    top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, kMinWidgetHeight));
    ImGui::SameLine(0.0f, 0.0f);
    centre_in_row(top, kMinWidgetHeight, badge_height());
    ui_status_badge(theme, "Всего обследований: " + std::to_string(counts.total), theme.primary, true);
    ui_same_line_space(4.0f);
    ui_status_badge(theme, "РС (MS): " + std::to_string(counts.ms), theme.violet, true);
    ui_same_line_space(4.0f);
    ui_status_badge(theme, "Альцгеймер (AD): " + std::to_string(counts.ad), theme.danger, true);
    ui_same_line_space(4.0f);
    ui_status_badge(theme, "Паркинсон (PD): " + std::to_string(counts.pd), theme.warning, true);
    ui_same_line_space(4.0f);
    ui_status_badge(theme, "БАС (ALS): " + std::to_string(counts.als), theme.danger, true);
    ImGui::EndGroup();
    row = last_row();
    ui_right_to_left_begin("history_search", row.height, row.top);
    ui_center_in_row(line_height(11.5f));
    ui_text_nowrap("Поиск:", 11.5f, theme.text_muted);
    ImGui::SameLine();
    ImGui::PushFont(clinical_font(12.0f));
    ui_center_in_row(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(180.0f);
    // Edits app.history_search directly; the list is filtered after this card, so typing takes
    // effect in the same frame.
    ImGui::InputTextWithHint("##history_search", "Поиск по ID или диагнозу...", &app.history_search);
    ImGui::PopFont();
    ui_right_to_left_end();
  });
  return action;
}

// One record card; sets the delete or load request when clicked.
void record_card(const ThemeColors& theme, const PatientHistoryRecord& r, std::size_t index,
                 std::optional<std::size_t>& delete_request, std::optional<std::size_t>& load_request) {
  // Every card uses the same button labels, so the record index is pushed to keep their ImGui ids
  // apart.
  ImGui::PushID(static_cast<int>(index));
  ui_card(theme, UiStroke{1.0f, theme.border}, [&] {
    float top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, badge_height()));
    ImGui::SameLine(0.0f, 0.0f);
    centre_in_row(top, badge_height(), line_height(15.0f, true));
    ui_text_nowrap(r.patient_id, 15.0f, theme.text, true);
    ui_same_line_space(6.0f);
    centre_in_row(top, badge_height(), badge_height());
    ui_status_badge(theme, "Патология: " + r.pathology, palette_color(theme, pathology_color(r.pathology)), true);
    ui_same_line_space(4.0f);
    ui_status_badge(theme, confidence_badge_text(r.confidence_level), theme.text_muted, false);
    for (const std::string& entry : r.conformal_set) {
      ui_same_line_space(3.0f);
      ui_status_badge(theme, entry, theme.text_muted, false);
    }
    ImGui::EndGroup();
    Row row = last_row();
    ui_right_to_left_begin("timestamp", row.height, row.top);
    ui_center_in_row(line_height(11.5f));
    ui_text_nowrap(r.timestamp, 11.5f, theme.text_muted);
    ui_right_to_left_end();

    ui_add_space(6.0f);
    ui_text(r.verdict_text, 12.5f, theme.text_secondary);
    ui_add_space(6.0f);

    top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, button_height(11.5f, true)));
    ImGui::SameLine(0.0f, 0.0f);
    centre_in_row(top, button_height(11.5f, true), line_height(11.0f));
    ui_text_nowrap(history_scores_line(r), 11.0f, theme.text_muted);
    ImGui::EndGroup();
    row = last_row();
    // Right to left: "✕" rightmost, then the load button, FHIR, PDF.
    ui_right_to_left_begin("record_actions", row.height, row.top);
    ui_center_in_row(badge_height());
    ui_status_badge(theme, r.pdf_exported ? "PDF: Да" : "PDF: Нет", r.pdf_exported ? theme.success : theme.text_muted,
                    true);
    ui_same_line_space(3.0f);
    ui_center_in_row(badge_height());
    ui_status_badge(theme, r.fhir_exported ? "FHIR: Да" : "FHIR: Нет",
                    r.fhir_exported ? theme.success : theme.text_muted, true);
    ui_same_line_space(6.0f);
    ui_center_in_row(button_height(11.5f, true));
    // Only notes the index: r refers into app.history, which must not change while the cards are
    // being drawn.
    if (ui_primary_button(theme, "Загрузить в рабочую станцию", 11.5f)) load_request = index;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Восстановить клинические параметры пациента и пересчитать консилиум");
    ui_same_line_space(4.0f);
    ui_center_in_row(button_height(11.0f));
    if (text_button(theme, "✕", 11.0f, theme.danger)) delete_request = index;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Удалить запись");
    ui_right_to_left_end();
  });
  ImGui::PopID();
}

// Heights of the cards last drawn, by record index, so that cards out of
// view are skipped with the right amount of space.
std::vector<float>& card_heights() {
  // Kept between frames, so a card that scrolls out of view is still known by its measured height.
  static std::vector<float> heights;
  return heights;
}

void record_list(const CortexaAppGui& app, const ThemeColors& theme, const std::vector<std::size_t>& shown,
                 std::optional<std::size_t>& delete_request, std::optional<std::size_t>& load_request) {
  ImGui::BeginChild("##history_records", ImVec2(0.0f, std::max(ImGui::GetContentRegionAvail().y, 120.0f)), false);
  std::vector<float>& heights = card_heights();
  // Records not drawn yet get a guess: the first card's height, or 120 when there are no heights
  // at all. resize fills only the new entries and drops those beyond the end of the history.
  const float estimate = heights.empty() ? 120.0f : heights.front();
  heights.resize(app.history.size(), estimate);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  float skipped = 0.0f;
  // Turns the space of the skipped cards into one item. ImGui adds the item spacing after it, so
  // one spacing is taken off: with spacing 8, two skipped cards of 100 sum to 2 x 114 = 228, the
  // Dummy is 220 and the next card starts 228 lower.
  auto flush = [&] {
    if (skipped > 0.0f) ImGui::Dummy(ImVec2(1.0f, skipped - spacing));
    skipped = 0.0f;
  };
  for (std::size_t index : shown) {
    // Each card is followed by 6 points of space.
    const float height = heights[index] + 6.0f + spacing;
    // skipped is added because the cursor has not moved past the skipped cards yet.
    const float top = ImGui::GetCursorScreenPos().y + skipped;
    if (top > clip.Max.y || top + height < clip.Min.y) {
      skipped += height;
      continue;
    }
    flush();
    const float y0 = ImGui::GetCursorScreenPos().y;
    record_card(theme, app.history[index], index, delete_request, load_request);
    // Replaces the guess by the real height; this needs the whole card to be ImGui's last item
    // when record_card returns.
    heights[index] = ImGui::GetItemRectMax().y - y0;
    ui_add_space(6.0f);
  }
  // Cards skipped after the last visible one still need their space, or the child would end there
  // and could not scroll further.
  flush();
  ImGui::EndChild();
}

void empty_card(const ThemeColors& theme, std::string_view text, bool offer_restore, bool& restore) {
  ui_card(theme, std::nullopt, [&] {
    const float width = ui_available_width();
    // An item of 100 in a width of 400 moves right by 150; one wider than the card is not moved.
    auto centre = [&](float item_width) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - item_width) * 0.5f));
    };
    ui_add_space(20.0f);
    centre(ui_text_size(text, 14.0f).x);
    ui_text_nowrap(text, 14.0f, theme.text_muted);
    if (offer_restore) {
      ui_add_space(8.0f);
      const std::string_view label = "Восстановить демонстрационные протоколы";
      centre(ui_text_size(label, 12.0f, true).x + 2.0f * ImGui::GetStyle().FramePadding.x);
      if (text_button(theme, label, 12.0f, theme.text)) restore = true;
    }
    ui_add_space(20.0f);
    // The card spans the full width.
    ImGui::Dummy(ImVec2(width, 0.0f));
  });
}

}  // namespace

// Handles the header's action before charts and list, so both already show the changed archive,
// while a click in the list is carried out after it has been drawn. Requests hold indexes into
// app.history, so nothing may change that vector between filtering and the last card.
void draw_history_tab(CortexaAppGui& app) {
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  const HeaderAction action = header_card(app, theme);
  switch (action) {
    case HeaderAction::clear: clear_history(app, history_file_path()); break;
    case HeaderAction::export_json: export_history(app, reports_output_dir()); break;
    case HeaderAction::add: add_current_session(app); break;
    case HeaderAction::none: break;
  }
  // The header's counts were drawn before the action ran, so another frame is needed to bring them
  // up to date.
  if (action != HeaderAction::none) ui_request_repaint();

  ui_add_space(10.0f);
  ui_card(theme, std::nullopt, [&] {
    render_longitudinal_charts(app.history, app.trajectory_patient, app.trajectory_group, !app.light_mode,
                               chart_palette(theme));
  });
  ui_add_space(10.0f);

  // These are positions in app.history, not in the filtered list: if a search leaves records 2 and
  // 5, a click on the second card requests 5.
  const std::vector<std::size_t> shown = filter_history(app.history, app.history_search);
  std::optional<std::size_t> delete_request;
  std::optional<std::size_t> load_request;
  bool restore = false;
  // Both sizes are passed so that an empty archive, which offers the demo records, can be told
  // from a search without matches.
  switch (history_list_kind(app.history.size(), shown.size())) {
    case HistoryListKind::cards: record_list(app, theme, shown, delete_request, load_request); break;
    case HistoryListKind::empty_archive: empty_card(theme, kEmptyArchiveText, true, restore); break;
    case HistoryListKind::no_matches: empty_card(theme, kNoMatchesText, false, restore); break;
  }
  // restore can be set only by the empty archive's card, so it does not coincide with a delete or
  // load request.
  if (restore) restore_demo_history(app, history_file_path());
  // What this frame drew before an action is stale: draw once more.
  if (restore || delete_request || load_request) ui_request_repaint();
  // Delete first, then load; each checks its index against the list as it
  // is by then.
  if (delete_request) delete_history_record(app, *delete_request, history_file_path());
  if (load_request) load_history_record(app, *load_request);
}

}  // namespace cortexa::gui
