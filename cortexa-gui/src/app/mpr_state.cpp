// NativeMprState and the window-free rules of the multiplanar viewer.
//
// Index:
//   serials and keys
//   volumes, windows, masks
//   lesion navigation
//   longitudinal request, task, result
//   pane geometry and pointer
//   clip slice of the 3D view
//   quadrant texts and moves

#include "app/mpr_state.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "cortexa/common/hashing.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {
namespace {

// Gives 0 for an empty axis, where a plain n - 1 would wrap round to the largest size_t and defeat
// the clamps built on it.
std::size_t last_index(std::size_t n) { return n > 0 ? n - 1 : 0; }

std::size_t at_least_one(std::size_t n) { return std::max<std::size_t>(n, 1); }

// Floor of a non-negative box coordinate as an index (negative and NaN give 0).
std::size_t floor_index(float value) {
  const double v = std::floor(static_cast<double>(value));
  return v > 0.0 ? static_cast<std::size_t>(v) : 0;
}

// The centre pixel (column, row) of a slice box.
std::array<std::size_t, 2> box_centre(const SliceRoiBox& box) {
  return {floor_index(box.x + box.width / 2.0f), floor_index(box.y + box.height / 2.0f)};
}

// Voxel indices that the columns and the rows of a slice run along.
struct InPlaneAxes {
  int column_axis;  // 0 x, 1 y, 2 z
  int row_axis;
};

// The axis left out of the pair is the one the slices are stacked along. A coronal slice has x
// along its columns and z along its rows, so y is its slice index.
InPlaneAxes in_plane_axes(SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Axial: return {0, 1};
    case SliceAxis::Coronal: return {0, 2};
    case SliceAxis::Sagittal: return {1, 2};
  }
  return {0, 1};
}

// Returns a reference into the state so that callers can assign through it; a selector other than
// 0 or 1 means z.
std::size_t& cursor_ref(NativeMprState& state, int voxel_axis) {
  return voxel_axis == 0 ? state.cursor_x : voxel_axis == 1 ? state.cursor_y : state.cursor_z;
}

// Keys hold the bit pattern rather than the float, so a NaN equals itself and cannot make a key
// differ from its own copy.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Feeds the lowest byte first, which makes the hash independent of the machine's byte order.
void write_u64(SipHasher13& hasher, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) hasher.write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void write_u32(SipHasher13& hasher, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) hasher.write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string bracketed(std::size_t a, std::size_t b, std::size_t c, std::string_view separator) {
  std::string out = "[";
  out += std::to_string(a);
  out += separator;
  out += std::to_string(b);
  out += separator;
  out += std::to_string(c);
  out += "]";
  return out;
}

// Asks the file system whether both names lead to the same file, so two spellings of one path
// match. An empty name or a lookup error, such as a file that no longer exists, counts as
// different.
bool same_study_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), error);
  return !error && same;
}

}  // namespace

// ---------------------------------------------------------------------------
// Serials and keys

std::uint64_t next_volume_serial() {
  // The first serial handed out is 1, which leaves 0 free to mean that there is no volume or mask.
  // Relaxed order is enough because only the uniqueness of the number matters, not the order of
  // other memory accesses.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------
// Volumes, windows, masks

NativeMprState NativeMprState::create(std::string demo_baseline, std::string demo_followup) {
  NativeMprState state;
  state.baseline_path = demo_baseline;
  state.followup_path = demo_followup;
  // The arguments may be moved only here, after the editable path fields have taken their copies.
  state.demo_baseline_path = std::move(demo_baseline);
  state.demo_followup_path = std::move(demo_followup);
  return state;
}

MprWindow default_window(const MriVolume& volume) {
  // The study's own window is taken only when both values are present and finite and the width is
  // at least 1; otherwise the window comes from the intensity percentiles.
  if (volume.window_center && volume.window_width && std::isfinite(*volume.window_center) &&
      std::isfinite(*volume.window_width) && *volume.window_width >= 1.0f) {
    return {*volume.window_center, *volume.window_width};
  }
  return auto_percentile_window(volume);
}

MprWindow auto_percentile_window(const MriVolume& volume) {
  // With p1 = 10 and p99 = 210 the centre is 110 and the width 200. A flat volume still gets width
  // 1, so the width is never zero.
  return {(volume.p1 + volume.p99) * 0.5f, std::max(volume.p99 - volume.p1, 1.0f)};
}

MprWindow flair_contrast_window(const MriVolume& volume) {
  const float range = std::max(volume.p99 - volume.p1, 1.0f);
  // With p1 = 0 and p99 = 100 this gives centre 58 and width 62, so the window runs from 27 to 89
  // and the darkest quarter of the range falls below it.
  return {volume.p1 + 0.58f * range, std::max(0.62f * range, 1.0f)};
}

// Without a stored key pane_needs_render answers true, so each pane is drawn again; the old
// textures stay in place until then.
void NativeMprState::clear_pane_keys() {
  axial_key.reset();
  coronal_key.reset();
  sagittal_key.reset();
}

// Puts the crosshair on the first lesion, or in the middle without one, resets the window and then
// swaps in volume and mask under new serials. The comparison data is left alone, which
// apply_longitudinal_diff_result relies on: it stores the new diff before calling this.
void NativeMprState::set_volume(SharedVolume new_volume, SharedVolume mask) {
  if (!new_volume) {
    release_volume();
    return;
  }
  const VolumeDims& dims = new_volume->dims;
  std::size_t x = dims[0] / 2, y = dims[1] / 2, z = dims[2] / 2;
  if (mask) {
    const VolumeDims& mdims = mask->dims;
    const std::vector<std::size_t> slices = lesion_slices(*mask, SliceAxis::Axial);
    if (!slices.empty()) {
      const std::size_t s = slices.front();
      // Mask and volume may have different grids, so each mask index is mapped onto the volume's
      // axis before it becomes a cursor value.
      z = map_nearest_coord(s, mdims[2], dims[2]);
      const std::vector<SliceRoiBox> boxes = extract_slice_roi_boxes(*mask, SliceAxis::Axial, s);
      if (!boxes.empty()) {
        const auto [cx, cy] = box_centre(boxes.front());
        x = map_nearest_coord(std::min(cx, last_index(mdims[0])), at_least_one(mdims[0]), dims[0]);
        // Picture rows run against the y axis: row 0 shows the highest y. In a mask with 100 rows
        // a box centre at row 30 is y = 69. The comparison keeps the unsigned subtraction from
        // wrapping.
        const std::size_t row_index = mdims[1] > cy ? mdims[1] - 1 - cy : 0;
        y = map_nearest_coord(row_index, at_least_one(mdims[1]), dims[1]);
      }
    }
  }
  cursor_x = std::min(x, last_index(dims[0]));
  cursor_y = std::min(y, last_index(dims[1]));
  cursor_z = std::min(z, last_index(dims[2]));
  const MprWindow window = default_window(*new_volume);
  window_center = window.center;
  window_width = window.width;
  volume = std::move(new_volume);
  // Texture keys compare serials, not pointers, so a new volume is told apart even if it lands at
  // the address of the old one.
  volume_serial = next_volume_serial();
  lesion_mask = std::move(mask);
  mask_serial = lesion_mask ? next_volume_serial() : 0;
  clear_pane_keys();
}

// Cursor, window and comparison data survive; only the volume, its mask and the serials tied to
// them go.
void NativeMprState::release_volume() {
  volume.reset();
  lesion_mask.reset();
  volume_serial = 0;
  mask_serial = 0;
  clear_pane_keys();
}

std::pair<std::string, std::string> NativeMprState::resolve_demo_paths() const {
  if (!demo_baseline_path.empty() && !demo_followup_path.empty()) return {demo_baseline_path, demo_followup_path};
  return {"data/archive/Patient-1", "data/archive/Patient-10"};
}

// A paired mask wins. Without one the loaded volume itself passes as a mask if each voxel is
// exactly 0 or 1. An all-zero volume therefore counts as a mask without lesions, while a volume
// without voxels or with any other value gives the missing-mask error.
Result<MriVolume> resolve_mask_from_loaded(MriVolume loaded, std::optional<MriVolume> paired_mask) {
  if (paired_mask) return std::move(*paired_mask);
  const bool binary = !loaded.data.empty() &&
                      std::all_of(loaded.data.begin(), loaded.data.end(), [](float v) { return v == 0.0f || v == 1.0f; });
  if (binary) return loaded;
  return make_error(std::string(kMissingMaskError));
}

std::size_t axis_slice_count(const VolumeDims& dims, SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Axial: return dims[2];
    case SliceAxis::Coronal: return dims[1];
    case SliceAxis::Sagittal: return dims[0];
  }
  return 0;
}

std::size_t cursor_along(const NativeMprState& state, SliceAxis axis) {
  switch (axis) {
    case SliceAxis::Axial: return state.cursor_z;
    case SliceAxis::Coronal: return state.cursor_y;
    case SliceAxis::Sagittal: return state.cursor_x;
  }
  return 0;
}

// Stores the index unchecked; callers pass one already within the axis, or call clamp_cursor
// afterwards.
void set_cursor_along(NativeMprState& state, SliceAxis axis, std::size_t index) {
  switch (axis) {
    case SliceAxis::Axial: state.cursor_z = index; break;
    case SliceAxis::Coronal: state.cursor_y = index; break;
    case SliceAxis::Sagittal: state.cursor_x = index; break;
  }
}

void clamp_cursor(NativeMprState& state) {
  if (!state.volume) return;
  const VolumeDims& dims = state.volume->dims;
  state.cursor_x = std::min(state.cursor_x, last_index(dims[0]));
  state.cursor_y = std::min(state.cursor_y, last_index(dims[1]));
  state.cursor_z = std::min(state.cursor_z, last_index(dims[2]));
}

// ---------------------------------------------------------------------------
// Lesion navigation

std::optional<std::string> NativeMprState::jump_to_next_lesion(const MriVolume& shown) {
  if (!lesion_mask) return std::nullopt;
  const MriVolume& mask = *lesion_mask;
  // With all panes visible the search runs along the axial axis; otherwise it follows the focused
  // pane.
  const SliceAxis axis = quad_layout ? SliceAxis::Axial : focus_axis;
  const std::vector<std::size_t> slices = lesion_slices(mask, axis);
  if (slices.empty()) return "Очаги на маске сегментации не обнаружены";

  const std::size_t volume_n = axis_slice_count(shown.dims, axis);
  const std::size_t mask_n = axis_slice_count(mask.dims, axis);
  // The search runs on the mask's grid, so the cursor is mapped there first and the slice found is
  // mapped back below.
  const std::size_t current = map_nearest_coord(cursor_along(*this, axis), volume_n, mask_n);
  // upper_bound needs the slices in ascending order and finds the first one strictly after the
  // current. With lesions on 10, 20 and 35, a cursor on 20 goes to 35 and a cursor on 35 wraps to
  // 10.
  const auto next = std::upper_bound(slices.begin(), slices.end(), current);
  const std::size_t target = next != slices.end() ? *next : slices.front();
  set_cursor_along(*this, axis, map_nearest_coord(target, mask_n, volume_n));

  const std::vector<SliceRoiBox> boxes = extract_slice_roi_boxes(mask, axis, target);
  if (!boxes.empty()) {
    // The box is measured in pixels of the mask slice, so its centre is scaled from that slice's
    // size to the volume's in-plane axes. Only the first box is used when the slice holds several.
    const SliceGeometry grid = slice_geometry(mask.dims, axis);
    const std::size_t w = at_least_one(grid.width), h = at_least_one(grid.height);
    const auto [cx, cy] = box_centre(boxes.front());
    const InPlaneAxes axes = in_plane_axes(axis);
    cursor_ref(*this, axes.column_axis) = map_nearest_coord(std::min(cx, w - 1), w, shown.dims[axes.column_axis]);
    // The row is flipped before mapping because row 0 shows the highest index: with h = 100, row
    // 30 becomes 69.
    cursor_ref(*this, axes.row_axis) = map_nearest_coord(h - 1 - std::min(cy, h - 1), h, shown.dims[axes.row_axis]);
  }
  // The text gives the slice number in the shown volume, not in the mask, and counts from 1.
  return "Фокус переведен на срез с очагом (" + std::string(slice_axis_name(axis)) + " #" +
         std::to_string(cursor_along(*this, axis) + 1) + ")";
}

// ---------------------------------------------------------------------------
// Longitudinal request, task, result

void NativeMprState::request_longitudinal_diff(std::string_view baseline, std::string_view followup) {
  const std::string base(trim(baseline));
  // These copies must exist before the members are assigned, since the views may point into
  // baseline_path or followup_path.
  const std::string follow(trim(followup));
  if (base.empty() || follow.empty()) {
    longitudinal_message = std::string(kMissingPathsError);
    return;
  }
  baseline_path = base;
  followup_path = follow;
  longitudinal_message.reset();
  diff_running = true;
  pending_longitudinal = std::make_pair(base, follow);
}

// Works from its arguments alone and returns everything by value, without touching any viewer
// state. The first failure ends the task, and its message names the visit it came from.
LongitudinalDiffOutcome NativeMprState::compute_longitudinal_diff_task(std::string_view baseline,
                                                                       std::string_view followup) {
  const std::string base(trim(baseline));
  const std::string follow(trim(followup));
  if (base.empty() || follow.empty()) return make_error(std::string(kMissingPathsError));

  Result<LoadedStudy> first = MriVolume::load_auto(std::filesystem::path(base));
  if (!first) return make_error("Ошибка загрузки Визита 1: " + first.error());
  Result<LoadedStudy> second = MriVolume::load_auto(std::filesystem::path(follow));
  if (!second) return make_error("Ошибка загрузки Визита 2: " + second.error());

  // This has to be a copy: the next line moves the loaded volume away and may hand it back as the
  // mask. When the baseline study is a bare mask, the payload holds the same voxels as both volume
  // and mask.
  MriVolume baseline_volume = first->first;
  Result<MriVolume> baseline_mask = resolve_mask_from_loaded(std::move(first->first), std::move(first->second));
  if (!baseline_mask) return make_error("Визит 1: " + baseline_mask.error());
  Result<MriVolume> followup_mask = resolve_mask_from_loaded(std::move(second->first), std::move(second->second));
  if (!followup_mask) return make_error("Визит 2: " + followup_mask.error());

  auto [result, diff] = compare_longitudinal_masks(*baseline_mask, *followup_mask, base, follow);
  LongitudinalDiffPayload payload;
  payload.baseline_path = base;
  payload.followup_path = follow;
  payload.result = std::move(result);
  payload.diff = std::move(diff);
  payload.baseline_volume = std::move(baseline_volume);
  payload.baseline_mask = std::move(*baseline_mask);
  return payload;
}

// A failure ends the running state and sets the message, but an earlier result and its overlay
// stay. A success replaces them and makes sure the baseline is the volume on screen.
void NativeMprState::apply_longitudinal_diff_result(LongitudinalDiffOutcome outcome) {
  diff_running = false;
  if (!outcome) {
    longitudinal_message = outcome.error();
    return;
  }
  LongitudinalDiffPayload payload = std::move(outcome).value();
  baseline_path = std::move(payload.baseline_path);
  followup_path = std::move(payload.followup_path);
  longitudinal_result = std::move(payload.result);
  diff_volume = std::make_shared<const LongitudinalDiffVolume>(std::move(payload.diff));
  // The diff's serial is part of the pane keys and the clip key, so a second comparison on the
  // same baseline is also drawn anew.
  diff_serial = next_volume_serial();
  show_diff_overlay = true;
  longitudinal_message.reset();

  // The change codes and item coordinates lie on the baseline's grid: only the
  // baseline study itself may stay on screen under them.
  const bool shows_baseline = volume && volume->dims == payload.baseline_volume.dims &&
                              same_study_file(volume->source_path, payload.baseline_volume.source_path);
  // The baseline is already shown, so the user's crosshair and window are kept and the panes are
  // only marked for redrawing. Otherwise set_volume below resets both.
  if (shows_baseline) {
    clear_pane_keys();
    return;
  }
  set_volume(std::make_shared<const MriVolume>(std::move(payload.baseline_volume)),
             std::make_shared<const MriVolume>(std::move(payload.baseline_mask)));
}

// ---------------------------------------------------------------------------
// Pane geometry and pointer

float slice_aspect(const MriVolume& volume, SliceAxis axis) {
  const float sx = std::max(volume.spacing[0], 0.1f);
  const float sy = std::max(volume.spacing[1], 0.1f);
  const float sz = std::max(volume.spacing[2], 0.1f);
  const auto nx = static_cast<float>(volume.dims[0]);
  const auto ny = static_cast<float>(volume.dims[1]);
  const auto nz = static_cast<float>(volume.dims[2]);
  float width = 0.0f, height = 0.0f;
  switch (axis) {
    case SliceAxis::Axial: width = sx * nx; height = sy * ny; break;
    case SliceAxis::Coronal: width = sx * nx; height = sz * nz; break;
    case SliceAxis::Sagittal: width = sy * ny; height = sz * nz; break;
  }
  return std::max(width / std::max(height, 0.1f), 0.1f);
}

// Centres the largest image of the given aspect, with 6 units of margin on each side. A 212 × 112
// region leaves room for 200 × 100; aspect 1 is below 2, so the height decides and the image is
// 100 × 100, offset by 56 and 6.
MprRect fit_pane_image(const MprRect& region, float aspect) {
  // The minimum of 20 keeps the size positive in a tiny region, where the image may then stick out
  // of the region.
  const float room_w = std::max(region.width - 12.0f, 20.0f);
  const float room_h = std::max(region.height - 12.0f, 20.0f);
  float w = 0.0f, h = 0.0f;
  if (aspect < room_w / room_h) {
    h = room_h;
    w = room_h * aspect;
  } else {
    w = room_w;
    h = room_w / aspect;
  }
  return {region.x + (region.width - w) * 0.5f, region.y + (region.height - h) * 0.5f, w, h};
}

float focus_layout_height(float available_height) { return std::clamp(available_height, 380.0f, 560.0f); }

// Sets the two cursor axes that lie in the pane and leaves its slice index alone, so a click in
// one pane changes which slices the other two show.
void apply_pane_pointer(NativeMprState& state, SliceAxis axis, const MprRect& image, float px, float py) {
  if (!state.volume) return;
  const SliceGeometry grid = slice_geometry(state.volume->dims, axis);
  // Stopping short of 1 keeps the far edge in the last pixel: 0.9999 × 256 is 255.97, index 255,
  // where 1.0 would give 256. A pointer outside the image clamps to its nearest edge.
  const float u = std::clamp((px - image.x) / std::max(image.width, 1.0f), 0.0f, 0.9999f);
  const float v = std::clamp((py - image.y) / std::max(image.height, 1.0f), 0.0f, 0.9999f);
  // NaN pointer coordinates clamp to NaN; treat them as the first pixel.
  const std::size_t column = std::min(floor_index(u * static_cast<float>(grid.width)), last_index(grid.width));
  const std::size_t row = std::min(floor_index(v * static_cast<float>(grid.height)), last_index(grid.height));
  const InPlaneAxes axes = in_plane_axes(axis);
  cursor_ref(state, axes.column_axis) = column;
  // The row is counted from the highest index, the same flip that pane_crosshair_uv applies when
  // it draws the cursor.
  cursor_ref(state, axes.row_axis) = last_index(grid.height) - row;
}

void apply_window_drag(NativeMprState& state, float dx, float dy) {
  if (!state.volume) return;
  // One unit of drag is half a percent of the p1 to p99 range, so the feel does not depend on the
  // intensity scale. With a range of 400, k is 2 and a drag of 10 to the right widens the window
  // by 20.
  const float k = std::max(state.volume->p99 - state.volume->p1, 1.0f) * 0.005f;
  state.window_width = std::max(state.window_width + dx * k, 1.0f);
  state.window_center = state.window_center - dy * k;
}

void apply_pane_scroll(NativeMprState& state, SliceAxis axis, float wheel_delta) {
  // Written as a negated comparison so that a NaN delta is rejected together with movements of 0.5
  // or less. Beyond that the size does not matter: one call moves one slice.
  if (!state.volume || !(std::fabs(wheel_delta) > 0.5f)) return;
  const std::size_t n = at_least_one(axis_slice_count(state.volume->dims, axis));
  const std::size_t i = cursor_along(state, axis);
  std::size_t next = i;
  if (wheel_delta > 0.0f) next = std::min(i + 1, n - 1);
  else next = i > 0 ? std::min(i - 1, n - 1) : 0;
  set_cursor_along(state, axis, next);
}

// The inverse of apply_pane_pointer, as fractions of the image. The half pixel aims at the voxel's
// centre: cursor 0 on a height of 100 is row 99, so v = 0.995.
std::array<float, 2> pane_crosshair_uv(const NativeMprState& state, SliceAxis axis) {
  if (!state.volume) return {0.5f, 0.5f};
  const VolumeDims& dims = state.volume->dims;
  const SliceGeometry grid = slice_geometry(dims, axis);
  const InPlaneAxes axes = in_plane_axes(axis);
  // Columns run along x or y and rows along y or z, so two cases each cover every pane.
  const std::size_t c = axes.column_axis == 0 ? state.cursor_x : state.cursor_y;
  const std::size_t row_cursor = axes.row_axis == 1 ? state.cursor_y : state.cursor_z;
  const std::size_t r = last_index(grid.height) - std::min(row_cursor, last_index(grid.height));
  const float u = std::min((static_cast<float>(c) + 0.5f) / static_cast<float>(at_least_one(grid.width)), 1.0f);
  const float v = std::min((static_cast<float>(r) + 0.5f) / static_cast<float>(at_least_one(grid.height)), 1.0f);
  return {u, v};
}

std::vector<MprRect> pane_lesion_boxes(const NativeMprState& state, SliceAxis axis, const MprRect& image,
                                       bool overlay) {
  std::vector<MprRect> rects;
  if (!overlay || !state.volume || !state.lesion_mask) return rects;
  // While the change overlay is shown, the plain lesion boxes are left out.
  if (state.show_diff_overlay && state.diff_volume) return rects;
  const MriVolume& mask = *state.lesion_mask;
  const std::size_t n = axis_slice_count(state.volume->dims, axis);
  // Boxes are taken from the mask's own grid, on the slice that corresponds to the cursor, and
  // scaled by the mask's slice size rather than the volume's.
  const std::size_t mask_index = map_nearest_coord(cursor_along(state, axis), at_least_one(n),
                                                   axis_slice_count(mask.dims, axis));
  const SliceGeometry grid = slice_geometry(mask.dims, axis);
  const float scale_x = image.width / static_cast<float>(at_least_one(grid.width));
  const float scale_y = image.height / static_cast<float>(at_least_one(grid.height));
  for (const SliceRoiBox& box : extract_slice_roi_boxes(mask, axis, mask_index)) {
    // Boxes are at least 8 units in each direction so that tiny lesions stay visible. The top left
    // corner is kept, so a small box grows to the right and down.
    rects.push_back({image.x + box.x * scale_x, image.y + box.y * scale_y, std::max(box.width * scale_x, 8.0f),
                     std::max(box.height * scale_y, 8.0f)});
  }
  return rects;
}

std::string pane_caption(const NativeMprState& state, SliceAxis axis) {
  // Without a volume the count becomes 1 in the text, never 0.
  const std::size_t n = state.volume ? axis_slice_count(state.volume->dims, axis) : 0;
  const char* prefix = axis == SliceAxis::Axial ? "AXIAL Z: " : axis == SliceAxis::Coronal ? "CORONAL Y: " : "SAGITTAL X: ";
  return prefix + std::to_string(cursor_along(state, axis) + 1) + "/" + std::to_string(at_least_one(n));
}

// Must cover everything render_pane_slice draws from. If a new setting changes the picture but not
// this key, pane_needs_render keeps the old texture.
PaneTextureKey pane_texture_key(const NativeMprState& state, SliceAxis axis, bool overlay) {
  PaneTextureKey key;
  key.volume_id = state.volume_serial;
  if (state.lesion_mask) key.mask_id = state.mask_serial;
  key.slice_index = cursor_along(state, axis);
  // The serial enters only while the diff is drawn, so a hidden comparison does not tell two keys
  // apart by its id.
  if (state.show_diff_overlay && state.diff_volume) key.diff_id = state.diff_serial;
  key.window_center_bits = bits(state.window_center);
  key.window_width_bits = bits(state.window_width);
  key.overlay = overlay;
  key.diff_overlay = state.show_diff_overlay;
  return key;
}

std::optional<PaneTextureKey>& pane_key_slot(NativeMprState& state, SliceAxis axis) {
  return axis == SliceAxis::Axial ? state.axial_key : axis == SliceAxis::Coronal ? state.coronal_key : state.sagittal_key;
}

std::optional<MprTexture>& pane_texture_slot(NativeMprState& state, SliceAxis axis) {
  return axis == SliceAxis::Axial       ? state.axial_texture
         : axis == SliceAxis::Coronal ? state.coronal_texture
                                      : state.sagittal_texture;
}

bool pane_needs_render(const NativeMprState& state, SliceAxis axis, const PaneTextureKey& key) {
  // The slots are picked here again because pane_texture_slot and pane_key_slot need a mutable
  // state and this one is const.
  const auto& texture = axis == SliceAxis::Axial       ? state.axial_texture
                        : axis == SliceAxis::Coronal ? state.coronal_texture
                                                     : state.sagittal_texture;
  const auto& stored = axis == SliceAxis::Axial       ? state.axial_key
                       : axis == SliceAxis::Coronal ? state.coronal_key
                                                    : state.sagittal_key;
  return !texture || !stored || !(*stored == key);
}

SliceImage render_pane_slice(const NativeMprState& state, SliceAxis axis, bool overlay) {
  if (!state.volume) return {};
  // A null pointer means a picture without change colours, whether the overlay is off or there is
  // no comparison yet.
  const LongitudinalDiffVolume* change = state.show_diff_overlay ? state.diff_volume.get() : nullptr;
  return extract_slice_rgba(*state.volume, axis, cursor_along(state, axis), state.window_center, state.window_width,
                            state.lesion_mask.get(), overlay, change);
}

bool is_uploadable(const SliceImage& image) {
  // RGBA takes four bytes per pixel, so a 2 × 3 image must hold exactly 24; any mismatch between
  // size and buffer is refused.
  return image.width > 0 && image.height > 0 && image.rgba.size() == image.width * image.height * 4;
}

std::string window_label(const NativeMprState& state) {
  return "WC " + format_fixed(state.window_center, 0) + " / WW " + format_fixed(state.window_width, 0);
}

std::string voxel_label(const NativeMprState& state) {
  // These defaults are what the label shows without a volume: intensity 0 and millimetres equal to
  // the indices.
  float intensity = 0.0f;
  VolumeSpacing spacing{1.0f, 1.0f, 1.0f};
  if (state.volume) {
    const MriVolume& v = *state.volume;
    spacing = v.spacing;
    if (state.cursor_x < v.dims[0] && state.cursor_y < v.dims[1] && state.cursor_z < v.dims[2]) {
      // x runs fastest, then y, then z. With dims 10 × 20 × n the voxel (3, 2, 1) lies at 3 + 10 ×
      // (2 + 20 × 1) = 223.
      const std::size_t index = state.cursor_x + v.dims[0] * (state.cursor_y + v.dims[1] * state.cursor_z);
      if (index < v.data.size()) intensity = v.data[index];
    }
  }
  // Millimetres are the index times the spacing, so they count from voxel 0 and include no scanner
  // origin.
  const auto mm = [](std::size_t i, float s) { return format_fixed(static_cast<float>(i) * s, 1); };
  return "Воксель " + bracketed(state.cursor_x, state.cursor_y, state.cursor_z, ", ") + " • мм [" +
         mm(state.cursor_x, spacing[0]) + ", " + mm(state.cursor_y, spacing[1]) + ", " + mm(state.cursor_z, spacing[2]) +
         "] • Инт: " + format_fixed(intensity, 1);
}

// ---------------------------------------------------------------------------
// Clip slice of the 3D view

std::size_t clip_slice_index(float position, std::size_t slice_count) {
  if (slice_count == 0) return 0;
  float t = (position + 1.0f) * 0.5f;
  // NaN needs its own test because clamp passes it through, and converting it to an integer is
  // undefined.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  return static_cast<std::size_t>(std::round(static_cast<double>(t) * static_cast<double>(slice_count - 1)));
}

// Hashes each input of the clip picture in a fixed order and width. Changing one of them, such as
// the window or the mask, changes the bytes hashed.
std::uint64_t clip_slice_key(std::uint64_t volume_id, std::uint64_t mask_id, SliceAxis axis, std::size_t index,
                             float window_center, float window_width, bool overlay, std::uint64_t diff_id) {
  SipHasher13 hasher(0, 0);
  write_u64(hasher, volume_id);
  write_u64(hasher, mask_id);
  hasher.write_u8(static_cast<std::uint8_t>(axis));
  write_u64(hasher, index);
  write_u32(hasher, bits(window_center));
  write_u32(hasher, bits(window_width));
  hasher.write_u8(overlay ? 1 : 0);
  write_u64(hasher, diff_id);
  return hasher.finish();
}

// Cuts a slice for the 3D view by plane position, independent of the crosshair but with the panes'
// window and overlays. Selector 0 is axial, 1 coronal and any other value sagittal. Returns
// nothing without a volume, for an empty axis or for an empty image.
std::optional<ClipSlice> extract_clip_slice_for_3d(const NativeMprState& state, int axis_selector, float position,
                                                   bool overlay) {
  if (!state.volume) return std::nullopt;
  const SliceAxis axis = axis_selector == 0 ? SliceAxis::Axial : axis_selector == 1 ? SliceAxis::Coronal : SliceAxis::Sagittal;
  const std::size_t n = axis_slice_count(state.volume->dims, axis);
  if (n == 0) return std::nullopt;
  const std::size_t index = clip_slice_index(position, n);
  const LongitudinalDiffVolume* change = state.show_diff_overlay ? state.diff_volume.get() : nullptr;
  SliceImage image = extract_slice_rgba(*state.volume, axis, index, state.window_center, state.window_width,
                                        state.lesion_mask.get(), overlay, change);
  if (image.width == 0 || image.height == 0 || image.rgba.empty()) return std::nullopt;
  ClipSlice clip;
  clip.width = image.width;
  clip.height = image.height;
  clip.rgba = std::move(image.rgba);
  // Mask and diff count as 0 when they had no part in the picture, so a serial left over from a
  // hidden comparison does not change the key.
  clip.change_key = clip_slice_key(state.volume_serial, state.lesion_mask ? state.mask_serial : 0, axis, index,
                                   state.window_center, state.window_width, overlay,
                                   change != nullptr ? state.diff_serial : 0);
  return clip;
}

// ---------------------------------------------------------------------------
// Quadrant texts and moves

std::string_view change_status_word(LesionChangeStatus status) {
  switch (status) {
    case LesionChangeStatus::New: return "Новый";
    case LesionChangeStatus::Enlarged: return "Увеличен";
    case LesionChangeStatus::Stable: return "Стабилен";
    case LesionChangeStatus::Regressed: return "Регресс";
  }
  // Reached only for a value outside the enumerators, which then reads as stable.
  return "Стабилен";
}

std::string dit_pill_text(const LongitudinalDiffResult& result) {
  return result.dit_met ? "McDonald DIT: Да" : "McDonald DIT: Нет";
}

std::string neda_pill_text(const LongitudinalDiffResult& result) {
  return result.neda3_mri_free ? "NEDA-3 МРТ: Сохранен" : "NEDA-3 МРТ: Активность";
}

// Totals are rounded to whole cubic millimetres here, while change_row_texts keeps one decimal
// because single lesions can be small.
std::string volume_change_label(const LongitudinalDiffResult& result) {
  return "ΔV: " + format_signed_fixed(result.volume_change_pct, 1) + "% (" +
         format_fixed(result.baseline_total_volume_mm3, 0) + "→" + format_fixed(result.followup_total_volume_mm3, 0) +
         " мм³)";
}

// The order is fixed as new, enlarged, stable, regressed; whoever reads the array by position
// depends on it.
std::array<std::string, 4> change_count_labels(const LongitudinalDiffResult& result) {
  return {"Новые: " + std::to_string(result.new_count), "Увеличенные: " + std::to_string(result.enlarged_count),
          "Стабильные: " + std::to_string(result.stable_count), "Регресс: " + std::to_string(result.regressed_count)};
}

ChangeRowTexts change_row_texts(const LesionChangeItem& item) {
  ChangeRowTexts row;
  row.id = std::string("#").append(std::to_string(item.id));
  row.status = std::string("[").append(change_status_word(item.status)).append("]");
  row.change = format_signed_fixed(item.volume_change_pct, 1) + "% (" + format_fixed(item.baseline_volume_mm3, 1) +
               "→" + format_fixed(item.followup_volume_mm3, 1) + " мм³)";
  row.coords = bracketed(item.centroid[0], item.centroid[1], item.centroid[2], ",");
  return row;
}

// Moves all three cursors to the lesion's centroid. The pane keys need no clearing, because each
// key contains its slice index.
std::optional<std::string> jump_to_change_item(NativeMprState& state, const LesionChangeItem& item) {
  if (!state.volume) return std::nullopt;
  const VolumeDims& target = state.volume->dims;
  // The centroid lies on the comparison's grid, which may differ in size from the shown volume.
  // Without a diff volume it is read as a position on the shown grid, and clamp_cursor brings it
  // into range.
  const VolumeDims& grid = state.diff_volume ? state.diff_volume->dims : target;
  state.cursor_x = map_nearest_coord(item.centroid[0], grid[0], target[0]);
  state.cursor_y = map_nearest_coord(item.centroid[1], grid[1], target[1]);
  state.cursor_z = map_nearest_coord(item.centroid[2], grid[2], target[2]);
  clamp_cursor(state);
  return "Переход к очагу #" + std::to_string(item.id) + " (" + std::string(change_status_word(item.status)) +
         ") в координату " + bracketed(state.cursor_x, state.cursor_y, state.cursor_z, ", ");
}

// Checks that both folders exist before asking for the comparison, so a missing one gives a
// message at once and no request is made. Relative paths are looked up from the working directory.
std::optional<std::string> start_demo_comparison(NativeMprState& state) {
  const auto [baseline, followup] = state.resolve_demo_paths();
  std::error_code error;
  // The overload with an error code does not throw; a failed lookup simply counts as not present.
  const bool present = std::filesystem::exists(baseline, error) && std::filesystem::exists(followup, error);
  if (!present) {
    state.longitudinal_message = "Демо-папки data/archive/Patient-1 и Patient-10 не найдены.";
    return std::nullopt;
  }
  state.request_longitudinal_diff(baseline, followup);
  return "Запущено продольное сравнение Patient-1 → Patient-10...";
}

std::optional<std::string> start_path_comparison(NativeMprState& state) {
  // Copied because request_longitudinal_diff assigns to these same members while it holds views of
  // its arguments.
  const std::string baseline = state.baseline_path;
  const std::string followup = state.followup_path;
  state.request_longitudinal_diff(baseline, followup);
  if (state.pending_longitudinal) return "Выполняется продольное сравнение очагов...";
  return std::nullopt;
}

}  // namespace cortexa::gui
