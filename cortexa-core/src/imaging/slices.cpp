// Slice geometry, RGBA extraction with overlays, lesion slices, per-slice
// lesion boxes, and the mask/image pairing by file name.

#include "cortexa/imaging/slices.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "cortexa/common/sorting.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa {

namespace fs = std::filesystem;

// The switch names the three axes; the return after it is reached only by a value outside the
// enumerators, which reads as axial.
std::string_view slice_axis_name(SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Axial: return "Axial";
    case SliceAxis::Coronal: return "Coronal";
    case SliceAxis::Sagittal: return "Sagittal";
  }
  return "Axial";
}

// The fields are slice count, width and height, in the same axis order that slice_pixel_voxel uses
// for index, column and row, so the two must change together. For dims 256 x 200 x 150, coronal
// gives 200 slices, each 256 wide and 150 high.
SliceGeometry slice_geometry(const VolumeDims& dims, SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Axial: return {dims[2], dims[0], dims[1]};
    case SliceAxis::Coronal: return {dims[1], dims[0], dims[2]};
    case SliceAxis::Sagittal: return {dims[0], dims[1], dims[2]};
  }
  return {};
}

// Rows run against the voxel axis, so row 0 shows the highest y or z: with dims[1] = 200, axial
// row 0 reads y = 199 and row 199 reads y = 0. Row and column must lie inside the slice_geometry
// of the same axis, because the unsigned subtraction would otherwise wrap.
std::array<std::size_t, 3> slice_pixel_voxel(const VolumeDims& dims, SliceAxis axis, std::size_t index,
                                             std::size_t row, std::size_t column) {
  switch (axis) {
    case SliceAxis::Axial: return {column, dims[1] - 1 - row, index};
    case SliceAxis::Coronal: return {column, index, dims[2] - 1 - row};
    case SliceAxis::Sagittal: return {index, column, dims[2] - 1 - row};
  }
  return {0, 0, 0};
}

// Moves the corner 2 pixels up and left and adds 4 to each side, so the box gains 2 pixels all
// round, with a minimum side of 12. A box at x = 10 of width 5 becomes x = 8, width 12, since 5 +
// 4 = 9 is below the minimum. The slice size is unknown here, so the right and bottom edges are
// not limited to it.
RoiBox widen_roi_box(const SliceRoiBox& box) {
  return {std::max(box.x - 2.0f, 0.0f), std::max(box.y - 2.0f, 0.0f), std::max(box.width + 4.0f, 12.0f),
          std::max(box.height + 4.0f, 12.0f), static_cast<float>(box.pixel_count)};
}

namespace {

// Reads a grid of its own dims at the voxel (x, y, z) of another grid, by
// the nearest voxel when the dims differ; outside reads as `outside`.
class NearestLookup {
 public:
  // The per-axis tables are built once, and only when the dims differ, so that a lookup costs
  // three table reads instead of three coordinate mappings.
  NearestLookup(const VolumeDims& own, const VolumeDims& target) : own_(own), same_(own == target) {
    if (same_) return;
    for (std::size_t a = 0; a < 3; ++a) {
      map_[a].resize(target[a]);
      for (std::size_t i = 0; i < target[a]; ++i) map_[a][i] = map_nearest_coord(i, target[a], own[a]);
    }
  }
  // Linear index in the own grid, or nothing when it falls outside.
  std::optional<std::size_t> index(std::size_t x, std::size_t y, std::size_t z) const {
    if (!same_) {
      // The tables have one entry per target coordinate and are read unchecked, so x, y and z must
      // lie inside the target dims given to the constructor.
      x = map_[0][x];
      y = map_[1][y];
      z = map_[2][z];
    }
    if (x >= own_[0] || y >= own_[1] || z >= own_[2]) return std::nullopt;
    // x runs fastest, then y, then z. In a 4 x 3 x 2 grid, voxel (1, 2, 1) is 1 + 4 * (2 + 3 * 1)
    // = 21.
    return x + own_[0] * (y + own_[1] * z);
  }

 private:
  VolumeDims own_;
  bool same_;
  std::array<std::vector<std::size_t>, 3> map_;
};

// The weight is the share of the overlay colour and the rest is scan grey: colour 244 over grey
// 100 at weight 0.9 gives 219.6 + 10 = 229.6, stored as 230.
std::uint8_t blend(float colour, float grey, float weight) {
  const float v = std::round(colour * weight + grey * (1.0f - weight));
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

struct Rgb {
  float r, g, b;
};

}  // namespace

// Works in three passes over the slice: window the voxels to grey levels, collect one overlay
// label per pixel, then write four bytes per pixel. The overlays may have other dims than the
// volume; they are sampled at the volume's voxels.
SliceImage extract_slice_rgba(const MriVolume& volume, SliceAxis axis, std::size_t index,
                              float window_center, float window_width, const MriVolume* lesion_mask,
                              bool overlay, const LongitudinalDiffVolume* change) {
  SliceImage image;
  const VolumeDims& dims = volume.dims;
  const SliceGeometry g = slice_geometry(dims, axis);
  // Between them the three numbers cover all three dims for each axis, so past this point neither
  // slice_count - 1 nor the row flip can wrap below zero.
  if (g.slice_count == 0 || g.width == 0 || g.height == 0) return image;
  // An index past the end shows the last slice, whereas extract_slice_roi_boxes returns no boxes
  // for it.
  index = std::min(index, g.slice_count - 1);

  // The floor keeps the division for scale finite when the width is zero, negative or NaN. A
  // window with center 40 and width 80 gives lo = 0 and scale = 3.1875, so value 40 maps to 127.5
  // and rounds to 128.
  const float w = (std::isnan(window_width) || window_width < 1e-5f) ? 1e-5f : window_width;
  const float lo = window_center - 0.5f * w;
  const float scale = 255.0f / w;

  const std::size_t pixels = g.width * g.height;
  std::vector<float> grey(pixels);
  const std::size_t total = dims[0] * dims[1] * dims[2];
  for (std::size_t r = 0; r < g.height; ++r) {
    for (std::size_t c = 0; c < g.width; ++c) {
      const auto [x, y, z] = slice_pixel_voxel(dims, axis, index, r, c);
      const std::size_t i = x + dims[0] * (y + dims[1] * z);
      // Voxels missing from a short data buffer count as intensity 0, which still goes through the
      // window and so need not come out black.
      const float value = i < total && i < volume.data.size() ? volume.data[i] : 0.0f;
      // Clamping passes NaN through, because its comparisons are false, so the NaN test that
      // follows still catches it before the level is cast to a byte.
      const float level = std::round(std::clamp((value - lo) * scale, 0.0f, 255.0f));
      // A non-finite voxel (never stored by the readers) shows as black.
      grey[r * g.width + c] = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 255.0f);
    }
  }

  // Per-pixel overlay label: change class 1..4, or 1 for a lesion voxel.
  std::vector<std::uint8_t> labels;
  bool change_overlay = false;
  // A change volume takes precedence: when both overlays are given, the lesion mask is not drawn.
  if (overlay && change != nullptr) {
    change_overlay = true;
    labels.assign(pixels, 0);
    const NearestLookup lookup(change->dims, dims);
    for (std::size_t r = 0; r < g.height; ++r)
      for (std::size_t c = 0; c < g.width; ++c) {
        const auto [x, y, z] = slice_pixel_voxel(dims, axis, index, r, c);
        const auto i = lookup.index(x, y, z);
        // Pixels outside the change grid, or past the end of its labels, keep label 0 and are
        // drawn as plain grey.
        if (i && *i < change->labels.size()) labels[r * g.width + c] = change->labels[*i];
      }
  } else if (overlay && lesion_mask != nullptr) {
    labels.assign(pixels, 0);
    const NearestLookup lookup(lesion_mask->dims, dims);
    for (std::size_t r = 0; r < g.height; ++r)
      for (std::size_t c = 0; c < g.width; ++c) {
        const auto [x, y, z] = slice_pixel_voxel(dims, axis, index, r, c);
        const auto i = lookup.index(x, y, z);
        // The comparison stores 0 or 1, and a NaN mask value compares false and so counts as no
        // lesion.
        if (i && *i < lesion_mask->data.size()) labels[r * g.width + c] = lesion_mask->data[*i] > 0.5f;
      }
  }

  static constexpr Rgb kLesion{244, 63, 94};
  // Indexed by change label. Entry 0 only keeps the index equal to the label, since pixels with
  // label 0 are written as grey before the table is read.
  static constexpr Rgb kChange[5] = {{0, 0, 0}, {14, 165, 233}, {244, 63, 94}, {245, 158, 11}, {16, 185, 129}};
  image.width = g.width;
  image.height = g.height;
  image.rgba.reserve(pixels * 4);
  for (std::size_t r = 0; r < g.height; ++r) {
    for (std::size_t c = 0; c < g.width; ++c) {
      const std::size_t p = r * g.width + c;
      const float gv = grey[p];
      const std::uint8_t label = labels.empty() ? 0 : labels[p];
      // Labels above 4 have no entry in kChange, so they must leave here. This branch also takes
      // every pixel when there is no overlay, which keeps the neighbour tests below away from an
      // empty labels vector.
      if (label == 0 || (change_overlay && label > 4)) {
        const auto b = static_cast<std::uint8_t>(gv);
        image.rgba.insert(image.rgba.end(), {b, b, b, 255});
        continue;
      }
      // An inner pixel is off the slice border with four equal neighbours.
      const bool inner = r > 0 && c > 0 && r + 1 < g.height && c + 1 < g.width && labels[p - 1] == label &&
                         labels[p + 1] == label && labels[p - g.width] == label && labels[p + g.width] == label;
      const Rgb colour = change_overlay ? kChange[label] : kLesion;
      // Pixels on the edge of a region get the strong weight and form an outline, while the
      // interior lets the scan show through. In a 3 x 3 lesion only the centre pixel is inner; a
      // line one pixel wide is all outline.
      const float weight = inner ? (change_overlay ? 0.5f : 0.48f) : 0.9f;
      image.rgba.insert(image.rgba.end(),
                        {blend(colour.r, gv, weight), blend(colour.g, gv, weight), blend(colour.b, gv, weight), 255});
    }
  }
  return image;
}

std::vector<std::size_t> lesion_slices(const MriVolume& mask, SliceAxis axis) {
  std::vector<std::size_t> out;
  const VolumeDims& d = mask.dims;
  // This single size check stands in for bounds checks in the loops, which index the data
  // directly.
  if (mask.data.size() < d[0] * d[1] * d[2]) return out;
  const SliceGeometry g = slice_geometry(d, axis);
  for (std::size_t s = 0; s < g.slice_count; ++s) {
    bool found = false;
    // The break leaves only the column loop; the test on found ends the row loop, so a slice is
    // scanned no further than its first lesion voxel.
    for (std::size_t r = 0; r < g.height && !found; ++r)
      for (std::size_t c = 0; c < g.width; ++c) {
        const auto [x, y, z] = slice_pixel_voxel(d, axis, s, r, c);
        if (mask.data[x + d[0] * (y + d[1] * z)] > 0.5f) {
          found = true;
          break;
        }
      }
    if (found) out.push_back(s);
  }
  return out;
}

// Groups the lesion pixels of one slice by a breadth-first flood over all eight neighbours, so
// pixels touching only at a corner share a box. Coordinates are image pixels with row 0 at the
// top, as in extract_slice_rgba.
std::vector<SliceRoiBox> extract_slice_roi_boxes(const MriVolume& mask, SliceAxis axis, std::size_t index) {
  std::vector<SliceRoiBox> boxes;
  const VolumeDims& d = mask.dims;
  const SliceGeometry g = slice_geometry(d, axis);
  if (index >= g.slice_count || g.width == 0 || g.height == 0) return boxes;
  if (mask.data.size() < d[0] * d[1] * d[2]) return boxes;

  const std::size_t w = g.width, h = g.height;
  std::vector<std::uint8_t> lesion(w * h);
  for (std::size_t r = 0; r < h; ++r)
    for (std::size_t c = 0; c < w; ++c) {
      const auto [x, y, z] = slice_pixel_voxel(d, axis, index, r, c);
      lesion[r * w + c] = mask.data[x + d[0] * (y + d[1] * z)] > 0.5f;
    }

  std::vector<std::uint8_t> visited(w * h, 0);
  std::vector<std::size_t> queue;
  for (std::size_t start = 0; start < w * h; ++start) {
    if (!lesion[start] || visited[start]) continue;
    // Pixels are marked when queued, not when processed, so none is queued twice and the queue
    // length is the pixel count of the region.
    visited[start] = 1;
    queue.clear();
    queue.push_back(start);
    // The minima start past the last row and column and the maxima at zero, so the first pixel
    // taken from the queue sets all four.
    std::size_t min_r = h, max_r = 0, min_c = w, max_c = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t p = queue[head];
      const std::size_t r = p / w, c = p % w;
      min_r = std::min(min_r, r);
      max_r = std::max(max_r, r);
      min_c = std::min(min_c, c);
      max_c = std::max(max_c, c);
      for (int dr = -1; dr <= 1; ++dr) {
        if ((dr < 0 && r == 0) || (dr > 0 && r + 1 >= h)) continue;
        for (int dc = -1; dc <= 1; ++dc) {
          if (dr == 0 && dc == 0) continue;
          if ((dc < 0 && c == 0) || (dc > 0 && c + 1 >= w)) continue;
          // A step of -1 wraps when converted to unsigned, and the addition wraps it back to r - 1
          // or c - 1. The border tests above rule out stepping below zero.
          const std::size_t n = (r + dr) * w + (c + dc);
          if (lesion[n] && !visited[n]) {
            visited[n] = 1;
            queue.push_back(n);
          }
        }
      }
    }
    // Single-pixel regions get no box.
    if (queue.size() < 2) continue;
    // Both extremes belong to the region, hence the + 1: columns 3 to 5 give width 3.
    boxes.push_back({queue.size(), static_cast<float>(min_c), static_cast<float>(min_r),
                     static_cast<float>(max_c - min_c + 1), static_cast<float>(max_r - min_r + 1)});
  }
  stable_sort_by(boxes, [](const SliceRoiBox& a, const SliceRoiBox& b) { return a.pixel_count > b.pixel_count; });
  return boxes;
}

// ---------------------------------------------------------------------------
// Mask pairing by file name

bool is_mask_filename(std::string_view lower_name) {
  // The keys match anywhere in the name, so "brain_segmented.nii" counts as a mask. Only lower
  // case matches, so callers must lower the name first.
  for (std::string_view key : {"lesionseg", "lesion", "seg"})
    if (lower_name.find(key) != std::string_view::npos) return true;
  return false;
}

namespace {

std::string lower_file_name(const fs::path& p) {
  if (!p.has_filename()) return {};
  return to_lower(path_to_text(p.filename()));
}

// The first key found wins, so a name with both "flair" and "t1" is flair. The returned view
// points at a string literal, not into the argument, so it stays valid after a temporary name is
// gone.
std::optional<std::string_view> modality_keyword(std::string_view lower_name) {
  for (std::string_view key : {"flair", "t1", "t2"})
    if (lower_name.find(key) != std::string_view::npos) return key;
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The keys form the outer loop, so modality outranks list position: for a_t1.nii, b_flair.nii the
// second is picked. Within one modality, or when no name matches, the earlier path wins.
std::optional<fs::path> pick_preferred_nifti(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  for (std::string_view key : {"flair", "t1", "t2"}) {
    for (const fs::path& p : paths)
      if (lower_file_name(p).find(key) != std::string::npos) return p;
  }
  return paths.front();
}

// Works in both directions: an image finds its mask and a mask finds its image, among the files of
// the same folder.
std::optional<fs::path> find_paired_lesion_mask(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = lower_file_name(path);
  const bool given_is_mask = is_mask_filename(name);
  const auto keyword = modality_keyword(name);

  fs::path folder = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A read error ends the walk, and the candidates gathered so far are still used.
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const fs::path& entry = it->path();
    // Paths compare by spelling. With the "." folder the file itself appears as "./name" and is
    // dropped by the kind test below instead.
    if (entry == path) continue;
    const std::string entry_name = lower_file_name(entry);
    if (!ends_with(entry_name, ".nii") && !ends_with(entry_name, ".nii.gz")) continue;
    if (is_mask_filename(entry_name) == given_is_mask) continue;  // keep the opposite kind only
    candidates.push_back(entry);
  }
  // Directory order is unspecified; sorting makes the choice repeatable.
  std::sort(candidates.begin(), candidates.end());
  if (candidates.empty()) return std::nullopt;
  if (keyword) {
    for (const fs::path& c : candidates)
      if (modality_keyword(lower_file_name(c)) == keyword) return c;
  }
  // With no partner of the same modality another one is accepted, so a T2 image may get a FLAIR
  // mask. The list is not empty here, so a path is always returned.
  return pick_preferred_nifti(candidates);
}

// Resamples by nearest voxel, so mask values are copied and never mixed. Axes are matched by voxel
// count alone; spacing is written to the result but plays no part in the mapping.
MriVolume align_mask_to_grid(MriVolume mask, const VolumeDims& dims, const VolumeSpacing& spacing) {
  const VolumeDims own = mask.dims;
  const std::size_t own_total = own[0] * own[1] * own[2];
  const bool consistent = mask.data.size() == own_total;
  // A mask already on the grid is returned untouched, keeping its own spacing.
  if (own == dims && consistent) return mask;
  const std::size_t total = dims[0] * dims[1] * dims[2];
  std::vector<float> data(total, 0.0f);
  // A mask whose data does not fit its dims is not read at all; the result is then an all-zero
  // grid of the requested dims.
  if (consistent && own_total > 0) {
    const NearestLookup lookup(own, dims);
    for (std::size_t z = 0; z < dims[2]; ++z)
      for (std::size_t y = 0; y < dims[1]; ++y)
        for (std::size_t x = 0; x < dims[0]; ++x) {
          const auto i = lookup.index(x, y, z);
          if (i) data[x + dims[0] * (y + dims[1] * z)] = mask.data[*i];
        }
  }
  mask.dims = dims;
  mask.spacing = spacing;
  mask.data = std::move(data);
  // The range and percentiles described the old grid, so they are computed again from the
  // resampled data.
  const VolumeStats stats = compute_volume_stats(mask.data);
  mask.min_value = stats.min_value;
  mask.max_value = stats.max_value;
  mask.p1 = stats.p1;
  mask.p99 = stats.p99;
  return mask;
}

}  // namespace cortexa
