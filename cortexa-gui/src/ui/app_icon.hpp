#pragma once
// The "CX" monogram: the window icon from the built-in PNG, and the painted
// logo at the left of the top bar.

#include <optional>

#include "platform/image_rgba.hpp"

namespace cortexa::gui {

// Name of the built-in icon image (1024 x 1024 RGBA PNG) among the assets.
inline constexpr const char* kWindowIconAsset = "assets/icons/cortexa_icon.png";

inline constexpr std::uint32_t kWindowIconSize = 64;

// The built-in icon decoded and shrunk to 64 x 64 with Lanczos-3; nullopt
// when it cannot be decoded.
std::optional<ImageRgba> load_window_icon();

// Paints the monogram at the cursor, `height` pixels tall and height * 720 /
// 570 wide, taking no clicks: the teal accent triangle first, then the
// letters in (41,46,40), or (236,238,242) when `dark`.
void paint_cx_monogram(float height, bool dark);

}  // namespace cortexa::gui
