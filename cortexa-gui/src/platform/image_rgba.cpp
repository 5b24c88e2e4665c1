// PNG decoding through libpng's simplified API, and Lanczos-3 resizing.

#include "platform/image_rgba.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "cortexa/common/paths.hpp"

namespace cortexa::gui {

// ============================================================================
// PNG
// ============================================================================

namespace {
// Decoded pictures above this many pixels are refused from their header:
// 2^28 pixels is 1 GiB of RGBA.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
}  // namespace

namespace {

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

struct PngFailure {
  std::string message;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes.size() - reader->offset) png_error(png, "file ends early");
  std::copy_n(reader->bytes.data() + reader->offset, length, out);
  reader->offset += length;
}

void record_error(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

// The classic libpng reader: the simplified API would treat 16-bit samples
// as linear light and gamma-encode them on the way to 8 bits; here they are
// scaled (v * 255 / 65535, rounded), as every other viewer shows them.
Result<ImageRgba> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return make_error("Failed to decode PNG: not a PNG image");
  }
  PngFailure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, record_error, ignore_warning);
  if (!png) return make_error("Failed to decode PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return make_error("Failed to decode PNG: out of memory");
  }
  MemoryReader reader{bytes, 0};
  // Everything libpng may jump over lives behind one pointer set before setjmp.
  struct Decoding {
    ImageRgba out;
    std::vector<png_bytep> rows;
  };
  const auto d = std::make_unique<Decoding>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error("Failed to decode PNG: " + failure.message);
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error("Failed to decode PNG: image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels is too large");
  }
  const png_byte colour = png_get_color_type(png, info);
  png_set_expand(png);  // palette -> RGB, grey below 8 bits -> 8, tRNS -> alpha
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return make_error("Failed to decode PNG: unsupported pixel layout");
  }
  d->out.width = width;
  d->out.height = height;
  d->out.pixels.resize(std::size_t{width} * height * 4);
  d->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) d->rows[y] = d->out.pixels.data() + std::size_t{y} * width * 4;
  png_read_image(png, d->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(d->out);
}

Result<ImageRgba> load_png_rgba(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return make_error(bytes.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  return decode_png_rgba({data, bytes->size()});
}

// ============================================================================
// Lanczos-3
// ============================================================================

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;

double sinc(double x) {
  if (std::fabs(x) < 1e-12) return 1.0;
  const double px = kPi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// The taps of one output sample: first source index and normalised weights.
struct Taps {
  std::size_t first = 0;
  std::vector<double> weights;
};

// Output sample i sits at source position (i + 0.5) * scale; when shrinking
// the filter is stretched by the scale so that it also low-passes.
std::vector<Taps> make_taps(std::size_t source, std::size_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  const double stretch = std::max(scale, 1.0);
  const double support = kLobes * stretch;
  std::vector<Taps> taps(target);
  for (std::size_t i = 0; i < target; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    const auto lo = static_cast<std::ptrdiff_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::ptrdiff_t>(
        std::min(static_cast<double>(source), std::ceil(centre + support)));
    Taps& t = taps[i];
    t.first = static_cast<std::size_t>(lo);
    double sum = 0.0;
    for (std::ptrdiff_t j = lo; j < hi; ++j) {
      const double w = lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0) {
      for (double& w : t.weights) w /= sum;
    }
  }
  return taps;
}

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}


// One filter pass along one axis over straight-alpha samples (r, g, b in
// 0..255, a in 0..1): alpha is filtered as it is, colour weighted by alpha,
// and both are clamped to their range before the next pass, as an image
// stored between the passes would be. Where no alpha reaches a sample the
// colour of the centre tap is kept (no dark fringe round transparent parts).
// `count` lines of `length_in` samples, `stride` apart within a line.
struct Plane {
  std::vector<double> px;  // 4 per sample
  std::size_t width = 0, height = 0;
};

Plane filter_pass(const Plane& in, bool vertical, std::size_t target) {
  const std::size_t length_in = vertical ? in.height : in.width;
  const std::size_t lines = vertical ? in.width : in.height;
  Plane out;
  out.width = vertical ? in.width : target;
  out.height = vertical ? target : in.height;
  out.px.assign(out.width * out.height * 4, 0.0);
  const auto taps = make_taps(length_in, target);
  auto at = [&](const Plane& p, std::size_t line, std::size_t k) -> std::size_t {
    return (vertical ? (k * p.width + line) : (line * p.width + k)) * 4;
  };
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t i = 0; i < target; ++i) {
      const Taps& t = taps[i];
      double colour[3] = {0, 0, 0}, alpha = 0.0, weight_alpha = 0.0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* s = &in.px[at(in, line, t.first + k)];
        const double wa = t.weights[k] * s[3];
        for (int c = 0; c < 3; ++c) colour[c] += wa * s[c];
        weight_alpha += wa;
        alpha += t.weights[k] * s[3];
      }
      double* d = &out.px[at(out, line, i)];
      if (std::fabs(weight_alpha) > 1e-12) {
        for (int c = 0; c < 3; ++c) d[c] = std::clamp(colour[c] / weight_alpha, 0.0, 255.0);
      } else {
        const std::size_t centre = std::min(length_in - 1, static_cast<std::size_t>(
            (static_cast<double>(i) + 0.5) * static_cast<double>(length_in) / static_cast<double>(target)));
        const double* s = &in.px[at(in, line, centre)];
        for (int c = 0; c < 3; ++c) d[c] = s[c];
      }
      d[3] = std::clamp(alpha, 0.0, 1.0);
    }
  }
  return out;
}

}  // namespace

ImageRgba resize_lanczos3(const ImageRgba& source, std::uint32_t width, std::uint32_t height) {
  ImageRgba out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0 ||
      source.pixels.size() < std::size_t{source.width} * source.height * 4) {
    return out;
  }
  Plane plane;
  plane.width = source.width;
  plane.height = source.height;
  plane.px.resize(plane.width * plane.height * 4);
  for (std::size_t p = 0; p < plane.width * plane.height; ++p) {
    for (int c = 0; c < 3; ++c) plane.px[p * 4 + c] = source.pixels[p * 4 + c];
    plane.px[p * 4 + 3] = source.pixels[p * 4 + 3] / 255.0;
  }
  // Columns first, then rows.
  const Plane result = filter_pass(filter_pass(plane, true, height), false, width);
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
    for (int c = 0; c < 3; ++c) out.pixels[p * 4 + c] = to_byte(result.px[p * 4 + c]);
    out.pixels[p * 4 + 3] = to_byte(result.px[p * 4 + 3] * 255.0);
  }
  return out;
}

}  // namespace cortexa::gui
