// Pure view logic of the window frame.

#include "app/shell_view.hpp"

#include <algorithm>
#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kAutoRotationStep = 0.012f;

// The measured time of the last prediction in ms, when there is one above 0.
std::optional<double> measured_ms(const std::optional<ClinicalResult>& result) {
  // The negated comparison and isfinite reject NaN, infinity, zero and negative times together, so
  // callers can divide by the returned value.
  if (!result || !std::isfinite(result->execution_time_ms) || !(result->execution_time_ms > 0.0)) {
    return std::nullopt;
  }
  return result->execution_time_ms;
}
}  // namespace

// An active_tab that matches no navigation entry falls back to the consilium, so the central panel
// has something to show for every integer.
int shown_tab(int active_tab) {
  for (const NavTabEntry& entry : kNavTabs) {
    if (entry.tab == active_tab) return active_tab;
  }
  return kTabConsilium;
}

std::string_view theme_button_label(bool light_mode) { return light_mode ? "Тёмная тема" : "Светлая тема"; }

std::string engine_badge_text(bool has_engine, const std::optional<ClinicalResult>& result) {
  if (!has_engine) return "Движок не активен";
  if (const auto ms = measured_ms(result)) return "ONNX инференс: готов (" + format_fixed(*ms, 2) + " мс)";
  return "ONNX инференс: готов (—)";
}

std::string group_thousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  // A space goes in wherever the number of digits still to come is a multiple of three, except
  // before the first digit. For "14286" that is at i = 2 with three digits left, giving "14 286".
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

std::string throughput_text(const std::optional<ClinicalResult>& result) {
  const auto ms = measured_ms(result);
  if (!ms) return "Производительность: —";
  // A time of 0.07 ms gives 1000 / 0.07 = 14285.7, rounded to 14286 and shown as "14 286". The
  // bound below also stops an infinite quotient, whose conversion to an integer would be
  // undefined.
  const double per_second = std::round(1000.0 / *ms);
  // A time far below a nanosecond is not a measurement anyone can read.
  if (!(per_second < 1e18)) return "Производительность: —";
  return "Производительность: " + group_thousands(static_cast<unsigned long long>(per_second)) + " инф/с";
}

bool advance_auto_rotation(CortexaAppGui& app) {
  if (!app.auto_rotate || app.active_tab != kTabBrain3D) return false;
  app.brain_yaw += kAutoRotationStep;
  // Subtracting a full turn keeps the overshoot, so the motion does not jump: 6.28 + 0.012 = 6.292
  // becomes about 0.009.
  if (app.brain_yaw > kTwoPi) app.brain_yaw -= kTwoPi;
  return true;
}

// The busy check keeps a second reconstruction from being requested while one is running, and a
// path of blanks counts as no study.
bool should_generate_3d_on_open(const CortexaAppGui& app) {
  return !app.brain3d && !app.brain3d_busy && !trim(app.mri_path).empty();
}

bool any_busy(const CortexaAppGui& app) { return app.inspect_busy || app.slice_busy || app.brain3d_busy; }

// Rounding comes before clamping, so the ends of the range stay reachable even when they are not
// multiples of step. With step 4 and max 10, the value 10 rounds to 12 and is clamped back to 10.
float snap_slider_value(float value, float min, float max, double step) {
  double v = value;
  if (step > 0.0) v = std::round(v / step) * step;
  v = std::clamp(v, static_cast<double>(min), static_cast<double>(max));
  return static_cast<float>(v);
}

// A step of 0.25 is not whole at 0 or 1 decimals (0.25, 2.5) but is at 2 (25), so the format is
// "%.2f". The tolerance absorbs the binary rounding error of such steps.
std::string slider_format(double step, std::string_view unit) {
  int decimals = 2;
  if (step > 0.0) {
    decimals = 0;
    // The fewest decimals that show a multiple of step exactly (up to 4).
    while (decimals < 4 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                               1e-9) {
      ++decimals;
    }
  }
  std::string format = "%." + std::to_string(decimals) + "f";
  if (!unit.empty()) {
    format.push_back(' ');
    for (char c : unit) {
      // The text is used as a printf format, where a single percent sign would start a conversion.
      if (c == '%') format.push_back('%');
      format.push_back(c);
    }
  }
  return format;
}

}  // namespace cortexa::gui
