// PDF page canvas and text measurement.
//
//   1. Number formats of the content stream
//   2. TrueType face (FreeType) and its error texts
//   3. Glyph and width registry
//   4. Canvas operators and the monogram
//   5. Word wrapping
//   6. Report font bytes

#include "cortexa/documents/pdf_canvas.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa {
namespace {

// ===========================================================================
// 1. Number formats
// ===========================================================================

// Coordinates, sizes and line widths: fixed point, two decimals, never an
// exponent (PDF 1.4 section 3.2.2 has no exponent form for reals). A
// non-finite value would make the content stream unreadable; it is written
// as 0.00.
void append_coord(std::string& out, float value) {
  out += std::isfinite(value) ? format_fixed(static_cast<double>(value), 2) : std::string("0.00");
}

// A colour channel as channel/255 with three decimals: 0 -> 0.000, 255 -> 1.000.
void append_channel(std::string& out, std::uint8_t channel) {
  // Channel 128 gives 128 / 255 = 0.502.
  out += format_fixed(static_cast<double>(static_cast<float>(channel) / 255.0f), 3);
}

// PDF operands come before their operator: red with "rg" is written as "1.000 0.000 0.000 rg".
// "rg" sets the fill colour and "RG" the stroke colour.
void append_rgb(std::string& out, Rgb rgb, const char* op) {
  append_channel(out, rgb.r);
  out += ' ';
  append_channel(out, rgb.g);
  out += ' ';
  append_channel(out, rgb.b);
  out += ' ';
  out += op;
  out += '\n';
}

// Joins numbers with single spaces and a trailing space.
template <class... Floats>
void append_coords(std::string& out, Floats... values) {
  ((append_coord(out, values), out += ' '), ...);
}

}  // namespace

// ===========================================================================
// 2. TrueType face
// ===========================================================================

struct FontFace::Handle {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face goes first, because closing the library also destroys the faces opened from it.
  // Either pointer may still be null when from_bytes gave up halfway.
  ~Handle() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// Codes outside the table are shown as a number: 0x99 gives "FreeType error 0x99".
std::string freetype_error_text(int error) {
  struct Entry {
    int code;
    const char* text;
  };
  // Codes from FreeType's public error list (fterrdef.h); the texts are ours.
  static constexpr Entry kTexts[] = {
      {0x00, "no error"},
      {0x01, "cannot open resource"},
      {0x02, "unknown file format"},
      {0x03, "broken file"},
      {0x04, "invalid FreeType version"},
      {0x05, "module version is too low"},
      {0x06, "invalid argument"},
      {0x07, "unimplemented feature"},
      {0x08, "broken table"},
      {0x09, "broken offset within table"},
      {0x0A, "array allocation size too large"},
      {0x0B, "missing module"},
      {0x0C, "missing property"},
      {0x10, "invalid glyph index"},
      {0x11, "invalid character code"},
      {0x12, "unsupported glyph image format"},
      {0x13, "cannot render this glyph format"},
      {0x14, "invalid outline"},
      {0x15, "invalid composite glyph"},
      {0x16, "too many hints"},
      {0x17, "invalid pixel size"},
      {0x20, "invalid object handle"},
      {0x21, "invalid library handle"},
      {0x22, "invalid module handle"},
      {0x23, "invalid face handle"},
      {0x40, "out of memory"},
      {0x41, "unlisted object"},
      {0x51, "cannot open stream"},
      {0x52, "invalid stream seek"},
      {0x53, "invalid stream skip"},
      {0x54, "invalid stream read"},
      {0x55, "invalid stream operation"},
      {0x56, "invalid frame operation"},
      {0x57, "nested frame access"},
      {0x58, "invalid frame read"},
      {0x8E, "font table missing"},
      {0x8F, "horizontal header (hhea) table missing"},
      {0x90, "locations (loca) table missing"},
      {0x91, "name table missing"},
      {0x92, "character map (cmap) table missing"},
      {0x93, "horizontal metrics (hmtx) table missing"},
      {0x94, "PostScript (post) table missing"},
      {0x95, "invalid horizontal metrics"},
      {0x96, "invalid character map (cmap) format"},
      {0x97, "invalid ppem value"},
      {0x98, "invalid vertical metrics"},
      {0x9A, "invalid PostScript (post) table format"},
      {0x9B, "invalid PostScript (post) table"},
  };
  for (const Entry& e : kTexts) {
    if (e.code == error) return e.text;
  }
  char buffer[48];
  // The mask limits the number to four hex digits, so the longest text has 21 characters and fits
  // the buffer.
  std::snprintf(buffer, sizeof buffer, "FreeType error 0x%02X", static_cast<unsigned>(error) & 0xFFFFu);
  return buffer;
}

FontFace::FontFace(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here and not where the class is declared, because unique_ptr needs the complete Handle
// type to destroy it.
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

// FreeType does not copy a memory font: the caller must keep `bytes` alive and unchanged for as
// long as the returned face, or a face moved from it, is in use.
Result<FontFace> FontFace::from_bytes(std::span<const std::uint8_t> bytes) {
  auto handle = std::make_unique<Handle>();
  if (FT_Error error = FT_Init_FreeType(&handle->library); error != 0) {
    // Makes sure that ~Handle does not release a library that was never set up.
    handle->library = nullptr;
    return make_error(freetype_error_text(error));
  }
  if (bytes.empty()) return make_error(freetype_error_text(0x02));
  // The index 0 selects the first face when the data is a collection of several.
  FT_Error error = FT_New_Memory_Face(handle->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                                      &handle->face);
  if (error != 0) {
    // Only the face is cleared; the library was opened and is released by ~Handle on return.
    handle->face = nullptr;
    return make_error(freetype_error_text(error));
  }
  // A face without scalable outlines (a bitmap-only font) has no font units.
  if (!FT_IS_SCALABLE(handle->face)) return make_error(freetype_error_text(0x02));
  return FontFace(std::move(handle));
}

// FreeType selects a Unicode character map by default when it opens a font that has one, so the
// code point can be passed directly.
std::optional<std::uint16_t> FontFace::glyph_index(char32_t character) const {
  // Counts every question to the font, including characters it does not have.
  ++lookups_;
  const FT_UInt glyph = FT_Get_Char_Index(handle_->face, static_cast<FT_ULong>(character));
  // FreeType answers 0 for a character without a glyph. Ids above 0xFFFF are refused too, because
  // draw_text writes glyph ids as two-byte codes.
  if (glyph == 0 || glyph > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(glyph);
}

std::optional<std::int32_t> FontFace::advance(std::uint16_t glyph) const {
  FT_Fixed advance = 0;
  // FT_LOAD_NO_SCALE: the advance in font units, straight from hmtx.
  if (FT_Get_Advance(handle_->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return std::nullopt;
  // Without scaling the value is a plain number of font units, not 16.16 fixed point, so it is
  // cast without a shift.
  return static_cast<std::int32_t>(advance);
}

// This and the metrics below are raw font units; FontMetricsCache::from_face converts them to
// thousandths of the em. The descender is negative for a font that reaches below the baseline.
std::int32_t FontFace::units_per_em() const { return handle_->face->units_per_EM; }
std::int32_t FontFace::ascender() const { return handle_->face->ascender; }
std::int32_t FontFace::descender() const { return handle_->face->descender; }
std::array<std::int32_t, 4> FontFace::bbox() const {
  const FT_BBox& b = handle_->face->bbox;
  // The order is left, bottom, right, top, and from_face keeps it when it fills cache.bbox.
  return {static_cast<std::int32_t>(b.xMin), static_cast<std::int32_t>(b.yMin), static_cast<std::int32_t>(b.xMax),
          static_cast<std::int32_t>(b.yMax)};
}

// ===========================================================================
// 3. Glyph and width registry
// ===========================================================================

namespace {

// An ascender of 1900 in a font of 2048 units per em becomes 1900 × 1000 / 2048 = 927.7, rounded
// to 928.
std::int32_t scaled_metric(std::int32_t value, float scale) {
  return saturating_cast<std::int32_t>(std::round(static_cast<float>(value) * scale));
}

}  // namespace

// Fills the font-wide values only. Glyph entries are added by resolve as characters are first
// measured or drawn, so the cache must always be used with the same face.
FontMetricsCache FontMetricsCache::from_face(const FontFace& face) {
  FontMetricsCache cache;
  // The floor of 1 keeps the divisions by units_per_em defined if the face reports 0.
  cache.units_per_em = std::fmax(static_cast<float>(face.units_per_em()), 1.0f);
  const float scale = 1000.0f / cache.units_per_em;
  cache.ascent = scaled_metric(face.ascender(), scale);
  cache.descent = scaled_metric(face.descender(), scale);
  const auto box = face.bbox();
  for (std::size_t i = 0; i < 4; ++i) cache.bbox[i] = scaled_metric(box[i], scale);
  return cache;
}

// Gives the character's own glyph, else that of "?", else glyph 0, so each character gets some id.
std::uint16_t FontMetricsCache::resolve(const FontFace& face, char32_t character) {
  if (const auto it = glyph_ids.find(character); it != glyph_ids.end()) return it->second;
  std::uint16_t glyph = 0;
  if (auto own = face.glyph_index(character)) {
    glyph = *own;
  } else if (auto question = face.glyph_index(U'?')) {
    glyph = *question;
  }
  const float advance = static_cast<float>(face.advance(glyph).value_or(500));
  // Widths are kept in thousandths of the em: an advance of 1139 in a font of 2048 units gives
  // 556.
  const float width = std::round(advance * 1000.0f / units_per_em);
  // Substitutes are remembered as well, so a character the font lacks is looked up only once.
  glyph_ids.emplace(character, glyph);
  // emplace leaves an existing entry alone. When several characters share a glyph, the first one
  // to reach it stays recorded.
  used_glyphs.emplace(glyph, UsedGlyph{saturating_cast<std::uint32_t>(width), character});
  return glyph;
}

// Measuring also registers the glyphs of the text in used_glyphs, even if that text is never
// drawn.
float FontMetricsCache::measure_pt(const FontFace& face, std::string_view text, float size) {
  std::uint32_t sum = 0;
  for (char32_t c : decode_utf8(text)) {
    const std::uint16_t glyph = resolve(face, c);
    const auto it = used_glyphs.find(glyph);
    sum += it != used_glyphs.end() ? it->second.width : 500u;
  }
  // Two glyphs of width 556 at size 10 measure 10 × 1.112 = 11.12 points. Advances are simply
  // added without kerning, which matches how draw_text shows the string.
  return size * (static_cast<float>(sum) / 1000.0f);
}

// ===========================================================================
// 4. Canvas operators
// ===========================================================================

PdfPageCanvas PdfPageCanvas::create(float cursor_y) {
  PdfPageCanvas canvas;
  // Only avoids repeated growth while operators are appended; longer pages are still possible.
  canvas.content.reserve(8192);
  canvas.cursor_y = cursor_y;
  return canvas;
}

// Fill and stroke colours are separate and stay in force until set again, so each drawing method
// below sets the ones it uses.
void PdfPageCanvas::set_fill_rgb(Rgb rgb) { append_rgb(content, rgb, "rg"); }
void PdfPageCanvas::set_stroke_rgb(Rgb rgb) { append_rgb(content, rgb, "RG"); }

// The point x, y is one corner and w and h extend from it. The colour is written first because PDF
// does not allow colour operators between building a path and painting it.
void PdfPageCanvas::fill_rect(float x, float y, float w, float h, Rgb fill) {
  set_fill_rgb(fill);
  append_coords(content, x, y, w, h);
  content += "re f\n";
}

// Operator B fills, then strokes. The stroke is centred on the edge, so a line width of 1 reaches
// 0.5 beyond the rectangle on each side.
void PdfPageCanvas::fill_stroke_rect(float x, float y, float w, float h, Rgb fill, Rgb stroke, float line_width) {
  set_fill_rgb(fill);
  set_stroke_rgb(stroke);
  append_coords(content, line_width);
  content += "w ";
  append_coords(content, x, y, w, h);
  content += "re B\n";
}

void PdfPageCanvas::draw_line(float x1, float y1, float x2, float y2, Rgb stroke, float line_width) {
  set_stroke_rgb(stroke);
  append_coords(content, line_width);
  content += "w ";
  append_coords(content, x1, y1);
  content += "m ";
  append_coords(content, x2, y2);
  content += "l S\n";
}

// Takes at least one point, since the path needs a start. The outline is one closed path and may
// be concave, as the letters of the monogram are.
void PdfPageCanvas::draw_polygon(std::span<const std::pair<float, float>> points, Rgb fill) {
  set_fill_rgb(fill);
  for (std::size_t i = 0; i < points.size(); ++i) {
    append_coords(content, points[i].first, points[i].second);
    // The first point starts the path with "m", and the others are joined to it with "l".
    content += i == 0 ? "m " : "l ";
  }
  content += "h f\n";
}

// Each call writes a complete text object with its own colour, font and position, so calls do not
// depend on each other. The page's resources must define the font as F1. Glyphs are registered
// while drawing, so used_glyphs is complete only after the last text.
void PdfPageCanvas::draw_text(const FontFace& face, FontMetricsCache& metrics, float x, float y, float size, Rgb rgb,
                              std::string_view text) {
  set_fill_rgb(rgb);
  content += "BT /F1 ";
  append_coords(content, size);
  // The matrix 1 0 0 1 x y neither scales nor turns the text; it puts the start of the baseline at
  // x, y.
  content += "Tf 1 0 0 1 ";
  append_coords(content, x, y);
  content += "Tm ";
  // Identity-H: two-byte codes that are glyph ids.
  std::string hex;
  // Four digits per glyph and at most one glyph per byte of text, plus the two brackets.
  hex.reserve(4 * text.size() + 2);
  hex += '<';
  for (char32_t c : decode_utf8(text)) {
    char digits[8];
    // Exactly four digits are needed, or the reader would split the codes at the wrong places:
    // glyph 36 is written as 0024. A 16-bit id cannot need more.
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(metrics.resolve(face, c)));
    hex += digits;
  }
  hex += '>';
  content += hex;
  content += " Tj ET\n";
}

void PdfPageCanvas::draw_text_right(const FontFace& face, FontMetricsCache& metrics, float right_x, float y,
                                    float size, Rgb rgb, std::string_view text) {
  // Measured with the same cache that draws, so the end lands on right_x: a width of 42 and a
  // right edge of 500 start the text at 458.
  const float width = metrics.measure_pt(face, text, size);
  draw_text(face, metrics, right_x - width, y, size, rgb, text);
}

void PdfPageCanvas::draw_cx_logo(float x, float y, float size) {
  // Design box 720 x 570 units, y down from the top edge. The letters stand
  // on one baseline from py 128 to 442 and span px 104 to 610.
  using Point = std::pair<float, float>;
  static constexpr Point kAccent[] = {{490, 315}, {540, 200}, {540, 315}};
  static constexpr Point kLetterC[] = {{330, 128}, {152, 128}, {104, 176}, {104, 394}, {152, 442}, {330, 442},
                                       {330, 382}, {178, 382}, {166, 370}, {166, 200}, {178, 188}, {330, 188}};
  static constexpr Point kLetterX[] = {{360, 128}, {430, 128}, {485, 238}, {540, 128}, {610, 128}, {522, 285},
                                       {610, 442}, {540, 442}, {485, 332}, {430, 442}, {360, 442}, {448, 285}};
  // `size` is the width of the whole design box. At 72 the scale is 0.1 and the box is 57 high.
  const float scale = size / 720.0f;
  auto place = [&](std::span<const Point> design) {
    std::vector<Point> out;
    out.reserve(design.size());
    // The design's y runs down and the page's y runs up, hence the subtraction; x, y is the top
    // left corner of the box. With size 72 at (100, 700), the design point (330, 128) lands at
    // (133, 687.2).
    for (const auto& [px, py] : design) out.emplace_back(x + px * scale, y - py * scale);
    return out;
  };
  // Drawn first, so that the letter X covers the part of the accent it overlaps.
  draw_polygon(place(kAccent), Rgb{26, 109, 135});
  draw_polygon(place(kLetterC), Rgb{41, 46, 40});
  draw_polygon(place(kLetterX), Rgb{41, 46, 40});
}

// ===========================================================================
// 5. Word wrapping
// ===========================================================================

std::vector<std::string> wrap_text(const FontFace& face, FontMetricsCache& metrics, std::string_view text, float size,
                                   float max_width) {
  // Breaks greedily: words are added while the measured line fits, separately for each "\n"
  // paragraph. Runs of white space become one blank, and a paragraph without words adds no line,
  // so "a\n\nb" gives two.
  std::vector<std::string> lines;
  const std::u32string chars = decode_utf8(text);
  std::size_t line_start = 0;
  while (line_start < chars.size()) {
    std::size_t line_end = chars.find(U'\n', line_start);
    if (line_end == std::u32string::npos) line_end = chars.size();
    std::size_t content_end = line_end;
    if (line_end < chars.size() && content_end > line_start && chars[content_end - 1] == U'\r') --content_end;
    std::string current;
    std::size_t i = line_start;
    while (i < content_end) {
      while (i < content_end && is_whitespace(chars[i])) ++i;
      if (i == content_end) break;
      std::size_t word_end = i;
      while (word_end < content_end && !is_whitespace(chars[word_end])) ++word_end;
      const std::string word = encode_utf8(std::u32string_view(chars).substr(i, word_end - i));
      std::string candidate = current.empty() ? word : current + " " + word;
      // The first word of a line is taken without measuring. A word wider than max_width therefore
      // gets a line of its own, which may exceed the width, and no empty line is put before it.
      if (current.empty() || metrics.measure_pt(face, candidate, size) <= max_width) {
        current = std::move(candidate);
      } else {
        lines.push_back(std::move(current));
        current = word;
      }
      i = word_end;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    // Skips the line break. In the last paragraph line_end is the text's length, so this ends the
    // loop.
    line_start = line_end + 1;
  }
  // Callers get at least one line, an empty one when the text has no words.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// ===========================================================================
// 6. Report font bytes
// ===========================================================================

std::span<const std::filesystem::path> default_font_candidates() {
  // The order is the priority, and paths of other platforms simply fail to open. The array is
  // static, so the returned span stays valid.
  static const std::filesystem::path kCandidates[] = {
      "C:\\Windows\\Fonts\\segoeui.ttf",
      "C:\\Windows\\Fonts\\arial.ttf",
      "C:\\Windows\\Fonts\\calibri.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/TTF/DejaVuSans.ttf",
      "/System/Library/Fonts/Supplemental/Arial.ttf",
  };
  return kCandidates;
}

// Returns the first candidate that can be read and opened as a scalable font, then the embedded
// font, and an empty vector when there is neither.
std::vector<std::uint8_t> probe_font_bytes(std::span<const std::filesystem::path> candidates) {
  for (const auto& candidate : candidates) {
    Result<std::string> bytes = read_file_bytes(candidate);
    if (!bytes) continue;
    std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
    // The test face is a temporary that is gone before `data` is returned, so nothing refers to
    // the buffer when it is handed over.
    if (FontFace::from_bytes(data)) return data;
  }
  if (auto embedded = find_asset(kEmbeddedFontAsset)) return {embedded->begin(), embedded->end()};
  return {};
}

std::span<const std::uint8_t> load_cyrillic_font_bytes() {
  // Function-local static: initialised once, concurrent first callers wait.
  static const std::vector<std::uint8_t> bytes = probe_font_bytes(default_font_candidates());
  // The vector lives until the program ends, which satisfies the lifetime that
  // FontFace::from_bytes demands. The choice is made once, so fonts installed later are not seen
  // by a running process.
  return bytes;
}

}  // namespace cortexa
