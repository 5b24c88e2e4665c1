// The window frame: top bar, status bar, central panel.

#include "ui/frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "app/core_actions.hpp"
#include "app/shell_view.hpp"
#include "platform/open_path.hpp"
#include "ui/app_icon.hpp"
#include "ui/slice_texture.hpp"
#include "ui/tabs/tabs.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {

namespace {

// Stacks three fixed panels over the whole viewport in each frame: a top bar, a status bar and the
// tab area, which takes the height left between them. update_frame first brings the shared app
// state up to date, then builds one palette and hands both to the three draw functions. Clicks
// write straight back into that state, so a tab picked in the top bar already reaches the central
// panel drawn after it, while a palette switch waits for the next frame. on_exit stands apart and
// lets go of the GL renderer at close.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The vertical margin applies above and below the row, so the top bar is 28 + 2 * 9 = 46 points
// high. update_frame computes the panel heights from these same constants.
constexpr float kTopRowHeight = 28.0f;     // the nav tabs' height
constexpr float kTopMarginX = 20.0f, kTopMarginY = 9.0f;
constexpr float kStatusRowHeight = kMinWidgetHeight;
constexpr float kStatusMarginX = 20.0f, kStatusMarginY = 6.0f;

// A bar or the central panel: unrounded, 1-point stroke, its own fill.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 margin, Color8 fill, Color8 stroke,
                 ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  // Begin reads these window style values, so they are pushed before it and popped right after;
  // widgets inside the panel then see the normal style. The pop counts must match the pushes: two
  // colours and three variables.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imvec4(fill));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(stroke));
  // The caller must call ImGui::End whatever this returns; false only means that the content can
  // be skipped.
  const bool open = ImGui::Begin(id, nullptr, kPanelFlags | extra);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return open;
}

bool theme_button(const ThemeColors& theme, std::string_view label) {
  const std::string id(label);
  ImGui::PushFont(clinical_font(11.0f));
  // Read after PushFont, so it is the height of the small font. A button is as high as its font
  // plus twice the vertical padding, so the padding below fills it up to kMinWidgetHeight and
  // never drops under 5 points.
  const float line = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(5.0f, (kMinWidgetHeight - line) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(theme.card_alt));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(theme.border));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(theme.text_secondary));
  // The label changes with the palette; the id stays.
  const bool clicked = ImGui::Button((id + "###theme_toggle").c_str());
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  // Refers to the last item submitted, so it has to follow the button directly.
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// The button is its font height plus 8 points high, 4 above and 4 below. The status bar adds the
// same 8 when it centres these buttons, so the two have to change together. The label is also the
// ImGui id, so two such buttons in one window need different labels.
bool small_text_button(std::string_view label, Color8 text, const ThemeColors& theme) {
  const std::string id(label);
  ImGui::PushFont(clinical_font(11.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(text));
  ImGui::PushStyleColor(ImGuiCol_Border, to_imvec4(theme.border));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 4.0f));
  const bool clicked = ImGui::Button(id.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  return clicked;
}

// A turning arc while background work runs.
void spinner(const ThemeColors& theme, float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves the square in the layout; the arc goes to the draw list, which does not move the
  // cursor.
  ImGui::Dummy(ImVec2(size, size));
  const float t = static_cast<float>(ImGui::GetTime());
  const ImVec2 centre(at.x + size * 0.5f, at.y + size * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Six radians a second make one turn in about 1.05 s; the arc spans 4.2 radians, about 240
  // degrees.
  const float start = t * 6.0f;
  // For size 14 the radius is 5.5 and the 2-point stroke reaches out to 6.5, inside the 7 points
  // between centre and edge.
  dl->PathArcTo(centre, size * 0.5f - 1.5f, start, start + 4.2f, 24);
  dl->PathStroke(to_imu32(theme.primary), 0, 2.0f);
  // Asks for another frame, so the arc keeps turning without user input.
  ui_request_repaint();
}

void draw_top_bar(CortexaAppGui& app, const ThemeColors& theme, ImVec2 pos, ImVec2 size) {
  if (begin_panel("##top_bar", pos, size, ImVec2(kTopMarginX, kTopMarginY), theme.panel, theme.border_soft,
                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    const float row_top = ImGui::GetCursorScreenPos().y;
    // Puts an item of height h in the middle of the row: h = 26 gives row_top + 1. The x is kept,
    // so the call belongs after the same-line step and before the item.
    auto centre = [&](float h) {
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + (kTopRowHeight - h) * 0.5f));
    };
    centre(26.0f);
    paint_cx_monogram(26.0f, !app.light_mode);
    ui_same_line_space(10.0f);
    const ImVec2 div = ImGui::GetCursorScreenPos();
    // The dummy gives the divider its place in the row; the line itself is painted from row_top +
    // 4 to row_top + 24, centred in the 28-point row whatever the cursor's y is.
    ImGui::Dummy(ImVec2(1.0f, 20.0f));
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(div.x, row_top + 4.0f), ImVec2(div.x + 1.0f, row_top + 24.0f),
                                              to_imu32(theme.border));
    ui_same_line_space(10.0f);
    centre(clinical_font(12.5f, true)->FontSize);
    ui_text_nowrap("Клиническая станция", 12.5f, theme.text_secondary, true);
    ImGui::SameLine();
    centre(clinical_font(10.5f)->FontSize);
    ui_text_nowrap("v1.0", 10.5f, theme.text_muted);

    ui_right_to_left_begin("top_right", kTopRowHeight, row_top);
    for (std::size_t i = 0; i < kNavTabs.size(); ++i) {
      const NavTabEntry& entry = kNavTabs[i];
      if (i > 0) ImGui::SameLine(0.0f, 4.0f);
      ui_center_in_row(kTopRowHeight);
      if (ui_nav_tab(theme, entry.label, app.active_tab == entry.tab)) {
        app.active_tab = entry.tab;
        // Opening the 3D tab with no model and nothing in flight starts a
        // reconstruction of the current study (generate_3d_brain, with the
        // worker's actions) when should_generate_3d_on_open() holds.
      }
    }
    ui_same_line_space(14.0f);
    const std::string badge = engine_badge_text(app.engine.has_value(), app.result);
    ui_center_in_row(clinical_font(10.5f, true)->FontSize + 6.0f);
    ui_status_badge(theme, badge, app.engine ? theme.success : theme.warning, true);
    ui_same_line_space(10.0f);
    ui_center_in_row(kMinWidgetHeight);
    if (theme_button(theme, theme_button_label(app.light_mode))) app.light_mode = !app.light_mode;
    ui_right_to_left_end();
  }
  ImGui::End();
}

void draw_status_bar(CortexaAppGui& app, const ThemeColors& theme, ImVec2 pos, ImVec2 size) {
  if (begin_panel("##status_bar", pos, size, ImVec2(kStatusMarginX, kStatusMarginY), theme.panel,
                  theme.border_soft, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    const float row_top = ImGui::GetCursorScreenPos().y;
    auto centre = [&](float h) {
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + (kStatusRowHeight - h) * 0.5f));
    };
    if (any_busy(app)) {
      centre(14.0f);
      spinner(theme, 14.0f);
      ImGui::SameLine();
    }
    centre(clinical_font(11.5f)->FontSize);
    ui_text_nowrap(app.status, 11.5f, theme.text_secondary);

    ui_right_to_left_begin("status_right", kStatusRowHeight, row_top);
    ui_center_in_row(clinical_font(10.5f)->FontSize);
    ui_text_nowrap(throughput_text(app.result), 10.5f, theme.text_muted);
    // The path is dereferenced only inside this check, and the button does not appear until a path
    // is set.
    if (app.last_fhir_path) {
      ImGui::SameLine();
      ui_center_in_row(clinical_font(11.0f)->FontSize + 8.0f);
      if (small_text_button("Открыть FHIR", theme.primary, theme)) open_in_system_viewer(*app.last_fhir_path);
    }
    if (app.last_pdf_path) {
      ImGui::SameLine();
      ui_center_in_row(clinical_font(11.0f)->FontSize + 8.0f);
      if (small_text_button("Открыть PDF", theme.success, theme)) open_in_system_viewer(*app.last_pdf_path);
    }
    ui_right_to_left_end();
  }
  ImGui::End();
}

void draw_central_panel(CortexaAppGui& app, const ThemeColors& theme, ImVec2 pos, ImVec2 size) {
  // The frame is cleared to `bg` (app_window.cpp), so the central panel
  // draws no fill of its own: one full-window blend less per frame, which
  // a software rasteriser with 4x multisampling feels.
  if (begin_panel("##central", pos, size, ImVec2(8.0f, 8.0f), theme.bg, theme.border_soft,
                  ImGuiWindowFlags_NoBackground)) {
    // Base font for the tabs. It is popped after the switch, so each tab has to leave the font
    // stack as it found it.
    ImGui::PushFont(clinical_font(12.5f));
    switch (shown_tab(app.active_tab)) {
      case kTabMriViewer: draw_mri_viewer_tab(app); break;
      case kTabVolumetry: draw_volumetry_tab(app); break;
      case kTabBrain3D: draw_brain_3d_tab(app); break;
      case kTabHistory: draw_history_tab(app); break;
      // Also catches any value without a case of its own, so the panel is not left empty.
      default: draw_consilium_tab(app); break;
    }
    ImGui::PopFont();
  }
  ImGui::End();
}

}  // namespace

void update_frame(CortexaAppGui& app) {
  // Worker events are drained here, before anything reads the state.
  if (drain_worker_events(app)) ui_request_repaint();
  if (advance_auto_rotation(app)) ui_request_repaint();

  // Built once per frame from the flag as it stands now. The style has to be set before the first
  // Begin below, which already reads it.
  const ThemeColors theme = ThemeColors::for_mode(app.light_mode);
  apply_clinical_visuals(ImGui::GetStyle(), theme, app.light_mode);
  // Comes after the worker events are drained and before the tabs are drawn, so a refreshed image
  // can show in this same frame.
  refresh_slice_image(app);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->Pos;
  const ImVec2 full = viewport->Size;
  const float top_height = kTopRowHeight + 2.0f * kTopMarginY;
  const float status_height = kStatusRowHeight + 2.0f * kStatusMarginY;
  draw_top_bar(app, theme, origin, ImVec2(full.x, top_height));
  draw_status_bar(app, theme, ImVec2(origin.x, origin.y + full.y - status_height), ImVec2(full.x, status_height));
  // In a very low window the two bars can need more than the full height; the clamp keeps the rest
  // from going negative.
  draw_central_panel(app, theme, ImVec2(origin.x, origin.y + top_height),
                     ImVec2(full.x, std::max(0.0f, full.y - top_height - status_height)));
}

void on_exit(CortexaAppGui& app, bool has_gl_context) {
  if (!has_gl_context || !app.gl_renderer) return;
  std::shared_ptr<GlBrainRenderer> renderer;
  {
    // The lock covers only the move. The slot is left null, so whoever takes the lock later finds
    // no renderer, and the release below runs without holding the mutex.
    std::lock_guard<std::mutex> lock(app.gl_renderer->mutex);
    renderer = std::move(app.gl_renderer->renderer);
  }
  // The last owner's deleter frees the GL objects with the context current.
  renderer.reset();
}

}  // namespace cortexa::gui
