// Palette, fonts and the slider of the widget kit, on an ImGui context
// without a window (frames are laid out and rendered to draw lists only).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>

#include "ui/app_icon.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

// Checks colours, fonts, style overrides, the slider, the window icon and the monogram. The
// palette tests compare plain values, while the later widget tests run on a fresh ImGui context
// that the fixture creates and destroys around each one. In those tests
// configure_clinical_fonts_and_style has to run before the first NewFrame, because it builds the
// font atlas that a frame needs. slider_frame plays one whole frame with a given mouse state, so a
// drag is a series of calls on the same value. table_reader replaces the disk where the choice of
// font must not depend on the machine.
TEST(Palette, LightAndDarkColumns) {
  const ThemeColors light = ThemeColors::for_mode(true);
  const ThemeColors dark = ThemeColors::for_mode(false);
  EXPECT_EQ(light.bg, (Color8{245, 246, 248, 255}));
  EXPECT_EQ(dark.bg, (Color8{17, 19, 21, 255}));
  EXPECT_EQ(light.text, (Color8{17, 19, 21, 255}));
  EXPECT_EQ(dark.text, (Color8{236, 238, 242, 255}));
  EXPECT_EQ(light.primary, (Color8{26, 109, 135, 255}));
  EXPECT_EQ(dark.primary, (Color8{43, 140, 168, 255}));
  // accent and primary are two roles with the same values.
  EXPECT_EQ(light.accent, light.primary);
  EXPECT_EQ(dark.accent, dark.primary);
  // The one translucent colour, unmultiplied.
  EXPECT_EQ(light.accent_tint, (Color8{237, 245, 247, 255}));
  EXPECT_EQ(dark.accent_tint, (Color8{26, 109, 135, 36}));
  // accent_tint is left out because its alpha is 36 in the dark palette; the loop below expects
  // 255.
  const Color8 fields[] = {dark.bg, dark.panel, dark.card, dark.card_alt, dark.border_soft, dark.border,
                           dark.accent, dark.text, dark.text_secondary, dark.text_muted, dark.primary,
                           dark.success, dark.warning, dark.danger, dark.violet};
  for (const Color8& c : fields) EXPECT_EQ(c.a, 255);
}

// The switch is strict: a background red of 129 gives the text colour, 128 gives primary. The
// stock palettes fall on either side, with red 245 in light mode and 17 in dark mode.
TEST(Palette, PrimaryFillTurnsAtRed128) {
  struct Case {
    std::uint8_t red;
    bool near_black;
  };
  for (const Case c : {Case{255, true}, Case{129, true}, Case{128, false}, Case{17, false}}) {
    SCOPED_TRACE(int(c.red));
    ThemeColors t = ThemeColors::for_mode(true);
    // Only red changes. Green and blue stay at 246 and 248, so a choice made on overall brightness
    // would still call the rows with 128 and 17 light and fail them.
    t.bg.r = c.red;
    EXPECT_EQ(primary_fill(t), c.near_black ? t.text : t.primary);
  }
  EXPECT_EQ(primary_fill(ThemeColors::for_mode(true)), (Color8{17, 19, 21, 255}));
  EXPECT_EQ(primary_fill(ThemeColors::for_mode(false)), (Color8{43, 140, 168, 255}));
}

TEST(Visuals, OverridesOnTheStockBase) {
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    const ThemeColors t = ThemeColors::for_mode(light);
    ImGuiStyle style;
    apply_clinical_visuals(style, t, light);
    // ImGui keeps style colours as floats, so both sides are compared as packed 8-bit values,
    // which avoids rounding differences.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]), to_imu32(t.bg));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), to_imu32(t.text));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TextSelectedBg]), to_imu32(t.accent_tint));
    EXPECT_EQ(style.FrameRounding, 4.0f);
    EXPECT_EQ(style.WindowRounding, 6.0f);
  }
}

// A reader over an in-memory file table.
FontFileReader table_reader(std::map<std::string, std::vector<std::uint8_t>> files) {
  // The map is captured by value, so the reader stays valid after the caller's table is gone. A
  // path must match its key character for character. A missing path gives nullopt, but a listed
  // empty file gives an empty vector, and the font choice has to skip both.
  return [files](const std::filesystem::path& p) -> std::optional<std::vector<std::uint8_t>> {
    auto it = files.find(p.string());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// The three kinds are searched independently, so one may be found while the others stay absent.
// Each file holds a different single byte, which shows which candidate won. In the last row the
// Segoe file is listed but empty, so the search moves on to DejaVu (a) and never gets to Arial
// (b).
TEST(Fonts, FirstReadableCandidateOfEachKind) {
  const std::vector<std::uint8_t> a = {1}, b = {2}, c = {3}, d = {4};
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::optional<std::vector<std::uint8_t>> regular, bold, mono;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, std::nullopt, std::nullopt},
      {"only consola", {{"C:\\Windows\\Fonts\\consola.ttf", d}}, std::nullopt, std::nullopt, d},
      {"dejavu set",
       {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", a},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", b},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", c}},
       a, b, c},
      {"segoe before dejavu, empty file skipped",
       {{"C:\\Windows\\Fonts\\segoeui.ttf", {}},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", a},
        {"/System/Library/Fonts/Supplemental/Arial.ttf", b}},
       a, std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const FontChoice choice = choose_clinical_fonts(table_reader(k.files));
    EXPECT_EQ(choice.regular, k.regular);
    EXPECT_EQ(choice.bold, k.bold);
    EXPECT_EQ(choice.mono, k.mono);
  }
}

class ImGuiContextTest : public testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    // A null IniFilename keeps ImGui from reading or writing its settings file, so window state
    // cannot leak from one run to the next.
    ImGui::GetIO().IniFilename = nullptr;
    // No platform back end fills these in here. NewFrame asserts on the negative default display
    // size, so it has to be set by hand.
    ImGui::GetIO().DisplaySize = ImVec2(900, 600);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  }
  // The context owns its font atlas, so ImFont pointers taken in a test must not outlive it.
  void TearDown() override { ImGui::DestroyContext(ctx_); }
  ImGuiContext* ctx_ = nullptr;
};

// Every character a fixed text uses, and the Cyrillic alphabet.
std::vector<ImWchar> required_characters() {
  std::vector<ImWchar> out;
  const std::string_view extra = clinical_extra_characters();
  // Walks the UTF-8 text one character at a time: the first call decodes the code point, the
  // second gives the number of bytes to step over. For Ё, stored as the two bytes D0 81, one entry
  // 0x0401 is added and c moves on by 2.
  for (unsigned int c = 0; c < extra.size();) {
    unsigned int cp = 0;
    ImTextCharFromUtf8(&cp, extra.data() + c, extra.data() + extra.size());
    c += static_cast<unsigned int>(ImTextCountUtf8BytesFromChar(extra.data() + c, extra.data() + extra.size()));
    out.push_back(static_cast<ImWchar>(cp));
  }
  // This range holds the 64 letters from А to я. Ё and ё lie outside it in Unicode, hence the two
  // extra entries.
  for (ImWchar cp = 0x0410; cp <= 0x044F; ++cp) out.push_back(cp);
  out.push_back(0x0401);  // Ё
  out.push_back(0x0451);  // ё
  return out;
}

TEST_F(ImGuiContextTest, EveryFixedGlyphIsInTheAtlas) {
  configure_clinical_fonts_and_style();
  ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  for (float size : {10.5f, 11.0f, 12.5f, 22.0f}) {
    for (bool bold : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (bold ? " bold" : ""));
      ImFont* font = clinical_font(size, bold);
      EXPECT_EQ(font->FontSize, size);
      for (ImWchar cp : required_characters()) {
        // FindGlyph would return the fallback glyph for a missing character and hide the gap; the
        // NoFallback form returns null.
        EXPECT_NE(font->FindGlyphNoFallback(cp), nullptr) << "U+" << std::hex << cp;
      }
    }
  }
  EXPECT_EQ(ImGui::GetIO().FontDefault, clinical_font(12.5f));
  EXPECT_NE(clinical_font(12.5f, true), clinical_font(12.5f));
}

// An empty table makes every system font candidate fail, so the glyphs must come from what the
// program carries itself.
TEST_F(ImGuiContextTest, WithoutSystemFontsTheReportFontCarriesCyrillic) {
  configure_clinical_fonts_and_style(table_reader({}));
  ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  ImFont* font = clinical_font(12.5f);
  for (ImWchar cp : {ImWchar(0x041A), ImWchar(0x044F), ImWchar(0x0451), ImWchar('A')}) {
    EXPECT_NE(font->FindGlyphNoFallback(cp), nullptr) << "U+" << std::hex << cp;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 6.0f);
  EXPECT_EQ(style.FramePadding.x, 10.0f);
  EXPECT_EQ(style.FramePadding.y, 5.0f);
}

// One frame with a slider over `value`; the mouse as given.
bool slider_frame(float& value, double step, ImVec2 mouse, bool down, ImRect* rect = nullptr) {
  ImGuiIO& io = ImGui::GetIO();
  // The mouse has to be set before NewFrame, which turns it into the hover, press and drag state
  // that the slider reads.
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  // A fixed window position and size keep the slider's rectangle the same from frame to frame, so
  // a position measured in one call can be clicked in the next.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 200));
  ImGui::Begin("slider test");
  const bool changed = ui_clinical_slider(ThemeColors::for_mode(true), "EDSS", value, 0.0f, 10.0f, step, "баллов");
  // Must be read before End, while the last item is still the one the slider submitted.
  if (rect) *rect = ImRect(ImGui::GetCurrentContext()->LastItemData.Rect);
  ImGui::End();
  ImGui::Render();
  return changed;
}

TEST_F(ImGuiContextTest, SliderNeverWritesBackAValueOnlyDrawn) {
  configure_clinical_fonts_and_style();
  ImRect rect;
  float value = 14.0f;  // out of range, as a loaded history record may hold
  // The value lies above the maximum of 10, so a slider that clamped while drawing would turn it
  // into 10. Several frames are run because ImGui may lay out a window differently in its first
  // ones.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(slider_frame(value, 0.5, ImVec2(-100, -100), false, &rect));
    EXPECT_EQ(value, 14.0f);
  }
  // Hovering without a press changes nothing either.
  EXPECT_FALSE(slider_frame(value, 0.5, rect.GetCenter(), false));
  EXPECT_EQ(value, 14.0f);
}

TEST_F(ImGuiContextTest, SliderDragsSnapAndClamp) {
  configure_clinical_fonts_and_style();
  struct Case {
    double step;
    float fraction;  // of the slider's width
    float expected_multiple_of;
  };
  for (const Case c : {Case{0.5, 0.37f, 0.5f}, Case{0.01, 0.613f, 0.01f}, Case{0.0, 0.5f, 0.0f}}) {
    SCOPED_TRACE(c.step);
    float value = 8.0f;
    ImRect rect;
    slider_frame(value, c.step, ImVec2(-100, -100), false, &rect);
    slider_frame(value, c.step, ImVec2(-100, -100), false, &rect);  // settled layout
    const ImVec2 at(rect.Min.x + rect.GetWidth() * c.fraction, rect.GetCenter().y);
    // Press, move by one pixel, release. The results are combined because the change may be
    // reported in either of the first two frames.
    bool changed = slider_frame(value, c.step, at, true);
    changed |= slider_frame(value, c.step, ImVec2(at.x + 1, at.y), true);
    slider_frame(value, c.step, at, false);
    EXPECT_TRUE(changed);
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 10.0f);
    EXPECT_NE(value, 8.0f);
    // With step 0.5 a value of 3.5 gives k = 7 and passes, while 3.7 gives 7.4 and fails. Step 0
    // has no grid, so the check is skipped.
    if (c.expected_multiple_of > 0) {
      const float k = value / c.expected_multiple_of;
      EXPECT_NEAR(k, std::round(k), 1e-3f) << value;
    }
    // Dragging far past the right end clamps to the maximum.
    slider_frame(value, c.step, at, true);
    // The button is still down from the frame before, so the slider keeps following the mouse
    // although it is far outside the slider's rectangle.
    slider_frame(value, c.step, ImVec2(rect.Max.x + 500, at.y), true);
    slider_frame(value, c.step, ImVec2(rect.Max.x + 500, at.y), false);
    EXPECT_EQ(value, 10.0f);
  }
}

TEST(WindowIcon, BuiltInImageShrunkTo64) {
  const auto icon = load_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  // Four bytes per pixel, 16384 in all. The first four are the top left pixel, with alpha at index
  // 3.
  ASSERT_EQ(icon->pixels.size(), 64u * 64u * 4u);
  // Transparent corners carry the letter colour, so no dark fringe shows.
  EXPECT_EQ(icon->pixels[3], 0);
  EXPECT_EQ(icon->pixels[0], 41);
  EXPECT_EQ(icon->pixels[1], 46);
  EXPECT_EQ(icon->pixels[2], 40);
}

TEST_F(ImGuiContextTest, MonogramTakesItsDesignProportions) {
  configure_clinical_fonts_and_style();
  ImGui::NewFrame();
  ImGui::Begin("monogram");
  paint_cx_monogram(26.0f, false);
  // Read straight after painting, while the monogram is still the last item.
  const ImVec2 size = ImGui::GetItemRectSize();
  const bool takes_clicks = ImGui::IsItemClicked();
  ImGui::End();
  ImGui::Render();
  // The width follows from the height, at about 1.263 times 26, so it is compared with a
  // tolerance; the height is taken as given.
  EXPECT_NEAR(size.x, 32.84f, 0.01f);
  EXPECT_EQ(size.y, 26.0f);
  EXPECT_FALSE(takes_clicks);
}

}  // namespace
}  // namespace cortexa::gui
