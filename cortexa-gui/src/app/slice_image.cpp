/*
 * Maps decoded slice pixels to grey through a brightness window, working on a copy so the source
 * stays unchanged.
 */
#include "app/slice_image.hpp"

#include <algorithm>

namespace cortexa::gui {

std::vector<std::uint8_t> window_slice_pixels(std::span<const std::uint8_t> rgba, float window_width,
                                              float window_level) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  // The minimum width of 1 keeps the divisor below from reaching zero. Level 128 and width 100
  // give 78 to 178, so luma 103 becomes 63.75 and is stored as 63.
  const float half = std::max(window_width, 1.0f) * 0.5f;
  const float low = window_level - half;
  const float high = window_level + half;
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgba.data() + 4 * i;
    const float luma = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    const float value = std::clamp((luma - low) * 255.0f / (high - low), 0.0f, 255.0f);
    const auto grey = static_cast<std::uint8_t>(value);  // truncation, as the window maps
    out[4 * i] = grey;
    out[4 * i + 1] = grey;
    out[4 * i + 2] = grey;
  }
  return out;
}

}  // namespace cortexa::gui
