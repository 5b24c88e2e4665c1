#pragma once
// The "CX" monogram as convex polygons in a 720 x 570 design space (origin
// top left, y down). The painted logo and the icon image (drawn by
// tools/make_icon.py, which reads this table) come from the same corners.
// One shape per line: tools/make_icon.py parses the lines between the two
// markers.

#include <array>
#include <span>

namespace cortexa::gui {

struct MonogramPoint {
  float x, y;
};

inline constexpr float kMonogramWidth = 720.0f;
inline constexpr float kMonogramHeight = 570.0f;

// The accent triangle, in the notch at the top of the X; painted first.
inline constexpr std::array<MonogramPoint, 3> kMonogramAccent = {{{506, 0}, {594, 0}, {550, 113}}};

// shapes-begin
inline constexpr std::array<MonogramPoint, 4> kLetterC0 = {{{100, 0}, {330, 0}, {330, 100}, {100, 100}}};
inline constexpr std::array<MonogramPoint, 4> kLetterC1 = {{{0, 100}, {100, 100}, {100, 470}, {0, 470}}};
inline constexpr std::array<MonogramPoint, 4> kLetterC2 = {{{100, 470}, {330, 470}, {330, 570}, {100, 570}}};
inline constexpr std::array<MonogramPoint, 3> kLetterC3 = {{{0, 100}, {100, 0}, {100, 100}}};
inline constexpr std::array<MonogramPoint, 3> kLetterC4 = {{{0, 470}, {100, 470}, {100, 570}}};
inline constexpr std::array<MonogramPoint, 4> kLetterX0 = {{{380, 0}, {500, 0}, {720, 570}, {600, 570}}};
inline constexpr std::array<MonogramPoint, 4> kLetterX1 = {{{600, 0}, {720, 0}, {610, 285}, {490, 285}}};
inline constexpr std::array<MonogramPoint, 3> kLetterX2 = {{{490, 285}, {610, 285}, {500, 570}}};
inline constexpr std::array<MonogramPoint, 3> kLetterX3 = {{{490, 285}, {500, 570}, {380, 570}}};
// shapes-end

// The nine letter shapes: five of four corners, four of three.
inline constexpr std::array<std::span<const MonogramPoint>, 9> kMonogramLetters = {{
    kLetterC0, kLetterC1, kLetterC2, kLetterC3, kLetterC4, kLetterX0, kLetterX1, kLetterX2, kLetterX3,
}};

}  // namespace cortexa::gui
