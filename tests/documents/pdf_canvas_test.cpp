/*
 * Exercises PDF page drawing, font metrics, text wrapping and font loading by comparing exact
 * output strings and counts. Most font tests build a FontFace from the embedded font asset, derive
 * a FontMetricsCache from it, and pass both to the drawing, measuring or wrapping call. The cache
 * fills as characters are resolved, so later steps in a test depend on what earlier ones looked
 * up. Expected widths are in thousandths of an em, scaled by the point size. One test checks the
 * metrics against a Python script and is skipped when that interpreter is absent.
 */
#include "cortexa/documents/pdf_canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/text.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// EXPECT is used because the fatal ASSERT macros need a function returning void. If the asset is
// missing, the test is marked failed and an empty span comes back, which FontFace::from_bytes
// refuses.
std::span<const std::uint8_t> embedded_font() {
  auto bytes = find_asset(kEmbeddedFontAsset);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::span<const std::uint8_t>());
}

FontFace liberation() { return FontFace::from_bytes(embedded_font()).value(); }

// Colour channels are divided by 255 and printed with three decimals (26 gives 0.102), coordinates
// and widths with two. Values that would otherwise need an exponent stay in fixed notation, a tiny
// negative keeps its sign as -0.00, and NaN or infinity becomes 0.00. 0.125 is an exact tie and
// rounds to the even digit, 0.12.
TEST(PdfPageCanvas, WritesOperatorsWithFixedNumberFormats) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because no lambda in the table captures anything.
    void (*draw)(PdfPageCanvas&);
    const char* expected;
  };
  const Case cases[] = {
      {"fill colour channels", [](PdfPageCanvas& c) { c.set_fill_rgb({0, 255, 26}); }, "0.000 1.000 0.102 rg\n"},
      {"stroke colour", [](PdfPageCanvas& c) { c.set_stroke_rgb({223, 227, 234}); }, "0.875 0.890 0.918 RG\n"},
      {"rectangle", [](PdfPageCanvas& c) { c.fill_rect(40, 797.89f, 515.28f, -16.5f, {255, 255, 255}); },
       "1.000 1.000 1.000 rg\n40.00 797.89 515.28 -16.50 re f\n"},
      {"filled and stroked rectangle",
       [](PdfPageCanvas& c) { c.fill_stroke_rect(40, 700, 515.28f, 22, {254, 243, 199}, {217, 119, 6}, 0.7f); },
       "0.996 0.953 0.780 rg\n0.851 0.467 0.024 RG\n0.70 w 40.00 700.00 515.28 22.00 re B\n"},
      {"line", [](PdfPageCanvas& c) { c.draw_line(40, 48, 555.28f, 48, {0, 0, 0}, 0.6f); },
       "0.000 0.000 0.000 RG\n0.60 w 40.00 48.00 m 555.28 48.00 l S\n"},
      {"polygon",
       [](PdfPageCanvas& c) {
         const std::pair<float, float> pts[] = {{1, 2}, {3.004f, 4}, {-5, 6}};
         c.draw_polygon(pts, {0, 0, 0});
       },
       "0.000 0.000 0.000 rg\n1.00 2.00 m 3.00 4.00 l -5.00 6.00 l h f\n"},
      {"tiny values have no exponent", [](PdfPageCanvas& c) { c.fill_rect(1e-7f, -1e-7f, 1e6f, 0.125f, {0, 0, 0}); },
       "0.000 0.000 0.000 rg\n0.00 -0.00 1000000.00 0.12 re f\n"},
      {"non-finite values", [](PdfPageCanvas& c) { c.fill_rect(NAN, INFINITY, 1, 1, {0, 0, 0}); },
       "0.000 0.000 0.000 rg\n0.00 0.00 1.00 1.00 re f\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new canvas per case keeps the content of one case out of the next. The start height is
    // non-zero so that the check below can show that these operators leave cursor_y alone.
    PdfPageCanvas canvas = PdfPageCanvas::create(797.89f);
    c.draw(canvas);
    EXPECT_EQ(canvas.content, c.expected);
    EXPECT_EQ(canvas.cursor_y, 797.89f);
  }
}

// Each character becomes four hex digits of its glyph id, so "A ?" gives 0024, 0003 and 0022.
// Empty text still writes its colour and an empty string operand.
TEST(PdfPageCanvas, DrawsTextAsGlyphIds) {
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  PdfPageCanvas canvas = PdfPageCanvas::create(0);
  canvas.draw_text(face, metrics, 96, 783.89f, 15, {17, 19, 21}, "A ?");
  canvas.draw_text(face, metrics, 0, 0, 9, {0, 0, 0}, "");
  EXPECT_EQ(canvas.content,
            "0.067 0.075 0.082 rg\nBT /F1 15.00 Tf 1 0 0 1 96.00 783.89 Tm <002400030022> Tj ET\n"
            "0.000 0.000 0.000 rg\nBT /F1 9.00 Tf 1 0 0 1 0.00 0.00 Tm <> Tj ET\n");
}

TEST(PdfPageCanvas, RightAlignedTextEndsAtTheEdge) {
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  PdfPageCanvas canvas = PdfPageCanvas::create(0);
  // "A" is 667/1000 em: at 10 pt it starts 6.67 points left of the edge.
  canvas.draw_text_right(face, metrics, 555.28f, 35, 10, {0, 0, 0}, "A");
  EXPECT_NE(canvas.content.find("1 0 0 1 548.61 35.00 Tm <0024>"), std::string::npos) << canvas.content;
}

TEST(PdfPageCanvas, MonogramIsThreeFilledPolygonsInsideItsBox) {
  PdfPageCanvas canvas = PdfPageCanvas::create(0);
  // The box hangs down from its top left corner, since PDF y grows upwards: x runs from 40 to 84,
  // and y from 797.89 down to 797.89 - 34.83 = 763.06.
  canvas.draw_cx_logo(40, 797.89f, 44);
  std::istringstream lines(canvas.content);
  std::string line;
  std::vector<std::string> colours;
  int polygons = 0;
  while (std::getline(lines, line)) {
    if (line.ends_with(" rg")) {
      colours.push_back(line);
      continue;
    }
    ASSERT_TRUE(line.ends_with("h f")) << line;
    ++polygons;
    std::istringstream tokens(line);
    std::vector<float> numbers;
    std::string token;
    while (tokens >> token) {
      // Operands come before their operator, so a point is complete when m or l arrives. The list
      // is cleared at each operator, which leaves it empty for h and f and makes the size check
      // skip them. Any other operator would reach std::stof and throw.
      if (token == "m" || token == "l" || token == "h" || token == "f") {
        if (numbers.size() == 2) {
          EXPECT_GE(numbers[0], 40.0f);
          EXPECT_LE(numbers[0], 84.0f);
          EXPECT_LE(numbers[1], 797.89f);
          EXPECT_GE(numbers[1], 797.89f - 44.0f * 570.0f / 720.0f);
        }
        numbers.clear();
      } else {
        numbers.push_back(std::stof(token));
      }
    }
  }
  EXPECT_EQ(polygons, 3);
  EXPECT_EQ(colours, (std::vector<std::string>{"0.102 0.427 0.529 rg", "0.161 0.180 0.157 rg", "0.161 0.180 0.157 rg"}));
}

// fontTools reads the same font file independently: units per em, hhea
// ascender and descender, head bounding box, and for each character its
// glyph id and hmtx advance.
TEST(FontMetricsCache, AgreesWithFontTools) {
  if (!test::have_program(test::kPython)) GTEST_SKIP();
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  const std::string chars = "A ?aяЁё→τ•—³";
  const std::string path = (test::source_dir() / kEmbeddedFontAsset).string();
  // Rounding is half away from zero, because int() truncates after 0.5 is added or subtracted:
  // -666.99 becomes -667.49 and then -667. Python's own round() would send ties to the even
  // number. The output layout must match the stream built below byte for byte.
  const char* script = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1]); upem = f['head'].unitsPerEm
def r(v): return int(v * 1000 / upem + (0.5 if v >= 0 else -0.5))
h = f['head']
print(r(f['hhea'].ascent), r(f['hhea'].descent), r(h.xMin), r(h.yMin), r(h.xMax), r(h.yMax))
cmap = f.getBestCmap()
for ch in sys.argv[2]:
    name = cmap[ord(ch)]
    print(f.getGlyphID(name), r(f['hmtx'][name][0]))
)PY";
  const test::CommandResult py = test::run_command(std::string(test::kPython) + " -c " + test::shell_quote(script) +
                                                   " " + test::shell_quote(path) + " " + test::shell_quote(chars));
  ASSERT_EQ(py.exit_code, 0);
  std::ostringstream ours;
  ours << metrics.ascent << ' ' << metrics.descent << ' ' << metrics.bbox[0] << ' ' << metrics.bbox[1] << ' '
       << metrics.bbox[2] << ' ' << metrics.bbox[3] << '\n';
  for (char32_t c : decode_utf8(chars)) {
    // resolve must run first, as it records the glyph entry that at() then reads; at() throws for
    // a glyph not yet used.
    const std::uint16_t glyph = metrics.resolve(face, c);
    ours << glyph << ' ' << metrics.used_glyphs.at(glyph).width << '\n';
  }
  EXPECT_EQ(ours.str(), py.output);
  EXPECT_EQ(metrics.units_per_em, 2048.0f);
}

TEST(FontMetricsCache, MissingCharactersFallBackToQuestionMark) {
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  const std::uint16_t question = *face.glyph_index(U'?');
  // U+4E00 is not in the font: it takes the glyph of "?" and is the
  // character recorded for it; "?" itself then shares the entry.
  EXPECT_EQ(metrics.resolve(face, U'\u4E00'), question);
  EXPECT_EQ(metrics.resolve(face, U'?'), question);
  EXPECT_EQ(metrics.used_glyphs.at(question).character, U'\u4E00');
  EXPECT_EQ(metrics.used_glyphs.at(question).width, 556u);
  // glyph_ids counts characters while used_glyphs counts distinct glyphs, hence two against one.
  EXPECT_EQ(metrics.glyph_ids.size(), 2u);
  EXPECT_EQ(metrics.used_glyphs.size(), 1u);
}

TEST(FontMetricsCache, MeasuresAndAsksTheFaceOncePerCharacter) {
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  EXPECT_EQ(metrics.measure_pt(face, "", 12), 0.0f);
  // Taken after the cache is built, so only lookups caused by measuring are counted.
  const std::size_t before = face.glyph_lookups();
  const float one = metrics.measure_pt(face, "AAA A", 10);
  EXPECT_EQ(face.glyph_lookups(), before + 2);  // "A" and " "
  EXPECT_FLOAT_EQ(one, 10.0f * (4 * 667 + 278) / 1000.0f);
  EXPECT_FLOAT_EQ(metrics.measure_pt(face, "AAA A", 20), 2 * one);
  PdfPageCanvas canvas = PdfPageCanvas::create(0);
  // Drawing goes through the same cache, so characters already measured cost no further lookup.
  canvas.draw_text(face, metrics, 0, 0, 9, {}, "A A");
  EXPECT_EQ(face.glyph_lookups(), before + 2);
}

// Runs of white space collapse to one space and line feeds force a break, but empty lines are
// dropped unless nothing else remains. "AA AA" measures 2 * 13.34 + 2.78 = 29.46 points, so it
// splits at 25; the extra 0.001 in the exact fit absorbs float rounding. An overlong word keeps
// its own line unbroken.
TEST(WrapText, BreaksAtWordsAndLineFeeds) {
  const FontFace face = liberation();
  FontMetricsCache metrics = FontMetricsCache::from_face(face);
  // At 10 pt "A" is 6.67 points and a space 2.78.
  struct Case {
    const char* name;
    const char* text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", 100, {""}},
      {"white space only", " \t\r\n  \n", 100, {""}},
      {"fits on one line", "AA  AA\tA", 100, {"AA AA A"}},
      {"blank line vanishes", "AA\n\nA", 100, {"AA", "A"}},
      {"crlf", "AA\r\nA\r\n", 100, {"AA", "A"}},
      {"joined form too wide", "AA AA", 25, {"AA", "AA"}},
      {"exact fit", "AA AA", 2 * 13.34f + 2.78f + 0.001f, {"AA AA"}},
      {"word wider than the width", "AAAAAAAA A", 20, {"AAAAAAAA", "A"}},
      {"cyrillic words", "ёж ёж ёж", 1000, {"ёж ёж ёж"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_text(face, metrics, c.text, 10, c.width), c.lines);
  }
}

TEST(FontFace, RefusesBytesThatAreNotAFont) {
  const std::vector<std::uint8_t> junk(256, 'x');
  Result<FontFace> bad = FontFace::from_bytes(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown file format");
  EXPECT_FALSE(FontFace::from_bytes({}));
  EXPECT_EQ(freetype_error_text(0x93), "horizontal metrics (hmtx) table missing");
  // A code without a known text is reported by its hex value.
  EXPECT_EQ(freetype_error_text(0xFE), "FreeType error 0xFE");
}

TEST(FontBytes, ProbesCandidatesThenFallsBackToTheEmbeddedFont) {
  test::TempDir dir;
  test::write_file(dir / "broken.ttf", "not a font at all");
  const fs::path good = test::source_dir() / kEmbeddedFontAsset;
  const std::string good_bytes = test::read_file(good);
  const std::span<const std::uint8_t> embedded = embedded_font();
  const std::vector<std::uint8_t> embedded_copy(embedded.begin(), embedded.end());

  // A missing file, a file that is not a font and a directory are each passed over without an
  // error.
  const fs::path missing_then_embedded[] = {dir / "missing.ttf", dir / "broken.ttf", dir.path()};
  EXPECT_EQ(probe_font_bytes(missing_then_embedded), embedded_copy);

  test::write_file(dir / "copy.ttf", good_bytes);
  const fs::path broken_then_good[] = {dir / "broken.ttf", dir / "copy.ttf"};
  const std::vector<std::uint8_t> picked = probe_font_bytes(broken_then_good);
  EXPECT_EQ(std::string(picked.begin(), picked.end()), good_bytes);

  EXPECT_EQ(default_font_candidates().size(), 6u);
  const std::span<const std::uint8_t> first = load_cyrillic_font_bytes();
  EXPECT_TRUE(FontFace::from_bytes(first));
  // Equal addresses, not just equal bytes, show that the second call returns the same stored data.
  EXPECT_EQ(load_cyrillic_font_bytes().data(), first.data());
}

}  // namespace
}  // namespace cortexa
