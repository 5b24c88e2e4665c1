#pragma once
// The multiplanar view: toolbar, three slice panes through the crosshair and
// the longitudinal quadrant. The rules it follows live in app/mpr_state.hpp;
// this layer draws with ImGui and dispatches input to them.

#include <imgui.h>

#include <optional>
#include <string>

#include "app/mpr_state.hpp"

namespace cortexa::gui {

// Panel colours of the view, from the dark flag, plus the four the caller
// gives (the theme's primary, danger, success and warning).
struct MprViewColors {
  ImVec4 card, surface, border, text, text_secondary, text_muted;
  ImVec4 primary, danger, success, warning;
};
MprViewColors mpr_view_colors(bool dark, ImVec4 primary, ImVec4 danger, ImVec4 success, ImVec4 warning);

// Draws the whole view into the remaining region of the current window.
// Nothing without a volume. Returns a message for the status line.
std::optional<std::string> render_native_mpr_view(NativeMprState& state, bool overlay, bool dark, ImVec4 primary,
                                                  ImVec4 danger, ImVec4 success, ImVec4 warning);

// One pane of `height` points, full available width (at least 120).
void render_mpr_pane(NativeMprState& state, const SharedVolume& volume, SliceAxis axis, float height, bool overlay,
                     ImVec4 border, ImVec4 box, ImVec4 coronal, ImVec4 axial);

// The longitudinal quadrant in a frame of `height` points.
std::optional<std::string> render_longitudinal_quadrant(NativeMprState& state, const SharedVolume& volume, float height,
                                                        const MprViewColors& colors);

// A pill-shaped toggle button; true when clicked with the primary button.
bool mode_pill_btn(const char* label, bool selected, ImVec4 primary, ImVec4 surface, ImVec4 border,
                   ImVec4 text_secondary);

// A framed pill: a coloured dot and a strong text.
void status_pill(const char* text, ImVec4 dot, ImVec4 fill, ImVec4 outline, ImVec4 text_color);

}  // namespace cortexa::gui
