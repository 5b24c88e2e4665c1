// Slice rendering: cache tags, preview grey mapping, and the render of one
// slice of a study or of a 2D picture.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "cortexa/common/hashing.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/data_folders.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/imaging/slice_render.hpp"
#include "cortexa/imaging/volume.hpp"
#include "cortexa/imaging/volume_loading.hpp"

namespace cortexa {

// Renders one slice of a NIfTI volume to a cached PNG, or analyses a flat picture, and reports the
// outcome in a SliceRenderResponse. render_slice_native picks the route from the file suffix; the
// volume route loads the study and its paired lesion mask, settles the slice index, then draws and
// collects lesion boxes. The hash helper gives both routes a short tag derived from the path text.
// A separate function maps raw slice values to grey bytes and is not called by the render routes
// here.
std::string short_tag_hash(std::string_view text) {
  SipHasher13 hasher(0, 0);
  hasher.write(text);
  hasher.write_u8(0xFF);
  // Keeps the low 48 bits, which is exactly 12 hex digits.
  const std::uint64_t tag = hasher.finish() & 0xFFFFFFFFFFFFull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(12, '0');
  // Fills from the right, lowest digit last, so small values keep their leading zeros: 0xAB gives
  // "0000000000ab".
  for (int i = 0; i < 12; ++i) out[11 - i] = kHex[(tag >> (4 * i)) & 0xF];
  return out;
}

std::vector<std::uint8_t> normalize_slice_to_gray_u8(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size(), 0);
  std::vector<float> sorted;
  for (const float v : values) {
    if (std::isfinite(v) && v > 0.0f) sorted.push_back(v);
  }
  // With fewer than 20 positive values the percentiles would mean little, so the slice stays all
  // zero.
  if (sorted.size() < 20) return out;
  // Only positive finite values remain, so < is a total order here.
  std::stable_sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  // Rank by integer division: with m = 100 this is sorted[14]. It is also the cut-off below which
  // pixels stay black.
  const float background = sorted[(m - 1) * 15 / 100];
  // The foreground is the tail strictly above the background.
  const auto first_above = std::upper_bound(sorted.begin(), sorted.end(), background);
  const std::span<const float> foreground =
      std::span<const float>(sorted).subspan(static_cast<std::size_t>(first_above - sorted.begin()));
  // A foreground of under 20 values falls back to the whole positive set, which also keeps base
  // non-empty for the ranks below.
  const std::span<const float> base =
      foreground.size() >= 20 ? foreground : std::span<const float>(sorted);
  const std::size_t k = base.size();
  const float low = base[(k - 1) * 2 / 100];
  float high = base[(k - 1) * 92 / 100];
  // When the 2% and 92% ranks hold the same value, the upper end is taken from the 98% rank of all
  // positive values instead.
  if (low >= high) high = sorted[(m - 1) * 98 / 100];
  // The fallback of 1 avoids a division by zero when even that leaves no spread.
  const float range = high > low ? high - low : 1.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // Values equal to the background are left at 0 too, so a slice of one constant positive value
    // comes out entirely black.
    if (!std::isfinite(v) || !(v > background)) continue;
    const float scaled = std::clamp((v - low) / range * 255.0f, 0.0f, 255.0f);
    // The cast truncates: with low 100 and high 300, a value of 200 scales to 127.5 and is stored
    // as 127.
    out[i] = static_cast<std::uint8_t>(scaled);
  }
  return out;
}

}  // namespace cortexa

// ---------------------------------------------------------------------------
// render_slice_native

namespace cortexa {

namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

SliceRenderResponse failure(std::string error) {
  SliceRenderResponse r;
  r.success = false;
  r.error = std::move(error);
  return r;
}

bool has_suffix(std::string_view text, std::string_view suffix) {
  // The length test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The axis's own lower-case word: the caller's text never reaches a file name.
const char* axis_word(SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Coronal: return "coronal";
    case SliceAxis::Sagittal: return "sagittal";
    default: return "axial";
  }
}

SliceRenderResponse render_volume(const std::string& path_text, std::int64_t slice_index, std::string_view axis_text,
                                  std::chrono::steady_clock::time_point start) {
  const std::filesystem::path path(path_text);
  auto study = MriVolume::load_nifti(path);
  if (!study) return failure(study.error());
  // The paired mask arrives resampled onto the study's grid, so the boxes and
  // lesion slices land where the overlay shows them.
  const std::optional<MriVolume> mask = load_paired_lesion_mask(path, *study);
  const SliceAxis axis = parse_slice_axis(axis_text);
  const SliceGeometry geometry = slice_geometry(study->dims, axis);
  // At least 1, so that n - 1 below cannot wrap when the geometry reports no slices.
  const std::size_t n = std::max<std::size_t>(geometry.slice_count, 1);
  std::size_t suggested = n / 2;

  std::vector<std::size_t> lesion_list;
  std::map<std::string, std::size_t> box_counts;
  if (mask) {
    lesion_list = lesion_slices(*mask, axis);
    std::size_t best = 0;
    for (const std::size_t index : lesion_list) {
      const std::size_t boxes = extract_slice_roi_boxes(*mask, axis, index).size();
      box_counts[std::to_string(index)] = boxes;
      // Strictly greater, so the earliest slice wins a tie: counts 2, 5, 5 suggest the second. If
      // no slice has a box, the middle slice stays suggested.
      if (boxes > best) {
        best = boxes;
        suggested = index;
      }
    }
  }
  // A negative index asks for the suggested slice; one past the end is clamped, so 500 of 180
  // slices becomes 179.
  const std::size_t index = slice_index < 0 ? suggested : std::min(static_cast<std::size_t>(slice_index), n - 1);

  // The grey window spans the 1st to 99th percentile: p1 = 10 and p99 = 210 give centre 110 and
  // width 200. The width is held to at least 1 for nearly flat volumes.
  const float centre = (study->p1 + study->p99) * 0.5f;
  const float width = std::max(study->p99 - study->p1, 1.0f);
  const SliceImage image = extract_slice_rgba(*study, axis, index, centre, width, nullptr, false, nullptr);

  const std::filesystem::path folder = cache_root_dir() / "mri_previews";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Path, axis and index make up the name, so rendering the same slice again targets the same
  // file.
  const std::filesystem::path file =
      folder / ("render_" + short_tag_hash(path_text) + "_" + axis_word(axis) + "_" + std::to_string(index) + ".png");
  // The buffer must hold four bytes per pixel before it is handed to the writer; otherwise no file
  // is written, yet the response still carries the path.
  if (image.width > 0 && image.height > 0 && image.rgba.size() >= image.width * image.height * 4) {
    (void)write_png(file, image.width, image.height, 4, image.rgba);  // a failed write shows as a missing file
  }

  std::vector<RoiBox> boxes;
  if (mask) {
    // Boxes are extracted again because the loop above kept only their counts, and the chosen
    // slice may not be one of the lesion slices.
    for (const SliceRoiBox& box : extract_slice_roi_boxes(*mask, axis, index)) boxes.push_back(widen_roi_box(box));
  }
  SliceRenderResponse r;
  r.success = true;
  r.image_path = forward_slashes(path_to_text(file));
  r.slice_index = index;
  r.total_slices = n;
  r.roi_count = boxes.size();
  r.suggested_slice = suggested;
  r.shape = std::array<std::size_t, 3>{study->dims[0], study->dims[1], study->dims[2]};
  r.has_lesions = !boxes.empty();
  r.roi_boxes = std::move(boxes);
  // Without a mask these are set to empty containers, not left unset.
  r.lesion_slices = std::move(lesion_list);
  r.lesion_box_counts = std::move(box_counts);
  r.execution_time_ms = elapsed_ms(start);
  return r;
}

// Handles a flat picture as a volume of one slice. No preview is written: the response points back
// at the input file.
SliceRenderResponse render_picture(const std::string& path_text, std::chrono::steady_clock::time_point start) {
  auto image = load_2d_image_file(std::filesystem::path(path_text));
  if (!image) return failure(image.error());
  // A picture without colour data passes a null pointer and is classified from its luma alone.
  const Vision2DResult vision =
      classify_2d_slice_array(image->width, image->height, image->rgb ? &*image->rgb : nullptr, image->luma,
                              short_tag_hash(path_text), false);
  SliceRenderResponse r;
  r.success = true;
  r.image_path = forward_slashes(path_text);
  r.slice_index = 0;
  r.total_slices = 1;
  r.suggested_slice = 0;
  r.shape = std::array<std::size_t, 3>{image->width, image->height, 1};
  r.roi_count = vision.rois.size();
  r.has_lesions = vision.is_abnormal;
  // Both containers must be assigned before the abnormal branch dereferences them; a normal
  // picture returns them empty.
  r.lesion_slices = std::vector<std::size_t>{};
  r.lesion_box_counts = std::map<std::string, std::size_t>{};
  if (vision.is_abnormal) {
    r.lesion_slices->push_back(0);
    (*r.lesion_box_counts)["0"] = vision.rois.size();
  }
  r.roi_boxes = vision.rois;
  r.execution_time_ms = elapsed_ms(start);
  return r;
}

}  // namespace

// The match is exact and case-sensitive; any other text, including "Coronal", selects axial.
SliceAxis parse_slice_axis(std::string_view axis_text) {
  if (axis_text == "coronal") return SliceAxis::Coronal;
  if (axis_text == "sagittal") return SliceAxis::Sagittal;
  return SliceAxis::Axial;
}

SliceRenderResponse render_slice_native(std::string_view path, std::int64_t slice_index, std::string_view axis_text) {
  // Started before loading, so the reported time covers the whole request.
  const auto start = std::chrono::steady_clock::now();
  const std::string path_text(path);
  // The lower-case copy serves only the suffix test, so "SCAN.NII.GZ" counts as a volume while the
  // file is opened under its original spelling.
  const std::string lower = to_lower(path_text);
  if (has_suffix(lower, ".nii") || has_suffix(lower, ".nii.gz")) {
    return render_volume(path_text, slice_index, axis_text, start);
  }
  return render_picture(path_text, start);
}

}  // namespace cortexa
