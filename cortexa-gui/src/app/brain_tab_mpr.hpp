#pragma once
// What the 3D brain tab takes from and gives to the multiplanar viewer: the
// MRI slice drawn in the cut plane, and the crosshair moved by a slice jump.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/app_state.hpp"

namespace cortexa::gui {

// An RGBA slice image (row 0 at the top) with a key that changes whenever
// the image does.
struct CutPlaneImage {
  std::vector<std::uint8_t> rgba;
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint64_t key = 0;
};

// The slice of the multiplanar viewer's volume at the cut plane (axis
// `clip_axis`, position `clip_plane` over -1..1 of the volume), with the
// lesion overlay when `show_roi_overlay` is set; none without a volume.
std::optional<CutPlaneImage> cut_plane_image(const CortexaAppGui& app);

// Moves the multiplanar crosshair to axial slice `slice` (at most the last
// slice) and focuses the axial pane, when a volume is shown.
void focus_axial_slice(CortexaAppGui& app, std::size_t slice);

}  // namespace cortexa::gui
