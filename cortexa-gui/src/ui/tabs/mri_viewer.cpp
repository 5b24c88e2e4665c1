// The MRI viewer tab: study pickers and the series toolbar, the focus card
// of a lesion chosen in the 3D tab, and either the multiplanar view (a
// volume is loaded) or the single-slice viewer with its window presets,
// lesion boxes, slice strip, navigation and information cards.
//
// The rules it follows live in app/mri_viewer_view.hpp and
// app/mpr_state.hpp; this file draws and dispatches.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/mri_viewer_view.hpp"
#include "cortexa/common/text.hpp"
#include "platform/dialogs.hpp"
#include "ui/mpr_viewer.hpp"
#include "ui/tabs/mri_viewer_actions.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

const ImU32 kLesionRed = rgba(209, 91, 110);
const ImU32 kImageFill = rgba(15, 17, 20);
const ImU32 kTagFill = rgba(15, 17, 20, 220);
const ImU32 kTagText = rgba(236, 238, 242);

// A plain button whose label has the given size and weight (and colour).
bool sized_button(const char* label, float size, bool bold = false, std::optional<Color8> color = std::nullopt) {
  ImGui::PushFont(clinical_font(size, bold));
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*color));
  const bool clicked = ImGui::Button(label);
  if (color) ImGui::PopStyleColor();
  ImGui::PopFont();
  return clicked;
}

// Text centred in a rectangle with the baked face of `size`.
void centred_text(ImDrawList* dl, ImVec2 min, ImVec2 max, float size, ImU32 color, const std::string& text) {
  ImFont* font = clinical_font(size);
  const ImVec2 extent = font->CalcTextSizeA(font->FontSize, FLT_MAX, -1.0f, text.c_str());
  dl->AddText(font, font->FontSize, ImVec2((min.x + max.x - extent.x) * 0.5f, (min.y + max.y - extent.y) * 0.5f), color,
              text.c_str());
}

void spinner(Color8 color) {
  const float r = 6.0f;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2 * r, ImGui::GetFrameHeight()));
  const ImVec2 c(p.x + r, p.y + ImGui::GetFrameHeight() * 0.5f);
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, t, t + 4.4f, 16);
  dl->PathStroke(to_imu32(color), 0, 2.0f);
  ui_request_repaint();
}

// ---------------------------------------------------------------------------
// Toolbar

void select_series_file(CortexaAppGui& app, std::size_t index) {
  app.selected_file_index = index;
  app.slice_index = 0;
  const std::string& path = app.mri_inspection->files[index].path;
  if (is_volume_file_path(path)) {
    send_load_volume(app, path);
  } else {
    app.mpr.release_volume();
  }
  start_slice_render(app);
}

void draw_toolbar(CortexaAppGui& app, const ThemeColors& theme) {
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Серия снимков:", 12.0f, theme.text, true);
  ImGui::SameLine();
  if (sized_button("Выбрать файл", 11.5f)) {
    const std::vector<FileFilter> filters = {
        {"Медицинские снимки и МРТ", {"nii", "gz", "nii.gz", "dcm", "png", "jpg", "jpeg", "bmp", "webp", "tif", "tiff"}},
        {"Все файлы (*.*)", {"*"}},
    };
    if (auto picked = pick_file("Выбрать файл", filters)) {
      app.mri_path = path_to_text(*picked);
      start_inspection(app);
    }
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Загрузить отдельный 2D снимок (JPEG/PNG) или 3D том (NIfTI/DICOM)");
  ImGui::SameLine();
  if (sized_button("Выбрать папку", 11.5f)) {
    if (auto picked = pick_folder("Выбрать папку")) {
      app.mri_path = path_to_text(*picked);
      start_inspection(app);
    }
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Выбрать каталог с серией снимков МРТ");

  if (app.mri_inspection) {
    const auto& files = app.mri_inspection->files;
    const std::string closed =
        app.selected_file_index < files.size() ? files[app.selected_file_index].file_name : std::string("--");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220.0f);
    if (ImGui::BeginCombo("##file_series_selector", closed.c_str())) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // Acts even on the current entry: choosing it again reloads it.
        if (ImGui::Selectable(files[i].file_name.c_str(), i == app.selected_file_index)) select_series_file(app, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }

  if (!app.mpr.volume) {
    ui_same_line_space(14.0f);
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("Проекция:", 12.0f, theme.text_secondary, true);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(190.0f);
    if (ImGui::BeginCombo("##axis_selector", app.slice_axis.c_str())) {
      const std::pair<const char*, const char*> axes[] = {
          {"Аксиальная (Axial)", "axial"}, {"Корональная (Coronal)", "coronal"}, {"Сагиттальная (Sagittal)", "sagittal"}};
      for (const auto& [label, key] : axes) {
        if (ImGui::Selectable(label, app.slice_axis == key)) {
          app.slice_axis = key;
          start_slice_render(app);
        }
      }
      ImGui::EndCombo();
    }
  }

  ui_same_line_space(14.0f);
  ImGui::PushFont(clinical_font(12.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(theme.text));
  ImGui::Checkbox("Оверлей очагов ИИ (ROI)", &app.show_roi_overlay);
  const auto& inspection = app.mri_inspection;
  if (!app.mpr.volume && inspection && app.selected_file_index < inspection->files.size()) {
    const auto& heatmap = inspection->files[app.selected_file_index].heatmap_path;
    if (heatmap && !heatmap->empty()) {
      ui_same_line_space(10.0f);
      ImGui::Checkbox("Карта активации Grad-CAM (ONNX CNN)", &app.show_gradcam);
    }
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();

  if (!app.mpr.volume && app.slice_busy) {
    ui_same_line_space(10.0f);
    spinner(theme.text_muted);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ui_text_nowrap("Рендеринг...", 11.0f, theme.text_muted);
  }
}

// ---------------------------------------------------------------------------
// Focus card

void draw_focus_card(CortexaAppGui& app, const ThemeColors& theme, std::size_t lesion_id) {
  const FocusCardTexts texts = focus_card_texts(lesion_id, app.brain3d ? &app.brain3d->lesions : nullptr);
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap(texts.title, 12.5f, theme.danger, true);
  if (texts.detail) {
    ImGui::SameLine();
    ui_text_nowrap(*texts.detail, 11.5f, theme.text);
  }
  if (texts.category) {
    ImGui::SameLine();
    ui_text_nowrap(*texts.category, 11.0f, theme.text_secondary);
  }
  ui_right_to_left_begin("focus_actions", ImGui::GetFrameHeight());
  if (sized_button("Снять фокус", 10.5f)) app.selected_lesion.reset();
  ImGui::SameLine();
  if (sized_button("Вернуться в 3D Модель ↗", 11.0f, true, theme.primary)) app.active_tab = kTabBrain3D;
  ui_right_to_left_end();
}

// ---------------------------------------------------------------------------
// Window card

void draw_window_card(CortexaAppGui& app, const ThemeColors& theme) {
  bool changed = false;
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Радиологическое окно (Window/Level):", 12.0f, theme.text, true);
  ui_same_line_space(8.0f);
  bool first = true;
  for (const SliceWindowPreset& preset : kSliceWindowPresets) {
    if (!first) ui_same_line_space(3.0f - ImGui::GetStyle().ItemSpacing.x);
    first = false;
    if (ui_segmented_button(theme, preset.label, app.slice_display_mode == preset.mode)) {
      app.slice_display_mode = preset.mode;
      app.window_width = preset.width;
      app.window_level = preset.level;
      changed = true;
    }
  }
  ui_add_space(6.0f - ImGui::GetStyle().ItemSpacing.y);
  ImGui::AlignTextToFramePadding();
  ui_text_nowrap("Тонкая настройка:", 11.0f, theme.text_muted);
  ui_same_line_space(4.0f);
  ImGui::PushFont(clinical_font(12.0f));
  const auto slider = [&](const char* label, float& value, float min, float max) {
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat(label, &value, min, max, "%.0f")) {
      value = std::clamp(std::round(value), min, max);  // step 1
      app.slice_display_mode = kSliderWindowMode;
      changed = true;
    }
  };
  slider("Ширина (WW)", app.window_width, 1.0f, 2500.0f);
  ui_same_line_space(10.0f);
  slider("Уровень (WC)", app.window_level, -500.0f, 1000.0f);
  ImGui::PopFont();
  ui_same_line_space(10.0f);
  if (sized_button("↺ Сброс", 11.0f, false, theme.text_secondary)) {
    app.slice_display_mode = 3;
    app.window_width = 255.0f;
    app.window_level = 127.5f;
    changed = true;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Сбросить к нативному диапазону");
  if (changed) refresh_slice_texture(app);
}

// ---------------------------------------------------------------------------
// Image column

void draw_slice_boxes(ImDrawList* dl, const CortexaAppGui& app, const MprRect& image, std::size_t tw, std::size_t th) {
  const auto& boxes = *app.slice_render->roi_boxes;
  for (const SliceBoxShape& s : slice_box_shapes(boxes, image, tw, th)) {
    const ImVec2 a(s.box.x, s.box.y), b(s.box.x + s.box.width, s.box.y + s.box.height);
    dl->AddRectFilled(ImVec2(s.fill.x, s.fill.y), ImVec2(s.fill.x + s.fill.width, s.fill.y + s.fill.height),
                      rgba(209, 91, 110, 24), 2.0f);
    dl->AddRect(a, b, kLesionRed, 2.0f, 0, 1.25f);
    dl->AddLine(a, ImVec2(a.x + 4, a.y), kLesionRed, 1.25f);
    dl->AddLine(a, ImVec2(a.x, a.y + 4), kLesionRed, 1.25f);
    dl->AddLine(ImVec2(b.x, a.y), ImVec2(b.x - 4, a.y), kLesionRed, 1.25f);
    dl->AddLine(ImVec2(b.x, a.y), ImVec2(b.x, a.y + 4), kLesionRed, 1.25f);
    const ImVec2 ta(s.tag.x, s.tag.y), tb(s.tag.x + s.tag.width, s.tag.y + s.tag.height);
    dl->AddRectFilled(ta, tb, kTagFill, 2.0f);
    dl->AddRect(ta, tb, kLesionRed, 2.0f, 0, 1.0f);
    centred_text(dl, ta, tb, 10.0f, kTagText, s.label);
  }
  const ImVec2 ba(image.x + 8, image.y + 8), bb(image.x + 188, image.y + 30);
  dl->AddRectFilled(ba, bb, kTagFill, 4.0f);
  dl->AddRect(ba, bb, rgba(107, 114, 128), 4.0f, 0, 1.0f);
  centred_text(dl, ba, bb, 11.5f, kTagText, lesion_badge_text(app.slice_index, boxes.size()));
}

void draw_image_column(CortexaAppGui& app, const ThemeColors& theme) {
  const float column = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (!app.slice_texture || !app.slice_pixels) {
    const ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(column, 450.0f));
    const ImVec2 b(a.x + column, a.y + 450.0f);
    dl->AddRectFilled(a, b, kImageFill, 6.0f);
    dl->AddRect(a, b, to_imu32(theme.border), 6.0f, 0, 1.0f);
    centred_text(dl, a, b, 13.0f, rgba(156, 163, 175), "Выберите МРТ снимок для отображения");
  } else {
    const std::size_t tw = app.slice_pixels->width, th = app.slice_pixels->height;
    const auto size = fit_slice_image(column, tw, th);
    ImGui::InvisibleButton("slice_image", ImVec2(std::max(size[0], 1.0f), std::max(size[1], 1.0f)));
    ImGui::SetItemUsingMouseWheel();  // the wheel pages slices; the panel does not scroll under it
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->PushClipRect(a, b, true);
    dl->AddRectFilled(a, b, kImageFill, 6.0f);
    dl->AddRect(a, b, to_imu32(theme.border), 6.0f, 0, 1.0f);
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*app.slice_texture)), a, b);
    if (app.show_roi_overlay && app.slice_render && app.slice_render->roi_boxes) {
      draw_slice_boxes(dl, app, MprRect{a.x, a.y, b.x - a.x, b.y - a.y}, tw, th);
    }
    dl->PopClipRect();
    // The wheel in points, as a scroll area would move: one notch is several
    // points, so one notch moves one slice.
    const float wheel_points = ImGui::GetIO().MouseWheel * 5.0f * ImGui::GetFontSize();
    if (hovered) {
      if (auto next = wheel_slice_step(app.slice_index, app.slice_count, wheel_points)) {
        app.slice_index = *next;
        start_slice_render(app);
      }
    }
  }

  ui_add_space(8.0f - ImGui::GetStyle().ItemSpacing.y);
  if (app.slice_count > 1) {
    ImGui::InvisibleButton("slice_strip", ImVec2(std::max(column, 1.0f), 16.0f));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRectFilled(a, b, to_imu32(theme.card_alt), 4.0f);
    const float w = (b.x - a.x) / static_cast<float>(app.slice_count);
    const std::vector<std::size_t> none;
    const std::vector<std::size_t>& lesions =
        app.slice_render && app.slice_render->lesion_slices ? *app.slice_render->lesion_slices : none;
    for (std::size_t i = 0; i < app.slice_count; ++i) {
      const StripCell kind = strip_cell_kind(i, app.slice_index, lesions);
      const Color8 color = kind == StripCell::Current ? theme.primary
                           : kind == StripCell::Lesion ? theme.danger
                                                       : theme.border_soft;
      const float x = a.x + static_cast<float>(i) * w + 1.0f;
      dl->AddRectFilled(ImVec2(x, a.y + 3), ImVec2(x + w - 2.0f, a.y + 13), to_imu32(color), 2.0f);
    }
    if (ImGui::IsItemActive() && ImGui::IsMousePosValid()) {
      const float u = (ImGui::GetIO().MousePos.x - a.x) / std::max(b.x - a.x, 1.0f);
      const std::size_t picked = strip_slice_at(u, app.slice_count);
      if (picked != app.slice_index) {
        app.slice_index = picked;
        start_slice_render(app);
      }
    }
  }

  ui_add_space(8.0f - ImGui::GetStyle().ItemSpacing.y);
  if (sized_button("Предыдущий", 12.0f) && app.slice_index > 0) {
    --app.slice_index;
    start_slice_render(app);
  }
  ImGui::SameLine();
  int value = static_cast<int>(std::min<std::size_t>(app.slice_index, INT32_MAX));
  const int max = static_cast<int>(std::min<std::size_t>(slice_slider_max(app.slice_count), INT32_MAX));
  const std::string text = slice_slider_text(app.slice_index, app.slice_count);
  ImGui::SetNextItemWidth(std::max(column * 0.35f, 80.0f));
  if (ImGui::SliderInt("##slice_slider", &value, 0, max, text.c_str()) && value >= 0) {
    app.slice_index = static_cast<std::size_t>(value);
    start_slice_render(app);
  }
  ImGui::SameLine();
  if (sized_button("Следующий", 12.0f) && app.slice_index + 1 < app.slice_count) {
    ++app.slice_index;
    start_slice_render(app);
  }
  ImGui::SameLine();
  if (sized_button("К очагу", 12.0f, true, theme.danger) && app.slice_render && app.slice_render->lesion_slices) {
    if (auto next = next_listed_lesion_slice(*app.slice_render->lesion_slices, app.slice_index)) {
      app.slice_index = *next;
      start_slice_render(app);
    }
  }
}

// ---------------------------------------------------------------------------
// Information column

void draw_information_column(CortexaAppGui& app, const ThemeColors& theme) {
  if (!app.mri_inspection || app.selected_file_index >= app.mri_inspection->files.size()) return;
  const InspectedMriFile& file = app.mri_inspection->files[app.selected_file_index];
  ui_card(theme, std::nullopt, [&] {
    ui_text("Метаданные томограммы", 13.5f, theme.text, true);
    ui_add_space(6.0f);
    ui_text("Файл: " + file.file_name, 13.0f, theme.text, true);
    ui_text("Последовательность: " + file.sequence_label, 12.0f, theme.text_secondary);
    ui_text("Класс: " + file.diagnosis, 12.0f, theme.text_secondary);
    ui_text("Фенотип: " + file.diagnosis_title, 12.0f, theme.text, true);
    ui_text("Зона: " + file.finding, 12.0f, theme.text_secondary);
    ui_text("Срезов в объёме: " + std::to_string(app.slice_count), 12.0f, theme.text_muted);
  });
  ui_add_space(10.0f);
  if (!app.slice_render) return;
  const SliceRenderResponse& render = *app.slice_render;
  ui_card(theme, std::nullopt, [&] {
    ui_text("Анализ текущего среза", 13.5f, theme.text, true);
    ui_add_space(6.0f);
    ui_text(slice_lesion_count_text(app.slice_index, render.roi_count), 12.5f, theme.text, true);
    // The core reports no per-slice lesion volume, so that line stays hidden.
    if (render.lesion_box_counts) {
      ui_add_space(8.0f);
      // A separator across the card only (ImGui's spans the whole window).
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 6.0f), ImVec2(p.x + ui_available_width(), p.y + 6.0f),
                                          to_imu32(theme.border_soft), 1.0f);
      ImGui::Dummy(ImVec2(1.0f, 12.0f));
      ui_add_space(8.0f);
      ui_text("Срезы с наибольшей нагрузкой", 12.0f, theme.text_secondary, true);
      for (const LesionLoadRow& row : lesion_load_ranking(*render.lesion_box_counts)) {
        ImGui::AlignTextToFramePadding();
        ui_text_nowrap(row.slice_label, 11.5f, theme.text_secondary);
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, to_imvec4(theme.danger));
        ImGui::ProgressBar(row.fill, ImVec2(100.0f, 8.0f), "");
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        ImGui::SameLine();
        ui_text_nowrap(row.count_label, 11.0f, theme.danger);
        ui_add_space(2.0f);
      }
    }
  });
}

}  // namespace

void draw_mri_viewer_tab(CortexaAppGui& app) {
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  ui_card(theme, std::nullopt, [&] { draw_toolbar(app, theme); });
  ui_add_space(8.0f);
  if (app.selected_lesion) {
    const std::size_t id = *app.selected_lesion;
    ui_card(theme, UiStroke{1.0f, theme.accent}, [&] { draw_focus_card(app, theme, id); });
    ui_add_space(8.0f);
  }

  if (app.mpr.volume) {
    if (auto message = render_native_mpr_view(app.mpr, app.show_roi_overlay, !app.light_mode, to_imvec4(theme.primary),
                                              to_imvec4(theme.danger), to_imvec4(theme.success),
                                              to_imvec4(theme.warning))) {
      app.status = std::move(*message);
    }
    // The one place a queued comparison goes to the worker.
    if (app.mpr.pending_longitudinal) {
      auto paths = std::move(*app.mpr.pending_longitudinal);
      app.mpr.pending_longitudinal.reset();
      send_longitudinal_diff(app, std::move(paths.first), std::move(paths.second));
    }
    return;
  }

  ui_card(theme, std::nullopt, [&] { draw_window_card(app, theme); });
  ui_add_space(10.0f);
  if (ImGui::BeginTable("mri_viewer_columns", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    draw_image_column(app, theme);
    ImGui::TableNextColumn();
    draw_information_column(app, theme);
    ImGui::EndTable();
  }
}

}  // namespace cortexa::gui
