#pragma once
// Pure view logic of the window frame (top bar, status bar, navigation,
// auto-rotation, slider stepping), callable without a window.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace cortexa::gui {

// The navigation tabs in their order on the top bar, left to right.
struct NavTabEntry {
  std::string_view label;
  int tab;  // value of active_tab
};
inline constexpr std::array<NavTabEntry, 5> kNavTabs = {{
    {"История", kTabHistory},
    {"Консилиум", kTabConsilium},
    {"Срезы МРТ", kTabMriViewer},
    {"Волюметрия", kTabVolumetry},
    {"3D Модель", kTabBrain3D},
}};

// The tab the central panel shows for `active_tab`: any value without a tab
// of its own shows the consilium.
int shown_tab(int active_tab);

// "Тёмная тема" in the light palette, "Светлая тема" in the dark one.
std::string_view theme_button_label(bool light_mode);

// The engine badge: "ONNX инференс: готов ({t:.2} мс)" with the measured
// time of the last prediction, "ONNX инференс: готов (—)" without one (or
// with a time not above 0), "Движок не активен" without an engine.
std::string engine_badge_text(bool has_engine, const std::optional<ClinicalResult>& result);
// "Производительность: {round(1000 / t)} инф/с", thousands split by a
// space; "Производительность: —" without a measured time above 0.
std::string throughput_text(const std::optional<ClinicalResult>& result);
// An unsigned count with groups of three digits split by a space ("14 286").
std::string group_thousands(unsigned long long value);

// One frame of auto-rotation: on the 3D tab with auto_rotate set, the yaw
// turns by 0.012 rad and wraps past 2*pi. True when the yaw changed (the
// caller keeps animating).
bool advance_auto_rotation(CortexaAppGui& app);

// Opening the 3D tab starts a reconstruction: no model yet, none in
// flight, and a study that is not blank.
bool should_generate_3d_on_open(const CortexaAppGui& app);

// Something runs in the background (an inspection, a slice render, a 3D
// reconstruction; the multiplanar comparison joins with its state): the
// status bar shows a spinner and the window keeps drawing.
bool any_busy(const CortexaAppGui& app);

// Slider stepping: with step 0 the value is only clamped to [min, max];
// otherwise it is rounded to the nearest multiple of step, then clamped.
float snap_slider_value(float value, float min, float max, double step);
// The printf format of a slider's value: the decimals of its step (two for
// a free slider), then one space and the unit ("%" doubled).
std::string slider_format(double step, std::string_view unit);

}  // namespace cortexa::gui
