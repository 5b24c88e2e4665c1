/*
 * Supplies the application's logo in two forms: a decoded and shrunk bitmap for the window, and
 * filled polygons painted straight onto the ImGui draw list.
 */
#include "ui/app_icon.hpp"

#include <imgui.h>

#include <vector>

#include "cortexa/common/assets.hpp"
#include "ui/monogram_shapes.hpp"

namespace cortexa::gui {

std::optional<ImageRgba> load_window_icon() {
  const auto bytes = find_asset(kWindowIconAsset);
  if (!bytes) return std::nullopt;
  auto decoded = decode_png_rgba(*bytes);
  if (!decoded) return std::nullopt;
  return resize_lanczos3(*decoded, kWindowIconSize, kWindowIconSize);
}

void paint_cx_monogram(float height, bool dark) {
  // A height of 57 gives a width of 72 at the 720:570 ratio.
  const float width = height * kMonogramWidth / kMonogramHeight;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Reserves the layout space. The origin is read first because this call advances the cursor.
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(origin, ImVec2(origin.x + width, origin.y + height), true);
  auto paint = [&](std::span<const MonogramPoint> shape, ImU32 colour) {
    std::vector<ImVec2> points;
    // Shape points are in monogram units and are scaled to the painted size. Each outline must be
    // convex for the fill below.
    for (const MonogramPoint& p : shape) {
      points.emplace_back(origin.x + p.x * width / kMonogramWidth, origin.y + p.y * height / kMonogramHeight);
    }
    dl->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), colour);
  };
  paint(kMonogramAccent, IM_COL32(26, 109, 135, 255));
  const ImU32 letters = dark ? IM_COL32(236, 238, 242, 255) : IM_COL32(41, 46, 40, 255);
  for (const auto& shape : kMonogramLetters) paint(shape, letters);
  dl->PopClipRect();
}

}  // namespace cortexa::gui
