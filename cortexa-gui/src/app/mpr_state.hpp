#pragma once
// The multiplanar viewer's state (NativeMprState) and every rule of the
// multiplanar panes and the longitudinal quadrant that needs no window:
// loading a volume, the default grey window, lesion navigation, mask
// resolution, the comparison request / task / result cycle, pane geometry,
// pointer handling, texture keys and the clip slice of the 3D view.
//
// Slice geometry follows cortexa/imaging/slices.hpp: an axial slice spans x
// (columns) by y (rows), coronal x by z, sagittal y by z, and row 0 is the
// highest y (axial) or z (coronal, sagittal), so row r is index rows-1-r.
//
// No ImGui or GL here: textures are held as GL names that the drawing layer
// creates, replaces in place and deletes with its context current.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/imaging/longitudinal.hpp"
#include "cortexa/imaging/slices.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa::gui {

// ---------------------------------------------------------------------------
// Shared volumes and their identity

using SharedVolume = std::shared_ptr<const MriVolume>;
using SharedDiffVolume = std::shared_ptr<const LongitudinalDiffVolume>;

// A process-wide serial number for a volume the state takes in: never 0,
// never reused, so a key that outlives its volume can never match a later one
// (an address can be reused once the volume is freed).
std::uint64_t next_volume_serial();

// What the image in one pane's texture was rendered from; the pane renders
// again when any field differs. Window values are kept as bit patterns so
// that -0.0 / 0.0 and NaNs compare as the bytes they are.
struct PaneTextureKey {
  std::uint64_t volume_id = 0;
  std::optional<std::uint64_t> mask_id;
  std::size_t slice_index = 0;
  std::optional<std::uint64_t> diff_id;
  std::uint32_t window_center_bits = 0;
  std::uint32_t window_width_bits = 0;
  bool overlay = false;
  bool diff_overlay = false;

  bool operator==(const PaneTextureKey&) const = default;
};

// An uploaded RGBA8 texture: its GL name (never 0 while held) and image size.
struct MprTexture {
  std::uint32_t gl_name = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// A grey window: centre and width in the volume's intensity units.
struct MprWindow {
  float center = 127.5f;
  float width = 255.0f;
};

// ---------------------------------------------------------------------------
// Longitudinal comparison payload

// A successful comparison, carried by the worker's event to the state.
struct LongitudinalDiffPayload {
  std::string baseline_path;  // trimmed
  std::string followup_path;  // trimmed
  LongitudinalDiffResult result;
  LongitudinalDiffVolume diff;
  MriVolume baseline_volume;  // the baseline study as loaded
  MriVolume baseline_mask;    // its lesion mask
};

// The task's outcome: the payload or an error text for the quadrant.
using LongitudinalDiffOutcome = Result<LongitudinalDiffPayload>;

inline constexpr std::string_view kMissingMaskError = "Не найдена маска очагов (*LesionSeg*) для томограммы";
inline constexpr std::string_view kMissingPathsError =
    "Укажите пути к базовому (Визит 1) и контрольному (Визит 2) МРТ.";

// ---------------------------------------------------------------------------
// The state

struct NativeMprState {
  std::optional<MprTexture> axial_texture;
  std::optional<MprTexture> coronal_texture;
  std::optional<MprTexture> sagittal_texture;
  std::string baseline_path;  // "Визит 1:" field; baseline of the last result
  std::string followup_path;  // "Визит 2:" field; follow-up of the last result
  std::string demo_baseline_path;
  std::string demo_followup_path;
  std::optional<LongitudinalDiffResult> longitudinal_result;
  std::optional<std::string> longitudinal_message;
  // A comparison requested but not yet handed to the worker: (baseline, follow-up).
  std::optional<std::pair<std::string, std::string>> pending_longitudinal;
  std::optional<PaneTextureKey> axial_key;
  std::optional<PaneTextureKey> coronal_key;
  std::optional<PaneTextureKey> sagittal_key;
  SharedVolume volume;       // null: no volume shown
  SharedVolume lesion_mask;  // null: no mask
  std::size_t cursor_x = 0;  // sagittal slice
  std::size_t cursor_y = 0;  // coronal slice
  std::size_t cursor_z = 0;  // axial slice
  SharedDiffVolume diff_volume;  // null: no change volume
  float window_center = 127.5f;
  float window_width = 255.0f;
  bool quad_layout = true;
  bool show_diff_overlay = false;
  bool diff_running = false;
  SliceAxis focus_axis = SliceAxis::Axial;
  // Serial numbers of volume, lesion_mask and diff_volume (0 when null).
  std::uint64_t volume_serial = 0;
  std::uint64_t mask_serial = 0;
  std::uint64_t diff_serial = 0;

  // Builds the state with the demonstration pair found at start-up: both
  // texts go to the demo fields and the two path inputs (empty when absent).
  static NativeMprState create(std::string demo_baseline, std::string demo_followup);

  // Loads a volume and its optional mask: the crosshair starts at the centre
  // of the largest lesion of the lowest axial lesion slice of the mask (the
  // volume centre without lesions), the window by default_window, and every
  // pane renders anew. A null volume releases volume and mask.
  void set_volume(SharedVolume new_volume, SharedVolume mask);

  // Releases volume and mask, which closes the multiplanar view.
  void release_volume();

  // The demonstration pair, or the relative "data/archive/Patient-1" and
  // "data/archive/Patient-10" when either demo path is empty.
  std::pair<std::string, std::string> resolve_demo_paths() const;

  // Moves the crosshair to the next slice holding a lesion along the axial
  // axis (2x2) or focus_axis (1x1), wrapping to the first, and centres it on
  // the largest lesion there. Nothing without a mask; a message otherwise.
  std::optional<std::string> jump_to_next_lesion(const MriVolume& shown);

  // Validates and queues a comparison (trimmed texts); empty paths give the
  // message and no request.
  void request_longitudinal_diff(std::string_view baseline, std::string_view followup);

  // Loads both studies, resolves their masks and compares them. No access to
  // any state; safe on any thread. Errors are the quadrant's texts.
  static LongitudinalDiffOutcome compute_longitudinal_diff_task(std::string_view baseline,
                                                                std::string_view followup);

  // Takes the task's outcome: an error becomes the message (the previous
  // result stays); a payload becomes the result and change overlay. The shown
  // volume and crosshair stay only when it is the baseline study itself (same
  // file, same dims), since the change codes lie on the baseline grid;
  // otherwise the baseline volume and mask are loaded.
  void apply_longitudinal_diff_result(LongitudinalDiffOutcome outcome);

  // Clears the three pane keys so every pane renders on its next frame.
  void clear_pane_keys();
};

// ---------------------------------------------------------------------------
// Volumes, windows, masks

// The stored window when both values are finite and the width is >= 1,
// otherwise (p1 + p99)/2 and max(p99 - p1, 1).
MprWindow default_window(const MriVolume& volume);
// "Авто P1-P99": (p1 + p99)/2, max(p99 - p1, 1).
MprWindow auto_percentile_window(const MriVolume& volume);
// "T2/FLAIR Контраст": r = max(p99 - p1, 1); p1 + 0.58 r, max(0.62 r, 1).
MprWindow flair_contrast_window(const MriVolume& volume);

// The lesion mask of a study just loaded: the paired mask when there is one;
// else the volume itself when every voxel is exactly 0 or 1 (a binary mask
// saved as the study); else kMissingMaskError. A normalised image in [0, 1]
// is not a mask: taking it for one would call every bright voxel a lesion.
Result<MriVolume> resolve_mask_from_loaded(MriVolume loaded, std::optional<MriVolume> paired_mask);

// Slice count along an axis (nz, ny, nx) and the crosshair index along it.
std::size_t axis_slice_count(const VolumeDims& dims, SliceAxis axis);
std::size_t cursor_along(const NativeMprState& state, SliceAxis axis);
void set_cursor_along(NativeMprState& state, SliceAxis axis, std::size_t index);

// Clamps the crosshair into the shown volume (saturating at 0).
void clamp_cursor(NativeMprState& state);

// ---------------------------------------------------------------------------
// Pane geometry and pointer (points of the GUI toolkit)

struct MprRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  bool operator==(const MprRect&) const = default;
};

// Physical width / height of a slice (each spacing taken as >= 0.1 mm), at
// least 0.1.
float slice_aspect(const MriVolume& volume, SliceAxis axis);

// The image inside a pane region: the room is the region less 12 points each
// way (at least 20x20); the image keeps `aspect` and is centred.
MprRect fit_pane_image(const MprRect& region, float aspect);

// Height of the 1x1 layout: the available height clamped to [380, 560].
float focus_layout_height(float available_height);

// A primary click or drag at (px, py) on the image: moves the two in-plane
// crosshair indices (row flipped). Pointer outside the image clamps to its
// edges, so the bottom edge of the axial image is y = 0.
void apply_pane_pointer(NativeMprState& state, SliceAxis axis, const MprRect& image, float px, float py);

// A secondary-button drag of (dx, dy) points in this frame: width grows with
// dx, centre falls with dy, k = max(p99 - p1, 1) * 0.005; width stays >= 1.
void apply_window_drag(NativeMprState& state, float dx, float dy);

// A vertical wheel delta over a pane: one slice per frame when |delta| > 0.5,
// clamped to the axis.
void apply_pane_scroll(NativeMprState& state, SliceAxis axis, float wheel_delta);

// Crosshair position in the pane's image as fractions (u across, v down).
std::array<float, 2> pane_crosshair_uv(const NativeMprState& state, SliceAxis axis);

// The mask's lesion boxes for the pane's slice, in image points (each at
// least 8 points per side). Empty without overlay or mask, and while the
// change overlay is shown over a change volume.
std::vector<MprRect> pane_lesion_boxes(const NativeMprState& state, SliceAxis axis, const MprRect& image,
                                       bool overlay);

// "AXIAL Z: {i+1}/{n}", "CORONAL Y: ..." or "SAGITTAL X: ...".
std::string pane_caption(const NativeMprState& state, SliceAxis axis);

// The key of what the pane should show now.
PaneTextureKey pane_texture_key(const NativeMprState& state, SliceAxis axis, bool overlay);
// The stored key of a pane, and its texture.
std::optional<PaneTextureKey>& pane_key_slot(NativeMprState& state, SliceAxis axis);
std::optional<MprTexture>& pane_texture_slot(NativeMprState& state, SliceAxis axis);
// True when the pane has no texture, no key or a different key.
bool pane_needs_render(const NativeMprState& state, SliceAxis axis, const PaneTextureKey& key);
// Renders the pane's slice with the state's window, mask and (while shown)
// change volume. A 0x0 image without a volume.
SliceImage render_pane_slice(const NativeMprState& state, SliceAxis axis, bool overlay);
// True when an image may be uploaded: non-zero size, exactly w*h*4 bytes.
bool is_uploadable(const SliceImage& image);

// Toolbar labels: "WC {:.0} / WW {:.0}" and
// "Воксель [x, y, z] • мм [..] • Инт: {:.1}".
std::string window_label(const NativeMprState& state);
std::string voxel_label(const NativeMprState& state);

// ---------------------------------------------------------------------------
// Clip slice of the 3D view

// One slice as plain RGBA for the 3D view's cut plane, with a key that
// changes whenever any input of the image changes.
struct ClipSlice {
  std::vector<std::uint8_t> rgba;  // width*height*4, row 0 at the top
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint64_t change_key = 0;
};

// Index of position in [-1, 1] on n slices: round(clamp((p+1)/2, 0, 1)(n-1)).
std::size_t clip_slice_index(float position, std::size_t slice_count);

// Change key: SipHash-1-3 (keys 0) over the volume serial, mask serial or 0,
// axis byte, index, window centre and width bits, overlay byte and change
// volume serial or 0, little-endian.
std::uint64_t clip_slice_key(std::uint64_t volume_id, std::uint64_t mask_id, SliceAxis axis, std::size_t index,
                             float window_center, float window_width, bool overlay, std::uint64_t diff_id);

// Axis selector 0 axial, 1 coronal, anything else sagittal. Nothing without a
// volume, on an empty axis or for an empty image.
std::optional<ClipSlice> extract_clip_slice_for_3d(const NativeMprState& state, int axis_selector, float position,
                                                   bool overlay);

// ---------------------------------------------------------------------------
// Longitudinal quadrant texts and moves

// "Новый", "Увеличен", "Стабилен", "Регресс".
std::string_view change_status_word(LesionChangeStatus status);

// "McDonald DIT: Да"/"Нет", "NEDA-3 МРТ: Сохранен"/"Активность".
std::string dit_pill_text(const LongitudinalDiffResult& result);
std::string neda_pill_text(const LongitudinalDiffResult& result);
// "ΔV: {:+.1}% ({:.0}→{:.0} мм³)".
std::string volume_change_label(const LongitudinalDiffResult& result);
// "Новые: {}", "Увеличенные: {}", "Стабильные: {}", "Регресс: {}".
std::array<std::string, 4> change_count_labels(const LongitudinalDiffResult& result);

// The texts of one change row: "#id", "[word]", "{:+.1}% ({:.1}→{:.1} мм³)"
// and "[x,y,z]".
struct ChangeRowTexts {
  std::string id;
  std::string status;
  std::string change;
  std::string coords;
};
ChangeRowTexts change_row_texts(const LesionChangeItem& item);

// A click on a change row: maps its coordinates from the comparison grid
// (the change volume's dims, else the volume's) to the shown volume and moves
// the crosshair; returns "Переход к очагу #{} ({}) в координату [x, y, z]".
// Nothing without a volume.
std::optional<std::string> jump_to_change_item(NativeMprState& state, const LesionChangeItem& item);

// The demonstration button: requests the demo pair when both folders exist
// (returns the start message), else sets the missing-folders message.
std::optional<std::string> start_demo_comparison(NativeMprState& state);

// The compare button: requests the two path fields; returns the running
// message when a pair is pending afterwards.
std::optional<std::string> start_path_comparison(NativeMprState& state);

}  // namespace cortexa::gui
