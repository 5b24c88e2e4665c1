// Slice rendering, the cache tag (checked against an independent SipHash-1-3
// in Python) and the preview grey mapping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "imaging/cache_home.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::CacheHome;
using test::TempDir;
namespace fs = std::filesystem;

// Covers the path from a study on disk to a rendered slice: the tag that names the cached file,
// the grey mapping for previews, and the render call with its lesion data. The tag is compared
// with a Python script run as a separate process. The render tests write real files into temporary
// folders, call render_slice_native and check both the response and the files it leaves. The name
// of a rendered file is rebuilt from short_tag_hash, so a fault in the tag would surface in the
// first test, not in the render tests.
TEST(ShortTagHash, MatchesAnIndependentSipHash) {
  const char* kSipHash = R"(
import sys
M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
def rnd(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
    v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2
    v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0
    v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]
def siphash13(data, k0=0, k1=0):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]
    n = len(data)
    for i in range(0, n - n % 8, 8):
        m = int.from_bytes(data[i:i + 8], 'little')
        v[3] ^= m; v = rnd(v); v[0] ^= m
    tail = data[n - n % 8:]
    b = ((n & 0xff) << 56) | int.from_bytes(tail + bytes(8 - len(tail)), 'little')
    v[3] ^= b; v = rnd(v); v[0] ^= b
    v[2] ^= 0xff
    for _ in range(3): v = rnd(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]
for text in sys.argv[1:]:
    print('%012x' % (siphash13(text.encode('utf-8') + b'\xff') & ((1 << 48) - 1)))
)";
  // Lengths are chosen around the 8-byte blocks, counting the 0xff byte the script appends.
  // "exactly8" becomes 9 bytes, a full block and a tail of one; "fifteen chars!!" becomes 16, two
  // full blocks and an empty tail. The Cyrillic name checks that UTF-8 bytes are hashed, not
  // characters.
  const std::vector<std::string> texts = {"", "a", "C:/data/Patient-1/flair.nii.gz", "/data/study/t1.nii",
                                          "/DATA/STUDY/T1.NII", "снимок.png", "exactly8", "fifteen chars!!"};
  TempDir dir;
  test::write_file(dir / "siphash.py", std::string(kSipHash));
  std::string command = std::string(test::kPython) + " " + test::shell_quote((dir / "siphash.py").string());
  // Quoting keeps the empty text as an argument of its own and protects the blanks and exclamation
  // marks from the shell.
  for (const auto& t : texts) command += " " + test::shell_quote(t);
  const auto r = test::run_command(command);
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> expected;
  // Splits the output into one tag per line. The loop relies on the newline that Python's print
  // puts after every line to move start forward.
  std::size_t start = 0;
  while (start < r.output.size()) {
    const std::size_t end = r.output.find('\n', start);
    expected.push_back(r.output.substr(start, end - start));
    start = end + 1;
  }
  // A lost or extra line would pair tags with the wrong texts, so the test stops here.
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string tag = short_tag_hash(texts[i]);
    EXPECT_EQ(tag, expected[i]);
    // 48 bits in hexadecimal, with leading zeros kept.
    EXPECT_EQ(tag.size(), 12u);
    // A second call must agree, because the tag has to find the same cache file again.
    EXPECT_EQ(short_tag_hash(texts[i]), tag);
  }
  // Upper and lower case are not folded: paths that differ only in case get different tags.
  EXPECT_NE(short_tag_hash("/data/study/t1.nii"), short_tag_hash("/DATA/STUDY/T1.NII"));
}

TEST(NormalizeSliceToGray, Cases) {
  // 19 positive values: all zeros.
  std::vector<float> few(19, 5.0f);
  // The zero brings the slice to 20 pixels but leaves 19 positive ones, so the limit must count
  // positive values and not the slice length.
  few.push_back(0.0f);
  EXPECT_EQ(normalize_slice_to_gray_u8(few), std::vector<std::uint8_t>(20, 0));
  // All positive values equal: nothing lies above the background.
  EXPECT_EQ(normalize_slice_to_gray_u8(std::vector<float>(50, 3.0f)), std::vector<std::uint8_t>(50, 0));
  // 1..100: background sorted[14] = 15; foreground 16..100 (85 values);
  // low = base[1] = 17, high = base[77] = 93, range 76.
  std::vector<float> ramp;
  for (int v = 1; v <= 100; ++v) ramp.push_back(static_cast<float>(v));
  // NaN and -4 go to the end, so value v stays at index v - 1. They must not enter the ranking
  // either, or the background and both limits would shift.
  ramp.push_back(std::numeric_limits<float>::quiet_NaN());
  ramp.push_back(-4.0f);
  const auto out = normalize_slice_to_gray_u8(ramp);
  ASSERT_EQ(out.size(), ramp.size());
  for (int v = 1; v <= 15; ++v) EXPECT_EQ(out[v - 1], 0) << v;  // at or below the background
  EXPECT_EQ(out[15], 0);                                         // 16 lies below low = 17
  EXPECT_EQ(out[16], 0);                                         // 17 = low
  // (55 - 17) / 76 is exactly 0.5, and 127.5 is cut to 127, not rounded to 128.
  EXPECT_EQ(out[54], static_cast<std::uint8_t>((55.0f - 17.0f) / 76.0f * 255.0f));
  EXPECT_EQ(out[92], 255);                                       // 93 = high
  // 100 lies above high and would scale to about 278, so it has to be clamped before it becomes a
  // byte.
  EXPECT_EQ(out[99], 255);
  EXPECT_EQ(out[100], 0);  // NaN
  EXPECT_EQ(out[101], 0);  // negative
}

// A study of 20x16x6 and a mask with 2, 5 and 5 lesion rectangles on the
// axial slices 1, 3 and 4.
void write_study(const fs::path& folder, const std::string& image_name, const std::string& mask_name) {
  test::NiftiFields image = test::ramp_float_volume(20, 16, 6);
  test::write_file(folder / image_name, test::nifti_bytes(image));
  // An empty mask name leaves a study with the image alone.
  if (mask_name.empty()) return;
  std::vector<float> mask(20 * 16 * 6, 0.0f);
  auto lesion = [&](std::size_t x, std::size_t y, std::size_t z) {
    mask[x + 20 * (y + 16 * z)] = 1.0f;
    mask[x + 1 + 20 * (y + 16 * z)] = 1.0f;  // two pixels: the smallest box
  };
  lesion(2, 2, 1);
  lesion(10, 10, 1);
  // Each lesion is two pixels wide and starts four after the last, at x = 1, 5, 9, 13 and 17, so
  // the five never touch. Slices 3 and 4 tie on purpose, to test which one is suggested.
  for (const std::size_t z : {3u, 4u})
    for (std::size_t k = 0; k < 5; ++k) lesion(1 + 4 * k, 5, z);
  // Built from the same ramp as the image so that both share one grid; only the voxel values are
  // replaced.
  test::NiftiFields m = test::ramp_float_volume(20, 16, 6);
  m.data = test::encode_values(mask);
  test::write_file(folder / mask_name, test::nifti_bytes(m));
}

TEST(RenderSlice, VolumeWithMask) {
  CacheHome cache;
  TempDir dir;
  // The two names differ in case (T1 and t1), so the mask is found only if pairing ignores case.
  write_study(dir.path(), "case_T1.nii", "case_t1_seg.nii");
  const std::string path = path_to_text(dir / "case_T1.nii");
  struct Case {
    const char* name;
    std::int64_t index;
    std::string axis;
    std::size_t rendered;
    std::size_t total;
    std::size_t boxes;
    const char* file_axis;
  };
  // Axis words match only in lower case; "Coronal" falls back to axial. On coronal y = 5 the
  // lesions of slices 3 and 4 lie on top of each other and merge into five 2x2 blocks. Sagittal x
  // = 0 is empty, as the first lesion starts at x = 1.
  const Case cases[] = {
      {"negative index: the first slice with the most boxes", -1, "axial", 3, 6, 5, "axial"},
      {"index past the end renders the last slice", 99, "axial", 5, 6, 0, "axial"},
      {"slice with two boxes", 1, "axial", 1, 6, 2, "axial"},
      {"capitalised axis renders axial, named by the axis word", 1, "Coronal", 1, 6, 2, "axial"},
      {"coronal: five 2x2 blocks on y = 5", 5, "coronal", 5, 16, 5, "coronal"},
      {"sagittal", 0, "sagittal", 0, 20, 0, "sagittal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SliceRenderResponse r = render_slice_native(path, c.index, c.axis);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.slice_index, c.rendered);
    EXPECT_EQ(r.total_slices, c.total);
    ASSERT_TRUE(r.roi_boxes.has_value());
    // The list is present even when it is empty; a successful render never leaves it unset here.
    EXPECT_EQ(r.roi_boxes->size(), c.boxes);
    EXPECT_EQ(r.roi_count, c.boxes);
    EXPECT_EQ(r.has_lesions, c.boxes > 0);
    EXPECT_EQ(r.shape, (std::array<std::size_t, 3>{20, 16, 6}));
    ASSERT_TRUE(r.execution_time_ms.has_value());
    // The name carries the slice actually rendered, not the index asked for: a request for 99 is
    // stored under 5.
    const fs::path expected_file = cache.previews() / ("render_" + short_tag_hash(path) + "_" + c.file_axis + "_" +
                                                       std::to_string(c.rendered) + ".png");
    EXPECT_EQ(r.image_path, forward_slashes(path_to_text(expected_file)));
    EXPECT_TRUE(fs::exists(expected_file));
  }
  const SliceRenderResponse axial = render_slice_native(path, -1, "axial");
  // Slices 3 and 4 both have five boxes; the lower index wins.
  EXPECT_EQ(axial.suggested_slice, 3u);
  EXPECT_EQ(axial.lesion_slices, (std::vector<std::size_t>{1, 3, 4}));
  // Keys are slice indices as text, and slices without a box have no entry.
  EXPECT_EQ(axial.lesion_box_counts, (std::map<std::string, std::size_t>{{"1", 2}, {"3", 5}, {"4", 5}}));
  // Widened boxes: a 2x1 lesion at columns 1..2, row 16-1-5 = 10.
  const RoiBox& box = axial.roi_boxes->front();
  // Two columns plus 2 on each side make 6, which is raised to the smallest display size of 12.
  EXPECT_EQ(box.width, 12.0f);
  EXPECT_EQ(box.height, 12.0f);
  // The area stays the lesion's pixel count, not the 144 of the widened box.
  EXPECT_EQ(box.area, 2.0f);
  // The rendered PNG is the plain slice (no overlay): grey RGBA.
  const auto png = load_2d_image_file(*axial.image_path);
  ASSERT_TRUE(png.has_value()) << png.error();
  // One image pixel per voxel, with no scaling: an axial slice is 20 by 16.
  EXPECT_EQ(png->width, 20u);
  EXPECT_EQ(png->height, 16u);
}

TEST(RenderSlice, VolumeWithoutMaskAndFailures) {
  CacheHome cache;
  TempDir dir;
  // The last extension decides: the bytes are plain NIfTI although .NII.GZ occurs inside the name.
  write_study(dir.path(), "SCAN.NII.GZ.nii", "");
  test::write_file(dir / "Plain.NII.GZ", test::gzip_bytes(test::nifti_bytes(test::ramp_float_volume(20, 16, 1))));
  {
    const auto r = render_slice_native(path_to_text(dir / "SCAN.NII.GZ.nii"), -1, "axial");
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.suggested_slice, 3u);  // the middle, 6 / 2
    // A negative index takes the suggested slice, which without lesions is the middle one.
    EXPECT_EQ(r.slice_index, 3u);
    EXPECT_TRUE(r.roi_boxes->empty());
    EXPECT_TRUE(r.lesion_slices->empty());
    EXPECT_TRUE(r.lesion_box_counts->empty());
    EXPECT_EQ(r.has_lesions, false);
  }
  {
    // Upper-case .NII.GZ is NIfTI; one axial slice: always slice 0.
    const auto r = render_slice_native(path_to_text(dir / "Plain.NII.GZ"), 7, "axial");
    ASSERT_TRUE(r.success) << r.error.value_or("");
    // With a single slice, the requested index 7 is held to 0.
    EXPECT_EQ(r.total_slices, 1u);
    EXPECT_EQ(r.slice_index, 0u);
  }
  {
    const std::string missing = path_to_text(dir / "missing.nii");
    const auto r = render_slice_native(missing, 0, "axial");
    EXPECT_FALSE(r.success);
    // The message joins the path with the system's own error text.
    EXPECT_EQ(r.error, "Failed to read " + missing + ": No such file or directory");
    // On failure the result fields stay unset rather than holding zeros or empty values.
    EXPECT_FALSE(r.image_path.has_value());
    EXPECT_FALSE(r.shape.has_value());
    EXPECT_FALSE(r.execution_time_ms.has_value());
  }
  {
    // An extension other than NIfTI sends the path to the picture reader, whose message starts
    // differently. Only that start is compared.
    const auto r = render_slice_native(path_to_text(dir / "x.bmp"), 0, "axial");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error->rfind("Ошибка чтения 2D изображения: ", 0), 0u);
  }
}

TEST(RenderSlice, PicturePath) {
  CacheHome cache;
  TempDir dir;
  // A dark picture: rejected by the gate, so no model is involved.
  std::vector<std::uint8_t> grey(40 * 30, 0);
  // The upper-case extension checks that pictures, too, are recognised whatever the case.
  ASSERT_TRUE(write_png(dir / "Slice.PNG", 40, 30, 1, grey).has_value());
  const std::string path = path_to_text(dir / "Slice.PNG");
  // A picture has one slice and no axes, so index 5 and "sagittal" have no effect on the result.
  const auto r = render_slice_native(path, 5, "sagittal");
  ASSERT_TRUE(r.success) << r.error.value_or("");
  // The response points at the source picture itself, not at a rendered copy.
  EXPECT_EQ(r.image_path, forward_slashes(path));
  EXPECT_EQ(r.slice_index, 0u);
  EXPECT_EQ(r.total_slices, 1u);
  EXPECT_EQ(r.suggested_slice, 0u);
  // Width, height and a depth of 1.
  EXPECT_EQ(r.shape, (std::array<std::size_t, 3>{40, 30, 1}));
  EXPECT_EQ(r.has_lesions, false);
  EXPECT_TRUE(r.roi_boxes->empty());
  EXPECT_TRUE(r.lesion_slices->empty());
  EXPECT_TRUE(r.lesion_box_counts->empty());
  EXPECT_FALSE(fs::exists(cache.previews()));  // nothing is written for a picture
}

}  // namespace
}  // namespace cortexa
