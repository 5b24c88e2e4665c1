#pragma once
// Single 2D brain-slice pictures (PNG, JPEG or one DICOM file): loading, the
// out-of-distribution gate, classification by the 2D vision model with its
// class activation map turned into a heat map and lesion rectangles, the
// bilinear resampler, and the PNG writer shared by the imaging previews.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/imaging/slices.hpp"
#include "cortexa/inference/onnx_runtime.hpp"

namespace cortexa {

struct Loaded2DImage {
  // Interleaved 8-bit R, G, B, row-major; present only for colour pictures.
  std::optional<std::vector<std::uint8_t>> rgb;
  std::size_t width = 0;
  std::size_t height = 0;
  // width*height grey values in [0, 1], row-major, first row first.
  std::vector<float> luma;
};

struct Vision2DResult {
  // "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Out_Of_Distribution"
  // (gate rejected the picture) or "Unavailable" (model missing or failed).
  std::string label;
  std::string diagnosis_text;  // diagnosis title shown to the user
  std::string region_text;     // affected region, or the rejection reason
  std::string sequence_text;   // MRI sequence, or a status text
  std::vector<RoiBox> rois;    // picture pixels, largest area first, at most 10
  std::optional<std::string> ood_reason;    // only when is_ood
  std::optional<std::string> heatmap_path;  // written overlay PNG, forward slashes
  std::size_t lesion_count = 0;             // estimated T2 lesions
  float confidence_pct = 0.0f;              // top probability in %, 1 decimal; 0 without a model run
  float brain_parenchymal_fraction = 0.0f;  // reference value of the class
  float hippocampus_vol = 0.0f;             // reference value of the class, cm³
  float ventricles_vol = 0.0f;              // reference value of the class, cm³
  bool is_ood = false;
  bool is_abnormal = false;                 // the model ran and the class is not "Control"
};

// Pictures above this many pixels (8192 x 8192, far beyond any MRI slice) are
// refused from their header, before decoding.
inline constexpr std::uint64_t kMax2DImagePixels = std::uint64_t{1} << 26;

// A JPEG is refused once its decoder reaches a scan beyond this number; real
// progressive files have about ten, while a few bytes can declare thousands
// of empty scans that each walk the whole picture.
inline constexpr int kMaxJpegScans = 32;

// Reads a ".dcm" file (through the DICOM reader, first slice, rows flipped,
// windowed to p1..p99), or a PNG/JPEG file chosen by its extension. Errors:
// the DICOM reader's text, or "Ошибка чтения 2D изображения: {decoder message}"
// (also for other extensions, for pictures over 2^26 pixels and for JPEG
// files with more than kMaxJpegScans scans).
[[nodiscard]] Result<Loaded2DImage> load_2d_image_file(const std::filesystem::path& path);

// The out-of-distribution gate: nothing when the picture looks like a brain
// MRI slice, else the Russian rejection reason of the first check that fires
// (geometry, colour, flat, bright corners, noise). `rgb` may be null.
std::optional<std::string> evaluate_mri_ood_rgb_or_luma(std::size_t width, std::size_t height,
                                                        const std::vector<std::uint8_t>* rgb,
                                                        std::span<const float> luma);

// A 2D model call on 128x128 grey values: four probabilities and the class
// activation values, or an error.
using Vision2DPredictor = std::function<Result<Vision2DOutput>(std::span<const float> pixels)>;

// Classifies a picture with the process-wide 2D vision session. Never fails:
// rejected pictures give "Out_Of_Distribution", a missing or failing model
// (or probabilities that are not finite) gives "Unavailable"; activation
// values that are not finite count as 0. With `write_overlay`, the heat-map overlay is written to
// cache_root_dir()/mri_gradcam/gradcam_{tag}.png.
Vision2DResult classify_2d_slice_array(std::size_t width, std::size_t height, const std::vector<std::uint8_t>* rgb,
                                       std::span<const float> luma, std::string_view tag, bool write_overlay);
// The same with another model call (tests, other sessions).
Vision2DResult classify_2d_slice_array(std::size_t width, std::size_t height, const std::vector<std::uint8_t>* rgb,
                                       std::span<const float> luma, std::string_view tag, bool write_overlay,
                                       const Vision2DPredictor& predict);

// Bilinear resampling with half-pixel centres and clamped edges (32-bit
// float); target_width*target_height values, all 0 when any size is 0. The
// source must hold source_width*source_height values.
std::vector<float> bilinear_resize(std::span<const float> values, std::size_t source_width,
                                   std::size_t source_height, std::size_t target_width,
                                   std::size_t target_height);

// Writes an 8-bit PNG of 1 (grey), 3 (RGB) or 4 (RGBA) channels, replacing
// any existing file. `pixels` holds width*height*channels bytes, row 0 first.
// Error: "Failed to write {path}: {reason}".
[[nodiscard]] Result<void> write_png(const std::filesystem::path& path, std::size_t width, std::size_t height,
                                     int channels, std::span<const std::uint8_t> pixels);

}  // namespace cortexa
