// The frame's pure logic: engine badge and throughput texts, tab table,
// auto-rotation, slider stepping.

#include "app/shell_view.hpp"

#include <gtest/gtest.h>

namespace cortexa::gui {
namespace {

std::optional<ClinicalResult> result_with_time(double ms) {
  ClinicalResult r;
  r.execution_time_ms = ms;
  return r;
}

TEST(ShellView, SpeedTextsFollowTheMeasuredTime) {
  struct Case {
    const char* name;
    bool engine;
    std::optional<ClinicalResult> result;
    const char* badge;
    const char* throughput;
  };
  // Throughput is 1000 divided by the time in milliseconds, rounded: 1000 / 0.07 = 14285.7 gives
  // 14 286. Zero and negative times read as no measurement, so there is no division by zero. At
  // 0.001 ms the badge shows 0.00, yet the throughput comes from the unrounded time.
  const Case cases[] = {
      {"no engine", false, std::nullopt, "Движок не активен", "Производительность: —"},
      {"no result", true, std::nullopt, "ONNX инференс: готов (—)", "Производительность: —"},
      {"time 0", true, result_with_time(0.0), "ONNX инференс: готов (—)", "Производительность: —"},
      {"negative time", true, result_with_time(-1.0), "ONNX инференс: готов (—)", "Производительность: —"},
      {"0.07 ms", true, result_with_time(0.07), "ONNX инференс: готов (0.07 мс)",
       "Производительность: 14 286 инф/с"},
      {"0.32 ms", true, result_with_time(0.32), "ONNX инференс: готов (0.32 мс)",
       "Производительность: 3 125 инф/с"},
      {"1.5 ms", true, result_with_time(1.5), "ONNX инференс: готов (1.50 мс)", "Производительность: 667 инф/с"},
      {"1000 ms", true, result_with_time(1000.0), "ONNX инференс: готов (1000.00 мс)",
       "Производительность: 1 инф/с"},
      {"0.001 ms", true, result_with_time(0.001), "ONNX инференс: готов (0.00 мс)",
       "Производительность: 1 000 000 инф/с"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine_badge_text(c.engine, c.result), c.badge);
    EXPECT_EQ(throughput_text(c.result), c.throughput);
  }
}

TEST(ShellView, ThousandsSplitBySpaces) {
  // Groups of three are counted from the right, so 999 stays whole and 1000 is the first value
  // with a space.
  const std::pair<unsigned long long, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1 000"}, {14286, "14 286"}, {1234567, "1 234 567"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(group_thousands(value), text);
}

TEST(ShellView, NavigationTabsAndShownTab) {
  const char* labels[] = {"История", "Консилиум", "Срезы МРТ", "Волюметрия", "3D Модель"};
  const int tabs[] = {4, 0, 1, 2, 3};
  // The bound is the size of kNavTabs, so both arrays above need an entry for each of its tabs.
  // The history tab stands first in the bar but has number 4: position and tab number are
  // different things.
  for (std::size_t i = 0; i < kNavTabs.size(); ++i) {
    EXPECT_EQ(kNavTabs[i].label, labels[i]);
    EXPECT_EQ(kNavTabs[i].tab, tabs[i]);
  }
  for (int tab : {0, 1, 2, 3, 4}) EXPECT_EQ(shown_tab(tab), tab);
  for (int other : {-1, 5, 99}) EXPECT_EQ(shown_tab(other), kTabConsilium);
  EXPECT_EQ(theme_button_label(true), "Тёмная тема");
  EXPECT_EQ(theme_button_label(false), "Светлая тема");
}

// One call adds 0.012 to the yaw and takes off 2 pi when the sum is greater than 2 pi: 6.28 +
// 0.012 = 6.292 becomes about 0.0088. The return value tells whether the angle was advanced.
TEST(ShellView, AutoRotationOnlyOnTheBrainTabAndWraps) {
  struct Case {
    const char* name;
    bool auto_rotate;
    int tab;
    float yaw;
    float expected;
    bool turned;
  };
  const Case cases[] = {
      {"3D tab turns", true, kTabBrain3D, 0.785f, 0.785f + 0.012f, true},
      {"other tab", true, kTabMriViewer, 0.785f, 0.785f, false},
      {"switched off", false, kTabBrain3D, 0.785f, 0.785f, false},
      {"wraps past 2 pi", true, kTabBrain3D, 6.28f, 6.28f + 0.012f - 6.2831855f, true},
      {"exactly 2 pi is kept", true, kTabBrain3D, 6.2831855f - 0.012f, 6.2831855f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CortexaAppGui app;
    app.auto_rotate = c.auto_rotate;
    app.active_tab = c.tab;
    app.brain_yaw = c.yaw;
    EXPECT_EQ(advance_auto_rotation(app), c.turned);
    EXPECT_NEAR(app.brain_yaw, c.expected, 1e-6f);
    EXPECT_GE(app.brain_yaw, 0.0f);
    EXPECT_LE(app.brain_yaw, 6.2831855f);
  }
}

TEST(ShellView, SliderStepsAndClamps) {
  struct Case {
    float value, min, max;
    double step;
    float expected;
  };
  // The value goes to the nearest step first and is clamped afterwards: 37.37 / 0.5 = 74.74 goes
  // to 75, which is 37.5. In the last row the clamp gives the end itself, 9.75, and not the lower
  // step 9.5. Step 0 turns stepping off but keeps the clamp.
  const Case cases[] = {
      {37.37f, 0, 100, 0.0, 37.37f},  // free
      {37.37f, 0, 100, 0.5, 37.5f},   {37.2f, 0, 100, 0.5, 37.0f},
      {0.123f, 0, 1, 0.01, 0.12f},    {0.125f, 0, 1, 0.01, 0.13f},
      {-4.0f, 0, 100, 0.0, 0.0f},     {120.0f, 0, 100, 0.5, 100.0f},
      {10.0f, 0, 9.75f, 0.5, 9.75f},  // the nearest step lies past the end: clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " step " << c.step);
    EXPECT_NEAR(snap_slider_value(c.value, c.min, c.max, c.step), c.expected, 1e-6f);
  }
  // The result is a printf format whose decimals follow the step: none for 1, one for 0.5, two for
  // 0.01 and also for the free step 0. An empty unit leaves no trailing space.
  EXPECT_EQ(slider_format(0.0, "лет"), "%.2f лет");
  EXPECT_EQ(slider_format(1.0, "баллов"), "%.0f баллов");
  EXPECT_EQ(slider_format(0.5, ""), "%.1f");
  EXPECT_EQ(slider_format(0.01, "см³"), "%.2f см³");
  EXPECT_EQ(slider_format(0.05, "%"), "%.2f %%");  // a unit never becomes a conversion
}

TEST(ShellView, OpeningTheBrainTabStartsOneReconstruction) {
  CortexaAppGui app;
  app.mri_path = "data/archive/Patient-1";
  EXPECT_TRUE(should_generate_3d_on_open(app));
  app.brain3d_busy = true;
  EXPECT_FALSE(should_generate_3d_on_open(app));
  app.brain3d_busy = false;
  app.mri_path = "  ";
  EXPECT_FALSE(should_generate_3d_on_open(app));
  app.mri_path = "x";
  // The path is filled in and the busy flag is cleared by now, so the existing reconstruction is
  // the one reason left to refuse.
  app.brain3d.emplace();
  EXPECT_FALSE(should_generate_3d_on_open(app));
}

}  // namespace
}  // namespace cortexa::gui
