// DICOM reader: value parsing, the element scan, pixel conversion, series
// stacking, and pydicom's test files as the independent reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/dicom.hpp"
#include "cortexa/imaging/volume.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::DicomBuilder;
using test::TempDir;

// Checks the DICOM reader from single text values up to whole stacked volumes. Most tests assemble
// a file in memory with DicomBuilder, write it to a temporary directory and read it back through
// parse_dicom_slice or MriVolume::load_dicom, then compare values and error texts. basic_slice
// supplies the common header and parse_bytes the write-then-read step, while write_series turns a
// table of SliceSpec rows into a directory for the stacking tests. The last part takes pydicom's
// and nibabel's own files, partly with expected numbers from a Python script, and skips when those
// packages are not installed.
std::string shown(const std::filesystem::path& p) { return path_to_text(p); }

TEST(DicomText, TrimAndDecimalStrings) {
  // The length 14 is given because a string built from the bare literal would end at the leading
  // zero byte. It covers 3 bytes of padding, the 7 of "1.2.840" and 4 more of padding, all of
  // which must be stripped.
  EXPECT_EQ(trim_dicom_text(std::string("\0 \t1.2.840\r\n\f\0", 14)), "1.2.840");
  EXPECT_EQ(trim_dicom_text("\vA\v"), "\vA\v");  // vertical tab stays
  // The literals are split because a and b are hex digits and would be swallowed by the escape
  // before them. The byte 0xFF is not valid UTF-8, so it comes back as the three bytes of U+FFFD,
  // and the trailing space goes.
  EXPECT_EQ(trim_dicom_text("\xff" "ab "), "\xEF\xBF\xBD" "ab");

  struct Case {
    const char* value;
    // The least number of usable components; with fewer, the whole value counts as absent.
    std::size_t minimum;
    std::optional<std::vector<float>> expected;
  };
  // Components that are not finite decimal numbers are skipped, and those left are counted against
  // the minimum: "1\2" has two where three are asked for, so nothing comes back. "1e-50" still
  // counts, as zero, while "1e60" does not fit a float. Empty text with minimum 0 gives an empty
  // list rather than no list. The lists are compared with ==, so the sign of -0.0 is not checked.
  const Case cases[] = {
      {"1.5\\-2\\+3e1 ", 3, std::vector<float>{1.5f, -2.0f, 30.0f}},
      {" 0.5 \\ x \\ 7", 2, std::vector<float>{0.5f, 7.0f}},  // "x" is skipped
      {"1\\2", 3, std::nullopt},
      {"inf\\nan\\4", 1, std::vector<float>{4.0f}},
      {"1e60\\2", 1, std::vector<float>{2.0f}},  // out of float range: skipped
      // below the smallest float: zero, a finite number that counts
      {"1e-50\\2\\-1e-400", 3, std::vector<float>{0.0f, 2.0f, -0.0f}},
      {"", 0, std::vector<float>{}},
      {"1,5\\2", 1, std::vector<float>{2.0f}},  // never a locale's decimal comma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_ds_vec(c.value, c.minimum), c.expected);
  }

  struct First {
    const char* value;
    std::optional<float> expected;
  };
  // Only the first component is looked at, and a bad one is not skipped as in parse_ds_vec: "\5"
  // starts with an empty component and gives nothing, although 5 would parse. A leading plus is
  // accepted once, so "+600.0" is 600 and "+-3" is refused.
  const First firsts[] = {
      {" +600.0 \\1600", 600.0f}, {"-1024", -1024.0f}, {"\\5", std::nullopt}, {"abc", std::nullopt},
      {"NaN", std::nullopt},      {"", std::nullopt},  {".5", 0.5f},         {"+-3", std::nullopt},
      {"1e-50", 0.0f},            {"1e400", std::nullopt},
  };
  for (const First& c : firsts) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_ds_first(c.value), c.expected);
  }
}

// A minimal explicit-VR 2x3 slice with 16-bit pixels 0..5.
DicomBuilder basic_slice(bool explicit_vr = true) {
  DicomBuilder d(explicit_vr);
  // The flag chooses both the encoding of the elements and the transfer syntax UID that announces
  // it; the two must agree or the reader would misread every data element. PixelData is left out,
  // so callers append their extra elements first and the pixels last.
  d.meta(0x0010, "UI", explicit_vr ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2");
  d.add_u16(0x0028, 0x0002, 1);
  d.add_u16(0x0028, 0x0010, 2);  // rows
  d.add_u16(0x0028, 0x0011, 3);  // columns
  d.add_u16(0x0028, 0x0100, 16);
  return d;
}

Result<ParsedDicomSlice> parse_bytes(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // A later call with the same name overwrites the earlier file, which lets the table loops below
  // reuse one directory for all their cases.
  test::write_file(dir / name, bytes);
  return parse_dicom_slice(dir / name);
}

TEST(ParseDicomSlice, PixelsRescaleAndRowOrder) {
  TempDir dir;
  struct Case {
    const char* name;
    DicomBuilder file;
    std::vector<float> pixels;
  };
  std::vector<Case> cases;
  // The file holds the rows (0, 1, 2) and (3, 4, 5) from the top. The reader returns the last row
  // first and leaves the order within a row alone, hence 3, 4, 5, 0, 1, 2.
  cases.push_back({"explicit VR, rows stored bottom-up", basic_slice().pixels_u16({0, 1, 2, 3, 4, 5}), {3, 4, 5, 0, 1, 2}});
  cases.push_back({"implicit VR", basic_slice(false).pixels_u16({0, 1, 2, 3, 4, 5}), {3, 4, 5, 0, 1, 2}});
  // Pixel Representation 1 makes the stored words signed, so 0xFFFF is -1 and 0x8000 is -32768.
  // Each value becomes v * 2 - 1024: the second file row 3, 4, -32768 gives -1018, -1016, -66560
  // and comes first, then -1, 1, 2 give -1026, -1022, -1020.
  cases.push_back({"signed with slope 2 and intercept -1024",
                   basic_slice()
                       .add_u16(0x0028, 0x0103, 1)
                       .add(0x0028, 0x1052, "DS", "-1024")
                       .add(0x0028, 0x1053, "DS", "2")
                       .pixels_u16({0xFFFF, 1, 2, 3, 4, 0x8000}),
                   {-1018, -1016, -66560, -1026, -1022, -1020}});
  // A slope of 0 would turn every pixel into the intercept, so it is treated as if it were absent.
  cases.push_back({"slope 0 keeps slope 1",
                   basic_slice().add(0x0028, 0x1053, "DS", "0").pixels_u16({1, 2, 3, 4, 5, 6}), {4, 5, 6, 1, 2, 3}});
  {
    // basic_slice is not used here because it sets Bits Allocated. With 2 * 3 = 6 pixels and 6
    // bytes of data, one byte per pixel is the only width that fits.
    DicomBuilder d(true);
    d.meta(0x0010, "UI", "1.2.840.10008.1.2.1").add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 3);
    cases.push_back({"8-bit inferred without Bits Allocated", d.pixels_u8({10, 20, 30, 40, 50, 60}), {40, 50, 60, 10, 20, 30}});
  }
  {
    // Two pixels and four bytes of data point to 16 bits. Values above 255 make a wrong width show
    // up, and with a single row the row flip changes nothing.
    DicomBuilder d(true);
    d.meta(0x0010, "UI", "1.2.840.10008.1.2.1").add_u16(0x0028, 0x0010, 1).add_u16(0x0028, 0x0011, 2);
    cases.push_back({"16-bit inferred from the data length", d.pixels_u16({300, 400}), {300, 400}});
  }
  // Twelve values are two frames of six. The surplus is not an error, and values 6 to 11 must not
  // appear in the result.
  cases.push_back({"only the first frame is read", basic_slice().pixels_u16({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
                   {3, 4, 5, 0, 1, 2}});
  {
    // No transfer syntax: "US" after the first data-set tag decides explicit.
    DicomBuilder d(true);
    d.add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 3).add_u16(0x0028, 0x0100, 16);
    cases.push_back({"no transfer syntax, explicit by VR letters", d.pixels_u16({0, 1, 2, 3, 4, 5}), {3, 4, 5, 0, 1, 2}});
  }
  {
    // In implicit VR the four bytes after the first tag are a length, here 2, 0, 0, 0. They cannot
    // be taken for two VR letters, so the scan has to go on without VR fields.
    DicomBuilder d(false);
    d.add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 3).add_u16(0x0028, 0x0100, 16);
    cases.push_back({"no transfer syntax, implicit by length bytes", d.pixels_u16({0, 1, 2, 3, 4, 5}), {3, 4, 5, 0, 1, 2}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = parse_bytes(dir, "p.dcm", c.file.bytes());
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->pixels, c.pixels);
    // Only the last path component is kept, not the temporary directory in front of it.
    EXPECT_EQ(s->file_name, "p.dcm");
  }
}

TEST(ParseDicomSlice, Attributes) {
  TempDir dir;
  struct Case {
    const char* name;
    DicomBuilder file;
    float column_spacing, row_spacing, thickness;
    std::optional<float> window_center, window_width;
    std::optional<std::int32_t> instance;
  };
  std::vector<Case> cases;
  // The spacings and the thickness fall back to 1, so they always hold a number, while window and
  // instance stay empty when the file does not give them.
  cases.push_back({"defaults", basic_slice(), 1, 1, 1, std::nullopt, std::nullopt, std::nullopt});
  // Pixel Spacing lists the distance between rows first and the distance between columns second,
  // so "0.5\0.7" means row spacing 0.5 and column spacing 0.7. A mix-up of the two would pass with
  // equal values, which is why they differ.
  cases.push_back({"pixel spacing 0.5 and 0.7", basic_slice().add(0x0028, 0x0030, "DS", "0.5\\0.7"), 0.7f, 0.5f, 1,
                   std::nullopt, std::nullopt, std::nullopt});
  cases.push_back({"single pixel spacing", basic_slice().add(0x0028, 0x0030, "DS", "0.5"), 0.5f, 0.5f, 1, std::nullopt,
                   std::nullopt, std::nullopt});
  // A bad first component discards the pair: the readable 0.7 is used for neither direction and
  // both stay at 1.
  cases.push_back({"unparsable pixel spacing", basic_slice().add(0x0028, 0x0030, "DS", "abc\\0.7"), 1, 1, 1,
                   std::nullopt, std::nullopt, std::nullopt});
  // Of several window centres the first one counts, 40 here. The instance number may carry a plus
  // sign and padding on both sides.
  cases.push_back({"thickness, window and instance",
                   basic_slice()
                       .add(0x0018, 0x0050, "DS", "3.0")
                       .add(0x0020, 0x0013, "IS", " +12 ")
                       .add(0x0028, 0x1050, "DS", "40\\50")
                       .add(0x0028, 0x1051, "DS", "400"),
                   1, 1, 3.0f, 40.0f, 400.0f, 12});
  // A thickness below zero falls back to the default 1. A window width of 0 counts as no width,
  // since it could not be used to scale grey levels.
  cases.push_back({"negative thickness and width are dropped",
                   basic_slice().add(0x0018, 0x0050, "DS", "-2").add(0x0028, 0x1051, "DS", "0"), 1, 1, 1, std::nullopt,
                   std::nullopt, std::nullopt});
  {
    // Pixel Spacing inside a sequence (undefined length SQ, undefined item)
    // is ignored; the top-level one after it is used.
    DicomBuilder d = basic_slice();
    // The sequence header with length 0xFFFFFFFF opens a sequence of unknown length and the next
    // line an item of unknown length. The scan can find their ends only by the delimiters further
    // down, E00D for the item and E0DD for the sequence. Tag 0008 also comes after group 0028
    // here, so the reader may not rely on ascending tags.
    d.raw(DicomBuilder::explicit_long(0x0008, 0x1140, "SQ", 0xFFFFFFFF));
    d.raw(DicomBuilder::tag_len(0xFFFE, 0xE000, 0xFFFFFFFF));
    d.add(0x0028, 0x0030, "DS", "9\\9");
    d.raw(DicomBuilder::tag_len(0xFFFE, 0xE00D, 0));
    d.raw(DicomBuilder::tag_len(0xFFFE, 0xE0DD, 0));
    // Row spacing 0.25 and column spacing 0.5 are expected. A result of 9 would mean the scan
    // entered the item, and a result of 1 that it lost its place after the sequence.
    d.add(0x0028, 0x0030, "DS", "0.25\\0.5");
    cases.push_back({"nested attributes are ignored", d, 0.5f, 0.25f, 1, std::nullopt, std::nullopt, std::nullopt});
  }
  {
    // A defined-length SQ is skipped whole.
    DicomBuilder inner(true);
    inner.add(0x0028, 0x0030, "DS", "9\\9");
    const auto inner_bytes = inner.bytes();
    // The builder puts a 128-byte preamble and the 4 letters "DICM" in front; cutting 132 bytes
    // leaves the bare element to place inside the item.
    std::string item(inner_bytes.begin() + 132, inner_bytes.end());
    DicomBuilder d = basic_slice();
    // The length of the sequence takes in the item's own header, 4 bytes of tag and 4 of length,
    // hence the 8 added. With a wrong sum the scan would resume in the middle of an element.
    d.raw(DicomBuilder::explicit_long(0x0008, 0x1140, "SQ", static_cast<std::uint32_t>(item.size() + 8)));
    d.raw(DicomBuilder::tag_len(0xFFFE, 0xE000, static_cast<std::uint32_t>(item.size())));
    d.raw(item);
    cases.push_back({"defined-length sequence", d, 1, 1, 1, std::nullopt, std::nullopt, std::nullopt});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pixels are appended here, after the attributes of each case, so PixelData ends every
    // file and the table need not repeat it.
    const auto s = parse_bytes(dir, "a.dcm", c.file.pixels_u16({0, 1, 2, 3, 4, 5}).bytes());
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->column_spacing, c.column_spacing);
    EXPECT_EQ(s->row_spacing, c.row_spacing);
    EXPECT_EQ(s->slice_thickness, c.thickness);
    EXPECT_EQ(s->window_center, c.window_center);
    EXPECT_EQ(s->window_width, c.window_width);
    EXPECT_EQ(s->instance_number, c.instance);
    EXPECT_EQ(s->rows, 2u);
    EXPECT_EQ(s->columns, 3u);
  }
}

TEST(ParseDicomSlice, Errors) {
  TempDir dir;
  // Apart from the UID these files are complete and readable, so the transfer syntax is the one
  // reason for which they can be refused.
  auto with_ts = [](const std::string& uid) {
    DicomBuilder d(true);
    d.meta(0x0010, "UI", uid).add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 3);
    return d.pixels_u16({0, 1, 2, 3, 4, 5}).bytes();
  };
  // Preamble and "DICM" take 132 bytes, and the 2 left over are too few for a tag. The header
  // check passes and the scan ends with no elements, so the missing Rows are reported.
  std::vector<std::uint8_t> short_file(134, 0);
  std::memcpy(short_file.data() + 128, "DICM", 4);
  // The element announces 1000 bytes and only 2 follow, so the declared length runs past the end
  // of the file.
  auto truncated_pixels = basic_slice().raw(DicomBuilder::explicit_long(0x7FE0, 0x0010, "OW", 1000)).raw("ab").bytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;  // {} = path
  };
  // Some rows break more than one rule and so fix the order of the checks: the colour case also
  // has too few pixels, yet SamplesPerPixel is reported. Rows repeated as 0, and Bits Allocated
  // repeated as 32, show that the later of two equal tags counts. In the short case three 16-bit
  // values make 6 bytes where 2 * 3 * 2 = 12 are needed. Refusals by transfer syntax carry no
  // path, so they have no placeholder.
  const std::vector<Case> cases = {
      {"no preamble", DicomBuilder(true, false).add_u16(0x0028, 0x0010, 2).bytes(),
       "Not a valid DICOM Part 10 file (missing DICM header): {}"},
      {"shorter than 132 bytes", std::vector<std::uint8_t>(100, 0), "Not a valid DICOM Part 10 file (missing DICM header): {}"},
      {"134 bytes", short_file, "Missing or invalid DICOM Rows (0028,0010) in {}"},
      {"big endian", with_ts("1.2.840.10008.1.2.2"), "Explicit VR Big Endian DICOM is not supported"},
      {"JPEG baseline", with_ts("1.2.840.10008.1.2.4.50"),
       "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.50) is not supported"},
      {"RLE", with_ts("1.2.840.10008.1.2.5"), "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.5) is not supported"},
      {"deflated", with_ts("1.2.840.10008.1.2.1.99"),
       "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.1.99) is not supported"},
      {"colour", basic_slice().add_u16(0x0028, 0x0002, 3).pixels_u16({0}).bytes(),
       "Unsupported DICOM SamplesPerPixel=3 in {}"},
      {"rows 0", basic_slice().add_u16(0x0028, 0x0010, 0).pixels_u16({0}).bytes(),
       "Missing or invalid DICOM Rows (0028,0010) in {}"},
      {"no columns",
       DicomBuilder(true).meta(0x0010, "UI", "1.2.840.10008.1.2.1").add_u16(0x0028, 0x0010, 2).pixels_u16({0}).bytes(),
       "Missing or invalid DICOM Columns (0028,0011) in {}"},
      {"no pixel data", basic_slice().bytes(), "Missing uncompressed DICOM PixelData (7FE0,0010) in {}"},
      {"encapsulated pixel data",
       basic_slice().raw(DicomBuilder::explicit_long(0x7FE0, 0x0010, "OB", 0xFFFFFFFF)).raw(std::string(16, '\0')).bytes(),
       "Missing uncompressed DICOM PixelData (7FE0,0010) in {}"},
      {"32-bit pixels", basic_slice().add_u16(0x0028, 0x0100, 32).pixels_u16({0, 1, 2, 3, 4, 5}).bytes(),
       "Unsupported DICOM BitsAllocated=32 in {}"},
      {"no bits allocated and too little data",
       DicomBuilder(true).add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 3).pixels_u8({1, 2}).bytes(),
       "Missing DICOM BitsAllocated and insufficient PixelData in {}"},
      {"short pixel data", basic_slice().pixels_u16({0, 1, 2}).bytes(),
       "DICOM PixelData shorter than Rows*Columns*2 (6 < 12) in {}"},
      {"pixel data past the end", truncated_pixels, "Truncated DICOM PixelData in {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = parse_bytes(dir, "e.dcm", c.bytes);
    ASSERT_FALSE(s.has_value());
    std::string expected = c.expected;
    // The path is known only at run time, because the temporary directory is new each time, so it
    // is put in place of the two placeholder characters here.
    if (const auto at = expected.find("{}"); at != std::string::npos) expected = expected.substr(0, at) + shown(dir / "e.dcm") + expected.substr(at + 2);
    EXPECT_EQ(s.error(), expected);
  }
  const auto missing = parse_dicom_slice(dir / "missing.dcm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read DICOM " + shown(dir / "missing.dcm") + ": No such file or directory");
}

// Arbitrary bytes after the preamble never crash the scan.
TEST(ParseDicomSlice, TruncationsOfAValidFileNeverCrash) {
  TempDir dir;
  // PixelData has to stay the last element: the loop below relies on every cut, however short,
  // taking at least one pixel byte away.
  const auto full = basic_slice()
                        .add(0x0020, 0x0032, "DS", "1\\2\\3")
                        .raw(DicomBuilder::explicit_long(0x0008, 0x1140, "SQ", 0xFFFFFFFF))
                        .raw(DicomBuilder::tag_len(0xFFFE, 0xE000, 0xFFFFFFFF))
                        .raw(DicomBuilder::tag_len(0xFFFE, 0xE00D, 0))
                        .raw(DicomBuilder::tag_len(0xFFFE, 0xE0DD, 0))
                        .pixels_u16({0, 1, 2, 3, 4, 5})
                        .bytes();
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const auto s = parse_bytes(dir, "t.dcm", part);
    // Each proper prefix must give an error and the full length must load, so the loop includes n
    // == full.size(). The length is printed to show which cut failed.
    EXPECT_EQ(s.has_value(), n == full.size()) << n;
  }
}

// ---------------------------------------------------------------------------
// Series

struct SliceSpec {
  // The tables below fill this type by position, so a field that is moved or inserted shifts the
  // values in every row. The name also decides the order of slices that have neither position nor
  // instance number.
  std::string file;
  std::optional<std::array<float, 3>> position;
  std::optional<int> instance;
  std::uint16_t rows = 2, columns = 2;
  std::string thickness;  // empty: absent
  std::string series;     // empty: absent
  // Row direction +x and column direction +y, which makes the slice normal +z. Empty text leaves
  // the element out.
  std::string orientation = "1\\0\\0\\0\\1\\0";
  // Serves as the mark of the slice: once the volume is stacked, it tells which file ended up at
  // which z.
  std::uint16_t value = 0;  // every pixel
  std::string window_center;
};

std::string format_ds(float v) {
  char buf[32];
  // %g keeps six significant digits, just enough for the 3.00001 used in the table below; finer
  // position differences would vanish in the file.
  std::snprintf(buf, sizeof(buf), "%g", static_cast<double>(v));
  return buf;
}

void write_series(const TempDir& dir, const std::vector<SliceSpec>& slices) {
  for (const SliceSpec& s : slices) {
    DicomBuilder d(true);
    d.meta(0x0010, "UI", "1.2.840.10008.1.2.1");
    // The optional elements are written only when set, and in ascending tag order, as the DICOM
    // standard asks for. The pixels come last.
    if (!s.thickness.empty()) d.add(0x0018, 0x0050, "DS", s.thickness);
    if (!s.series.empty()) d.add(0x0020, 0x000E, "UI", s.series);
    if (s.instance) d.add(0x0020, 0x0013, "IS", std::to_string(*s.instance));
    if (s.position) {
      const auto& p = *s.position;
      d.add(0x0020, 0x0032, "DS", format_ds(p[0]) + "\\" + format_ds(p[1]) + "\\" + format_ds(p[2]));
    }
    if (!s.orientation.empty()) d.add(0x0020, 0x0037, "DS", s.orientation);
    d.add_u16(0x0028, 0x0010, s.rows).add_u16(0x0028, 0x0011, s.columns).add_u16(0x0028, 0x0100, 16);
    if (!s.window_center.empty()) d.add(0x0028, 0x1050, "DS", s.window_center);
    // Widening one factor first keeps the product out of int, to which two 16-bit numbers would
    // otherwise be promoted.
    d.pixels_u16(std::vector<std::uint16_t>(std::size_t{s.rows} * s.columns, s.value));
    test::write_file(dir / s.file, d.bytes());
  }
}

// The value of every slice along z, read from voxel (0, 0, z).
std::vector<float> z_profile(const MriVolume& v) {
  std::vector<float> out;
  // x runs fastest, then y, so slice z starts dims[0] * dims[1] * z values into the data. Every
  // pixel of a slice is equal, so one voxel is enough to identify it.
  for (std::size_t z = 0; z < v.dims[2]; ++z) out.push_back(v.data[v.dims[0] * v.dims[1] * z]);
  return out;
}

TEST(LoadDicomSeries, StackingOrderSpacingAndGrouping) {
  using P = std::array<float, 3>;
  struct Case {
    const char* name;
    std::vector<SliceSpec> slices;
    VolumeDims dims;
    float z_spacing;
    std::vector<float> profile;
  };
  // Slices with a position come first, sorted along the normal, then those with an instance
  // number, then the rest by file name. The z spacing is the median step between positions: for 0,
  // 1, 3, 3.00001 and 6 it is 2, where the mean would be 1.5. With no step to measure the
  // thickness is used, and without that 1. In the tie between sizes 4x4 wins, as its slice at z =
  // 3 sorts last; in the tie between series 1.2.4 wins, as its slice at z = 1 sorts first.
  const std::vector<Case> cases = {
      {"sorted along the normal, not by file name",
       {{"a.dcm", P{0, 0, 7}, 1, 2, 2, "", "", "1\\0\\0\\0\\1\\0", 3, ""}, {"b.dcm", P{0, 0, 5}, 2, 2, 2, "", "", "1\\0\\0\\0\\1\\0", 1, ""},
        {"c.dcm", P{0, 0, 6}, 3, 2, 2, "", "", "1\\0\\0\\0\\1\\0", 2, ""}},
       {2, 2, 3}, 1.0f, {1, 2, 3}},
      // thickness 3.0, positions 3.5 mm apart: the spacing follows the positions
      {"gaps between thick slices",
       {{"a.dcm", P{0, 0, 0}, 1, 2, 2, "3.0", "", "1\\0\\0\\0\\1\\0", 1, ""}, {"b.dcm", P{0, 0, 3.5f}, 2, 2, 2, "3.0", "", "1\\0\\0\\0\\1\\0", 2, ""},
        {"c.dcm", P{0, 0, 7}, 3, 2, 2, "3.0", "", "1\\0\\0\\0\\1\\0", 3, ""}},
       {2, 2, 3}, 3.5f, {1, 2, 3}},
      {"no thickness, positions 1.2 apart",
       {{"a.dcm", P{0, 0, 0}, 1, 2, 2, "", "", "1\\0\\0\\0\\1\\0", 1, ""}, {"b.dcm", P{0, 0, 1.2f}, 2, 2, 2, "", "", "1\\0\\0\\0\\1\\0", 2, ""}},
       {2, 2, 2}, 1.2f, {1, 2}},
      {"median of uneven steps",
       {{"a.dcm", P{0, 0, 0}, 1, 2, 2, "", "", "", 1, ""}, {"b.dcm", P{0, 0, 1}, 2, 2, 2, "", "", "", 2, ""},
        {"c.dcm", P{0, 0, 3}, 3, 2, 2, "", "", "", 3, ""}, {"d.dcm", P{0, 0, 3.00001f}, 4, 2, 2, "", "", "", 4, ""},
        {"e.dcm", P{0, 0, 6}, 5, 2, 2, "", "", "", 5, ""}},
       {2, 2, 5}, 2.0f, {1, 2, 3, 4, 5}},
      {"thickness without positions",
       {{"a.dcm", std::nullopt, 2, 2, 2, "2.5", "", "", 2, ""}, {"b.dcm", std::nullopt, 1, 2, 2, "2.5", "", "", 1, ""}},
       {2, 2, 2}, 2.5f, {1, 2}},
      {"positions first, then instance number, then file name",
       {{"a.dcm", std::nullopt, std::nullopt, 2, 2, "", "", "", 4, ""}, {"b.dcm", std::nullopt, 7, 2, 2, "", "", "", 3, ""},
        {"c.dcm", std::nullopt, std::nullopt, 2, 2, "", "", "", 5, ""}, {"d.dcm", P{0, 0, 9}, 9, 2, 2, "", "", "", 1, ""},
        {"e.dcm", std::nullopt, 2, 2, 2, "", "", "", 2, ""}},
       {2, 2, 5}, 1.0f, {1, 2, 3, 4, 5}},
      {"localisers of another size are dropped",
       {{"a.dcm", P{0, 0, 0}, 1, 4, 4, "", "", "", 9, ""}, {"b.dcm", P{0, 0, 1}, 2, 2, 2, "", "", "", 1, ""},
        {"c.dcm", P{0, 0, 2}, 3, 2, 2, "", "", "", 2, ""}, {"d.dcm", P{0, 0, 3}, 4, 2, 2, "", "", "", 3, ""}},
       {2, 2, 3}, 1.0f, {1, 2, 3}},
      {"equal size counts: the size whose last slice sorts later",
       {{"a.dcm", P{0, 0, 0}, 1, 4, 4, "", "", "", 9, ""}, {"b.dcm", P{0, 0, 1}, 2, 2, 2, "", "", "", 1, ""},
        {"c.dcm", P{0, 0, 2}, 3, 2, 2, "", "", "", 2, ""}, {"d.dcm", P{0, 0, 3}, 4, 4, 4, "", "", "", 8, ""}},
       {4, 4, 2}, 3.0f, {9, 8}},
      {"largest series wins",
       {{"a.dcm", P{0, 0, 0}, 1, 2, 2, "", "1.2.3", "", 9, ""}, {"b.dcm", P{0, 0, 1}, 1, 2, 2, "", "1.2.4", "", 1, ""},
        {"c.dcm", P{0, 0, 2}, 2, 2, 2, "", "1.2.4", "", 2, ""}, {"d.dcm", P{0, 0, 0.5f}, 2, 2, 2, "", "1.2.3", "", 8, ""},
        {"e.dcm", P{0, 0, 3}, 3, 2, 2, "", "1.2.4", "", 3, ""}},
       {2, 2, 3}, 1.0f, {1, 2, 3}},
      {"tied series: the one holding the first slice",
       {{"a.dcm", P{0, 0, 5}, 1, 2, 2, "", "1.2.3", "", 9, ""}, {"b.dcm", P{0, 0, 1}, 1, 2, 2, "", "1.2.4", "", 1, ""},
        {"c.dcm", P{0, 0, 6}, 2, 2, 2, "", "1.2.3", "", 8, ""}, {"d.dcm", P{0, 0, 2}, 2, 2, 2, "", "1.2.4", "", 2, ""}},
       {2, 2, 2}, 1.0f, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, because load_dicom takes in the whole directory and files
    // left from the case before would join the stack.
    TempDir dir;
    write_series(dir, c.slices);
    const auto v = MriVolume::load_dicom(dir.path());
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->dims, c.dims);
    // The spacing comes from subtracting positions, so a few units in the last place are allowed;
    // the pixel values on the next line must match exactly.
    EXPECT_FLOAT_EQ(v->spacing[2], c.z_spacing);
    EXPECT_EQ(z_profile(*v), c.profile);
    EXPECT_TRUE(v->from_dicom);
    EXPECT_EQ(v->source_path, shown(dir.path()));
  }
}

TEST(LoadDicomSeries, WindowAndOrientation) {
  using P = std::array<float, 3>;
  TempDir dir;
  // Sagittal slices: rows along -z (head to feet), columns along +y
  // (posterior), slices stacked along +x (towards the patient's left).
  const std::string sagittal = "0\\1\\0\\0\\0\\-1";
  std::vector<SliceSpec> slices;
  // k = 0, 1, 2 gives x = 0, 2, 4, pixel values 1, 2, 3 and window centres 100, none, 102. Both
  // the stacking direction and the slice that supplied the window can be read off the result.
  for (int k = 0; k < 3; ++k) {
    SliceSpec s;
    s.file = std::string("s") + static_cast<char>('0' + k) + ".dcm";
    s.position = P{static_cast<float>(2 * k), 0, 0};
    s.instance = k + 1;
    s.columns = 3;
    s.orientation = sagittal;
    s.value = static_cast<std::uint16_t>(k + 1);
    if (k != 1) s.window_center = std::to_string(100 + k);
    slices.push_back(s);
  }
  write_series(dir, slices);
  const auto v = MriVolume::load_dicom(dir.path());
  ASSERT_TRUE(v.has_value()) << v.error();
  // Sorted along n = r x c = (-1, 0, 0): x = 4, 2, 0. The window: the
  // middle slice has none, so the first sorted slice's (x = 4).
  EXPECT_EQ(v->window_center, 102.0f);
  // Centre and width are independent: a centre without a width is kept and no width is made up for
  // it.
  EXPECT_FALSE(v->window_width.has_value());
  // Stack axes in RAS: columns along -y, stored rows along +z, slices along
  // +x, so RAS (x, y, z) comes from (slice, flipped column, row).
  EXPECT_EQ(v->dims, (VolumeDims{3, 3, 2}));
  // The step of 2 between the slices has moved to the x axis together with them.
  EXPECT_FLOAT_EQ(v->spacing[0], 2.0f);
  // RAS x = 0 is the patient's leftmost slice (LPS x = 4, value 3).
  EXPECT_EQ(v->data[0], 3.0f);
  // With three voxels along x, index 2 is the other end of the first row: the slice at LPS x = 0,
  // which holds the value 1.
  EXPECT_EQ(v->data[2], 1.0f);
}

TEST(LoadDicom, SingleFileAndErrors) {
  TempDir dir;
  test::write_file(dir / "one.dcm",
                   basic_slice().add(0x0018, 0x0050, "DS", "4").add(0x0028, 0x1051, "DS", "80").pixels_u16({0, 1, 2, 3, 4, 5}).bytes());
  const auto v = MriVolume::load_dicom(dir / "one.dcm");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->dims, (VolumeDims{3, 2, 1}));
  // A single slice has no neighbour to measure a step from, so the thickness of 4 becomes the z
  // spacing.
  EXPECT_EQ(v->spacing, (VolumeSpacing{1, 1, 4}));
  EXPECT_EQ(v->window_width, 80.0f);
  EXPECT_EQ(v->data, (std::vector<float>{3, 4, 5, 0, 1, 2}));
  EXPECT_TRUE(v->from_dicom);
  EXPECT_EQ(v->max_value, 5.0f);

  const auto missing = MriVolume::load_dicom(dir / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "DICOM path is neither a file nor a directory: " + shown(dir / "nothing"));

  TempDir empty;
  // Other extensions are not tried at all, so the message says that no .dcm files were found
  // instead of reporting a read error for the text file.
  test::write_file(empty / "notes.txt", std::string("x"));
  const auto none = MriVolume::load_dicom(empty.path());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No .dcm files found in directory: " + shown(empty.path()));

  TempDir bad;
  // Both files fail, for different reasons. The text expected below is that of b.DCM, not the
  // missing header of a.dcm, which also shows that the extension is matched without regard to
  // case.
  test::write_file(bad / "a.dcm", std::string("short"));
  test::write_file(bad / "b.DCM", basic_slice().bytes());
  const auto all_bad = MriVolume::load_dicom(bad.path());
  ASSERT_FALSE(all_bad.has_value());
  EXPECT_EQ(all_bad.error(), "Missing uncompressed DICOM PixelData (7FE0,0010) in " + shown(bad / "b.DCM"));
}

// ---------------------------------------------------------------------------
// pydicom's test files

const char* kPydicomDump = R"(
import sys, json, warnings, numpy as np, pydicom
warnings.simplefilter('ignore')
ds = pydicom.dcmread(sys.argv[1])
def num(name, default=None):
    v = ds.get(name)
    return default if v is None or v == '' else float(v)
arr = ds.pixel_array
if 'NumberOfFrames' in ds and int(ds.NumberOfFrames) > 1:
    arr = arr[0]
slope = num('RescaleSlope', 1.0) or 1.0
inter = num('RescaleIntercept', 0.0)
pix = (arr.astype(np.float32) * np.float32(slope) + np.float32(inter))[::-1, :]
ps = ds.get('PixelSpacing')
out = {'rows': int(ds.Rows), 'columns': int(ds.Columns),
       'row_spacing': float(ps[0]) if ps else 1.0, 'column_spacing': float(ps[1]) if ps else 1.0,
       'thickness': num('SliceThickness', 1.0),
       'window_center': num('WindowCenter') if not isinstance(ds.get('WindowCenter'), pydicom.multival.MultiValue) else float(ds.WindowCenter[0]),
       'window_width': num('WindowWidth') if not isinstance(ds.get('WindowWidth'), pydicom.multival.MultiValue) else float(ds.WindowWidth[0]),
       'position': [float(x) for x in ds.ImagePositionPatient] if 'ImagePositionPatient' in ds else None,
       'orientation': [float(x) for x in ds.ImageOrientationPatient] if 'ImageOrientationPatient' in ds else None,
       'instance': int(ds.InstanceNumber) if 'InstanceNumber' in ds and ds.InstanceNumber != '' else None,
       'pixels': [float(x) for x in pix.ravel()]}
print(json.dumps(out))
)";

// Where the Debian and Ubuntu packages install the files; with a pydicom from elsewhere the tests
// that look for this directory skip.
const std::filesystem::path kPydicomData = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

bool have_pydicom() {
  return test::run_command(std::string(test::kPython) + " -c 'import pydicom' 2>/dev/null").exit_code == 0;
}

TEST(ParseDicomVersusPydicom, UncompressedFilesMatch) {
  if (!have_pydicom()) GTEST_SKIP() << "python3-pydicom is not installed";
  TempDir dir;
  // The script follows the reader's conventions so that the numbers can be compared directly:
  // first frame only, a slope of 0 replaced by 1, rows reversed, the first of several window
  // values, and the rescaling done in 32-bit floats.
  test::write_file(dir / "dump.py", std::string(kPydicomDump));
  const std::filesystem::path files[] = {
      kPydicomData / "MR_small.dcm", kPydicomData / "MR_small_implicit.dcm", kPydicomData / "MR_small_padded.dcm",
      kPydicomData / "CT_small.dcm", "/usr/lib/python3/dist-packages/nibabel/tests/data/0.dcm"};
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    // A file that is not installed is passed over without a message, so how many files are really
    // compared depends on the packages present.
    if (!std::filesystem::exists(file)) continue;
    const auto r = test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "dump.py").string()) + " " +
                                     test::shell_quote(file.string()));
    ASSERT_EQ(r.exit_code, 0);
    const auto j = parse_json_strict(r.output);
    ASSERT_TRUE(j.has_value()) << j.error();
    const Json& e = *j;
    const auto s = parse_dicom_slice(file);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->rows, e["rows"].get<std::size_t>());
    EXPECT_EQ(s->columns, e["columns"].get<std::size_t>());
    EXPECT_FLOAT_EQ(s->row_spacing, e["row_spacing"].get<float>());
    EXPECT_FLOAT_EQ(s->column_spacing, e["column_spacing"].get<float>());
    EXPECT_FLOAT_EQ(s->slice_thickness, e["thickness"].get<float>());
    // A null from the script means the attribute is absent, and the reader must then report none
    // either, not a default.
    if (e["window_center"].is_null()) EXPECT_FALSE(s->window_center.has_value());
    else EXPECT_EQ(s->window_center, e["window_center"].get<float>());
    if (e["window_width"].is_null()) EXPECT_FALSE(s->window_width.has_value());
    else EXPECT_EQ(s->window_width, e["window_width"].get<float>());
    ASSERT_TRUE(s->image_position.has_value());
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ((*s->image_position)[i], e["position"][i].get<float>());
    ASSERT_TRUE(s->image_orientation.has_value());
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ((*s->image_orientation)[i], e["orientation"][i].get<float>());
    EXPECT_EQ(s->instance_number, e["instance"].get<std::int32_t>());
    const auto& pixels = e["pixels"];
    ASSERT_EQ(s->pixels.size(), pixels.size());
    // Mismatches are counted and checked once, so one wrong rule gives a single failure instead of
    // one for each pixel.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < s->pixels.size(); ++i) {
      // Exact equality is possible because both sides rescale in 32-bit floats and a float passes
      // through the JSON number unchanged.
      if (s->pixels[i] != pixels[i].get<float>()) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(ParseDicomVersusPydicom, RefusedFiles) {
  if (!std::filesystem::exists(kPydicomData)) GTEST_SKIP() << "python3-pydicom is not installed";
  struct Case {
    const char* file;
    std::string expected;  // {} = path
  };
  // The expected texts also show which check speaks first. Files without the "DICM" mark are
  // refused before anything else in them is looked at, and objects without an image, such as the
  // plans and the report, end at the missing Rows.
  const Case cases[] = {
      {"MR_small_bigendian.dcm", "Explicit VR Big Endian DICOM is not supported"},
      {"MR_small_expb.dcm", "Explicit VR Big Endian DICOM is not supported"},
      {"MR_small_RLE.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.5) is not supported"},
      {"MR_small_jp2klossless.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.90) is not supported"},
      {"MR_small_jpeg_ls_lossless.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.80) is not supported"},
      {"JPEG-lossy.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.51) is not supported"},
      {"JPEG2000.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.91) is not supported"},
      {"SC_rgb_jpeg_gdcm.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.4.70) is not supported"},
      {"image_dfl.dcm", "Compressed DICOM Transfer Syntax (1.2.840.10008.1.2.1.99) is not supported"},
      {"MR_truncated.dcm", "Truncated DICOM PixelData in {}"},
      {"no_meta.dcm", "Not a valid DICOM Part 10 file (missing DICM header): {}"},
      {"ExplVR_LitEndNoMeta.dcm", "Not a valid DICOM Part 10 file (missing DICM header): {}"},
      {"rtstruct.dcm", "Not a valid DICOM Part 10 file (missing DICM header): {}"},
      {"SC_rgb_small_odd.dcm", "Unsupported DICOM SamplesPerPixel=3 in {}"},
      {"SC_rgb_jpeg_dcmd.dcm", "Unsupported DICOM SamplesPerPixel=3 in {}"},
      {"rtdose_1frame.dcm", "Unsupported DICOM BitsAllocated=32 in {}"},
      {"liver_1frame.dcm", "Unsupported DICOM BitsAllocated=1 in {}"},
      {"rtplan.dcm", "Missing or invalid DICOM Rows (0028,0010) in {}"},
      {"rtplan_truncated.dcm", "Missing or invalid DICOM Rows (0028,0010) in {}"},
      {"test-SR.dcm", "Missing or invalid DICOM Rows (0028,0010) in {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // There is no test for existence here: a file gone from the package would give a read error
    // instead of the expected text and so fail the test.
    const auto path = kPydicomData / c.file;
    const auto s = parse_dicom_slice(path);
    ASSERT_FALSE(s.has_value());
    std::string expected = c.expected;
    if (const auto at = expected.find("{}"); at != std::string::npos) expected = expected.substr(0, at) + shown(path) + expected.substr(at + 2);
    EXPECT_EQ(s.error(), expected);
  }
}

// Every shipped file, whatever it holds, parses or fails without crashing.
TEST(ParseDicomVersusPydicom, EveryShippedFileIsHandled) {
  if (!std::filesystem::exists(kPydicomData)) GTEST_SKIP() << "python3-pydicom is not installed";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPydicomData)) {
    if (!entry.is_regular_file()) continue;
    (void)parse_dicom_slice(entry.path());
    ++seen;
  }
  // Guards against a directory that is empty or has been moved, where the loop would run over
  // nothing and the test would pass without parsing a file.
  EXPECT_GT(seen, 50u);
}

// nibabel's two consecutive slices: 2.5 mm thick, 3 mm apart.
TEST(LoadDicomSeries, RealSlicesSpacedApartFromTheirThickness) {
  const std::filesystem::path data = "/usr/lib/python3/dist-packages/nibabel/tests/data";
  if (!std::filesystem::exists(data / "0.dcm")) GTEST_SKIP() << "python3-nibabel is not installed";
  TempDir dir;
  // The two slices are copied to a directory of their own, since the package's data directory may
  // hold other files that would take part in the grouping.
  std::filesystem::copy_file(data / "0.dcm", dir / "0.dcm");
  std::filesystem::copy_file(data / "1.dcm", dir / "1.dcm");
  const auto v = MriVolume::load_dicom(dir.path());
  ASSERT_TRUE(v.has_value()) << v.error();
  // The spacing checked below is the position step projected on the normal, 3 * 0.999986 =
  // 2.999958. Falling back to the thickness would give 2.5, far outside the tolerance.
  EXPECT_EQ(v->dims, (VolumeDims{256, 256, 2}));
  // positions differ by (0, 0, 3); the normal is (0, 0.005236, 0.999986)
  EXPECT_NEAR(v->spacing[2], 3.0f * 0.999986f, 1e-5);
  EXPECT_FLOAT_EQ(v->spacing[0], 1.796875f);
  EXPECT_EQ(v->window_center, 468.0f);
  EXPECT_EQ(v->window_width, 1016.0f);
}

}  // namespace
}  // namespace cortexa
