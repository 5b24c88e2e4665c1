#pragma once
// The 2D slice image as the viewer shows it: the decoded RGBA pixels, either
// as they are or mapped to grey through a window (level and width, as on a
// radiology console).

#include <cstdint>
#include <span>
#include <vector>

namespace cortexa::gui {

// Grey window over RGBA bytes: luma 0.299 R + 0.587 G + 0.114 B mapped
// linearly from [level - w/2, level + w/2] (w = max(width, 1)) onto 0..255,
// clamped and truncated towards zero; alpha is kept. Only whole 4-byte pixels
// are converted; trailing bytes are copied unchanged.
std::vector<std::uint8_t> window_slice_pixels(std::span<const std::uint8_t> rgba, float window_width,
                                              float window_level);

// The display mode that shows the rendered colours unchanged.
inline constexpr int kNativeSliceDisplayMode = 3;

}  // namespace cortexa::gui
