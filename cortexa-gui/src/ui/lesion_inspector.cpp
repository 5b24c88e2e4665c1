/*
 * Draws one lesion in two forms with ImGui: a read-only tooltip card, and a floating window with
 * its metrics and its slices. Neither form changes the lesion or opens a slice itself. A click on
 * a slice row or on the epicentre button only fills the caller's SliceJump, and the window reports
 * through its return value whether it stays open. Texts, slice rows and number formats come from
 * helpers, so layout, colours and the choice of which metrics get a row are decided here.
 */
#include "ui/lesion_inspector.hpp"

#include <imgui.h>

#include <string>

#include "app/brain_tab.hpp"
#include "cortexa/common/numbers.hpp"
#include "ui/brain_widgets.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

const Color8 kWhite{255, 255, 255, 255};

// Only records the wish. It never clears `requested`, so whoever carries out the jump has to reset
// it, and a second request before then replaces the first.
void request_jump(SliceJump& jump, std::size_t slice, std::size_t id) {
  jump.requested = true;
  jump.slice = slice;
  jump.lesion_id = id;
}

// Needs an open table with at least two columns. The label keeps a fixed size and colour; size,
// weight and colour apply to the value alone.
void grid_row(const ThemeColors& theme, const char* label, const std::string& value, float size, bool strong,
              Color8 colour) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ui_text_nowrap(label, 11.0f, theme.text_secondary);
  ImGui::TableSetColumnIndex(1);
  ui_text_nowrap(value, size, colour, strong);
}

}  // namespace

void draw_lesion_tooltip(const Lesion3D& l, const ThemeColors& theme) {
  ImGui::BeginTooltip();
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Очаг #" + std::to_string(l.id), 12.5f, theme.danger, true);
    ui_add_space(3.0f);
    ui_text_nowrap(lesion_volume_line(l), 11.5f, theme.text);
    ui_text_nowrap("Локализация: " + l.location, 11.0f, theme.text_secondary);
    ui_text_nowrap("3D Координаты: " + model_centre_value(l), 10.0f, theme.text_muted);
  });
  ImGui::EndTooltip();
}

bool draw_lesion_inspector(const Lesion3D& l, const ThemeColors& theme, const ViewRect& view, SliceJump& jump) {
  // A view rectangle of four zeros counts as unknown, and the window then starts at a fixed point.
  // A view whose left is 100 and top is 50 puts the window at 120, 70.
  const bool placed = view.left != 0.0f || view.top != 0.0f || view.right != 0.0f || view.bottom != 0.0f;
  const ImVec2 default_pos = placed ? ImVec2(view.left + 20.0f, view.top + 20.0f) : ImVec2(120.0f, 140.0f);
  // FirstUseEver applies position and size only while ImGui has no stored placement for this
  // window, so later frames do not undo a move or resize by the user. The height of 0 lets the
  // window fit its content.
  ImGui::SetNextWindowPos(default_pos, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(390.0f, 0.0f), ImGuiCond_FirstUseEver);
  // "###": the title changes with the lesion, the window stays the same.
  const std::string title = "Инспектор очага демиелинизации #" + std::to_string(l.id) + "###lesion_inspector";
  // ImGui sets this to false when the close button is clicked. A collapsed window skips the body
  // below but still returns true.
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open)) {
    ui_text_nowrap("Очаг #" + std::to_string(l.id), 15.0f, theme.danger, true);
    if (!l.lesion_class.empty()) {
      ImGui::SameLine();
      ui_status_badge(theme, l.lesion_class, theme.primary, true);
    }
    ui_add_space(4.0f);
    ui_text("Локализация: " + l.location, 11.5f, theme.text_secondary, true);
    ui_add_space(6.0f);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7.0f, 3.0f));
    // The lesion number in the table id gives each lesion its own ImGui table state, so column
    // widths measured for one lesion are not reused for another.
    const std::string grid_id = "lesion_metrics_grid_" + std::to_string(l.id);
    if (ImGui::BeginTable(grid_id.c_str(), 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      grid_row(theme, "Объём очага:", lesion_volume_value(l), 11.5f, true, theme.text);
      if (l.feret_diameter_mm) {
        grid_row(theme, "Диаметр Фере (макс.):", format_fixed(*l.feret_diameter_mm, 1) + " мм", 11.0f, false,
                 theme.text);
      }
      if (l.sphericity) {
        grid_row(theme, "Индекс сферичности Ψ:", format_fixed(*l.sphericity, 2), 11.0f, false, theme.text);
      }
      if (!l.morphology.empty()) grid_row(theme, "Морфология:", l.morphology, 11.0f, true, theme.text);
      if (!l.center_mm.empty()) {
        grid_row(theme, kCentreOffsetInspectorLabel, centre_offset_value(l), 10.5f, false, theme.text_muted);
      }
      grid_row(theme, "Центр в модели 3D:", model_centre_value(l), 10.5f, false, theme.text_muted);
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    ui_add_space(8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    ImGui::Separator();
    ImGui::PopStyleVar();
    ui_add_space(6.0f);
    ui_text_nowrap("Снимки и срезы МРТ с данным очагом:", 12.0f, theme.text, true);
    ui_text("Нажмите на срез для мгновенного перехода в 2D просмотрщик:", 10.5f, theme.text_secondary);
    ui_add_space(6.0f);

    const std::vector<InspectorSliceRow> rows = inspector_slice_rows(l);
    if (rows.empty()) {
      ui_text_nowrap("Срезы для данного очага не индексированы", 11.0f, theme.text_muted);
    } else {
      const float row_height = 34.0f;
      // Each row takes 34 plus a gap of 2, so three rows give a list 108 high, while six would
      // need 216 and are held to 190 and scroll. The gap must match the item spacing pushed inside
      // the child.
      const float list_height = std::min(190.0f, rows.size() * (row_height + 2.0f));
      ImGui::BeginChild("##inspector_slices", ImVec2(0.0f, list_height), false);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
      for (const InspectorSliceRow& row : rows) {
        const RowLook look{row.epicentre ? theme.accent_tint : theme.card, row.epicentre ? theme.accent : theme.border_soft,
                           5.0f, ImVec2(8.0f, 8.0f), ImVec2(4.0f, 4.0f)};
        // The slice number keeps the ids of rows and their buttons apart, which holds as long as a
        // lesion lists each slice once.
        const std::string id = "slice_row_" + std::to_string(row.slice);
        framed_row(id.c_str(), look, [&] {
          if (row.epicentre) {
            ui_text_nowrap(row.text, 11.5f, theme.success);
            ImGui::SameLine();
            ui_text_nowrap("(эпицентр)", 10.0f, theme.text_muted);
          } else {
            ui_text_nowrap(row.text, 11.0f, theme.text);
          }
          ui_right_to_left_begin(id.c_str());
          const ButtonLook button = row.epicentre
                                        ? ButtonLook{10.5f, kWhite, primary_fill(theme), primary_fill(theme), 4.0f, {}}
                                        : ButtonLook{10.5f, theme.text, theme.card_alt, theme.border, 4.0f, {}};
          if (brain_button(row.button + "##" + id, button)) request_jump(jump, row.slice, l.id);
          ui_right_to_left_end();
        });
      }
      ImGui::PopStyleVar();
      ImGui::EndChild();
    }

    ui_add_space(6.0f);
    // The dereference of representative_slice below relies on a button text being returned only
    // for a lesion that has that slice.
    if (const std::optional<std::string> text = epicentre_button_text(l)) {
      const ButtonLook look{11.5f, kWhite, primary_fill(theme), primary_fill(theme), 4.0f,
                            ImVec2(ImGui::GetContentRegionAvail().x, 28.0f)};
      if (brain_button(*text + "##epicentre", look)) request_jump(jump, *l.representative_slice, l.id);
    }
  }
  // ImGui requires End after Begin even when Begin returned false, so this stays outside the
  // condition.
  ImGui::End();
  return open;
}

}  // namespace cortexa::gui
