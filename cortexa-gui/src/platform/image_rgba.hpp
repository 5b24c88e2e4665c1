#pragma once
// Images as 8-bit RGBA: PNG decoding (libpng) and exact Lanczos resizing.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "cortexa/common/result.hpp"

namespace cortexa::gui {

// RGBA bytes, 4 a pixel, rows top to bottom, alpha not premultiplied.
struct ImageRgba {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG of any colour type and bit depth to 8-bit RGBA (palette and
// grey expanded, 16-bit reduced, missing alpha opaque).
// Error: "Failed to decode PNG: {reason}".
[[nodiscard]] Result<ImageRgba> decode_png_rgba(std::span<const std::uint8_t> bytes);
// The same for a file. Error: "Failed to read {path}: {reason}" or as above.
[[nodiscard]] Result<ImageRgba> load_png_rgba(const std::filesystem::path& path);

// Resizes to width x height with a separable Lanczos filter of radius 3
// (support scaled by the shrink factor when shrinking), columns first, each
// pass clamped to the sample range. Colour is filtered weighted by alpha,
// so fully transparent pixels add no colour fringe.
// An empty source or target gives an empty image of the target size.
ImageRgba resize_lanczos3(const ImageRgba& source, std::uint32_t width, std::uint32_t height);

}  // namespace cortexa::gui
