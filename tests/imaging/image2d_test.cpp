// 2D pictures: decoding against Pillow, the out-of-distribution gate on real
// and synthetic pictures, bilinear resampling against scikit-image, and the
// classification with a stub model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/inference/onnx_engine.hpp"
#include "cortexa/inference/onnx_runtime.hpp"
#include "imaging/cache_home.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::CacheHome;
using test::TempDir;
namespace fs = std::filesystem;

// Checks the path of a 2D picture from file to classification: decoding, the gate that refuses
// pictures unlike a brain MRI, resizing, and the label, boxes and overlay made from a model's
// output. Expected values are either written here or computed by Python libraries through
// python(), which exchanges data as JSON or raw files in a temporary directory. brain_like
// supplies a picture the gate accepts, and the classification tests pass in their own predictor,
// so no trained model is needed. Tests that depend on Python modules or the example pictures skip
// when these are absent.
const fs::path kItkData = "/usr/share/doc/insighttoolkit5-examples/examples/Data";

bool have_python_module(const char* module) {
  // Importing the module in a new interpreter is the test itself, and its error output is dropped.
  // The name goes into the command as it stands, so callers pass plain module names.
  return test::run_command(std::string(test::kPython) + " -c 'import " + module + "' 2>/dev/null").exit_code == 0;
}

// Runs a Python snippet with arguments and returns its standard output.
std::string python(const TempDir& dir, const std::string& code, const std::vector<std::string>& args) {
  // The script always has the same name, so each call replaces the one before; the run is over by
  // the time the function returns.
  test::write_file(dir / "snippet.py", code);
  std::string command = std::string(test::kPython) + " " + test::shell_quote((dir / "snippet.py").string());
  for (const auto& a : args) command += " " + test::shell_quote(a);
  const auto r = test::run_command(command);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. After a failure the caller still gets whatever was printed.
  EXPECT_EQ(r.exit_code, 0) << code;
  return r.output;
}

// ---------------------------------------------------------------------------
// Loading

TEST(Load2DImage, RealSlicesMatchPillow) {
  if (!fs::exists(kItkData) || !have_python_module("PIL")) GTEST_SKIP() << "insighttoolkit5-examples or Pillow missing";
  TempDir dir;
  // Pillow's decoding: palette -> RGB, grey stays grey; our grey = (R+G+B)/765 or byte/255.
  const char* kDump = R"(
import sys, json
from PIL import Image
im = Image.open(sys.argv[1])
colour = im.mode not in ('L', 'LA', 'I;16', 'I')
im = im.convert('RGB' if colour else 'L')
px = list(im.getdata())
luma = [(r + g + b) / 765.0 for (r, g, b) in px] if colour else [v / 255.0 for v in px]
print(json.dumps({'w': im.width, 'h': im.height, 'colour': colour, 'luma': luma}))
)";
  // The set mixes grey and colour files. The script decides on colour from Pillow's mode before
  // converting, so a palette file counts as colour even if all its entries are grey.
  for (const char* name : {"BrainMidSagittalSlice.png", "BrainProtonDensitySlice.png", "BrainT1Slice.png",
                           "FatMRISlice.png", "VisibleWomanHeadSlice.png"}) {
    SCOPED_TRACE(name);
    const auto ours = load_2d_image_file(kItkData / name);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    const auto j = parse_json_strict(python(dir, kDump, {(kItkData / name).string()}));
    ASSERT_TRUE(j.has_value());
    const Json& e = *j;
    EXPECT_EQ(ours->width, e["w"].get<std::size_t>());
    EXPECT_EQ(ours->height, e["h"].get<std::size_t>());
    // The RGB bytes are kept only for colour files; their absence is how later steps know that a
    // picture is grey.
    EXPECT_EQ(ours->rgb.has_value(), e["colour"].get<bool>());
    ASSERT_EQ(ours->luma.size(), e["luma"].size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < ours->luma.size(); ++i) {
      // The script divides in 64 bits and the loader stores 32-bit floats, so the last digits may
      // differ. 1e-6 is far below one grey level, which is about 0.0039.
      if (std::fabs(ours->luma[i] - e["luma"][i].get<double>()) > 1e-6) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(Load2DImage, FormatsWrittenByPillow) {
  if (!have_python_module("PIL")) GTEST_SKIP() << "Pillow missing";
  TempDir dir;
  // A 20x18 gradient in several encodings.
  python(dir, R"(
import sys
from PIL import Image
d = sys.argv[1]
g = Image.new('L', (20, 18))
g.putdata([(x * 12 + y * 3) % 256 for y in range(18) for x in range(20)])
g.save(d + '/grey.png')
g.convert('RGB').save(d + '/rgb.png')
g.convert('RGBA').save(d + '/rgba.png')
g.convert('LA').save(d + '/grey_alpha.png')
g.convert('P').save(d + '/palette.png')
g.convert('P').save(d + '/palette_transparent.png', transparency=0)
g.save(d + '/grey_transparent.png', transparency=5)
g.convert('RGB').save(d + '/rgb_transparent.png', transparency=(0, 0, 0))
g.save(d + '/grey.jpg', quality=100)
g.convert('RGB').save(d + '/rgb.JPEG', quality=100)
i16 = Image.new('I;16', (20, 18))
i16.putdata([((x * 12 + y * 3) % 256) * 257 for y in range(18) for x in range(20)])
i16.save(d + '/grey16.png')
)",
         {dir.path().string()});
  // All the files hold the same gradient, so a single formula gives the expected pixels and the
  // table lists only what differs from format to format.
  struct Case {
    const char* file;
    bool colour;
    double tolerance;  // JPEG is lossy
  };
  // The 16-bit file stores v * 257, and since 255 * 257 = 65535 it scales to the same v / 255 as
  // the 8-bit files. Palette files count as colour although the gradient is grey. The upper-case
  // .JPEG shows that the extension is matched without regard to case.
  const Case cases[] = {{"grey.png", false, 0}, {"rgb.png", true, 1e-6}, {"rgba.png", true, 1e-6},
                        {"grey_alpha.png", false, 0}, {"palette.png", true, 1e-6}, {"grey16.png", false, 0},
                        // a transparent colour (tRNS chunk) is dropped like an alpha channel
                        {"palette_transparent.png", true, 1e-6}, {"grey_transparent.png", false, 0},
                        {"rgb_transparent.png", true, 1e-6},
                        {"grey.jpg", false, 0.02}, {"rgb.JPEG", true, 0.02}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = load_2d_image_file(dir / c.file);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 20u);
    EXPECT_EQ(image->height, 18u);
    EXPECT_EQ(image->rgb.has_value(), c.colour);
    for (std::size_t y = 0; y < 18; ++y)
      for (std::size_t x = 0; x < 20; ++x) {
        // The gradient wraps at 256: at x = 19, y = 17 it is 228 + 51 = 279, which leaves 23 and
        // so 23 / 255. The sharp jump makes swapped or shifted rows and columns easy to notice.
        const double expected = ((x * 12 + y * 3) % 256) / 255.0;
        ASSERT_NEAR(image->luma[y * 20 + x], expected, c.tolerance + 1e-6) << x << "," << y;
      }
  }
}

TEST(Load2DImage, Errors) {
  TempDir dir;
  const std::string prefix = "Ошибка чтения 2D изображения: ";
  test::write_file(dir / "scan.bmp", std::string("BM...."));
  // The PNG and JPEG files start with a proper signature and go on with garbage, so the failure
  // comes from decoding. The table checks just the prefix for them, as the rest of the text is up
  // to the decoder.
  test::write_file(dir / "broken.png", std::string("\x89PNG\r\n\x1a\n garbage", 17));
  test::write_file(dir / "broken.jpg", std::string("\xff\xd8\xff garbage", 12));
  // Valid PNG headers declaring large pictures and nothing else: an empty
  // IDAT chunk (its CRC is that of "IDAT") follows the header.
  auto png_header = [](std::uint32_t width, std::uint32_t height) {
    // The 8-byte signature, the chunk length 13 and the chunk type. The length 16 is given because
    // the literal contains zero bytes.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores its numbers with the most significant byte first, so the shifts run from 24 down
    // to 0.
    for (const std::uint32_t v : {width, height})
      for (int i = 3; i >= 0; --i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    // Bit depth 8, colour type 0 for grey, then compression, filter and interlace method, all 0.
    // Together with width and height this makes the 13 bytes announced above.
    bytes += std::string("\x08\x00\x00\x00\x00", 5);
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes, starting
    // after the 8 bytes of signature and 4 of length. With a wrong checksum the header itself
    // would be refused and the size limit never reached.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    for (int i = 3; i >= 0; --i) bytes += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return bytes + std::string("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);
  };
  // The three sizes surround the limit: 8192 * 8192 = 67108864 is exactly allowed, one more row
  // makes 67117056 and is too much, and 20000 * 20000 is far above. The pixel data need not exist,
  // because the size must be judged from the header.
  test::write_file(dir / "huge.png", png_header(20000, 20000));
  test::write_file(dir / "over.png", png_header(8192, 8193));
  test::write_file(dir / "limit.png", png_header(8192, 8192));
  struct Case {
    const char* file;
    std::string expected_start;
  };
  const Case cases[] = {
      {"scan.bmp", prefix + "unsupported image format"},
      {"missing.png", prefix + "No such file or directory"},
      {"broken.png", prefix},
      {"broken.jpg", prefix},
      {"huge.png", prefix + "image of 20000x20000 pixels exceeds the limit of 67108864 pixels"},
      {"over.png", prefix + "image of 8192x8193 pixels exceeds the limit of 67108864 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = load_2d_image_file(dir / c.file);
    ASSERT_FALSE(image.has_value());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without scanning the rest of the message.
    EXPECT_EQ(image.error().rfind(c.expected_start, 0), 0u) << image.error();
  }
  // At the limit the header passes; the missing pixel data fails.
  const auto at_limit = load_2d_image_file(dir / "limit.png");
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().find("exceeds the limit"), std::string::npos) << at_limit.error();
}

TEST(Load2DImage, DicomPictureIsWindowedAndFlipped) {
  TempDir dir;
  test::DicomBuilder d(true);
  // Bits Allocated is 16 and there is no window in the file, so the grey range has to be taken
  // from the pixels themselves.
  d.meta(0x0010, "UI", "1.2.840.10008.1.2.1").add_u16(0x0028, 0x0010, 2).add_u16(0x0028, 0x0011, 2).add_u16(0x0028, 0x0100, 16);
  test::write_file(dir / "one.DCM", d.pixels_u16({10, 20, 30, 40}).bytes());
  const auto image = load_2d_image_file(dir / "one.DCM");
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_FALSE(image->rgb.has_value());
  // p1 = 10, p99 = 40: file row 0 (10, 20) is the first picture row again.
  EXPECT_EQ(image->luma, (std::vector<float>{0.0f, 10.0f / 30.0f, 20.0f / 30.0f, 1.0f}));
  // The error of the DICOM loader is passed on as it is, without the prefix that the other formats
  // put in front of theirs.
  const auto missing = load_2d_image_file(dir / "none.dcm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "DICOM path is neither a file nor a directory: " + path_to_text(dir / "none.dcm"));
}

// ---------------------------------------------------------------------------
// bilinear_resize

TEST(BilinearResize, MatchesScikitImage) {
  if (!have_python_module("skimage")) GTEST_SKIP() << "python3-skimage missing";
  TempDir dir;
  struct Case {
    // Source and target are given as width, then height. The script swaps them, since numpy and
    // scikit-image take rows first.
    std::size_t sw, sh, tw, th;
  };
  // The cases enlarge, shrink by an uneven ratio, shrink one axis while enlarging the other, start
  // from a single column that has no neighbour to blend with, and shrink by exactly 4.
  const Case cases[] = {{32, 32, 128, 128}, {181, 217, 128, 128}, {7, 5, 3, 11}, {1, 4, 5, 2}, {128, 128, 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
    std::vector<float> src(c.sw * c.sh);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(std::sin(0.37 * i) * 0.5 + 0.5);
    // The raw floats are written as they lie in memory and read back as '<f4', which relies on a
    // little-endian machine.
    test::write_file(dir / "src.bin", std::string(reinterpret_cast<const char*>(src.data()), src.size() * 4));
    // With order=1, mode='edge' and no anti-aliasing, scikit-image does plain bilinear sampling
    // and repeats the border pixels, also when it shrinks. The result goes to a file in 64 bits
    // rather than to standard output, so no digits are lost in printing.
    const std::string out = python(dir, R"(
import sys, numpy as np
from skimage.transform import resize
sw, sh, tw, th = map(int, sys.argv[2:6])
a = np.fromfile(sys.argv[1], dtype='<f4').reshape(sh, sw).astype(np.float64)
r = resize(a, (th, tw), order=1, mode='edge', anti_aliasing=False, preserve_range=True)
r.astype('<f8').tofile(sys.argv[1] + '.out')
)",
                                   {(dir / "src.bin").string(), std::to_string(c.sw), std::to_string(c.sh),
                                    std::to_string(c.tw), std::to_string(c.th)});
    (void)out;
    const std::string expected_bytes = test::read_file(dir / "src.bin.out");
    std::vector<double> expected(expected_bytes.size() / 8);
    // Copying into a vector of doubles avoids reading them through a char pointer that may not be
    // aligned for them.
    std::memcpy(expected.data(), expected_bytes.data(), expected.size() * 8);
    const auto ours = bilinear_resize(src, c.sw, c.sh, c.tw, c.th);
    ASSERT_EQ(ours.size(), expected.size());
    for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], expected[i], 1e-6) << i;
  }
}

TEST(BilinearResize, IdentityConstantAndEmpty) {
  std::vector<float> grid(32 * 32);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i % 7) * 0.25f;
  // An unchanged size must return the input bit for bit, so sampling points have to fall exactly
  // on pixel centres.
  EXPECT_EQ(bilinear_resize(grid, 32, 32, 32, 32), grid);
  const std::vector<float> constant(9 * 4, 0.3f);
  for (const float v : bilinear_resize(constant, 9, 4, 17, 3)) EXPECT_FLOAT_EQ(v, 0.3f);
  // A target with no pixels gives an empty list. A source declared with no width gives a target of
  // the right size, 2 * 2 zeros, even though the vector passed in is not empty.
  EXPECT_EQ(bilinear_resize(grid, 32, 32, 0, 5), std::vector<float>{});
  EXPECT_EQ(bilinear_resize(grid, 0, 32, 2, 2), std::vector<float>(4, 0.0f));
}

// ---------------------------------------------------------------------------
// Out-of-distribution gate

// A dark disc of "brain" on black: the shape every check accepts.
std::vector<float> brain_like(std::size_t w, std::size_t h) {
  // The ellipse has half-axes of 0.4 of the width and 0.45 of the height, so the corners, where r
  // is about 2.8, stay exactly black. Inside, the cosine and a small texture keep the values
  // between about 0.10 and 0.68, above the 0.06 that the scripts below use to separate brain from
  // background.
  std::vector<float> v(w * h, 0.0f);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // Dividing by 2.0 makes the subtraction a floating-point one. With unsigned integers, x - w
      // / 2 would wrap to a huge number left of the centre.
      const double dx = (x - w / 2.0) / (w * 0.4), dy = (y - h / 2.0) / (h * 0.45);
      const double r = dx * dx + dy * dy;
      if (r < 1.0) v[y * w + x] = static_cast<float>(0.35 + 0.25 * std::cos(6.0 * r) + 0.02 * ((x * 7 + y * 3) % 5));
    }
  return v;
}

TEST(OodGate, SyntheticCases) {
  const auto brain = brain_like(64, 64);
  std::vector<std::uint8_t> grey_rgb;
  // Each grey value is repeated three times, so all channels are equal and the colour measure is 0
  // although RGB data is present.
  for (const float v : brain) grey_rgb.insert(grey_rgb.end(), 3, static_cast<std::uint8_t>(v * 255));
  std::vector<std::uint8_t> red(64 * 64 * 3, 0);
  for (std::size_t i = 0; i < 64 * 64; ++i) red[3 * i] = static_cast<std::uint8_t>(brain[i] * 255);
  std::vector<float> flat(64 * 64, 0.5f);
  std::vector<float> narrow(64 * 64);
  // The values alternate between 0.50 and 0.57. The total range of 0.07 is too small for the gate
  // even though neighbouring pixels differ everywhere.
  for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = 0.5f + 0.07f * static_cast<float>(i % 2);
  std::vector<float> white_background = brain;
  // Only background pixels are exactly 0, because brain_like keeps the ellipse well above it, so
  // the brain itself is left unchanged.
  for (float& v : white_background) v = v == 0.0f ? 0.95f : v;
  std::vector<float> checker(64 * 64);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) checker[y * 64 + x] = ((x + y) % 2) ? 0.9f : 0.1f;
  // Corners dark, centre bright: noise that passes the corner check.
  std::vector<float> noisy(64 * 64, 0.0f);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      // The four corner squares of 6 x 6 pixels stay black. Without them the picture would be
      // refused for its bright corners, as the checkerboard is, and the noise check would not be
      // reached.
      const bool corner = (y < 6 || y >= 58) && (x < 6 || x >= 58);
      if (!corner) noisy[y * 64 + x] = static_cast<float>((x * 31 + y * 17) % 7) / 6.0f;
    }

  struct Case {
    const char* name;
    std::size_t w, h;
    // Points to the vectors built above, or is null for a grey picture; those vectors have to
    // outlive the table.
    const std::vector<std::uint8_t>* rgb;
    std::vector<float> luma;
    std::optional<std::string> expected;
  };
  // Where several reasons apply, the expected one shows the order of the checks. The flat and the
  // narrow picture have bright corners too, but are refused for their range, and the checkerboard
  // is refused for its corners before its noise is measured. The geometry check covers both a side
  // that is too short, 15 pixels, and a value count that does not match width * height.
  const std::vector<Case> cases = {
      {"accepted", 64, 64, nullptr, brain, std::nullopt},
      {"grey stored as RGB passes the colour check", 64, 64, &grey_rgb, brain, std::nullopt},
      {"narrow", 15, 200, nullptr, std::vector<float>(15 * 200, 0.5f),
       std::string("Некорректная геометрия матрицы изображения (15x200)")},
      {"wrong value count", 64, 64, nullptr, std::vector<float>(10, 0.5f),
       std::string("Некорректная геометрия матрицы изображения (64x64)")},
      // mean |R-G| + |G-B| = mean red level = mean grey of the disc picture
      {"colour", 64, 64, &red, brain, std::string("Цветное не-МРТ изображение (высокая хроматичность RGB=0.213)")},
      {"flat", 64, 64, nullptr, flat, std::string("Вырожденное/пустое изображение (низкий динамический диапазон)")},
      {"narrow range with noise", 64, 64, nullptr, narrow,
       std::string("Вырожденное/пустое изображение (низкий динамический диапазон)")},
      {"white background", 64, 64, nullptr, white_background,
       std::string("Отсутствует краниальный контур МРТ (светлый фон по углам кадра)")},
      {"checkerboard noise", 64, 64, nullptr, checker,
       std::string("Отсутствует краниальный контур МРТ (светлый фон по углам кадра)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate_mri_ood_rgb_or_luma(c.w, c.h, c.rgb, c.luma), c.expected);
  }
  const auto tv = evaluate_mri_ood_rgb_or_luma(64, 64, nullptr, noisy);
  // Only the start of the text is compared, so the measured noise value may change with the
  // formula while the reason must not.
  ASSERT_TRUE(tv.has_value());
  EXPECT_EQ(tv->rfind("Высокочастотный шум / некорректный матричный сигнал (TV=", 0), 0u) << *tv;
}

TEST(OodGate, RealPictures) {
  if (!fs::exists(kItkData)) GTEST_SKIP() << "insighttoolkit5-examples missing";
  struct Case {
    const char* file;
    std::optional<std::string> expected_start;  // nothing: accepted
  };
  const Case cases[] = {
      // brain MRI slices: grey, palette and RGB files
      {"BrainMidSagittalSlice.png", std::nullopt},
      {"BrainProtonDensitySlice.png", std::nullopt},
      {"BrainT1Slice.png", std::nullopt},
      {"BrainProtonDensitySlice256x256.png", std::nullopt},
      // colour photographs and label maps
      {"VisibleWomanHeadSlice.png", std::string("Цветное не-МРТ изображение")},
      {"WatershedSegmentation.png", std::string("Цветное не-МРТ изображение")},
      {"VisibleWomanEyeSlice.png", std::string("Цветное не-МРТ изображение")},
      // synthetic test patterns: fine stripes and a near-empty spectrum
      {"DiagonalLines.png", std::string("Высокочастотный шум / некорректный матричный сигнал (TV=0.400)")},
      {"FFTCosinus.png", std::string("Вырожденное/пустое изображение (низкий динамический диапазон)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto image = load_2d_image_file(kItkData / c.file);
    ASSERT_TRUE(image.has_value()) << image.error();
    // A grey picture has no RGB bytes and passes null, which leaves the colour check without data.
    // For a colour picture the pointer refers into image, which stays alive during the call.
    const auto reason = evaluate_mri_ood_rgb_or_luma(image->width, image->height, image->rgb ? &*image->rgb : nullptr,
                                                     image->luma);
    // With no expected text the picture must be accepted; the reason is then printed only if one
    // was returned after all.
    if (!c.expected_start) {
      EXPECT_FALSE(reason.has_value()) << *reason;
    } else {
      ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(reason->rfind(*c.expected_start, 0), 0u) << *reason;
    }
  }
}

// ---------------------------------------------------------------------------
// Classification with a stub model

// Fixed probabilities; the activation maps of all four classes are zero
// except one bright 5x5 blob in the map of `blob_class`.
Vision2DPredictor stub_model(std::array<float, 4> probabilities, std::size_t blob_class, std::size_t blob_row,
                             std::size_t blob_col, std::size_t* calls = nullptr) {
  // Everything is captured by value, so the predictor may outlive this call. calls is captured as
  // a pointer, and the counter it points to must live as long as the predictor is used.
  return [=](std::span<const float> pixels) -> Result<Vision2DOutput> {
    if (calls != nullptr) ++*calls;
    // Doubles as a check of the caller: had the picture not been resized to the model's input
    // size, the outcome would be "Unavailable" and the tests would fail.
    if (pixels.size() != kVision2DPixels) return make_error("bad input");
    Vision2DOutput out;
    out.probabilities = probabilities;
    // Four maps of 32 x 32 = 1024 values follow one another in class order. The background is
    // negative, which counts as no activation and must not become part of a box.
    out.extra_values.assign(4 * 1024, -0.5f);
    // A cell lies at class * 1024 + row * 32 + column. Row and column have to be at most 27 for
    // the 5 x 5 blob to stay inside its map; a larger column would spill into the next row.
    for (std::size_t r = blob_row; r < blob_row + 5; ++r)
      for (std::size_t c = blob_col; c < blob_col + 5; ++c) out.extra_values[blob_class * 1024 + r * 32 + c] = 3.0f;
    return out;
  };
}

TEST(Classify2D, StubModelOutcomes) {
  CacheHome cache;
  const auto brain = brain_like(128, 128);
  struct Case {
    const char* name;
    std::array<float, 4> probabilities;
    std::size_t blob_class;
    const char* label;
    float confidence;
    std::size_t boxes;
    std::size_t lesion_count;
    bool abnormal;
  };
  // The rows fix the class order: 0 Alzheimers, 1 Control, 2 MCI, 3 Multiple_Sclerosis. Boxes come
  // from the map of the winning class alone, so a blob in map 0 gives none when class 3 wins.
  // Confidence is rounded to one decimal, 0.7234 giving 72.3. The lesion count is not simply the
  // number of boxes: multiple sclerosis without a box still counts 1, and MCI with one box counts
  // 0.
  const Case cases[] = {
      {"multiple sclerosis with a blob", {0.05f, 0.1f, 0.05f, 0.8f}, 3, "Multiple_Sclerosis", 80.0f, 1, 1, true},
      {"multiple sclerosis, blob in another class map", {0.05f, 0.1f, 0.05f, 0.8f}, 0, "Multiple_Sclerosis", 80.0f, 0, 1, true},
      {"control never has boxes", {0.1f, 0.7234f, 0.1f, 0.0766f}, 1, "Control", 72.3f, 0, 0, false},
      {"tie goes to the lower index", {0.4f, 0.4f, 0.1f, 0.1f}, 0, "Alzheimers", 40.0f, 1, 1, true},
      {"MCI", {0.1f, 0.2f, 0.65f, 0.05f}, 2, "MCI", 65.0f, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = classify_2d_slice_array(128, 128, nullptr, brain, "stubtag", false, stub_model(c.probabilities, c.blob_class, 14, 14));
    EXPECT_EQ(r.label, c.label);
    EXPECT_FLOAT_EQ(r.confidence_pct, c.confidence);
    ASSERT_EQ(r.rois.size(), c.boxes);
    EXPECT_EQ(r.lesion_count, c.lesion_count);
    EXPECT_EQ(r.is_abnormal, c.abnormal);
    EXPECT_FALSE(r.is_ood);
    EXPECT_FALSE(r.heatmap_path.has_value());
    // The limits checked below leave some pixels of play, because bilinear enlargement softens the
    // blob's edge and the box depends on where the threshold cuts that slope.
    if (c.boxes == 1) {
      // The blob covers map cells 14..18 of 32, i.e. pixels around 56..76 of 128.
      const RoiBox& b = r.rois[0];
      EXPECT_GE(b.left, 50.0f);
      EXPECT_LE(b.left, 60.0f);
      EXPECT_GE(b.top, 50.0f);
      EXPECT_LE(b.top, 60.0f);
      EXPECT_GE(b.left + b.width, 70.0f);
      EXPECT_LE(b.left + b.width, 82.0f);
      EXPECT_GE(b.area, 12.0f);
    }
  }
}

// The boxes of a stub model's activation maps against an independent
// computation: scikit-image's bilinear resize, then scipy's 8-connected
// labelling of the pixels at or above the threshold.
TEST(Classify2D, BoxesMatchScipyLabelling) {
  if (!have_python_module("skimage") || !have_python_module("scipy")) GTEST_SKIP() << "python3-skimage or scipy missing";
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t width, height;
    std::vector<std::pair<std::size_t, std::size_t>> blobs;  // top-left map cells of 5x5 blobs
  };
  // The second and third pictures are not square, so the map is stretched by different factors
  // along x and y, and a mix-up of the two would move the boxes.
  const Case cases[] = {
      {"one blob, square picture", 128, 128, {{14, 14}}},
      {"one blob, picture of another shape", 181, 217, {{10, 20}}},
      {"three blobs", 160, 120, {{4, 6}, {18, 10}, {12, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto brain = brain_like(c.width, c.height);
    // Built outside the predictor because the script needs the same map. The offset 3 * 1024
    // selects the class that wins with the probabilities given below.
    std::vector<float> cam(4 * 1024, -0.5f);
    for (const auto& [row, col] : c.blobs)
      for (std::size_t r = row; r < row + 5; ++r)
        for (std::size_t q = col; q < col + 5; ++q) cam[3 * 1024 + r * 32 + q] = 3.0f;
    const auto model = [&](std::span<const float>) -> Result<Vision2DOutput> {
      Vision2DOutput out;
      out.probabilities = {0.05f, 0.1f, 0.05f, 0.8f};
      out.extra_values = cam;
      return out;
    };
    const auto r = classify_2d_slice_array(c.width, c.height, nullptr, brain, "t", false, model);
    test::write_file(dir / "luma.bin", std::string(reinterpret_cast<const char*>(brain.data()), brain.size() * 4));
    // Only the 1024 values of the winning class are handed over; the script never sees the other
    // three maps.
    test::write_file(dir / "cam.bin", std::string(reinterpret_cast<const char*>(cam.data() + 3 * 1024), 1024 * 4));
    // The threshold is the larger of 0.55 and the value 88 % of the way up the sorted heat inside
    // the mask. Pixels that touch at a corner belong together, regions below 12 pixels are
    // dropped, and at most ten boxes remain, largest first. Python's sort keeps the order of equal
    // areas, so ties stay in the order of labelling.
    const std::string out = python(dir, R"(
import sys, json, numpy as np
from skimage.transform import resize
from scipy import ndimage
w, h = int(sys.argv[3]), int(sys.argv[4])
luma = np.fromfile(sys.argv[1], dtype='<f4').reshape(h, w)
cam = np.maximum(np.fromfile(sys.argv[2], dtype='<f4').reshape(32, 32), 0).astype(np.float64)
act = resize(cam, (h, w), order=1, mode='edge', anti_aliasing=False, preserve_range=True)
mask = luma > 0.06
if not mask.any(): mask[:] = True
heat = np.where(mask, np.maximum(act, 0), 0)
hn = np.clip(heat / heat.max(), 0, 1)
vals = np.sort(hn[mask])
t = max(vals[(len(vals) - 1) * 88 // 100], 0.55)
labels, k = ndimage.label(mask & (hn >= t), structure=np.ones((3, 3)))
boxes = []
for i, sl in enumerate(ndimage.find_objects(labels)):
    area = int((labels[sl] == i + 1).sum())
    if area >= 12:
        boxes.append([sl[1].start, sl[0].start, sl[1].stop - sl[1].start, sl[0].stop - sl[0].start, area])
boxes.sort(key=lambda b: -b[4])
print(json.dumps(boxes[:10]))
)",
                                   {(dir / "luma.bin").string(), (dir / "cam.bin").string(), std::to_string(c.width),
                                    std::to_string(c.height)});
    const auto expected = parse_json_strict(out);
    ASSERT_TRUE(expected.has_value()) << out;
    ASSERT_EQ(r.rois.size(), expected->size());
    // Also compares with the number of blobs put in, so that two empty lists cannot pass as
    // agreement.
    EXPECT_EQ(r.rois.size(), c.blobs.size());
    for (std::size_t i = 0; i < r.rois.size(); ++i) {
      SCOPED_TRACE(i);
      const Json& e = (*expected)[i];
      // The box edges and areas are whole pixel counts, which a float holds exactly, so no
      // tolerance is needed.
      EXPECT_EQ(r.rois[i].left, e[0].get<float>());
      EXPECT_EQ(r.rois[i].top, e[1].get<float>());
      EXPECT_EQ(r.rois[i].width, e[2].get<float>());
      EXPECT_EQ(r.rois[i].height, e[3].get<float>());
      EXPECT_EQ(r.rois[i].area, e[4].get<float>());
    }
  }
}

// The overlay's colours against numpy on the same heat map (read back with
// Pillow); 32-bit and 64-bit arithmetic may differ by one level.
TEST(Classify2D, OverlayMatchesNumpy) {
  if (!have_python_module("skimage") || !have_python_module("PIL")) GTEST_SKIP() << "python3-skimage or Pillow missing";
  CacheHome cache;
  TempDir dir;
  constexpr std::size_t kW = 150, kH = 130;
  const auto brain = brain_like(kW, kH);
  std::vector<float> cam(4 * 1024, 0.0f);
  // The remainders of 101 scatter values from -1 to 3 over the map. The overlay thus meets
  // negative cells, weak heat below its cut-off and the full scale, all in one picture.
  for (std::size_t i = 0; i < 1024; ++i) cam[3 * 1024 + i] = static_cast<float>((i * 37) % 101) / 25.0f - 1.0f;
  const auto model = [&](std::span<const float>) -> Result<Vision2DOutput> {
    Vision2DOutput out;
    out.probabilities = {0.05f, 0.1f, 0.05f, 0.8f};
    out.extra_values = cam;
    return out;
  };
  const auto r = classify_2d_slice_array(kW, kH, nullptr, brain, "numpy", true, model);
  ASSERT_TRUE(r.heatmap_path.has_value());
  test::write_file(dir / "luma.bin", std::string(reinterpret_cast<const char*>(brain.data()), brain.size() * 4));
  test::write_file(dir / "cam.bin", std::string(reinterpret_cast<const char*>(cam.data() + 3 * 1024), 1024 * 4));
  // Heat above 0.15 inside the mask is blended with a weight of 0.58 * h^0.85; other pixels stay
  // grey. At full heat on grey 0.5 the weight is 0.58: red is 0.92 * 0.58 + 0.42 * 0.5 = 0.7436 or
  // level 189, green is 0.21 or 53, and blue is 0.2912 or 74, fractions being cut off.
  const std::string out = python(dir, R"(
import sys, numpy as np
from PIL import Image
from skimage.transform import resize
w, h = int(sys.argv[3]), int(sys.argv[4])
luma = np.fromfile(sys.argv[1], dtype='<f4').reshape(h, w).astype(np.float64)
cam = np.maximum(np.fromfile(sys.argv[2], dtype='<f4').reshape(32, 32), 0).astype(np.float64)
act = resize(cam, (h, w), order=1, mode='edge', anti_aliasing=False, preserve_range=True)
mask = luma > 0.06
if not mask.any(): mask[:] = True
heat = np.where(mask, np.maximum(act, 0), 0)
hn = np.clip(heat / heat.max(), 0, 1)
g = np.clip(luma, 0, 1)
a = np.where((hn > 0.15) & mask, 0.58 * hn ** 0.85, 0)
base = (1 - a) * g
rgb = np.stack([(1 - 0.08 * hn) * a + base, 0.72 * (1 - hn) ** 1.4 * a + base, (0.08 + 0.06 * hn) * a + base], -1)
expected = np.clip(rgb * 255, 0, 255).astype(np.int64)
ours = np.asarray(Image.open(sys.argv[5]).convert('RGB')).astype(np.int64)
print(int(np.abs(ours - expected).max()) if ours.shape == expected.shape else 'shape')
)",
                                 {(dir / "luma.bin").string(), (dir / "cam.bin").string(), std::to_string(kW),
                                  std::to_string(kH), *r.heatmap_path});
  // The script prints the largest difference over all pixels and channels, or the word "shape" if
  // the sizes differ, which fails here as well.
  EXPECT_TRUE(out == "0\n" || out == "1\n") << "largest colour difference: " << out;
}

TEST(Classify2D, RejectedUnavailableAndOverlay) {
  CacheHome cache;
  const auto brain = brain_like(128, 128);
  std::size_t calls = 0;
  // An even grey picture fails the gate. The overlay is requested on purpose, to show that a
  // refused picture gets none.
  const auto rejected = classify_2d_slice_array(128, 128, nullptr, std::vector<float>(128 * 128, 0.5f), "t", true,
                                                stub_model({0, 0, 0, 1}, 3, 1, 1, &calls));
  EXPECT_EQ(calls, 0u);  // the model is not run on a rejected picture
  EXPECT_EQ(rejected.label, "Out_Of_Distribution");
  EXPECT_EQ(rejected.diagnosis_text, "Вне домена МРТ головного мозга (OOD)");
  EXPECT_EQ(rejected.region_text, "Вырожденное/пустое изображение (низкий динамический диапазон)");
  // The reason is reported twice, as the region text and in a field of its own, and the two must
  // stay the same.
  EXPECT_EQ(rejected.ood_reason, rejected.region_text);
  EXPECT_EQ(rejected.sequence_text, "Изображение отклонено (Non-MRI OOD)");
  EXPECT_TRUE(rejected.is_ood);
  EXPECT_FALSE(rejected.is_abnormal);
  EXPECT_FALSE(rejected.heatmap_path.has_value());

  // The picture itself passes the gate, so this outcome is caused by the predictor's error alone.
  const auto failing = [](std::span<const float>) -> Result<Vision2DOutput> { return make_error("no runtime"); };
  const auto unavailable = classify_2d_slice_array(128, 128, nullptr, brain, "t", true, failing);
  EXPECT_EQ(unavailable.label, "Unavailable");
  EXPECT_EQ(unavailable.diagnosis_text, "Классификация недоступна");
  EXPECT_EQ(unavailable.region_text, "ONNX 2D Vision не инициализирован");
  EXPECT_EQ(unavailable.sequence_text, "МРТ Срез (2D)");
  EXPECT_EQ(unavailable.confidence_pct, 0.0f);
  // A failed run is neither a finding nor a refusal: both flags stay false and only the label
  // tells that nothing was assessed.
  EXPECT_FALSE(unavailable.is_abnormal);
  EXPECT_FALSE(unavailable.is_ood);
  EXPECT_TRUE(unavailable.rois.empty());
  EXPECT_FALSE(unavailable.heatmap_path.has_value());
  EXPECT_FLOAT_EQ(unavailable.brain_parenchymal_fraction, 0.82f);

  const auto with_overlay = classify_2d_slice_array(128, 128, nullptr, brain, "abc123", true,
                                                    stub_model({0, 0, 0, 1}, 3, 10, 10));
  ASSERT_TRUE(with_overlay.heatmap_path.has_value());
  // The file name is built from the tag passed in. Two calls with the same tag therefore address
  // the same file.
  const fs::path expected = cache.root() / "mri_gradcam" / "gradcam_abc123.png";
  EXPECT_EQ(*with_overlay.heatmap_path, expected.string());
  // Reading the file back proves that it is a complete PNG of the picture's own size, and in
  // colour although the input was grey.
  const auto overlay = load_2d_image_file(expected);
  ASSERT_TRUE(overlay.has_value()) << overlay.error();
  EXPECT_EQ(overlay->width, 128u);
  EXPECT_TRUE(overlay->rgb.has_value());
}

// Components of 11 pixels are dropped, of 12 kept; at most 10 boxes.
TEST(Classify2D, ComponentSizeAndCount) {
  // 128x128 picture, activation map upsampled x4: a map cell becomes ~4x4
  // pixels. Fourteen separate hot cells give fourteen components.
  const auto brain = brain_like(128, 128);
  const auto model = [](std::span<const float>) -> Result<Vision2DOutput> {
    Vision2DOutput out;
    out.probabilities = {0, 0, 0, 1};
    out.extra_values.assign(4 * 1024, 0.0f);
    for (std::size_t k = 0; k < 14; ++k) {
      // k = 0 to 13 fills a grid with four cells to a row, at rows and columns 8, 12, 16 and 20.
      // Three cold cells between neighbours keep the enlarged spots from growing together into one
      // component.
      const std::size_t r = 8 + 4 * (k / 4), c = 8 + 4 * (k % 4);
      // The peaks rise from 1.00 to 1.13, so the spots differ slightly while even the weakest
      // stays well above the threshold once the map is scaled by its maximum.
      out.extra_values[3 * 1024 + r * 32 + c] = 1.0f + 0.01f * static_cast<float>(k);
    }
    return out;
  };
  const auto r = classify_2d_slice_array(128, 128, nullptr, brain, "t", false, model);
  EXPECT_EQ(r.label, "Multiple_Sclerosis");
  EXPECT_EQ(r.rois.size(), 10u);
  // The largest components are kept and come first; equal areas are allowed next to each other.
  for (std::size_t i = 1; i < r.rois.size(); ++i) EXPECT_GE(r.rois[i - 1].area, r.rois[i].area);
  for (const RoiBox& b : r.rois) EXPECT_GE(b.area, 12.0f);
  // The count follows the limited list of boxes, so it is 10 here and not the 14 spots in the map.
  EXPECT_EQ(r.lesion_count, 10u);
}

// Activation values that are not finite (a damaged or foreign model file)
// carry no activation: the boxes and the overlay are those of the same map
// with zeros there.
TEST(Classify2D, NonFiniteActivationsCountAsNone) {
  CacheHome cache;
  const auto brain = brain_like(128, 128);
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const auto model_with = [](float a, float b) {
    return [a, b](std::span<const float>) -> Result<Vision2DOutput> {
      Vision2DOutput out;
      out.probabilities = {0.05f, 0.1f, 0.05f, 0.8f};
      out.extra_values.assign(4 * 1024, 0.0f);
      for (std::size_t r = 14; r < 19; ++r)
        for (std::size_t c = 14; c < 19; ++c) out.extra_values[3 * 1024 + r * 32 + c] = 3.0f;
      // The odd values go to every third cell of row 4 and of column 27. Neither crosses the blob
      // at rows and columns 14 to 18, so replacing them with zeros leaves the blob's own heat
      // unchanged.
      for (std::size_t c = 0; c < 32; c += 3) out.extra_values[3 * 1024 + 4 * 32 + c] = a;
      for (std::size_t r = 0; r < 32; r += 3) out.extra_values[3 * 1024 + r * 32 + 27] = b;
      return out;
    };
  };
  // The same map with zeros in those places sets the expected boxes and overlay. One infinite or
  // NaN cell that was let through would spoil the maximum by which the whole map is scaled.
  const auto reference = classify_2d_slice_array(128, 128, nullptr, brain, "zeros", true, model_with(0.0f, 0.0f));
  ASSERT_EQ(reference.rois.size(), 1u);
  ASSERT_TRUE(reference.heatmap_path.has_value());
  struct Case {
    const char* name;
    float a, b;
  };
  const Case cases[] = {{"NaN", kNaN, kNaN}, {"infinities", kInf, -kInf}, {"NaN and infinity", kNaN, kInf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag differs from the reference's "zeros". With the same tag this call would overwrite
    // the reference overlay and the comparison below would hold a file against itself.
    const auto r = classify_2d_slice_array(128, 128, nullptr, brain, "odd", true, model_with(c.a, c.b));
    EXPECT_EQ(r.label, "Multiple_Sclerosis");
    ASSERT_EQ(r.rois.size(), 1u);
    EXPECT_EQ(r.rois[0].left, reference.rois[0].left);
    EXPECT_EQ(r.rois[0].top, reference.rois[0].top);
    EXPECT_EQ(r.rois[0].width, reference.rois[0].width);
    EXPECT_EQ(r.rois[0].area, reference.rois[0].area);
    ASSERT_TRUE(r.heatmap_path.has_value());
    // The files are compared byte by byte. EXPECT_TRUE is used because EXPECT_EQ would print both
    // binary contents on failure.
    EXPECT_TRUE(test::read_file(*r.heatmap_path) == test::read_file(*reference.heatmap_path)) << "overlays differ";
  }
}

// Probabilities that are not finite mean the model run failed: the picture
// was not assessed, never "Alzheimers" at NaN %.
TEST(Classify2D, NonFiniteProbabilitiesAreAModelFailure) {
  const auto brain = brain_like(128, 128);
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  // One bad value is enough, wherever it stands. In the first row 0.8 would still be a clear
  // finite maximum, and in the third the minus infinity could never win, yet both runs count as
  // failed.
  const std::array<float, 4> cases[] = {
      {kNaN, 0.1f, 0.1f, 0.8f}, {0.1f, kInf, 0.1f, 0.8f}, {0.1f, 0.1f, 0.1f, -kInf}, {kNaN, kNaN, kNaN, kNaN}};
  for (const auto& probabilities : cases) {
    SCOPED_TRACE(testing::Message() << probabilities[0] << " " << probabilities[1] << " " << probabilities[2] << " "
                                    << probabilities[3]);
    const auto r = classify_2d_slice_array(128, 128, nullptr, brain, "t", false, stub_model(probabilities, 3, 14, 14));
    EXPECT_EQ(r.label, "Unavailable");
    EXPECT_EQ(r.confidence_pct, 0.0f);
    EXPECT_FALSE(r.is_abnormal);
    EXPECT_TRUE(r.rois.empty());
    EXPECT_EQ(r.lesion_count, 0u);
  }
}

// The same outcome through ONNX Runtime: a stub model file whose outputs are
// constants (probabilities; four 32x32 activation maps with one blob in the
// "Multiple_Sclerosis" map), run by the runtime's 2D session call.
TEST(Classify2D, StubOnnxModelThroughTheRuntime) {
  if (!have_python_module("onnx")) GTEST_SKIP() << "python3-onnx missing";
  const auto env = get_ort_env();
  if (!env) GTEST_SKIP() << "ONNX Runtime unavailable: " << env.error();
  TempDir dir;
  // The graph multiplies the mean of its input by zero and adds that to the constants. The outputs
  // are thus tied to the input, as in a real model, but keep their values for any finite picture.
  // The blob at 14:19 covers the same cells 14 to 18 as in the C++ stub.
  python(dir, R"(
import sys, numpy as np
from onnx import TensorProto, helper, numpy_helper, save
probs = np.array([[0.05, 0.1, 0.05, 0.8]], dtype=np.float32)
cam = np.full((1, 4, 32, 32), -0.5, dtype=np.float32)
cam[0, 3, 14:19, 14:19] = 3.0
nodes = [
    helper.make_node('ReduceMean', ['image'], ['mean'], keepdims=0),
    helper.make_node('Mul', ['mean', 'zero'], ['nothing']),
    helper.make_node('Add', ['probs_const', 'nothing'], ['probs']),
    helper.make_node('Add', ['cam_const', 'nothing'], ['cam']),
]
graph = helper.make_graph(nodes, 'stub_vision',
    [helper.make_tensor_value_info('image', TensorProto.FLOAT, [1, 1, 128, 128])],
    [helper.make_tensor_value_info('probs', TensorProto.FLOAT, [1, 4]),
     helper.make_tensor_value_info('cam', TensorProto.FLOAT, [1, 4, 32, 32])],
    [numpy_helper.from_array(probs, 'probs_const'), numpy_helper.from_array(cam, 'cam_const'),
     numpy_helper.from_array(np.array(0.0, dtype=np.float32), 'zero')])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)])
model.ir_version = 7
save(model, sys.argv[1])
)",
         {(dir / "stub.onnx").string()});
  auto session = load_session_from_path_or_bytes(**env, dir / "stub.onnx", {});
  ASSERT_TRUE(session.has_value()) << session.error();
  const auto brain = brain_like(128, 128);
  // The lambda adapts the session call to the predictor type. It refers to the session without
  // owning it, which works because the call ends before the session does.
  const auto r = classify_2d_slice_array(128, 128, nullptr, brain, "onnx", false,
                                         [&](std::span<const float> pixels) { return run_vision_2d_session(*session, pixels); });
  EXPECT_EQ(r.label, "Multiple_Sclerosis");
  EXPECT_FLOAT_EQ(r.confidence_pct, 80.0f);
  ASSERT_EQ(r.rois.size(), 1u);
  // The limits are those used for the C++ stub, since probabilities and map are the same; a
  // difference would have to come from the way through the runtime.
  EXPECT_GE(r.rois[0].left, 50.0f);
  EXPECT_LE(r.rois[0].left + r.rois[0].width, 82.0f);
  EXPECT_EQ(r.lesion_count, 1u);
}

// Every truncation of valid PNG and JPEG files fails cleanly or loads.
TEST(Load2DImage, TruncatedFilesNeverCrash) {
  TempDir dir;
  std::vector<std::uint8_t> pixels(40 * 30 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_png(dir / "full.png", 40, 30, 3, pixels).has_value());
  // Each entry pairs the name to write under with the full contents. The extension in the name has
  // to fit the contents, as it is part of how the loader is told the format.
  std::vector<std::pair<std::string, std::string>> files{{"cut.png", test::read_file(dir / "full.png")}};
  if (fs::exists(kItkData / "BrainT1Slice.png")) files.emplace_back("cut.png", test::read_file(kItkData / "BrainT1Slice.png"));
  if (have_python_module("PIL")) {
    // 33 x 17 is no multiple of the 8-pixel JPEG blocks, so the picture also has partly filled
    // blocks at its right and lower edge.
    python(dir, "import sys\nfrom PIL import Image\nImage.new('RGB', (33, 17), (90, 20, 200)).save(sys.argv[1], quality=90)\n",
           {(dir / "full.jpg").string()});
    files.emplace_back("cut.jpg", test::read_file(dir / "full.jpg"));
  }
  for (const auto& [name, full] : files) {
    SCOPED_TRACE(name);
    // Limits the work to about 300 cuts per file: 90000 bytes are cut every 300. Files below 300
    // bytes would get a step of 0 and an endless loop, hence the minimum of 1.
    const std::size_t step = std::max<std::size_t>(1, full.size() / 300);
    for (std::size_t n = 0; n < full.size(); n += step) {
      test::write_file(dir / name, std::string_view(full.data(), n));
      const auto image = load_2d_image_file(dir / name);
      // A cut may still load, for example when only trailing bytes are gone. The picture must then
      // be complete in size, and an error must carry the usual prefix.
      if (!image) EXPECT_EQ(image.error().rfind("Ошибка чтения 2D изображения: ", 0), 0u);
      else EXPECT_EQ(image->luma.size(), image->width * image->height);
    }
  }
}

// A complete small JPEG whose frame header is patched to declare 4000 x 4000
// pixels: its scan ends (at the end-of-image marker) long before the picture
// does, so the decoder would fill 16 million pixels from a few hundred bytes.
TEST(Load2DImage, JpegWhoseScanEndsBeforeThePictureIsRefused) {
  if (!have_python_module("PIL")) GTEST_SKIP() << "python3-pil is not installed";
  TempDir dir;
  python(dir, "import sys\nfrom PIL import Image\nImage.new('L', (16, 16), 90).save(sys.argv[1], quality=90)\n",
         {(dir / "small.jpg").string()});
  std::string bytes = test::read_file(dir / "small.jpg");
  // The file has to load before it is patched; otherwise the refusal below could have another
  // cause.
  ASSERT_TRUE(load_2d_image_file(dir / "small.jpg").has_value());
  // FF C0 marks the frame header of a baseline JPEG, the kind Pillow writes by default.
  const std::size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // SOF0: marker, length (2), precision (1), height (2), width (2).
  for (std::size_t offset : {sof + 5, sof + 7}) {
    // Height starts 2 + 2 + 1 = 5 bytes after the marker and width 2 bytes later, each with the
    // high byte first: 4000 is 0x0FA0, so 0F then A0. The 16 million pixels are below the limit of
    // 67108864, so the size check alone does not stop this file.
    bytes[offset] = static_cast<char>(4000 >> 8);
    bytes[offset + 1] = static_cast<char>(4000 & 0xFF);
  }
  test::write_file(dir / "bomb.jpg", bytes);
  const auto image = load_2d_image_file(dir / "bomb.jpg");
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().rfind("Ошибка чтения 2D изображения: ", 0), 0u) << image.error();
}

// Arithmetic-coded JPEG files of a few hundred bytes that declare huge
// pictures (the fuzz regressions, written by tests/fuzz/make_seeds.py): the
// frame header over the pixel limit, or more scans than the limit.
TEST(Load2DImage, JpegBombsAreRefused) {
  TempDir dir;
  struct Case {
    const char* regression;
    std::string error;
  };
  const std::string prefix = "Ошибка чтения 2D изображения: ";
  // The first file declares 33026 * 7426 = 245251076 pixels, more than three times the limit. The
  // second is refused for its number of scans, since every scan can make the decoder pass over the
  // whole picture again.
  const Case cases[] = {
      {"jpeg-arith-huge-frame", prefix + "image of 33026x7426 pixels exceeds the limit of 67108864 pixels"},
      {"jpeg-arith-many-scans", prefix + "JPEG file has more than 32 scans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regression);
    const std::string bytes = test::read_file(test::source_dir() / "tests/fuzz/regressions/image2d" / c.regression);
    // An empty file would leave no selector byte to cut off, and substr(1) on an empty view
    // throws.
    ASSERT_FALSE(bytes.empty());
    test::write_file(dir / "bomb.jpg", std::string_view(bytes).substr(1));  // the fuzz selector byte dropped
    const auto image = load_2d_image_file(dir / "bomb.jpg");
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), c.error);
  }
}

// Real progressive files stay well under the scan limit and decode like
// Pillow decodes them.
TEST(Load2DImage, ProgressiveJpegMatchesPillow) {
  if (!have_python_module("PIL")) GTEST_SKIP() << "python3-pil is not installed";
  TempDir dir;
  // Three different formulas for red, green and blue make swapped channels visible. The script
  // writes the progressive file and, next to it, Pillow's own decoding of that file as raw RGB
  // bytes, so the losses of the encoding are the same on both sides.
  python(dir,
         "import sys\nfrom PIL import Image\n"
         "im = Image.new('RGB', (40, 24))\n"
         "im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for y in range(24) for x in range(40)])\n"
         "im.save(sys.argv[1], quality=92, progressive=True)\n"
         "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n",
         {(dir / "p.jpg").string(), (dir / "p.rgb").string()});
  const auto image = load_2d_image_file(dir / "p.jpg");
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_TRUE(image->rgb.has_value());
  const std::string expected = test::read_file(dir / "p.rgb");
  ASSERT_EQ(image->rgb->size(), expected.size());
  int worst = 0;
  // The bytes from the string go through an unsigned type first; where char is signed, values
  // above 127 would turn negative and give false differences.
  for (std::size_t i = 0; i < expected.size(); ++i)
    worst = std::max(worst, std::abs(int((*image->rgb)[i]) - int(static_cast<std::uint8_t>(expected[i]))));
  EXPECT_LE(worst, 1);  // the same libjpeg-turbo; only the upsampling may differ
}

TEST(WritePng, GreyRgbRgbaRoundTrip) {
  TempDir dir;
  const std::vector<std::uint8_t> grey{0, 64, 128, 255, 1, 2};
  ASSERT_TRUE(write_png(dir / "g.png", 3, 2, 1, grey).has_value());
  const auto g = load_2d_image_file(dir / "g.png");
  ASSERT_TRUE(g.has_value());
  // Index 1 is the second pixel of the first row, so writing and reading back keep the row order,
  // unlike the DICOM reader with its reversed rows.
  EXPECT_EQ(g->luma[1], 64.0f / 255.0f);
  std::vector<std::uint8_t> rgba(3 * 2 * 4, 200);
  ASSERT_TRUE(write_png(dir / "c.png", 3, 2, 4, rgba).has_value());
  EXPECT_TRUE(load_2d_image_file(dir / "c.png").has_value());
  // The parent directory "no" does not exist and is not created by write_png; the failure comes
  // back as an error text.
  const auto bad = write_png(dir / "no" / "x.png", 3, 2, 1, grey);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Failed to write ", 0), 0u);
  // Three channels need 3 * 2 * 3 = 18 bytes and the vector has 6. The count must be checked
  // before encoding, or rows would be read past its end.
  EXPECT_FALSE(write_png(dir / "short.png", 3, 2, 3, grey).has_value());
}

}  // namespace
}  // namespace cortexa
