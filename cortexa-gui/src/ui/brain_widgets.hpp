#pragma once
// Small drawing pieces of the 3D brain tab beyond the shared widget kit: a
// button with its own fill, stroke and corner radius, and a framed row whose
// whole frame is clickable.

#include <functional>
#include <optional>
#include <string_view>

#include "ui/theme.hpp"

namespace cortexa::gui {

struct ButtonLook {
  float text_size = 11.0f;
  std::optional<Color8> text;    // none: the toolkit's button text colour
  std::optional<Color8> fill;    // none: the toolkit's button colours
  std::optional<Color8> stroke;  // none: no stroke
  float rounding = 4.0f;
  ImVec2 size{0.0f, 0.0f};       // 0: fit the label
};
// True when clicked. `label` may carry an "##id" suffix.
bool brain_button(std::string_view label, const ButtonLook& look);

struct RowLook {
  Color8 fill;
  Color8 stroke;
  float rounding = 4.0f;
  ImVec2 margin_x{6.0f, 6.0f};  // left, right
  ImVec2 margin_y{4.0f, 4.0f};  // top, bottom
};
// A row of the full available width drawn by `content`, framed; true when
// the frame (not a control inside it) was clicked.
bool framed_row(const char* id, const RowLook& look, const std::function<void()>& content);

}  // namespace cortexa::gui
