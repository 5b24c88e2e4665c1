#pragma once
// The clinical look: a palette of sixteen named colours in a light and a
// dark variant, the fonts baked at start-up, and the per-frame restyling of
// ImGui's visuals from the palette.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

namespace cortexa::gui {

// An RGBA colour, 8 bits a channel, alpha not premultiplied (ImGui blends
// with straight alpha).
struct Color8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color8&, const Color8&) = default;
};

ImU32 to_imu32(Color8 c);
ImVec4 to_imvec4(Color8 c);

// The palette. Built fresh every frame from `light_mode` and passed by
// reference to the bars, the widgets and the tabs.
struct ThemeColors {
  Color8 bg;              // window background; its red channel picks the primary fill
  Color8 panel;           // panel fill
  Color8 card;            // cards, metric tiles, unselected segmented buttons
  Color8 card_alt;        // sub-cards, callouts, badges, inactive widgets, nav-tab hover
  Color8 border_soft;     // sub-card and callout strokes, separators
  Color8 border;          // card, tile, badge and widget strokes, slider rail
  Color8 accent;          // links; the tabs' accent hue
  Color8 text;            // primary text
  Color8 text_secondary;  // secondary text
  Color8 text_muted;      // captions and hints
  Color8 primary;         // nav-tab underline, dark primary fill, focus strokes
  Color8 accent_tint;     // selection background (translucent in the dark variant)
  Color8 success;
  Color8 warning;
  Color8 danger;
  Color8 violet;          // fourth status hue

  // The light column when `light` is set, else the dark one.
  static ThemeColors for_mode(bool light);
};

// Fill of a control that starts a screen's main action: `text` when the red
// channel of `bg` is above 128 (light palette, near-black), else `primary`
// (dark palette, teal). Its label is white.
Color8 primary_fill(const ThemeColors& theme);

// Applies the per-frame visuals to `style`: ImGui's stock light or dark
// colours (chosen by `light`) with the palette's overrides, rounding and
// strokes.
void apply_clinical_visuals(ImGuiStyle& style, const ThemeColors& theme, bool light);

// --- fonts -----------------------------------------------------------------
// Every (size, bold, monospace) face any screen uses is baked into one atlas
// at start-up; clinical_font() returns the nearest baked size of the kind.

// Reads a whole font file; nullopt when it cannot be read. A seam for tests.
using FontFileReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)>;
FontFileReader system_font_reader();

// Candidate files, tried in order; the first that reads whole is used.
struct FontChoice {
  std::optional<std::vector<std::uint8_t>> regular;  // interface face
  std::optional<std::vector<std::uint8_t>> bold;     // its bold face
  std::optional<std::vector<std::uint8_t>> mono;     // monospace face
};
FontChoice choose_clinical_fonts(const FontFileReader& read);

// The glyph ranges of the atlas: Basic Latin, Latin-1, Cyrillic and every
// further character of the program's fixed texts. Zero-terminated pairs.
std::span<const ImWchar> clinical_glyph_ranges();

// The characters beyond the Cyrillic ranges that fixed texts use, UTF-8.
std::string_view clinical_extra_characters();

// Builds the atlas (with the given reader) and sets item spacing (8, 6),
// button padding (10, 5) and the minimum widget height 26. Call once, after
// ImGui::CreateContext and before the first frame.
void configure_clinical_fonts_and_style(const FontFileReader& read = system_font_reader());

// The baked face nearest to `size` pixels of the kind; never null once the
// atlas is built (falls back to ImGui's default font).
ImFont* clinical_font(float size, bool bold = false, bool mono = false);

}  // namespace cortexa::gui
