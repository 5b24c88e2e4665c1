// The grey window over a decoded slice.

#include "app/slice_image.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cortexa::gui {
namespace {

TEST(WindowSlicePixels, MapsLumaThroughTheWindowKeepingAlpha) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;
    float width;
    float level;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // Grey 40 at the centre of an 80-wide window: (40 - 0) * 255 / 80 = 127.5 -> 127.
      {"centre truncates", {40, 40, 40, 200}, 80.0f, 40.0f, {127, 127, 127, 200}},
      {"below the window", {0, 0, 0, 255}, 80.0f, 40.0f, {0, 0, 0, 255}},
      {"saturates above", {255, 255, 255, 9}, 80.0f, 40.0f, {255, 255, 255, 9}},
      // Pure red: luma 0.299 * 255 = 76.245; window 0..255 -> 76.
      {"luma weights", {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255},
       255.0f, 127.5f, {76, 76, 76, 255, 149, 149, 149, 255, 29, 29, 29, 255}},
      // Width 0 is a window 1 wide: below level - 0.5 gives 0, above level + 0.5 gives 255.
      {"width zero", {39, 39, 39, 1, 41, 41, 41, 2}, 0.0f, 40.0f, {0, 0, 0, 1, 255, 255, 255, 2}},
      {"negative width", {39, 39, 39, 1, 41, 41, 41, 2}, -5.0f, 40.0f, {0, 0, 0, 1, 255, 255, 255, 2}},
      // Seven bytes: one pixel converted, the three trailing bytes copied as they are.
      {"seven bytes", {100, 100, 100, 7, 10, 20, 30}, 80.0f, 40.0f, {255, 255, 255, 7, 10, 20, 30}},
      {"empty", {}, 80.0f, 40.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_slice_pixels(c.rgba, c.width, c.level), c.expected);
  }
}

}  // namespace
}  // namespace cortexa::gui
