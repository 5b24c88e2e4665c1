// 2D pictures: decoding (libpng, libjpeg-turbo), the out-of-distribution
// gate, classification with the class activation heat map, bilinear
// resampling and the PNG writer.
//
// Index:
//   1. PNG and JPEG decoding (header checked before any pixel is decoded)
//   2. load_2d_image_file
//   3. bilinear_resize and the out-of-distribution gate
//   4. Classification: outcomes, heat map, rectangles, overlay
//   5. write_png

#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa {

namespace {

constexpr const char* kReadErrorPrefix = "Ошибка чтения 2D изображения: ";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels exceeds the limit of " +
         std::to_string(kMax2DImagePixels) + " pixels";
}

// Decoded 8-bit pixels: 1 (grey) or 3 (RGB) channels.
struct DecodedPixels {
  std::size_t width = 0;
  std::size_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t*> rows;
};

// ===========================================================================
// 1. PNG and JPEG decoding
//
// Both libraries report errors through a callback that must not return; it
// records the message and long-jumps back to the decoder function (the PNG
// encoder of section 5 uses the same callback). Every object with a
// destructor lives in the caller's DecodedPixels, never in the frame that set
// the jump buffer.

struct PngErrorState {
  std::jmp_buf jump;
  char message[256] = {0};
};

extern "C" void png_error_to_jump(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof(state->message), "%s", message != nullptr ? message : "PNG error");
  std::longjmp(state->jump, 1);
}
extern "C" void png_warning_ignored(png_structp, png_const_charp) {}

// Returns an empty string on success, else the decoder's message.
std::string decode_png(std::FILE* file, DecodedPixels& out) {
  PngErrorState state;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_error_to_jump, png_warning_ignored);
  if (png == nullptr) return "cannot create the PNG decoder";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "cannot create the PNG decoder";
  }
  if (setjmp(state.jump) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return state.message;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const std::uint64_t width = png_get_image_width(png, info);
  const std::uint64_t height = png_get_image_height(png, info);
  if (width * height > kMax2DImagePixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return too_large_text(width, height);
  }
  const int colour_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // 16-bit samples keep their high byte; palettes expand to RGB; low-depth
  // grey expands to 8 bits; alpha is dropped, and so is a transparent colour
  // (tRNS chunk), which the palette expansion would otherwise turn into an
  // alpha channel. No gamma or colour handling.
  if (depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if (channels != 1 && channels != 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "unsupported PNG channel layout";
  }
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  out.width = static_cast<std::size_t>(width);
  out.height = static_cast<std::size_t>(height);
  out.channels = channels;
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    // Interlaced passes revisit every row: the whole image is needed at once.
    out.bytes.resize(row_bytes * out.height);
    out.rows.resize(out.height);
    for (std::size_t r = 0; r < out.height; ++r) out.rows[r] = out.bytes.data() + r * row_bytes;
    png_read_image(png, out.rows.data());
  } else {
    // Row by row: memory grows with the rows that actually decode, so a
    // short file that declares a large picture fails before it costs much.
    out.rows.assign(1, nullptr);
    out.bytes.reserve(std::min<std::size_t>(row_bytes * out.height, std::size_t{16} << 20));
    for (std::size_t r = 0; r < out.height; ++r) {
      out.bytes.resize(out.bytes.size() + row_bytes);
      out.rows[0] = out.bytes.data() + r * row_bytes;
      png_read_row(png, out.rows[0], nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return {};
}

struct JpegErrorState {
  jpeg_error_mgr manager;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {0};
};

// Bytes the decoder may hold per pixel of the picture: a progressive or
// multi-scan file keeps every DCT coefficient (2 bytes per sample, 3
// full-resolution components at most), plus room for its row buffers.
constexpr std::uint64_t kJpegMemoryPerPixel = 8;
constexpr std::uint64_t kJpegMemoryFloor = std::uint64_t{16} << 20;

extern "C" void jpeg_error_to_jump(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}
// Warnings are ignored, except those that mean the compressed data ended
// before the picture did (the end of the file, or a marker inside the
// entropy-coded segment): the decoder would go on filling the declared
// picture with grey, so a few bytes could make it produce a picture of up to
// 2^26 pixels.
extern "C" void jpeg_warning_or_truncation(j_common_ptr cinfo, int level) {
  const int code = cinfo->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_error_to_jump(cinfo);
}

// The progress monitor runs before each piece of input is absorbed: past
// kMaxJpegScans scans the decode stops. (An arithmetic-coded scan that meets
// a marker is legally decoded from zeros, so empty scans cost a whole pass
// over the picture each without any warning.)
extern "C" void jpeg_scan_limit(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  if (scan <= kMaxJpegScans) return;
  auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
  std::snprintf(state->message, sizeof(state->message), "JPEG file has more than %d scans", kMaxJpegScans);
  std::longjmp(state->jump, 1);
}

std::string decode_jpeg(std::FILE* file, DecodedPixels& out) {
  jpeg_decompress_struct cinfo;
  JpegErrorState state;
  cinfo.err = jpeg_std_error(&state.manager);
  state.manager.error_exit = jpeg_error_to_jump;
  state.manager.emit_message = jpeg_warning_or_truncation;
  if (setjmp(state.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return state.message;
  }
  jpeg_create_decompress(&cinfo);
  state.progress.progress_monitor = jpeg_scan_limit;
  cinfo.progress = &state.progress;
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  const std::uint64_t width = cinfo.image_width;
  const std::uint64_t height = cinfo.image_height;
  if (width * height > kMax2DImagePixels) {
    jpeg_destroy_decompress(&cinfo);
    return too_large_text(width, height);
  }
  // The decoder's own buffers stay within a small multiple of the picture:
  // a request beyond it fails (there is no backing store) instead of growing.
  cinfo.mem->max_memory_to_use = static_cast<long>(width * height * kJpegMemoryPerPixel + kJpegMemoryFloor);
  cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int channels = cinfo.output_components;
  if (channels != 1 && channels != 3) {
    jpeg_destroy_decompress(&cinfo);
    return "unsupported JPEG colour layout";
  }
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = channels;
  const std::size_t row_bytes = out.width * static_cast<std::size_t>(channels);
  // Scan lines are appended as they decode (see decode_png).
  out.bytes.reserve(std::min<std::size_t>(row_bytes * out.height, std::size_t{16} << 20));
  while (cinfo.output_scanline < cinfo.output_height) {
    out.bytes.resize(out.bytes.size() + row_bytes);
    JSAMPROW row = out.bytes.data() + row_bytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ===========================================================================
// 2. load_2d_image_file

Result<Loaded2DImage> load_dicom_picture(const std::filesystem::path& path) {
  auto volume = MriVolume::load_dicom(path);
  if (!volume) return make_error(volume.error());
  const MriVolume& v = *volume;
  Loaded2DImage image;
  image.width = v.dims[0];
  image.height = v.dims[1];
  const float range = std::max(v.p99 - v.p1, 0.00001f);
  auto grey = [&](float value) { return std::clamp((value - v.p1) / range, 0.0f, 1.0f); };
  image.luma.resize(image.width * image.height);
  for (std::size_t r = 0; r < image.height; ++r) {
    for (std::size_t c = 0; c < image.width; ++c) {
      // The first slice, flipped top to bottom (the reader stores rows bottom-up).
      const float value = v.dims[2] == 0 ? 0.0f : v.data[c + image.width * (image.height - 1 - r)];
      image.luma[r * image.width + c] = grey(value);
    }
  }
  return image;
}

}  // namespace

Result<Loaded2DImage> load_2d_image_file(const std::filesystem::path& path) {
  const std::string lower = to_lower(path_to_text(path));
  if (ends_with(lower, ".dcm")) return load_dicom_picture(path);
  const bool png = ends_with(lower, ".png");
  const bool jpeg = ends_with(lower, ".jpg") || ends_with(lower, ".jpeg");
  if (!png && !jpeg) return make_error(std::string(kReadErrorPrefix) + "unsupported image format (PNG or JPEG expected)");
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const int err = errno;
    return make_error(std::string(kReadErrorPrefix) +
                      (err != 0 ? std::generic_category().message(err) : std::string("cannot open file")));
  }
  DecodedPixels pixels;
  const std::string failure = png ? decode_png(file.get(), pixels) : decode_jpeg(file.get(), pixels);
  if (!failure.empty()) return make_error(std::string(kReadErrorPrefix) + failure);

  Loaded2DImage image;
  image.width = pixels.width;
  image.height = pixels.height;
  const std::size_t count = pixels.width * pixels.height;
  image.luma.resize(count);
  if (pixels.channels == 3) {
    const auto& b = pixels.bytes;
    for (std::size_t i = 0; i < count; ++i) {
      image.luma[i] = (static_cast<float>(b[3 * i]) + static_cast<float>(b[3 * i + 1]) +
                       static_cast<float>(b[3 * i + 2])) / 765.0f;
    }
    image.rgb = std::move(pixels.bytes);
  } else {
    for (std::size_t i = 0; i < count; ++i) image.luma[i] = static_cast<float>(pixels.bytes[i]) / 255.0f;
  }
  return image;
}

// ===========================================================================
// 3. bilinear_resize and the gate

std::vector<float> bilinear_resize(std::span<const float> values, std::size_t source_width,
                                   std::size_t source_height, std::size_t target_width,
                                   std::size_t target_height) {
  std::vector<float> out(target_width * target_height, 0.0f);
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return out;
  if (values.size() < source_width * source_height) return out;  // callers guarantee the size
  const float sw = static_cast<float>(source_width), sh = static_cast<float>(source_height);
  const float tw = static_cast<float>(target_width), th = static_cast<float>(target_height);
  // Column positions are the same for every row.
  std::vector<std::size_t> x0s(target_width), x1s(target_width);
  std::vector<float> fxs(target_width);
  for (std::size_t j = 0; j < target_width; ++j) {
    const float sx = std::clamp((static_cast<float>(j) + 0.5f) * sw / tw - 0.5f, 0.0f, sw - 1.0f);
    const auto x0 = static_cast<std::size_t>(std::floor(sx));
    x0s[j] = x0;
    x1s[j] = std::min(x0 + 1, source_width - 1);
    fxs[j] = sx - static_cast<float>(x0);
  }
  for (std::size_t i = 0; i < target_height; ++i) {
    const float sy = std::clamp((static_cast<float>(i) + 0.5f) * sh / th - 0.5f, 0.0f, sh - 1.0f);
    const auto y0 = static_cast<std::size_t>(std::floor(sy));
    const std::size_t y1 = std::min(y0 + 1, source_height - 1);
    const float fy = sy - static_cast<float>(y0);
    const float* r0 = values.data() + y0 * source_width;
    const float* r1 = values.data() + y1 * source_width;
    float* o = out.data() + i * target_width;
    for (std::size_t j = 0; j < target_width; ++j) {
      const float fx = fxs[j];
      const float top = r0[x0s[j]] + (r0[x1s[j]] - r0[x0s[j]]) * fx;
      const float bottom = r1[x0s[j]] + (r1[x1s[j]] - r1[x0s[j]]) * fx;
      o[j] = top + (bottom - top) * fy;
    }
  }
  return out;
}

std::optional<std::string> evaluate_mri_ood_rgb_or_luma(std::size_t width, std::size_t height,
                                                        const std::vector<std::uint8_t>* rgb,
                                                        std::span<const float> luma) {
  // 1. Geometry.
  if (width < 16 || height < 16 || luma.size() != width * height) {
    return "Некорректная геометрия матрицы изображения (" + std::to_string(width) + "x" + std::to_string(height) + ")";
  }
  const double n = static_cast<double>(luma.size());
  // 2. Colour: mean |R-G| + |G-B| per pixel, on a 0..1 scale.
  if (rgb != nullptr && rgb->size() >= 3 * luma.size()) {
    double chroma = 0.0;
    const std::size_t pixels = rgb->size() / 3;
    for (std::size_t i = 0; i < pixels; ++i) {
      const int r = (*rgb)[3 * i], g = (*rgb)[3 * i + 1], b = (*rgb)[3 * i + 2];
      chroma += std::abs(r - g) + std::abs(g - b);
    }
    chroma = chroma / n / 255.0;
    if (chroma > 0.085) {
      return "Цветное не-МРТ изображение (высокая хроматичность RGB=" + format_fixed(chroma, 3) + ")";
    }
  }
  // 3. Flat picture.
  double sum = 0.0;
  float lo = luma[0], hi = luma[0];
  for (const float v : luma) {
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double mean = sum / n;
  double squares = 0.0;
  for (const float v : luma) squares += (v - mean) * (v - mean);
  const double deviation = std::sqrt(squares / n);
  if (deviation < 0.025 || static_cast<double>(hi) - static_cast<double>(lo) < 0.08) {
    return std::string("Вырожденное/пустое изображение (низкий динамический диапазон)");
  }
  // 4. Bright corners: a slice photographed on a light background.
  std::size_t ph = 2 * height / 25, pw = 2 * width / 25;
  if (ph < 3) ph = 2;
  if (pw < 3) pw = 2;
  auto block_mean = [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    double s = 0.0;
    for (std::size_t r = r0; r < r1; ++r)
      for (std::size_t c = c0; c < c1; ++c) s += luma[r * width + c];
    return s / static_cast<double>((r1 - r0) * (c1 - c0));
  };
  const double k = (block_mean(0, ph, 0, pw) + block_mean(0, ph, width - pw, width) +
                    block_mean(height - ph, height, 0, pw) + block_mean(height - ph, height, width - pw, width)) / 4.0;
  const std::size_t r0 = height / 4, r1 = std::max(3 * height / 4, height / 4 + 1);
  const std::size_t c0 = width / 4, c1 = std::max(3 * width / 4, width / 4 + 1);
  const double centre = block_mean(r0, r1, c0, c1);
  if (k > 0.45 || (k > 0.3 && centre < 0.9 * k)) {
    return std::string("Отсутствует краниальный контур МРТ (светлый фон по углам кадра)");
  }
  // 5. High-frequency noise: mean absolute neighbour differences.
  double horizontal = 0.0, vertical = 0.0;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x + 1 < width; ++x) horizontal += std::fabs(luma[y * width + x + 1] - luma[y * width + x]);
  for (std::size_t y = 0; y + 1 < height; ++y)
    for (std::size_t x = 0; x < width; ++x) vertical += std::fabs(luma[(y + 1) * width + x] - luma[y * width + x]);
  horizontal /= static_cast<double>(height * (width - 1));
  vertical /= static_cast<double>((height - 1) * width);
  const double tv = (horizontal + vertical) / 2.0;
  if (tv > 0.25) {
    return "Высокочастотный шум / некорректный матричный сигнал (TV=" + format_fixed(tv, 3) + ")";
  }
  return std::nullopt;
}

// ===========================================================================
// 4. Classification

namespace {

struct Outcome {
  const char* label;
  const char* diagnosis;
  const char* region;
  const char* sequence;
  float fraction, hippocampus, ventricles;
};

constexpr Outcome kClasses[4] = {
    {"Alzheimers", "Болезнь Альцгеймера (Атрофия височных долей / Деменция)",
     "Медиальные височные доли, гиппокамп CA1 и расширение желудочков", "T1-MPRAGE (Нейродегенерация / MTA)", 0.68f,
     2.4f, 62.0f},
    {"Control", "Здоровая возрастная норма", "Интактный неокортекс и гиппокампальный объём", "МРТ Анатомическая норма",
     0.82f, 4.1f, 24.0f},
    {"MCI", "Продромальная стадия (Very Mild / MCI)", "Начальная атрофия энторинальной коры и парагиппокампа",
     "T1/T2 (Умеренные когнитивные нарушения)", 0.76f, 3.4f, 35.0f},
    {"Multiple_Sclerosis", "Ремиттирующий рассеянный склероз (РРРС)", "Перивентрикулярное белое вещество (Пальцы Доусона)",
     "T2-FLAIR (Демиелинизация)", 0.77f, 3.7f, 32.0f},
};

Vision2DResult outcome_result(const char* label, const char* diagnosis, std::string region, const char* sequence) {
  Vision2DResult r;
  r.label = label;
  r.diagnosis_text = diagnosis;
  r.region_text = std::move(region);
  r.sequence_text = sequence;
  r.brain_parenchymal_fraction = 0.82f;
  r.hippocampus_vol = 4.1f;
  r.ventricles_vol = 24.0f;
  return r;
}

Vision2DResult rejected(const std::string& reason) {
  Vision2DResult r = outcome_result("Out_Of_Distribution", "Вне домена МРТ головного мозга (OOD)", reason,
                                    "Изображение отклонено (Non-MRI OOD)");
  r.ood_reason = reason;
  r.is_ood = true;
  return r;
}

// A failure of the model is never reported as a finding: the picture was not
// assessed.
Vision2DResult unavailable() {
  return outcome_result("Unavailable", "Классификация недоступна", "ONNX 2D Vision не инициализирован", "МРТ Срез (2D)");
}

// 8-connected components of candidate pixels, flooded breadth-first in the
// neighbour order up-left, up, up-right, left, right, down-left, down,
// down-right; components of at least 12 pixels as rectangles.
std::vector<RoiBox> heat_components(const std::vector<std::uint8_t>& candidate, std::size_t width, std::size_t height) {
  std::vector<RoiBox> boxes;
  std::vector<std::uint8_t> visited(candidate.size(), 0);
  std::vector<std::size_t> queue;
  static constexpr int kDr[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  static constexpr int kDc[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  for (std::size_t seed = 0; seed < candidate.size(); ++seed) {
    if (!candidate[seed] || visited[seed]) continue;
    queue.clear();
    queue.push_back(seed);
    visited[seed] = 1;
    std::size_t head = 0, count = 0;
    std::size_t min_r = height, max_r = 0, min_c = width, max_c = 0;
    while (head < queue.size()) {
      const std::size_t p = queue[head++];
      const std::size_t r = p / width, c = p % width;
      ++count;
      min_r = std::min(min_r, r);
      max_r = std::max(max_r, r);
      min_c = std::min(min_c, c);
      max_c = std::max(max_c, c);
      for (int k = 0; k < 8; ++k) {
        const auto nr = static_cast<std::ptrdiff_t>(r) + kDr[k];
        const auto nc = static_cast<std::ptrdiff_t>(c) + kDc[k];
        if (nr < 0 || nc < 0 || nr >= static_cast<std::ptrdiff_t>(height) || nc >= static_cast<std::ptrdiff_t>(width)) continue;
        const std::size_t q = static_cast<std::size_t>(nr) * width + static_cast<std::size_t>(nc);
        if (!candidate[q] || visited[q]) continue;
        visited[q] = 1;
        queue.push_back(q);
      }
    }
    if (count >= 12) {
      boxes.push_back(RoiBox{static_cast<float>(min_c), static_cast<float>(min_r),
                             static_cast<float>(max_c - min_c + 1), static_cast<float>(max_r - min_r + 1),
                             static_cast<float>(count)});
    }
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const RoiBox& a, const RoiBox& b) { return a.area > b.area; });
  if (boxes.size() > 10) boxes.resize(10);
  return boxes;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

std::optional<std::string> write_overlay(std::size_t width, std::size_t height, std::span<const float> luma,
                                         const std::vector<float>& heat, const std::vector<std::uint8_t>& in_mask,
                                         std::string_view tag) {
  const std::filesystem::path folder = cache_root_dir() / "mri_gradcam";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / ("gradcam_" + std::string(tag) + ".png");
  std::vector<std::uint8_t> rgb(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    const float g = std::clamp(luma[i], 0.0f, 1.0f);
    const float h = heat[i];
    const float a = (h > 0.15f && in_mask[i]) ? 0.58f * std::pow(h, 0.85f) : 0.0f;
    const float base = (1.0f - a) * g;
    rgb[3 * i] = to_byte(((1.0f - 0.08f * h) * a + base) * 255.0f);
    rgb[3 * i + 1] = to_byte((0.72f * std::pow(1.0f - h, 1.4f) * a + base) * 255.0f);
    rgb[3 * i + 2] = to_byte(((0.08f + 0.06f * h) * a + base) * 255.0f);
  }
  if (!write_png(file, width, height, 3, rgb)) return std::nullopt;
  return forward_slashes(path_to_text(file));
}

}  // namespace

Vision2DResult classify_2d_slice_array(std::size_t width, std::size_t height, const std::vector<std::uint8_t>* rgb,
                                       std::span<const float> luma, std::string_view tag, bool write_overlay_file) {
  return classify_2d_slice_array(width, height, rgb, luma, tag, write_overlay_file,
                                 [](std::span<const float> pixels) { return predict_vision_2d_shared(pixels); });
}

Vision2DResult classify_2d_slice_array(std::size_t width, std::size_t height, const std::vector<std::uint8_t>* rgb,
                                       std::span<const float> luma, std::string_view tag, bool write_overlay_file,
                                       const Vision2DPredictor& predict) {
  if (const auto reason = evaluate_mri_ood_rgb_or_luma(width, height, rgb, luma)) return rejected(*reason);

  const std::vector<float> input = bilinear_resize(luma, width, height, kVision2DSide, kVision2DSide);
  if (!predict) return unavailable();
  const Result<Vision2DOutput> output = predict(input);
  if (!output) return unavailable();
  const auto& probabilities = output->probabilities;
  // A probability that is not finite is a failed run, not a finding.
  for (const float p : probabilities) {
    if (!std::isfinite(p)) return unavailable();
  }
  std::size_t cls = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (probabilities[i] > probabilities[cls]) cls = i;
  }
  const Outcome& outcome = kClasses[cls];

  // Class activation map: 32x32 values for the class, negatives cut to 0.
  // A value that is not finite (a damaged model file) carries no activation:
  // it would otherwise spread NaN through the resampling and the heat.
  constexpr std::size_t kMapSide = 32, kMapSize = kMapSide * kMapSide;
  std::vector<float> map(kMapSize, 0.0f);
  const auto& extra = output->extra_values;
  if (extra.size() >= (cls + 1) * kMapSize) {
    for (std::size_t i = 0; i < kMapSize; ++i) {
      const float v = extra[cls * kMapSize + i];
      map[i] = std::isfinite(v) && v > 0.0f ? v : 0.0f;
    }
  }
  const std::vector<float> activation = bilinear_resize(map, kMapSide, kMapSide, width, height);

  const std::size_t count = width * height;
  std::vector<std::uint8_t> in_mask(count, 0);
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    in_mask[i] = luma[i] > 0.06f;
    any = any || in_mask[i];
  }
  if (!any) std::fill(in_mask.begin(), in_mask.end(), 1);

  std::vector<float> heat(count, 0.0f);
  float peak = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    heat[i] = in_mask[i] ? std::max(activation[i], 0.0f) : 0.0f;
    peak = std::max(peak, heat[i]);
  }
  std::vector<float> collected;
  if (peak > 0.00000001f) {
    for (std::size_t i = 0; i < count; ++i) {
      heat[i] = std::clamp(heat[i] / peak, 0.0f, 1.0f);
      if (in_mask[i]) collected.push_back(heat[i]);
    }
  } else {
    std::fill(heat.begin(), heat.end(), 0.0f);
  }

  Vision2DResult result = outcome_result(outcome.label, outcome.diagnosis, outcome.region, outcome.sequence);
  result.brain_parenchymal_fraction = outcome.fraction;
  result.hippocampus_vol = outcome.hippocampus;
  result.ventricles_vol = outcome.ventricles;
  result.confidence_pct = std::round(probabilities[cls] * 1000.0f) / 10.0f;
  result.is_abnormal = cls != 1;

  if (cls != 1 && !collected.empty()) {
    std::vector<float> sorted = collected;
    std::sort(sorted.begin(), sorted.end());
    const float threshold = std::max(sorted[(sorted.size() - 1) * 88 / 100], 0.55f);
    std::vector<std::uint8_t> candidate(count, 0);
    for (std::size_t i = 0; i < count; ++i) candidate[i] = in_mask[i] && heat[i] >= threshold;
    result.rois = heat_components(candidate, width, height);
  }
  if (write_overlay_file) result.heatmap_path = write_overlay(width, height, luma, heat, in_mask, tag);
  if (cls == 0) result.lesion_count = 1;
  if (cls == 3) result.lesion_count = std::max<std::size_t>(result.rois.size(), 1);
  return result;
}

// ===========================================================================
// 5. write_png

namespace {

std::string encode_png(std::FILE* file, std::size_t width, std::size_t height, int channels,
                       const std::vector<const std::uint8_t*>& rows) {
  PngErrorState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_to_jump, png_warning_ignored);
  if (png == nullptr) return "cannot create the PNG encoder";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "cannot create the PNG encoder";
  }
  if (setjmp(state.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return state.message;
  }
  png_init_io(png, file);
  const int colour = channels == 1 ? PNG_COLOR_TYPE_GRAY : channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);  // previews are rewritten on every request: favour speed
  png_write_info(png, info);
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(height));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

Result<void> write_png(const std::filesystem::path& path, std::size_t width, std::size_t height, int channels,
                       std::span<const std::uint8_t> pixels) {
  const std::string shown = path_to_text(path);
  if ((channels != 1 && channels != 3 && channels != 4) || width == 0 || height == 0 ||
      width > 0x7FFFFFFF || height > 0x7FFFFFFF || pixels.size() < width * height * static_cast<std::size_t>(channels)) {
    return make_error("Failed to write " + shown + ": invalid image size");
  }
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    const int err = errno;
    return make_error("Failed to write " + shown + ": " +
                      (err != 0 ? std::generic_category().message(err) : std::string("cannot open file")));
  }
  std::vector<const std::uint8_t*> rows(height);
  const std::size_t row_bytes = width * static_cast<std::size_t>(channels);
  for (std::size_t r = 0; r < height; ++r) rows[r] = pixels.data() + r * row_bytes;
  const std::string failure = encode_png(file.get(), width, height, channels, rows);
  if (!failure.empty()) return make_error("Failed to write " + shown + ": " + failure);
  if (std::fclose(file.release()) != 0) return make_error("Failed to write " + shown + ": cannot flush the file");
  return {};
}

}  // namespace cortexa
