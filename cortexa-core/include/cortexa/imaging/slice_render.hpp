#pragma once
// Slice rendering for the MRI viewer: one slice of a NIfTI study (or a 2D
// picture) as a displayable image with its lesion boxes. Also the short path
// tag that names every imaging cache file, and the grey mapping of previews.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/imaging/slices.hpp"

namespace cortexa {

// One rendered slice. On success every optional field but `error` is set; on
// failure only `success` (false) and `error`.
struct SliceRenderResponse {
  bool success = false;
  std::optional<std::string> error;            // the reader's error text
  std::optional<std::string> image_path;       // image to show, forward slashes
  std::optional<std::size_t> slice_index;      // rendered slice (0 for a 2D picture)
  std::optional<std::size_t> total_slices;     // slices along the axis, >= 1
  std::optional<std::size_t> roi_count;        // entries of roi_boxes
  std::optional<std::size_t> suggested_slice;  // lesion slice with most boxes, else the middle
  std::optional<std::array<std::size_t, 3>> shape;  // study dims, or (width, height, 1)
  std::optional<std::vector<RoiBox>> roi_boxes;     // lesion rectangles on the slice
  std::optional<std::vector<std::size_t>> lesion_slices;                 // ascending
  std::optional<std::map<std::string, std::size_t>> lesion_box_counts;  // decimal index -> boxes
  std::optional<bool> has_lesions;
  std::optional<std::uint64_t> execution_time_ms;
};

// "coronal" -> Coronal, "sagittal" -> Sagittal, anything else -> Axial
// (exact, case-sensitive).
SliceAxis parse_slice_axis(std::string_view axis_text);

// Renders slice `slice_index` (negative: the suggested slice; capped at the
// last) along `axis_text` of a ".nii"/".nii.gz" study to
// cache_root_dir()/mri_previews/render_{tag}_{axis word}_{index}.png, with the
// boxes of its paired lesion mask; any other path is shown as a 2D picture
// with the boxes of the 2D classification. Never fails outside the record.
SliceRenderResponse render_slice_native(std::string_view path, std::int64_t slice_index, std::string_view axis_text);

// 12 lower-case hex digits naming every cache file derived from `text`: the
// low 48 bits of SipHash-1-3 (zero key) over the UTF-8 bytes followed by 0xFF.
// Stable across runs and machines; case-sensitive.
std::string short_tag_hash(std::string_view text);

// Maps a slice of intensities to grey bytes for previews: values at or below
// the 15th-percentile background (and non-positive or non-finite values) give
// 0, the rest are stretched between robust low/high levels of the foreground.
// Fewer than 20 positive finite values give all zeros. Output length = input.
std::vector<std::uint8_t> normalize_slice_to_gray_u8(std::span<const float> values);

}  // namespace cortexa
