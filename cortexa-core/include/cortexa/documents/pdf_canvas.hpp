#pragma once
// Drawing layer of the clinical PDF writer: one page's content stream as PDF
// operators, a parsed TrueType face, the per-report glyph and width cache,
// word wrapping and the report font's bytes.
//
// Coordinates are PDF user space in points (1/72 inch), origin bottom-left,
// y up; the page is A4 portrait, 595.28 x 841.89 points.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cortexa/common/result.hpp"

namespace cortexa {

inline constexpr float kPdfPageWidth = 595.28f;
inline constexpr float kPdfPageHeight = 841.89f;

// An RGB colour, 8 bits per channel.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// A TrueType face parsed from bytes (face index 0). It borrows the bytes,
// which must outlive it. Move-only.
class FontFace {
 public:
  // Error: the parser's error name, e.g. "unknown file format".
  [[nodiscard]] static Result<FontFace> from_bytes(std::span<const std::uint8_t> bytes);

  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  // The glyph of a character, or nullopt when the face has none.
  std::optional<std::uint16_t> glyph_index(char32_t character) const;
  // The horizontal advance of a glyph in font units, or nullopt when unknown.
  std::optional<std::int32_t> advance(std::uint16_t glyph) const;
  std::int32_t units_per_em() const;
  std::int32_t ascender() const;   // font units
  std::int32_t descender() const;  // font units, negative below the baseline
  std::array<std::int32_t, 4> bbox() const;  // x_min, y_min, x_max, y_max in font units
  // How many times glyph_index has asked the parser (for tests of the cache).
  std::size_t glyph_lookups() const { return lookups_; }

 private:
  struct Handle;
  explicit FontFace(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  mutable std::size_t lookups_ = 0;
};

// Our own text for a FreeType error code (Debian's FreeType carries none).
std::string freetype_error_text(int error);

// One report's glyph registry: every character measured or drawn, and every
// glyph used with its width. Widths are in thousandths of an em.
struct UsedGlyph {
  std::uint32_t width = 0;
  char32_t character = 0;  // the first character that resolved to the glyph
};

struct FontMetricsCache {
  std::unordered_map<char32_t, std::uint16_t> glyph_ids;
  std::map<std::uint16_t, UsedGlyph> used_glyphs;  // ascending glyph id
  float units_per_em = 1000.0f;                    // at least 1
  std::int32_t ascent = 0;                         // thousandths of an em
  std::int32_t descent = 0;                        // thousandths of an em, negative below the baseline
  std::array<std::int32_t, 4> bbox{};              // x_min, y_min, x_max, y_max, thousandths of an em

  // Empty registry with the face's metrics scaled to 1000 units per em.
  static FontMetricsCache from_face(const FontFace& face);

  // The glyph of a character: its own, else that of "?", else 0. The first
  // resolution registers the glyph and its width; later ones use the cache.
  std::uint16_t resolve(const FontFace& face, char32_t character);

  // Width of `text` (UTF-8) at `size` points, registering its glyphs.
  float measure_pt(const FontFace& face, std::string_view text, float size);
};

// One page's content stream, uncompressed ASCII operators.
struct PdfPageCanvas {
  std::string content;
  float cursor_y = 0.0f;  // layout position in points; the canvas never reads it

  static PdfPageCanvas create(float cursor_y);

  void set_fill_rgb(Rgb rgb);
  void set_stroke_rgb(Rgb rgb);
  // (x, y) is the lower-left corner.
  void fill_rect(float x, float y, float w, float h, Rgb fill);
  void fill_stroke_rect(float x, float y, float w, float h, Rgb fill, Rgb stroke, float line_width);
  void draw_line(float x1, float y1, float x2, float y2, Rgb stroke, float line_width);
  // A filled closed polygon; `points` holds at least three points.
  void draw_polygon(std::span<const std::pair<float, float>> points, Rgb fill);
  // Text from the start of its baseline at (x, y), font /F1 at `size` points.
  void draw_text(const FontFace& face, FontMetricsCache& metrics, float x, float y, float size, Rgb rgb,
                 std::string_view text);
  // The same, ending the text's advance at `right_x`.
  void draw_text_right(const FontFace& face, FontMetricsCache& metrics, float right_x, float y, float size, Rgb rgb,
                       std::string_view text);
  // The two-letter monogram with its top-left corner at (x, y), `size` wide
  // and size * 570 / 720 tall.
  void draw_cx_logo(float x, float y, float size);
};

// Breaks `text` into lines no wider than `max_width` points at `size`: line
// feeds end lines, blank lines vanish, runs of white space become one space,
// and a word wider than the width stands alone. Never empty: at least one
// (possibly empty) line.
std::vector<std::string> wrap_text(const FontFace& face, FontMetricsCache& metrics, std::string_view text, float size,
                                   float max_width);

// The system fonts probed for the report, in order.
std::span<const std::filesystem::path> default_font_candidates();

// The bytes of the first candidate that can be read whole and parses as a
// face; failing all, the embedded Liberation Sans Regular (empty only if the
// build embedded no font).
std::vector<std::uint8_t> probe_font_bytes(std::span<const std::filesystem::path> candidates);

// probe_font_bytes(default_font_candidates()), run once per process on first
// use (concurrent first callers wait); the bytes live until exit.
std::span<const std::uint8_t> load_cyrillic_font_bytes();

// The name of the embedded report font asset.
inline constexpr std::string_view kEmbeddedFontAsset = "assets/fonts/LiberationSans-Regular.ttf";

}  // namespace cortexa
