#pragma once
// Slices of an MriVolume: the pixel-to-voxel geometry shared by every slice
// operation, RGBA extraction with window/level and overlays, the slices that
// hold lesions, per-slice lesion boxes, and the file-name rules that pair a
// study with its lesion mask.
//
// Geometry, for dims (nx, ny, nz); row 0 is the top of the image:
//   Axial    nz slices, nx columns, ny rows, pixel (r, c) = voxel (c, ny-1-r, index)
//   Coronal  ny slices, nx columns, nz rows, pixel (r, c) = voxel (c, index, nz-1-r)
//   Sagittal nx slices, ny columns, nz rows, pixel (r, c) = voxel (index, c, nz-1-r)

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cortexa/imaging/longitudinal.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa {

enum class SliceAxis : std::uint8_t { Axial, Coronal, Sagittal };

// "Axial", "Coronal" or "Sagittal".
std::string_view slice_axis_name(SliceAxis axis);

// Slice count along the axis and the width (columns) and height (rows) of
// each slice.
struct SliceGeometry {
  std::size_t slice_count = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};
SliceGeometry slice_geometry(const VolumeDims& dims, SliceAxis axis);

// The voxel (x, y, z) shown at `row`, `column` of slice `index`.
std::array<std::size_t, 3> slice_pixel_voxel(const VolumeDims& dims, SliceAxis axis, std::size_t index,
                                             std::size_t row, std::size_t column);

// One lesion component on one slice, in slice pixels.
struct SliceRoiBox {
  std::size_t pixel_count = 0;
  float x = 0.0f;       // leftmost column
  float y = 0.0f;       // topmost row
  float width = 0.0f;   // columns spanned
  float height = 0.0f;  // rows spanned
};

// A widened lesion rectangle in pixels of a slice or image.
struct RoiBox {
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float area = 0.0f;  // lesion pixels of the component
};

// Widens a slice box for display: 2 pixels each side (clamped at 0), at least
// 12 pixels wide and high; `area` = pixel count.
RoiBox widen_roi_box(const SliceRoiBox& box);

// An RGBA image, row 0 first, 4 bytes per pixel.
struct SliceImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One slice of `volume` (index clamped to the last slice) with the window
// (centre, width; a width below 1e-5 or NaN counts as 1e-5). With `overlay`
// set, the change labels of `change` are blended in when given, else the
// lesions (> 0.5) of `lesion_mask`; a mask or change grid of other dims is
// sampled at the nearest voxel. A volume with a zero dim gives a 0x0 image.
SliceImage extract_slice_rgba(const MriVolume& volume, SliceAxis axis, std::size_t index,
                              float window_center, float window_width, const MriVolume* lesion_mask,
                              bool overlay, const LongitudinalDiffVolume* change);

// Ascending indices of the slices along `axis` holding a voxel > 0.5, on the
// mask's own grid.
std::vector<std::size_t> lesion_slices(const MriVolume& mask, SliceAxis axis);

// Bounding boxes of the 8-connected groups of mask voxels > 0.5 on slice
// `index` (mask's own grid), single pixels left out, largest first (ties keep
// discovery order). Empty when the index is past the last slice.
std::vector<SliceRoiBox> extract_slice_roi_boxes(const MriVolume& mask, SliceAxis axis, std::size_t index);

// True when the lower-cased file name contains "lesionseg", "lesion" or "seg".
bool is_mask_filename(std::string_view lower_name);

// The first path whose lower-cased file name contains "flair", else "t1",
// else "t2", else the first path; nothing for an empty list.
std::optional<std::filesystem::path> pick_preferred_nifti(const std::vector<std::filesystem::path>& paths);

// The NIfTI file beside `path` that pairs with it: its lesion mask for an
// image, its image for a mask, preferring the same modality keyword. Names are
// compared lower-cased; the returned path keeps its original spelling.
// Nothing when there is no partner or the folder cannot be listed.
std::optional<std::filesystem::path> find_paired_lesion_mask(const std::filesystem::path& path);

// `mask` on the grid of `dims`: unchanged when the dims agree, otherwise
// resampled once by the nearest voxel (map_nearest_coord per axis), taking
// `spacing` as its voxel size; statistics are recomputed. An inconsistent
// mask (data shorter than its dims) becomes an all-zero mask.
MriVolume align_mask_to_grid(MriVolume mask, const VolumeDims& dims, const VolumeSpacing& spacing);

}  // namespace cortexa
