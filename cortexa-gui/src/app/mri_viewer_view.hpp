#pragma once
// What the MRI viewer tab shows for a single-slice study, computed without a
// window: grey-window presets, image fit, lesion boxes with their tags, the
// slice strip, navigation steps, card texts and the lesion-load ranking.
// Sizes are in points of the GUI toolkit; slice indices are 0-based here and
// shown 1-based.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mpr_state.hpp"
#include "cortexa/imaging/lesions3d.hpp"
#include "cortexa/imaging/slices.hpp"

namespace cortexa::gui {

// A grey-window preset of the toolbar (slice_display_mode 0..3; mode 4 is
// set by either slider and has no button).
struct SliceWindowPreset {
  int mode;
  std::string_view label;
  float width;
  float level;
};
inline constexpr std::array<SliceWindowPreset, 4> kSliceWindowPresets{{
    {0, "Мозговой (Brain)", 80.0f, 40.0f},
    {1, "Субдуральный (Stroke/Subdural)", 200.0f, 75.0f},
    {2, "Костный (Bone)", 2000.0f, 500.0f},
    {3, "Полный динамический (Native Range)", 255.0f, 127.5f},
}};
inline constexpr int kSliderWindowMode = 4;

// The slice image size in a column: 450 points high unless the column is too
// narrow, then the column width wide. A height of 0 counts as 1.
std::array<float, 2> fit_slice_image(float column_width, std::size_t texture_width, std::size_t texture_height);

// One lesion box of the single-slice viewer, in points.
struct SliceBoxShape {
  MprRect box;    // at least 14 points per side
  MprRect fill;   // the box grown by 1.5 points each side
  MprRect tag;    // 22x14, 14 points above the box but not above the image
  std::string label;  // "#n", n from 1
};
// Boxes (slice-image pixels) placed on an image at `image` showing a
// texture_width x texture_height slice.
std::vector<SliceBoxShape> slice_box_shapes(const std::vector<RoiBox>& boxes, const MprRect& image,
                                            std::size_t texture_width, std::size_t texture_height);

// " Очагов на срезе Z={index+1}: {count} " (with the spaces).
std::string lesion_badge_text(std::size_t slice_index, std::size_t box_count);

// The slice after a wheel delta over the image (more than 2 points: one
// step), or nothing when it does not move.
std::optional<std::size_t> wheel_slice_step(std::size_t slice_index, std::size_t slice_count, float wheel_delta);

// The slice picked on the strip at fraction u of its width (clamped 0..1).
std::size_t strip_slice_at(float u, std::size_t slice_count);

// Colour role of one strip cell.
enum class StripCell { Current, Lesion, Plain };
StripCell strip_cell_kind(std::size_t slice, std::size_t slice_index, const std::vector<std::size_t>& lesion_slices);

// "Срез Z: {index+1} / {count}" and the slider's upper bound (0 when empty).
std::string slice_slider_text(std::size_t slice_index, std::size_t slice_count);
std::size_t slice_slider_max(std::size_t slice_count);

// "К очагу": the first listed slice after the current one, else the first
// (wrap-around); nothing for an empty list.
std::optional<std::size_t> next_listed_lesion_slice(const std::vector<std::size_t>& lesion_slices,
                                                    std::size_t slice_index);

// True when the path (compared lower-cased) names a volume: ".nii",
// ".nii.gz" or ".dcm".
bool is_volume_file_path(std::string_view path);

// One row of the lesion-load ranking: "Срез Z={label+1}", the bar fill in
// 0..1 (count / 12) and "{count} шт.".
struct LesionLoadRow {
  std::string slice_label;
  float fill;
  std::string count_label;
};
// The five slices with the most boxes, largest first; equal counts keep the
// map's order (so "10" stays before "9"). Labels that are not decimal
// indices are shown as they are.
std::vector<LesionLoadRow> lesion_load_ranking(const std::map<std::string, std::size_t>& box_counts);

// "• Очагов на срезе Z={index+1}: {count}".
std::string slice_lesion_count_text(std::size_t slice_index, std::optional<std::size_t> roi_count);

// The focus card of a lesion chosen in the 3D tab: the title, and when the
// lesion is found the "• zone • volume мм³" line and the optional "(class)".
struct FocusCardTexts {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> category;
};
FocusCardTexts focus_card_texts(std::size_t lesion_id, const std::vector<Lesion3D>* lesions);

}  // namespace cortexa::gui
