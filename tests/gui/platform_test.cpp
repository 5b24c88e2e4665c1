// The operating-system seams with stand-in tools on PATH: zenity dialogs,
// xdg-open, and PNG decoding and Lanczos-3 resizing against Pillow and
// ImageMagick.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "cortexa/common/assets.hpp"
#include "platform/dialogs.hpp"
#include "platform/image_rgba.hpp"
#include "platform/open_path.hpp"
#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A folder on PATH (and nothing else) holding stand-ins that log their
// arguments, one per line, to <dir>/<tool>.log and answer as told by
// <dir>/<tool>.out (printed) and <dir>/<tool>.status (exit status).
class FakeTools {
 public:
  FakeTools() : old_path_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", dir_.path().c_str(), 1);
  }
  // The body runs before the members are destroyed, so PATH stops pointing at the folder before
  // dir_ goes away.
  ~FakeTools() { setenv("PATH", old_path_.c_str(), 1); }

  // The script gets by with what the shell does itself (printf, read, the [ test), since PATH
  // offers nothing else. It empties the log first, so the log describes the latest run alone, then
  // records its arguments, prints the prepared output and exits with the prepared status, or with
  // 0 when there is no status file.
  void install(const std::string& tool) {
    const fs::path script = dir_ / tool;
    const std::string d = dir_.path().string();
    // The paths stand in single quotes, so neither the folder nor the tool name may contain one.
    // IFS= and read -r keep the spaces and backslashes of an output line; a last line without a
    // newline would not be printed, because read reports the end of input and the loop stops.
    test::write_file(script, "#!/bin/sh\n"
                             ": > '" + d + "/" + tool + ".log'\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + d + "/" + tool + ".log'; done\n"
                             "[ -f '" + d + "/" + tool + ".out' ] && while IFS= read -r l; do printf '%s\\n' \"$l\"; done < '" +
                             d + "/" + tool + ".out'\n"
                             "s=0; [ -f '" + d + "/" + tool + ".status' ] && read -r s < '" + d + "/" + tool + ".status'\n"
                             "exit $s\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // Both files are rewritten on each call, so nothing of an earlier answer is left for the next
  // run.
  void answer(const std::string& tool, const std::string& out, int status) {
    test::write_file(dir_ / (tool + ".out"), out);
    test::write_file(dir_ / (tool + ".status"), std::to_string(status) + "\n");
  }
  // An empty result means either that the tool has not run or that it got no arguments. An
  // argument holding a newline comes back as several entries, and a half-written last line is left
  // out.
  std::vector<std::string> logged(const std::string& tool) const {
    std::vector<std::string> lines;
    const fs::path log = dir_ / (tool + ".log");
    if (!fs::exists(log)) return lines;
    std::string text = test::read_file(log), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return lines;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_path_;
};

// Each argument is one element of a vector, so quotes, spaces and $(x) are expected unchanged,
// with no escaping. Joining option and value with = keeps a title such as -rf from being taken for
// an option. The extension nii becomes *.nii, and the extension * becomes *.*.
TEST(Dialogs, ArgumentVectorsCarryValuesIntact) {
  const std::vector<FileFilter> filters = {{"NIfTI", {"nii", "nii.gz"}}, {"Все файлы", {"*"}}};
  EXPECT_EQ(zenity_open_args("Открыть исследование", filters),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Открыть исследование",
                                      "--file-filter=NIfTI | *.nii *.nii.gz", "--file-filter=Все файлы | *.*"}));
  EXPECT_EQ(zenity_folder_args("-rf $(x)"),
            (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=-rf $(x)"}));
  EXPECT_EQ(zenity_save_args("Сохранить", "-report 'a' \"b\".pdf", {"PDF", {"pdf"}}),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--title=Сохранить", "--filename=-report 'a' \"b\".pdf",
                                      "--file-filter=PDF | *.pdf"}));
}

TEST(Dialogs, FakeZenityAnswers) {
  FakeTools tools;
  tools.install("zenity");
  struct Case {
    const char* name;
    std::string out;
    int status;
    std::optional<fs::path> expected;
  };
  // The closing newline is taken off the answer, but a space before it belongs to the name and
  // stays. A non-zero status outweighs any output, and status 0 with just a newline counts as no
  // choice.
  const Case cases[] = {
      {"plain path", "/data/study one/a.nii.gz\n", 0, fs::path("/data/study one/a.nii.gz")},
      {"quotes and trailing space", "/d/it's \"x\" \n", 0, fs::path("/d/it's \"x\" ")},
      {"leading dash", "-rf\n", 0, fs::path("-rf")},
      {"cancelled", "", 1, std::nullopt},
      {"cancel with output", "/tmp/x\n", 1, std::nullopt},
      {"empty answer", "\n", 0, std::nullopt},
      {"tool error", "", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools.answer("zenity", c.out, c.status);
    EXPECT_EQ(pick_file("Открыть 'файл' -x", {{"NIfTI", {"nii.gz"}}}), c.expected);
    // "$@" does not include the program name, so this list lacks the "zenity" that
    // zenity_open_args puts first.
    EXPECT_EQ(tools.logged("zenity"), (std::vector<std::string>{"--file-selection", "--title=Открыть 'файл' -x",
                                                                "--file-filter=NIfTI | *.nii.gz"}));
  }
  tools.answer("zenity", "/out/report.pdf\n", 0);
  EXPECT_EQ(pick_save_file("Сохранить", "clinical protocol.pdf", {"PDF", {"pdf"}}), fs::path("/out/report.pdf"));
  EXPECT_EQ(tools.logged("zenity").at(4), "--filename=clinical protocol.pdf");
  tools.answer("zenity", "/studies\n", 0);
  EXPECT_EQ(pick_folder("Папка"), fs::path("/studies"));
}

TEST(Dialogs, MissingZenityIsACancel) {
  FakeTools tools;  // PATH holds no zenity
  EXPECT_EQ(pick_file("x", {}), std::nullopt);
  EXPECT_EQ(pick_folder("x"), std::nullopt);
  EXPECT_EQ(pick_save_file("x", "a.pdf", {"PDF", {"pdf"}}), std::nullopt);
}

// The viewer may still be starting when open_in_system_viewer returns, so the log is polled 200
// times, 25 ms apart, for about 5 seconds. A timeout gives an empty list, which fails the caller's
// comparison. The first complete line ends the wait, so this suits tools called with one argument.
std::vector<std::string> wait_for_log(const FakeTools& tools, const std::string& tool) {
  for (int i = 0; i < 200; ++i) {
    auto lines = tools.logged(tool);
    if (!lines.empty()) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

TEST(OpenPath, XdgOpenGetsOneAbsolutePath) {
  FakeTools tools;
  tools.install("xdg-open");
  tools.answer("xdg-open", "", 3);  // the outcome is ignored
  const fs::path report = tools.dir() / "-report 'a' b.pdf";
  EXPECT_TRUE(open_in_system_viewer(report));
  EXPECT_EQ(wait_for_log(tools, "xdg-open"), (std::vector<std::string>{report.string()}));

  // A relative name becomes absolute, so "-x" can never read as an option.
  fs::remove(tools.dir() / "xdg-open.log");
  // Had the first call's log not been removed, wait_for_log would return that old path at once.
  EXPECT_TRUE(open_in_system_viewer("-x.pdf"));
  EXPECT_EQ(wait_for_log(tools, "xdg-open"), (std::vector<std::string>{(fs::current_path() / "-x.pdf").string()}));
}

// The viewer that exits with 3 above still gives true, so false tells that the tool could not be
// started, not that it ended badly.
TEST(OpenPath, MissingXdgOpenIsReportedNotThrown) {
  FakeTools tools;
  EXPECT_FALSE(open_in_system_viewer("/tmp/report.pdf"));
}

// ---------------------------------------------------------------------------
// PNG and Lanczos

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  const std::string s = test::read_file(path);
  return {s.begin(), s.end()};
}

// Raw RGBA bytes of a picture as an outside tool reads it.
std::vector<std::uint8_t> raw_rgba(const std::string& command) {
  const auto r = test::run_command(command);
  // ASSERT_ macros return without a value, so they cannot be used in this function. After a
  // failure the output is still returned, and the caller has to check its size.
  EXPECT_EQ(r.exit_code, 0) << command;
  return {r.output.begin(), r.output.end()};
}

// The fixed seed makes the pictures repeatable. The 16-bit picture has one channel, and the script
// scales it by rounding to the nearest level: 128 gives (128 * 255 + 32767) // 65535 = 0, and 129
// gives 1.
TEST(Png, DecodesEveryColourTypeLikePillow) {
  TempDir dir;
  // Grey, grey+alpha, RGB, palette with transparency, 16-bit RGBA: written
  // by Pillow and read back by it as RGBA.
  const char* script =
      "import sys, numpy as np\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "rng = np.random.default_rng(7)\n"
      "g = rng.integers(0, 256, (5, 7), dtype=np.uint8)\n"
      "Image.fromarray(g, 'L').save(d + '/l.png')\n"
      "Image.fromarray(np.dstack([g, g[::-1]]), 'LA').save(d + '/la.png')\n"
      "Image.fromarray(rng.integers(0, 256, (5, 7, 3), dtype=np.uint8), 'RGB').save(d + '/rgb.png')\n"
      "p = Image.fromarray(rng.integers(0, 4, (5, 7), dtype=np.uint8), 'P')\n"
      "p.putpalette([10,20,30, 200,100,0, 0,0,255, 255,255,255]); p.info['transparency'] = bytes([255, 128, 0, 255])\n"
      "p.save(d + '/p.png', transparency=bytes([255, 128, 0, 255]))\n"
      "Image.fromarray(rng.integers(0, 65536, (5, 7), dtype=np.uint16)).save(d + '/i16.png')\n"
      "for n in ['l', 'la', 'rgb', 'p', 'i16']:\n"
      "    im = Image.open(d + '/' + n + '.png')\n"
      "    if n == 'i16': im = Image.fromarray((np.array(im, dtype=np.uint32) * 255 + 32767) // 65535).convert('L')\n"
      "    open(d + '/' + n + '.rgba', 'wb').write(im.convert('RGBA').tobytes())\n";
  test::write_file(dir / "make.py", script);
  ASSERT_EQ(test::run_command(std::string(test::kPython) + " " + (dir / "make.py").string() + " " + dir.path().string())
                .exit_code,
            0);
  for (const char* name : {"l", "la", "rgb", "p", "i16"}) {
    SCOPED_TRACE(name);
    auto decoded = decode_png_rgba(bytes_of(dir / (std::string(name) + ".png")));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 7u);
    EXPECT_EQ(decoded->height, 5u);
    const auto expected = bytes_of(dir / (std::string(name) + ".rgba"));
    // The sizes must agree (7 * 5 * 4 = 140 bytes) before the loop indexes both arrays.
    ASSERT_EQ(decoded->pixels.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // One level of slack leaves room for another way of reducing 16 bits: 255 becomes 1 when
      // rounded to the nearest level, but 0 when just the high byte is kept.
      ASSERT_LE(std::abs(int(decoded->pixels[i]) - int(expected[i])), 1) << "byte " << i;
    }
  }
}

TEST(Png, BrokenInputIsAnError) {
  const std::vector<std::uint8_t> cases[] = {{}, {'n', 'o', 't', 'p', 'n', 'g'}};
  for (const auto& bytes : cases) {
    auto decoded = decode_png_rgba(bytes);
    ASSERT_FALSE(decoded);
    // With position 0, rfind can match at the very start alone, so this is a starts-with check.
    EXPECT_EQ(decoded.error().rfind("Failed to decode PNG: ", 0), 0u) << decoded.error();
  }
  // A valid header over a truncated body.
  auto icon = find_asset("assets/icons/cortexa_icon.png");
  ASSERT_TRUE(icon);
  std::vector<std::uint8_t> truncated(icon->begin(), icon->begin() + icon->size() / 2);
  EXPECT_FALSE(decode_png_rgba(truncated));
  EXPECT_FALSE(load_png_rgba("/nonexistent/icon.png"));
}

TEST(Lanczos, ShrunkIconMatchesImageMagick) {
  // Debian's ImageMagick itself, whatever else is first on PATH.
  const char* convert = "/usr/bin/convert";
  if (!test::have_program(convert)) GTEST_SKIP() << "ImageMagick is not installed";
  auto icon = find_asset("assets/icons/cortexa_icon.png");
  ASSERT_TRUE(icon);
  auto decoded = decode_png_rgba(*icon);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 1024u);
  const ImageRgba small = resize_lanczos3(*decoded, 64, 64);
  ASSERT_EQ(small.pixels.size(), 64u * 64u * 4u);

  TempDir dir;
  test::write_file(dir / "icon.png", std::string(icon->begin(), icon->end()));
  // The ! forces 64 x 64 whatever the aspect ratio, and the quotes keep the shell from reading it.
  // -depth 8 with rgba:- writes four bytes per pixel to standard output, so both arrays can be
  // compared index by index.
  const auto reference = raw_rgba(std::string(convert) + " " + test::shell_quote((dir / "icon.png").string()) +
                                  " -filter Lanczos -resize '64x64!' -depth 8 rgba:-");
  ASSERT_EQ(reference.size(), small.pixels.size());
  int worst_alpha = 0, worst_colour = 0;
  for (std::size_t p = 0; p < 64 * 64; ++p) {
    worst_alpha = std::max(worst_alpha, std::abs(int(small.pixels[p * 4 + 3]) - int(reference[p * 4 + 3])));
    // Colour matters where the pixel shows.
    if (reference[p * 4 + 3] >= 64) {
      for (int c = 0; c < 3; ++c) {
        worst_colour = std::max(worst_colour, std::abs(int(small.pixels[p * 4 + c]) - int(reference[p * 4 + c])));
      }
    }
  }
  EXPECT_LE(worst_alpha, 3);
  EXPECT_LE(worst_colour, 6);
}

// A flat picture stays flat when the filter weights sum to one for every output pixel, including
// those at the borders, where the kernel reaches past the picture. The sizes cover shrinking,
// growing, a single pixel and no change.
TEST(Lanczos, SizesAndFlatImages) {
  ImageRgba flat;
  flat.width = 9;
  flat.height = 4;
  for (std::size_t i = 0; i < 9 * 4; ++i) flat.pixels.insert(flat.pixels.end(), {200, 10, 90, 255});
  for (auto [w, h] : {std::pair{3u, 2u}, std::pair{64u, 64u}, std::pair{1u, 1u}, std::pair{9u, 4u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const ImageRgba out = resize_lanczos3(flat, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
      EXPECT_EQ(out.pixels[p * 4 + 0], 200);
      EXPECT_EQ(out.pixels[p * 4 + 1], 10);
      EXPECT_EQ(out.pixels[p * 4 + 2], 90);
      EXPECT_EQ(out.pixels[p * 4 + 3], 255);
    }
  }
  // An empty source gives a blank picture of the requested size, 4 * 4 * 4 = 64 zero bytes, while
  // a zero target width gives no bytes.
  EXPECT_EQ(resize_lanczos3(ImageRgba{}, 4, 4).pixels, std::vector<std::uint8_t>(64, 0));
  EXPECT_TRUE(resize_lanczos3(flat, 0, 5).pixels.empty());
}

// The colour has to be weighted by alpha: an equal mix of the two halves without it would give a
// red of about 128 instead of 255. The edge falls between output pixels 1 and 2, and the filter
// reaches across it.
TEST(Lanczos, TransparentPixelsAddNoDarkFringe) {
  // Opaque red beside transparent black: colour stays red wherever it shows.
  ImageRgba img;
  img.width = 16;
  img.height = 1;
  for (int x = 0; x < 16; ++x) {
    if (x < 8) {
      img.pixels.insert(img.pixels.end(), {255, 0, 0, 255});
    } else {
      img.pixels.insert(img.pixels.end(), {0, 0, 0, 0});
    }
  }
  const ImageRgba out = resize_lanczos3(img, 4, 1);
  for (int x = 0; x < 4; ++x) {
    if (out.pixels[x * 4 + 3] > 0) {
      EXPECT_EQ(out.pixels[x * 4 + 0], 255) << x;
    }
  }
}

}  // namespace
}  // namespace cortexa::gui
