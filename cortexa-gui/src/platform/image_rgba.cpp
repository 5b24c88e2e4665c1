// PNG decoding through libpng's simplified API, and Lanczos-3 resizing.

#include "platform/image_rgba.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

Result<ImageRgba> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string reason = image.message[0] != '\0' ? image.message : "not a PNG image";
    png_image_free(&image);
    return make_error("Failed to decode PNG: " + reason);
  }
  if (image.width == 0 || image.height == 0 ||
      std::uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return make_error("Failed to decode PNG: image of " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " pixels is too large");
  }
  image.format = PNG_FORMAT_RGBA;
  ImageRgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t{PNG_IMAGE_SIZE(image)});
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return make_error("Failed to decode PNG: " + reason);
  }
  return out;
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
  const std::size_t sw = source.width, sh = source.height;
  // Premultiplied working copy: (r*a, g*a, b*a, a) with a in 0..1.
  std::vector<double> pre(sw * sh * 4);
  for (std::size_t p = 0; p < sw * sh; ++p) {
    const double a = source.pixels[p * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) pre[p * 4 + c] = source.pixels[p * 4 + c] * a;
    pre[p * 4 + 3] = a;
  }
  // Horizontal pass: sh rows of `width`.
  const auto htaps = make_taps(sw, width);
  std::vector<double> mid(std::size_t{width} * sh * 4, 0.0);
  for (std::size_t y = 0; y < sh; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const Taps& t = htaps[x];
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* s = &pre[(y * sw + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * t.weights[k];
      }
      for (int c = 0; c < 4; ++c) mid[(y * width + x) * 4 + c] = acc[c];
    }
  }
  // Vertical pass, then back to straight alpha.
  const auto vtaps = make_taps(sh, height);
  for (std::size_t y = 0; y < height; ++y) {
    const Taps& t = vtaps[y];
    for (std::size_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* s = &mid[((t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * t.weights[k];
      }
      std::uint8_t* d = &out.pixels[(y * width + x) * 4];
      const double a = std::clamp(acc[3], 0.0, 1.0);
      if (a > 1e-9) {
        for (int c = 0; c < 3; ++c) d[c] = to_byte(acc[c] / acc[3]);
      } else {
        // Nothing covers the pixel: keep the colour of the nearest source
        // pixel so that a later filter or blend adds no dark fringe.
        const std::size_t sx = std::min(sw - 1, static_cast<std::size_t>((x + 0.5) * sw / width));
        const std::size_t sy = std::min(sh - 1, static_cast<std::size_t>((y + 0.5) * sh / height));
        for (int c = 0; c < 3; ++c) d[c] = source.pixels[(sy * sw + sx) * 4 + c];
      }
      d[3] = to_byte(a * 255.0);
    }
  }
  return out;
}

}  // namespace cortexa::gui
