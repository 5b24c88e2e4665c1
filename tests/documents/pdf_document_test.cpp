/*
 * Checks the PDF writer from its small parts up to whole files: glyph tables, zlib streams, object
 * layout, the report font cache and UTC time text. Layout tests assemble a document, let
 * check_layout turn the cross-reference table into offsets, then cut out single objects with
 * object_body and stream_data and inflate them for comparison with the input. The AssemblePdf
 * fixture shares one font, face and metrics cache; drawing a page records its glyphs in that
 * cache, so canvases must be drawn before the document is assembled. Python, qpdf and poppler
 * serve as independent readers.
 */
#include "cortexa/documents/pdf_document.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// uncompress takes the buffer's capacity in `size` and leaves the produced length there. Output is
// limited to 4 MiB (1 << 22); a larger result makes the Z_OK check fail. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::string inflate(std::string_view data) {
  std::vector<std::uint8_t> out(1 << 22);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())),
            Z_OK);
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// Fills only the used-glyph map, so the table functions can be tested without a font. A glyph
// listed twice keeps its last width and character.
FontMetricsCache hand_cache(std::initializer_list<std::tuple<std::uint16_t, std::uint32_t, char32_t>> glyphs) {
  FontMetricsCache cache;
  for (const auto& [glyph, width, character] : glyphs) cache.used_glyphs[glyph] = UsedGlyph{width, character};
  return cache;
}

TEST(PdfFontTables, WidthArray) {
  // The glyphs are given as 36, then 3, and must come out in ascending order, each with its own
  // width list.
  EXPECT_EQ(pdf_width_array(hand_cache({{36, 600, U'A'}, {3, 250, U' '}})), "[3 [250] 36 [600] ]");
  EXPECT_EQ(pdf_width_array(hand_cache({})), "[]");
}

TEST(PdfFontTables, ToUnicodeMapBlocksAndSurrogates) {
  const std::string empty = pdf_to_unicode_cmap(hand_cache({}));
  // A map without glyphs still has 300 bytes of fixed text; the size sum at the end of this test
  // starts from the same two numbers.
  EXPECT_EQ(empty.size(), 238u + 62u);
  EXPECT_EQ(empty.find("beginbfchar"), std::string::npos);

  // Glyph ids are written as four hex digits (36 is 0024, 1026 is 0402). U+1F600 lies above FFFF
  // and needs a UTF-16 pair: 1F600 - 10000 = F600, whose upper ten bits give D83D and lower ten
  // bits DE00.
  const std::string small = pdf_to_unicode_cmap(hand_cache({{36, 667, U'A'}, {1026, 556, U'ё'}, {7, 1000, U'\U0001F600'}}));
  EXPECT_NE(small.find("3 beginbfchar\n<0007> <D83DDE00>\n<0024> <0041>\n<0402> <0451>\nendbfchar\n"),
            std::string::npos)
      << small;

  FontMetricsCache many;
  // The characters run from U+0401 to U+04FA, so none needs a surrogate pair and each mapping line
  // has the same length.
  for (std::uint16_t g = 1; g <= 250; ++g) many.used_glyphs[g] = UsedGlyph{500, static_cast<char32_t>(0x400 + g)};
  const std::string cmap = pdf_to_unicode_cmap(many);
  const std::regex block("(\\d+) beginbfchar\n");
  std::vector<std::string> counts;
  for (auto it = std::sregex_iterator(cmap.begin(), cmap.end(), block); it != std::sregex_iterator(); ++it) {
    counts.push_back((*it)[1]);
  }
  // A bfchar block may hold at most 100 entries, so 250 glyphs split into 100, 100 and 50.
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));
  // "100 beginbfchar" with its newline is 16 bytes and "endbfchar" with its newline 10, hence 26
  // for a full block and 25 for the one with a two-digit count. Each mapping, such as "<0001>
  // <0401>" and a newline, is 14 bytes.
  EXPECT_EQ(cmap.size(), 238u + 62u + 26u + 26u + 25u + 250 * 14u);
}

TEST(ZlibCompress, RoundTripsAndReportsFailure) {
  const std::string text = "BT /F1 9.00 Tf 1 0 0 1 50.00 700.00 Tm <0024> Tj ET\n";
  Result<std::vector<std::uint8_t>> packed = zlib_compress(as_bytes(text));
  ASSERT_TRUE(packed);
  // Two header bytes and the four-byte Adler-32 are the least a zlib stream carries; the fatal
  // check also guards the index below.
  ASSERT_GE(packed->size(), 6u);
  EXPECT_EQ((*packed)[0], 0x78);  // deflate, 32K window (RFC 1950 CMF)
  EXPECT_EQ(inflate(as_text(*packed)), text);
  // Empty input must still give a complete stream: inflate expects Z_OK, which zero bytes of data
  // would not give.
  EXPECT_EQ(inflate(as_text(zlib_compress({}).value())), "");

  // zlib accepts levels -1 to 9, so 42 makes it return a stream error, whose text must end up
  // behind the Russian prefix.
  Result<std::vector<std::uint8_t>> failed = zlib_compress(as_bytes(text), 42);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Не удалось сжать поток PDF: stream error");
}

struct ParsedPdf {
  // offsets[0] belongs to object 1: the free entry for object 0 is checked but not stored.
  std::vector<std::size_t> offsets;  // from the cross-reference table
  std::size_t startxref = 0;
};

// Reads the table the writer promises: entries of exactly 20 bytes and an
// offset that points at each "n 0 obj" line.
ParsedPdf check_layout(const std::string& pdf, std::size_t objects) {
  ParsedPdf parsed;
  // The second line is a comment with four bytes above 127, by which PDF tools recognise the file
  // as binary.
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Searched from the end, because the final startxref is the one that counts and compressed data
  // before it may hold any bytes. The 10 added below is the length of the keyword and its newline.
  const std::size_t tail = pdf.rfind("startxref\n");
  EXPECT_NE(tail, std::string::npos);
  parsed.startxref = std::stoul(pdf.substr(tail + 10));
  EXPECT_TRUE(pdf.ends_with("\n%%EOF\n"));
  EXPECT_EQ(pdf.compare(parsed.startxref, 5, "xref\n"), 0);
  const std::string header = "xref\n0 " + std::to_string(objects + 1) + "\n";
  EXPECT_EQ(pdf.compare(parsed.startxref, header.size(), header), 0);
  // `at` stands on entry 0, the head of the free list. The loop moves on by 20 before each read,
  // so afterwards `at` is on the last entry and the trailer must begin at at + 20.
  std::size_t at = parsed.startxref + header.size();
  EXPECT_EQ(pdf.substr(at, 20), "0000000000 65535 f \n");
  for (std::size_t i = 1; i <= objects; ++i) {
    at += 20;
    const std::string entry = pdf.substr(at, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    parsed.offsets.push_back(offset);
    const std::string obj = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(offset, obj.size(), obj), 0) << "object " << i;
  }
  EXPECT_EQ(pdf.compare(at + 20, 8, "trailer\n"), 0);
  EXPECT_NE(pdf.find("trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n"),
            std::string::npos);
  return parsed;
}

// The body between "n 0 obj\n" and "\nendobj".
std::string object_body(const std::string& pdf, const ParsedPdf& parsed, std::size_t number) {
  // `number` counts from 1 as in the PDF, hence the - 1. The search from the offset finds the
  // newline that ends "n 0 obj", and the body starts right after it.
  const std::size_t start = pdf.find('\n', parsed.offsets[number - 1]) + 1;
  const std::size_t end = pdf.find("\nendobj\n", start);
  return pdf.substr(start, end - start);
}

std::string stream_data(const std::string& body) {
  // The dictionary comes before the data, so the first "stream" line is the real start (8 is its
  // length with both newlines). The end is searched backwards because the compressed bytes between
  // may hold anything.
  const std::size_t start = body.find("\nstream\n") + 8;
  const std::size_t end = body.rfind("\nendstream");
  return body.substr(start, end - start);
}

// font_ is only a view of the embedded asset, while face_ and metrics_ are built anew for each
// test. A fatal failure in SetUp keeps the test body from running with an empty face_.
class AssemblePdf : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = find_asset(kEmbeddedFontAsset);
    ASSERT_TRUE(bytes);
    font_ = *bytes;
    face_.emplace(FontFace::from_bytes(font_).value());
    metrics_ = FontMetricsCache::from_face(*face_);
  }
  // Drawing adds glyphs to metrics_, so the width and ToUnicode tables must be taken after this
  // call. The page number makes each content stream different, and the non-ASCII characters
  // exercise the Unicode mapping.
  std::vector<PdfPageCanvas> pages(std::size_t n) {
    std::vector<PdfPageCanvas> out;
    for (std::size_t i = 0; i < n; ++i) {
      PdfPageCanvas canvas = PdfPageCanvas::create(797.89f);
      canvas.draw_text(*face_, metrics_, 40, 780, 12, {17, 19, 21}, "Страница " + std::to_string(i + 1) + " ё → τ");
      canvas.draw_line(40, 48, 555.28f, 48, {223, 227, 234}, 0.6f);
      out.push_back(std::move(canvas));
    }
    return out;
  }
  std::span<const std::uint8_t> font_;
  std::optional<FontFace> face_;
  FontMetricsCache metrics_;
};

TEST_F(AssemblePdf, ObjectLayoutAndCrossReferenceTable) {
  for (std::size_t n : {1u, 3u}) {
    SCOPED_TRACE(n);
    const std::vector<PdfPageCanvas> canvases = pages(n);
    const std::string pdf = as_text(assemble_pdf_bytes(font_, metrics_, canvases).value());
    // Seven objects are shared; each page then adds a page object at 8 + 2i and its content at 9 +
    // 2i. Three pages give 13 objects, with the pages at 8, 10 and 12.
    const ParsedPdf parsed = check_layout(pdf, 7 + 2 * n);
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) kids += (i ? " " : "") + std::to_string(8 + 2 * i) + " 0 R";
    EXPECT_EQ(object_body(pdf, parsed, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(object_body(pdf, parsed, 2), "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    EXPECT_EQ(object_body(pdf, parsed, 4).find("/W " + pdf_width_array(metrics_) + " >>") != std::string::npos, true);
    EXPECT_EQ(object_body(pdf, parsed, 5),
              "<< /Type /FontDescriptor /FontName /CortexaUIFont /Flags 32 /FontBBox [-544 -303 1302 980] "
              "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 905 /StemV 80 /FontFile2 6 0 R >>");
    const std::string font_object = object_body(pdf, parsed, 6);
    const std::string font_data = stream_data(font_object);
    // /Length counts the compressed bytes in the file and /Length1 the font's size once inflated;
    // a reader needs both to be exact.
    EXPECT_EQ(font_object.substr(0, font_object.find("\nstream\n")),
              "<< /Length " + std::to_string(font_data.size()) + " /Length1 " + std::to_string(font_.size()) +
                  " /Filter /FlateDecode >>");
    EXPECT_EQ(inflate(font_data), std::string(font_.begin(), font_.end()));
    EXPECT_EQ(inflate(stream_data(object_body(pdf, parsed, 7))), pdf_to_unicode_cmap(metrics_));
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(object_body(pdf, parsed, 8 + 2 * i),
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents " + std::to_string(9 + 2 * i) + " 0 R >>");
      const std::string content = object_body(pdf, parsed, 9 + 2 * i);
      const std::string data = stream_data(content);
      EXPECT_TRUE(content.starts_with("<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>"));
      EXPECT_EQ(inflate(data), canvases[i].content);
    }
  }
}

// Compressed in pieces side by side, a stream still inflates (zlib checks
// the header and the Adler-32 of the whole) to the input, whatever the
// size: below two pieces it is zlib_compress itself; the font, random bytes
// (which deflate stores) and odd sizes cross piece edges; Python's zlib
// reads it too. A level zlib refuses fails as in zlib_compress.
TEST(ZlibCompressParallel, InflatesToTheInput) {
  const auto font = find_asset(kEmbeddedFontAsset).value();
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(300 * 1024 + 17, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < 200 * 1024) text += "BT /F1 9.00 Tf 1 0 0 1 50.00 700.00 Tm <0024> Tj ET\n";
  const std::string small = text.substr(0, 1000);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"small", small},
      {"font", std::string(font.begin(), font.end())},
      {"random", noise},
      {"repetitive, odd size", text + "x"},
  };
  test::TempDir dir;
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> packed = zlib_compress_parallel(as_bytes(input)).value();
    EXPECT_EQ(inflate(as_text(packed)), input);
    // The empty and the 1000-byte case surely take this branch, where the result must match the
    // plain function byte for byte. Larger inputs only have to inflate to the same data, since
    // cutting them into pieces may change the bytes.
    if (input.size() < 128 * 1024) EXPECT_EQ(packed, zlib_compress(as_bytes(input)).value());
    test::write_file(dir / "packed.z", packed);
    const std::string script =
        "import sys, zlib; open(sys.argv[2], \"wb\").write(zlib.decompress(open(sys.argv[1], \"rb\").read()))";
    // The script stands in single quotes for the shell, so it may use only double quotes inside;
    // the paths go in as arguments.
    const test::CommandResult python =
        test::run_command(std::string(test::kPython) + " -c '" + script + "' " +
                          test::shell_quote((dir / "packed.z").string()) + " " +
                          test::shell_quote((dir / "inflated").string()));
    EXPECT_EQ(python.exit_code, 0);
    EXPECT_EQ(test::read_file(dir / "inflated"), input);
  }
  EXPECT_FALSE(zlib_compress_parallel(as_bytes(text), 42));
}

// The embedded font's font-file stream is stored deflated at build time: it
// is byte for byte what zlib_compress makes of the font at run time, and the
// writer puts exactly those bytes into object 6, for the asset itself and
// for a copy of its bytes. Any other font is compressed on the spot.
TEST_F(AssemblePdf, EmbeddedFontStreamIsTheRunTimeCompression) {
  const std::vector<std::uint8_t> compressed = zlib_compress(font_).value();
  const auto stored = embedded_font_stream(font_);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(std::equal(stored->begin(), stored->end(), compressed.begin(), compressed.end()));
  const std::vector<std::uint8_t> copy(font_.begin(), font_.end());
  ASSERT_TRUE(embedded_font_stream(copy));
  // Equal pointers show that the stored stream is found by the font's content, not its address,
  // and is handed out without a copy.
  EXPECT_EQ(embedded_font_stream(copy)->data(), stored->data());
  const std::vector<PdfPageCanvas> canvases = pages(1);
  for (std::span<const std::uint8_t> bytes : {font_, std::span<const std::uint8_t>(copy)}) {
    const std::string pdf = as_text(assemble_pdf_bytes(bytes, metrics_, canvases).value());
    EXPECT_EQ(stream_data(object_body(pdf, check_layout(pdf, 9), 6)), as_text(compressed));
  }
  std::vector<std::uint8_t> other = copy;
  // One flipped bit keeps the length and changes the content, while dropping the last byte changes
  // the length; neither may match the stored stream.
  other.back() ^= 0x01;
  EXPECT_FALSE(embedded_font_stream(other));
  EXPECT_FALSE(embedded_font_stream(std::span<const std::uint8_t>(copy).first(copy.size() - 1)));
  const std::string pdf = as_text(assemble_pdf_bytes(other, metrics_, canvases).value());
  EXPECT_EQ(inflate(stream_data(object_body(pdf, check_layout(pdf, 9), 6))), as_text(other));
}

// A system font is read and compressed once and reused while its path, size
// and modification time stay; a changed file is read again, and a font
// already handed out stays whole. With no candidate, the embedded font and
// its stored stream.
TEST(ReportFontCache, ReusesAFontUntilItsFileChanges) {
  test::TempDir dir;
  const std::filesystem::path font_path = dir / "report.ttf";
  const auto embedded = find_asset(kEmbeddedFontAsset).value();
  const std::string original(embedded.begin(), embedded.end());
  test::write_file(font_path, original);
  // Candidates are tried in order. The first does not exist and the second does not parse, so both
  // are passed over for the third.
  ReportFontCache cache({dir / "missing.ttf", dir / "garbage.ttf", font_path});
  test::write_file(dir / "garbage.ttf", std::string("not a font"));

  const std::shared_ptr<const ReportFont> first = cache.get().value();
  EXPECT_EQ(first->path, font_path);
  EXPECT_EQ(as_text(std::vector<std::uint8_t>(first->bytes.begin(), first->bytes.end())), original);
  EXPECT_EQ(inflate(as_text(std::vector<std::uint8_t>(first->stream.begin(), first->stream.end()))), original);
  EXPECT_EQ(cache.get().value(), first) << "an unchanged file is reused";

  // The same size, another modification time and content: read again.
  std::string changed = original;
  changed[changed.size() - 1] ^= 0x01;
  test::write_file(font_path, changed);
  // The size is unchanged, so only the time can reveal the new content. It is set by hand because
  // a quick rewrite could land on the same timestamp.
  std::filesystem::last_write_time(font_path, first->modified + std::chrono::seconds(5));
  const std::shared_ptr<const ReportFont> second = cache.get().value();
  EXPECT_NE(second, first);
  EXPECT_EQ(std::string(second->bytes.begin(), second->bytes.end()), changed);
  EXPECT_EQ(inflate(std::string(second->stream.begin(), second->stream.end())), changed);
  EXPECT_EQ(std::string(first->bytes.begin(), first->bytes.end()), original) << "the earlier font stays whole";

  // The file gone: the next candidate in order, here none, so the embedded font.
  std::filesystem::remove(font_path);
  const std::shared_ptr<const ReportFont> fallback = cache.get().value();
  EXPECT_TRUE(fallback->path.empty());
  // The fallback points straight at the asset and its stored stream instead of holding copies, and
  // it is cached like a file font.
  EXPECT_EQ(fallback->bytes.data(), embedded.data());
  EXPECT_EQ(fallback->stream.data(), embedded_font_stream(embedded)->data());
  EXPECT_EQ(cache.get().value(), fallback);
}

TEST_F(AssemblePdf, EmptyInputsGiveAValidSkeleton) {
  // A fresh cache from the same face has no used glyphs, which is why /W comes out empty. Without
  // pages only the seven shared objects remain.
  const FontMetricsCache empty_metrics = FontMetricsCache::from_face(*face_);
  const std::string pdf = as_text(assemble_pdf_bytes(font_, empty_metrics, {}).value());
  const ParsedPdf parsed = check_layout(pdf, 7);
  EXPECT_EQ(object_body(pdf, parsed, 2), "<< /Type /Pages /Kids [] /Count 0 >>");
  EXPECT_NE(object_body(pdf, parsed, 4).find("/W [] >>"), std::string::npos);
}

// qpdf checks the structure and every stream; poppler reads the font and
// gives the text back through the ToUnicode map.
TEST_F(AssemblePdf, IndependentToolsAcceptTheFile) {
  if (!test::have_program("qpdf") || !test::have_program("pdffonts") || !test::have_program("pdftotext")) {
    GTEST_SKIP() << "qpdf / poppler-utils missing";
  }
  test::TempDir dir;
  const std::vector<PdfPageCanvas> canvases = pages(2);
  const std::vector<std::uint8_t> bytes = assemble_pdf_bytes(font_, metrics_, canvases).value();
  const std::string path = (dir / "doc.pdf").string();
  test::write_file(path, bytes);
  const test::CommandResult check = test::run_command("qpdf --check " + test::shell_quote(path) + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
  const test::CommandResult fonts = test::run_command("pdffonts " + test::shell_quote(path));
  EXPECT_EQ(fonts.exit_code, 0);
  // The last three columns mean embedded, not a subset, and with a ToUnicode map.
  EXPECT_NE(fonts.output.find("CortexaUIFont                        CID TrueType      Identity-H       yes no  yes"),
            std::string::npos)
      << fonts.output;
  const test::CommandResult text = test::run_command("pdftotext -enc UTF-8 " + test::shell_quote(path) + " -");
  EXPECT_NE(text.output.find("Страница 1 ё → τ"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Страница 2 ё → τ"), std::string::npos) << text.output;
}

TEST(FormatUtc, MatchesPythonDatetime) {
  // The edge cases: 59 must drop its seconds, 951782400 starts a leap day, 4107542399 is the last
  // second of February in a century year without one, and 9000000000 does not fit in 32 bits.
  const std::int64_t times[] = {0, 59, 1772701620, 951782400, 4107542399, 9000000000, 1709251199};
  std::string expected_script = "import datetime\nfor t in [";
  std::string ours;
  for (std::int64_t t : times) {
    expected_script += std::to_string(t) + ",";
    ours += format_utc(std::chrono::system_clock::time_point(std::chrono::seconds(t))) + "\n";
  }
  expected_script +=
      "]:\n    print(datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime('%d.%m.%Y %H:%M UTC'))\n";
  const test::CommandResult py = test::run_command(std::string(test::kPython) + " -c " + test::shell_quote(expected_script));
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(ours, py.output);
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point(std::chrono::seconds(1772701620))), "05.03.2026 09:07 UTC");
  // Times before the epoch are held at zero. Python would print the real earlier time, so this
  // value stays out of the compared list.
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point(std::chrono::seconds(-5000))), "01.01.1970 00:00 UTC");
  EXPECT_EQ(format_utc_now().size(), std::string("05.03.2026 09:07 UTC").size());
}

}  // namespace
}  // namespace cortexa
