// The 3D brain tab: header with presets and actions, the 3D view with its
// side panel (display settings, summary, selected lesion, lesion list), the
// lesion inspector, and the jump to a lesion's slice in the MRI viewer.

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/brain_tab.hpp"
#include "app/brain_tab_actions.hpp"
#include "cortexa/common/numbers.hpp"
#include "platform/dialogs.hpp"
#include "platform/open_path.hpp"
#include "ui/brain_view.hpp"
#include "ui/brain_widgets.hpp"
#include "ui/lesion_inspector.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

const Color8 kWhite{255, 255, 255, 255};

// What the header's buttons asked for in this frame.
struct HeaderRequests {
  bool open_viewer = false;
  bool export_obj = false;
  bool rebuild = false;
  bool reset_camera = false;
};

// Acts on the item submitted last, so it must follow its widget directly; the "%s" keeps a percent
// sign in the text from being read as a format.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Presets and the rotation switch change the app at once, while the four requests are only
// recorded and returned; the tab carries them out when the header card is finished.
HeaderRequests draw_header(CortexaAppGui& app, const ThemeColors& theme) {
  HeaderRequests requests;
  ui_card(theme, std::nullopt, [&] {
    const float row_height = kMinWidgetHeight;
    ui_text_nowrap("3D Модель головного мозга", 13.0f, theme.text, true);
    ui_same_line_space(6.0f);
    ui_text_nowrap("Ракурс:", 11.0f, theme.text_secondary);
    for (const ViewPreset& preset : kViewPresets) {
      ImGui::SameLine();
      if (brain_button(preset.label, ButtonLook{11.0f, theme.text, std::nullopt, std::nullopt, 4.0f, {}})) {
        apply_view_preset(app, preset);
      }
      hover_text(preset.hover);
    }
    // Right to left from the edge: the group is drawn innermost first.
    ui_right_to_left_begin("brain_header_actions", row_height);
    const ButtonLook plain{11.5f, std::nullopt, std::nullopt, std::nullopt, 4.0f, {}};
    ui_center_in_row(row_height);
    if (brain_button("Сброс камеры", plain)) requests.reset_camera = true;
    ImGui::SameLine();
    ui_center_in_row(row_height);
    const ButtonLook rotate_look = app.auto_rotate
                                       ? ButtonLook{11.5f, kWhite, primary_fill(theme), primary_fill(theme), 4.0f, {}}
                                       : ButtonLook{11.5f, theme.text, theme.card_alt, theme.border, 4.0f, {}};
    if (brain_button(app.auto_rotate ? "Остановить вращение##rotate" : "Вращение##rotate", rotate_look)) {
      app.auto_rotate = !app.auto_rotate;
    }
    ImGui::SameLine();
    ui_center_in_row(row_height);
    if (brain_button("Обновить сетку", plain)) requests.rebuild = true;
    ImGui::SameLine();
    ui_center_in_row(row_height);
    const ButtonLook text_look{11.5f, theme.text, std::nullopt, std::nullopt, 4.0f, {}};
    if (brain_button("Экспорт .OBJ", text_look)) requests.export_obj = true;
    hover_text("Экспортировать 3D полигональную модель коры в файл Wavefront .OBJ");
    ImGui::SameLine();
    ui_center_in_row(row_height);
    if (brain_button("Системный просмотр", text_look)) requests.open_viewer = true;
    hover_text("Открыть сгенерированный файл .OBJ в стандартном приложении 3D Просмотр Windows");
    ui_right_to_left_end();
  });
  return requests;
}

// Offers a copy of the OBJ file the model already has. Without a model or its path no dialog
// opens, and a cancelled dialog leaves the status line as it was.
void export_model(CortexaAppGui& app) {
  if (!app.brain3d || !app.brain3d->obj_path) return;
  const std::string& obj_path = *app.brain3d->obj_path;
  const std::optional<std::filesystem::path> destination = pick_save_file(
      "Экспорт .OBJ", suggested_obj_name(obj_path), FileFilter{"Wavefront 3D OBJ", {"obj"}});
  if (!destination) return;  // cancelled
  app.status = export_obj_copy(obj_path, *destination);
}

void checkbox(const char* label, bool& value) {
  ImGui::PushFont(clinical_font(11.5f));
  ImGui::Checkbox(label, &value);
  ImGui::PopFont();
}

// The controls write straight into the app's fields, so the 3D view, drawn earlier in the frame,
// picks a change up on the next one.
void draw_settings_card(CortexaAppGui& app, const ThemeColors& theme) {
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Стиль и материалы", 12.5f, theme.text, true);
    ui_add_space(4.0f);
    ui_text_nowrap("Материал поверхности:", 11.0f, theme.text_secondary);
    for (std::size_t i = 0; i < kMaterialPresets.size(); ++i) {
      if (i > 0) ImGui::SameLine(0.0f, 2.0f);
      const MaterialPreset& m = kMaterialPresets[i];
      // The highlight compares the material alone, so moving the opacity slider afterwards does
      // not deselect a preset.
      if (ui_segmented_button(theme, m.label, app.cortex_material == m.material)) apply_material_preset(app, m);
    }
    ui_add_space(6.0f);
    ui_text_nowrap("Прозрачность коры мозга:", 11.0f, theme.text_secondary);
    ui_clinical_slider(theme, "Альфа-канал", app.cortex_opacity, 0.05f, 1.0f, 0.0, "");
    ui_add_space(6.0f);
    ui_text_nowrap("Сечение (Вскрытие срезов коры):", 11.0f, theme.text_secondary);
    // One position serves all three axes: choosing another axis below keeps the slider where it
    // was.
    ui_clinical_slider(theme, "Срез", app.clip_plane, -1.05f, 1.1f, 0.0, "");
    ui_add_space(4.0f);
    // The order of the labels is the value stored in clip_axis: 0 axial, 1 coronal, 2 sagittal.
    // Reordering them would change which cut each button selects.
    const char* axes[3] = {"Аксиальное", "Корональное", "Сагиттальное"};
    for (int k = 0; k < 3; ++k) {
      if (k > 0) ImGui::SameLine(0.0f, 3.0f);
      if (ui_segmented_button(theme, axes[k], app.clip_axis == k)) app.clip_axis = k;
    }
    ui_add_space(8.0f);
    // The switch can be turned on only while a usable renderer exists.
    const bool renderer = renderer_slot_usable(app.gl_renderer);
    ImGui::BeginDisabled(!renderer);
    checkbox("Аппаратный рендер OpenGL 3.3", app.gl_renderer_ready);
    ImGui::EndDisabled();
    checkbox("Срез МРТ в плоскости сечения", app.show_slice_plane);
    checkbox("Поверхность коры", app.show_cortex);
    checkbox("Очаги демиелинизации", app.show_lesions);
    checkbox("X-ray подсветка сквозь кору", app.xray_lesions);
    checkbox("Каркасная сетка", app.show_wireframe);
    checkbox("Координатные оси", app.show_axes);
  });
}

void draw_summary_card(const CortexaAppGui& app, const Brain3DResponse& model, const ThemeColors& theme) {
  (void)app;
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Волюметрия и очаги", 12.5f, theme.text, true);
    ui_add_space(4.0f);
    ui_text_nowrap("Суммарный объём очагов:", 11.5f, theme.text_secondary);
    ImGui::SameLine();
    ui_text_nowrap(total_lesion_volume_text(model), 12.5f, theme.danger, true);
    ui_text_nowrap("Количество очагов:", 11.5f, theme.text_secondary);
    ImGui::SameLine();
    ui_text_nowrap(std::to_string(shown_lesion_count(model)), 12.5f, theme.text, true);
    if (shows_mcdonald_callout(model)) {
      ui_add_space(4.0f);
      ui_callout(theme, theme.primary, "Критерии McDonald 2017: Диссеминация в пространстве (DIS) подтверждена");
    }
  });
}

// Draws from l, which points into the current model, so nothing here may replace the model.
// "Снять" resets only the selection, which leaves l valid for the rest of the card, and a slice
// chip only fills in jump. Optional measurements without a value get no line.
void draw_selected_card(CortexaAppGui& app, const Lesion3D& l, const ThemeColors& theme, SliceJump& jump) {
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Очаг #" + std::to_string(l.id), 13.0f, theme.danger, true);
    ui_right_to_left_begin("selected_lesion_header");
    if (brain_button("Снять", ButtonLook{10.5f, theme.text, std::nullopt, std::nullopt, 4.0f, {}})) {
      app.selected_lesion.reset();
    }
    ui_right_to_left_end();
    ui_add_space(3.0f);
    ui_text(lesion_volume_line(l), 11.5f, theme.text);
    ui_text("Анатомическая зона: " + l.location, 11.5f, theme.text_secondary);
    if (!l.lesion_class.empty()) ui_text("McDonald 2017: " + l.lesion_class, 11.0f, theme.text_secondary);
    if (!l.morphology.empty()) ui_text("Морфология: " + l.morphology, 10.5f, theme.text_secondary);
    if (l.feret_diameter_mm) {
      ui_text("Диаметр Фере: " + format_fixed(*l.feret_diameter_mm, 1) + " мм", 10.5f, theme.text_secondary);
    }
    if (l.sphericity) ui_text("Сферичность: " + format_fixed(*l.sphericity, 2), 10.5f, theme.text_secondary);
    if (l.representative_slice) {
      // Slices are stored from 0 and shown from 1: a stored 41 reads Z = 42.
      ui_text("Репрезентативный срез: Z = " + std::to_string(*l.representative_slice + 1), 10.5f, theme.success);
    }
    if (!l.center_mm.empty()) ui_text(centre_offset_card_line(l), 10.0f, theme.text_muted);
    ui_text("3D Координаты: " + model_centre_value(l), 10.5f, theme.text_muted);

    const std::vector<SliceChip> chips = lesion_slice_chips(l);
    if (!chips.empty()) {
      ui_add_space(4.0f);
      ui_text_nowrap("Срезы на томограмме (МРТ):", 10.5f, theme.text_secondary);
      const float right = ui_region_right();
      for (std::size_t i = 0; i < chips.size(); ++i) {
        const SliceChip& chip = chips[i];
        const ButtonLook look = chip.epicentre
                                    ? ButtonLook{10.0f, kWhite, primary_fill(theme), primary_fill(theme), 3.0f, {}}
                                    : ButtonLook{10.0f, theme.text, theme.card_alt, theme.border, 3.0f, {}};
        // The index after ## is not displayed; it keeps the ids of chips with the same text apart.
        const std::string label = chip.text + "##chip" + std::to_string(i);
        // Wrap: the next chip goes on this line while it fits.
        if (i > 0) {
          // The last item is the previous chip. With a right edge at 300, a spacing of 8 and that
          // chip ending at 220, a width of 60 ends at 288 and stays on the line, while 80 would
          // end at 308 and starts a new one.
          const float last_right = ImGui::GetItemRectMax().x;
          // This width has to match what brain_button draws, or chips would wrap too early or run
          // past the edge.
          const float width = ui_text_size(chip.text, 10.0f).x + 2.0f * ImGui::GetStyle().FramePadding.x;
          if (last_right + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
        }
        if (brain_button(label, look)) {
          // The jump is only noted here; the tab performs it after the panels are drawn, when l is
          // no longer in use.
          jump.requested = true;
          jump.slice = chip.slice;
          jump.lesion_id = l.id;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", chip.hover.c_str());
      }
    }
  });
}

void draw_lesion_list(CortexaAppGui& app, const Brain3DResponse& model, const ThemeColors& theme) {
  ui_card(theme, std::nullopt, [&] {
    ui_text_nowrap("Список очагов", 12.0f, theme.text, true);
    ui_add_space(4.0f);
    const float row_height = clinical_font(11.0f, true)->FontSize + 8.0f + 10.0f;
    // The 2 points per row equal the item spacing pushed below. With a font size of 11 a row is 29
    // high, so three lesions give 3 x 31 + 4 = 97 and eight give 252, cut to 240 with scrolling.
    // The extra 4 also keep an empty list from passing height 0, which BeginChild takes as the
    // remaining space.
    const float height = std::min(240.0f, model.lesions.size() * (row_height + 2.0f) + 4.0f);
    ImGui::BeginChild("##lesion_list", ImVec2(0.0f, height), false);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
    for (std::size_t i = 0; i < model.lesions.size(); ++i) {
      const Lesion3D& l = model.lesions[i];
      const bool selected = app.selected_lesion == l.id;
      const bool hovered = !selected && app.hovered_lesion == l.id;
      const RowLook look{selected ? theme.accent_tint : (hovered ? theme.card_alt : theme.card),
                         selected ? theme.primary : theme.border_soft, 4.0f, ImVec2(6.0f, 6.0f), ImVec2(4.0f, 4.0f)};
      // Built from the position in the list, not the lesion id, so rows stay distinct for ImGui
      // even if two lesions share an id.
      const std::string id = "lesion_row_" + std::to_string(i);
      bool focus = false;
      const bool row_clicked = framed_row(id.c_str(), look, [&] {
        ui_text_nowrap("#" + std::to_string(l.id), 11.0f, theme.danger, true);
        ImGui::SameLine();
        ui_text_nowrap(format_fixed(l.volume_mm3, 1) + " мм³", 11.0f, theme.text);
        ImGui::SameLine();
        ui_text_nowrap(l.location, 10.0f, theme.text_muted);
        ui_right_to_left_begin(id.c_str());
        focus = brain_button("Фокус##" + id, ButtonLook{10.0f, theme.text, std::nullopt, std::nullopt, 4.0f, {}});
        ui_right_to_left_end();
      });
      // The row and its button lead to the same result. The inspector, looked up after this panel,
      // follows in the same frame, the selected-lesion card above in the next.
      if (row_clicked || focus) app.selected_lesion = l.id;
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
  });
}

// Settings are offered with or without a model; the summary, selection and list need one. Both
// ways out must pass EndChild, since ImGui requires it for every BeginChild.
void draw_side_panel(CortexaAppGui& app, const ThemeColors& theme, float width, float height, SliceJump& jump) {
  ImGui::BeginChild("##brain_side_panel", ImVec2(width, height), false);
  draw_settings_card(app, theme);
  if (!app.brain3d) {
    ui_add_space(8.0f);
    ui_card(theme, std::nullopt, [&] {
      const ButtonLook look{12.0f, kWhite, primary_fill(theme), primary_fill(theme), 4.0f, {}};
      if (brain_button("Построить 3D модель", look)) app.generate_3d_brain();
    });
    ImGui::EndChild();
    return;
  }
  const Brain3DResponse& model = *app.brain3d;
  ui_add_space(8.0f);
  draw_summary_card(app, model, theme);
  if (const Lesion3D* l = find_lesion(model, app.selected_lesion)) {
    ui_add_space(8.0f);
    draw_selected_card(app, *l, theme, jump);
  }
  // The model may have been rebuilt by the card's buttons: list what is there now.
  if (app.brain3d) {
    ui_add_space(8.0f);
    draw_lesion_list(app, *app.brain3d, theme);
  }
  ImGui::EndChild();
}

}  // namespace

// Runs the frame in a fixed order: the header's requests first, so a rebuild or camera reset comes
// before the view is drawn, then view and side panel, then the inspector, and the slice jump last.
// Whether a model exists is asked again along the way, because generating one may change the
// answer.
void draw_brain_3d_tab(CortexaAppGui& app) {
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  SliceJump jump;
  // Decided before the header is drawn, then joined with the rebuild button, so the two together
  // start at most one build.
  const bool automatic = brain_tab_wants_automatic_build(app);

  const HeaderRequests requests = draw_header(app, theme);
  ui_add_space(8.0f);
  if (requests.reset_camera) reset_brain_camera(app);
  if (requests.rebuild || automatic) app.generate_3d_brain();
  if (requests.export_obj) export_model(app);
  if (requests.open_viewer && app.brain3d && app.brain3d->obj_path) {
    (void)open_in_system_viewer(*app.brain3d->obj_path);  // a failure to start is not reported
  }

  const ImVec2 available = ImGui::GetContentRegionAvail();
  const BrainTabLayout layout = brain_tab_layout(available.x, available.y);
  const ViewRect view = draw_brain_view(app, theme, layout.view_width, layout.view_height);
  ImGui::SameLine(0.0f, 10.0f);
  draw_side_panel(app, theme, layout.side_width, layout.view_height, jump);

  if (app.brain3d) {
    // Looked up afresh, since the side panel may have changed the selection or the model in this
    // frame.
    if (const Lesion3D* l = find_lesion(*app.brain3d, app.selected_lesion)) {
      // A false result ends the selection, so the inspector is not drawn on the next frame.
      if (!draw_lesion_inspector(*l, theme, view, jump)) app.selected_lesion.reset();
    }
  }
  // The side panel and the inspector share one SliceJump, so there is at most one jump per frame,
  // with the values written last.
  if (jump.requested) jump_to_lesion_slice(app, jump.slice, jump.lesion_id);
}

}  // namespace cortexa::gui
