// The consilium tab: study card, analysis mode, cohort presets, then the
// patient form beside the conclusion, its action bar and the knowledge card.
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/consilium_view.hpp"
#include "platform/dialogs.hpp"
#include "ui/consilium_panels.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

// Font and text colour count only while the button is submitted, so both are pushed before it and
// popped after, leaving ImGui's stacks as they were.
bool plain_button(const char* label, float text_size, Color8 color, bool bold = false) {
  ImGui::PushFont(clinical_font(text_size, bold));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(color));
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  return clicked;
}

// Picked paths become text with unrepresentable characters replaced.
std::string path_text(const std::filesystem::path& path) {
  // u8string gives UTF-8 in char8_t units, copied one by one because they do not convert to
  // std::string by themselves.
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Both dialogs end the same way: a cancelled one leaves the old path and starts nothing, a pick
// starts the inspection at once. inspect_mri takes no argument, so the path has to be in
// app.mri_path before the call.
void pick_study(CortexaAppGui& app, const ConsiliumActions& actions, bool folder) {
  std::optional<std::filesystem::path> picked;
  if (folder) {
    picked = pick_folder("Выбрать папку");
  } else {
    std::vector<std::string> extensions(kStudyFileExtensions.begin(), kStudyFileExtensions.end());
    picked = pick_file("Выбрать файл", {FileFilter{"Медицинские снимки и МРТ", extensions},
                                        FileFilter{"Все файлы (*.*)", {"*"}}});
  }
  if (!picked) return;
  app.mri_path = path_text(*picked);
  actions.inspect_mri();
}

// Returns whether the biomarker transfer was asked for.
bool draw_study_card(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions) {
  bool transfer = false;
  ui_card(theme, std::nullopt, [&] {
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("Серия снимков:", 12.0f, theme.text, true);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(280.0f);
    // Typing changes the path only; the inspection waits for the button further along the row.
    ImGui::InputText("##mri_path", &app.mri_path);
    ImGui::SameLine();
    if (plain_button("Выбрать файл", 11.5f, theme.text)) pick_study(app, actions, false);
    ImGui::SameLine();
    if (plain_button("Выбрать папку", 11.5f, theme.text)) pick_study(app, actions, true);
    ImGui::SameLine();
    if (ui_primary_button(theme, "Анализировать серию", 11.5f)) actions.inspect_mri();
    ui_same_line_space(8.0f);
    ui_text_nowrap("Контраст:", 11.0f, theme.text_muted);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    // The closed combo shows the stored value itself.
    if (ImGui::BeginCombo("##contrast_mode_cb", app.detection_mode.c_str())) {
      for (const ContrastChoice& choice : kContrastChoices) {
        const std::string label(choice.label);
        // A stored value that matches none of the choices marks no entry and stays until one is
        // picked.
        if (ImGui::Selectable(label.c_str(), app.detection_mode == choice.value)) {
          app.detection_mode = std::string(choice.value);
        }
      }
      ImGui::EndCombo();
    }

    if (app.mri_inspection) {
      const InspectionSummaryView view = inspection_summary_view(*app.mri_inspection);
      ui_add_space(8.0f);
      // Taken before the badge is drawn, so that the button on the right can be placed on the same
      // row afterwards.
      const float row_top = ImGui::GetCursorScreenPos().y;
      ui_status_badge(theme, view.status_text, view.status_ok ? theme.success : theme.warning, true);
      if (view.has_summary) {
        ui_same_line_space(8.0f);
        bool first = true;
        // Skips absent texts without leaving a gap. The cursor already stands on the row, so the
        // first text shown must not call SameLine: with no n_wbv, the lesion count becomes the
        // first.
        auto item = [&](const std::optional<std::string>& text, Color8 color, bool bold) {
          if (!text) return;
          if (!first) ImGui::SameLine();
          first = false;
          ui_text_nowrap(*text, 11.5f, color, bold);
        };
        item(view.n_wbv, theme.text_secondary, false);
        item(view.lesion_count, theme.danger, true);
        item(view.lesion_volume, theme.text_secondary, false);
      }
      ui_right_to_left_begin("transfer", kMinWidgetHeight, row_top);
      ui_center_in_row(kMinWidgetHeight);
      if (plain_button("Применить к профилю", 11.5f, theme.primary, true)) transfer = true;
      ui_right_to_left_end();
      if (view.warning) {
        ui_add_space(4.0f);
        ui_text(*view.warning, 11.0f, theme.warning);
      }
    }
    // Independent of the summary above: an earlier inspection and an error can be shown together.
    if (app.inspect_error) {
      ui_add_space(4.0f);
      ui_text(*app.inspect_error, 11.0f, theme.danger);
    }
  });
  return transfer;
}

void draw_mode_card(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions) {
  bool changed = false;
  ui_card(theme, std::nullopt, [&] {
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("Режим анализа:", 12.0f, theme.text, true);
    ui_same_line_space(6.0f);
    for (int mode = 0; mode < static_cast<int>(kAnalysisModes.size()); ++mode) {
      if (ui_segmented_button(theme, kAnalysisModes[static_cast<std::size_t>(mode)].button,
                              app.prediction_mode == mode)) {
        // The call comes first in the || so that it is still made when changed is already true.
        changed = select_analysis_mode(app, mode) || changed;
      }
      // No gap after the last button, or the description would continue the button row instead of
      // starting below it.
      if (mode + 1 < static_cast<int>(kAnalysisModes.size())) ui_same_line_space(4.0f);
    }
    ui_add_space(4.0f);
    ui_text(analysis_mode_description(app.prediction_mode), 11.0f, theme.text_secondary);
    // One recalculation after the loop, when the new mode is stored, and none when the selection
    // reports no change.
    if (changed) actions.run_prediction();
  });
}

void draw_cohort_row(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions) {
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Когорты:", 11.5f, theme.text_muted, true);
  ui_same_line_space(6.0f);
  for (int index = 0; index < static_cast<int>(kCohortPresets.size()); ++index) {
    // The preset is applied while the row is drawn, before the patient form, and an
    // mri_class_index outside the list highlights no button.
    if (ui_segmented_button(theme, kCohortPresets[static_cast<std::size_t>(index)].label,
                            app.mri_class_index == index)) {
      select_cohort_preset(app, index, actions);
    }
    if (index + 1 < static_cast<int>(kCohortPresets.size())) ui_same_line_space(3.0f);
  }
}

void draw_action_bar(CortexaAppGui& app, const ThemeColors& theme, const ConsiliumActions& actions) {
  if (ui_primary_button(theme, "Пересчитать", 11.5f)) actions.run_prediction();
  ImGui::SameLine();
  // Only the tab index changes here; the rest of this tab is still drawn in this frame.
  if (plain_button("Срезы МРТ", 11.5f, theme.text)) app.active_tab = kTabMriViewer;
  ImGui::SameLine();
  if (plain_button("Экспорт PDF", 11.5f, theme.text)) actions.export_pdf();
  ImGui::SameLine();
  if (plain_button("Экспорт FHIR", 11.5f, theme.text)) actions.export_fhir();
  ImGui::SameLine();
  if (plain_button("В историю", 11.5f, theme.text)) save_session_to_history(app, actions);
}

}  // namespace

void draw_consilium_tab(CortexaAppGui& app) {
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  const ConsiliumActions actions = bind_consilium_actions(app);
  bool transfer = false;
  // EndChild must run whatever BeginChild returns, so it stands outside the if; EndTable belongs
  // inside its own, since it is allowed only when BeginTable returned true.
  if (ImGui::BeginChild("##consilium_scroll", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_None)) {
    transfer = draw_study_card(app, theme, actions);
    ui_add_space(8.0f);
    draw_mode_card(app, theme, actions);
    ui_add_space(8.0f);
    draw_cohort_row(app, theme, actions);
    ui_add_space(10.0f);
    if (ImGui::BeginTable("##consilium_columns", 2, ImGuiTableFlags_SizingStretchSame)) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ui_card(theme, std::nullopt, [&] { draw_patient_form(app, theme, actions); });
      ImGui::TableSetColumnIndex(1);
      if (app.result) {
        draw_conclusion_card(app, theme);
        ui_add_space(10.0f);
        draw_action_bar(app, theme, actions);
        // The action bar can recalculate, so the result is tested again before the knowledge card
        // reads it.
        if (app.result) {
          ui_add_space(10.0f);
          draw_knowledge_card(app, theme);
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::EndChild();
  // Held back until the whole tab is drawn, so the transfer does not change the profile between
  // two panels of one frame.
  if (transfer) run_biomarker_transfer(app, actions);
}

}  // namespace cortexa::gui
