#include "app/brain_tab_mpr.hpp"

#include <algorithm>

#include "app/mpr_state.hpp"

namespace cortexa::gui {

std::optional<CutPlaneImage> cut_plane_image(const CortexaAppGui& app) {
  std::optional<ClipSlice> slice =
      extract_clip_slice_for_3d(app.mpr, app.clip_axis, app.clip_plane, app.show_roi_overlay);
  if (!slice) return std::nullopt;
  return CutPlaneImage{std::move(slice->rgba), slice->width, slice->height, slice->change_key};
}

void focus_axial_slice(CortexaAppGui& app, std::size_t slice) {
  if (!app.mpr.volume) return;
  const std::size_t slices = app.mpr.volume->dims[2];
  // Saturating: a volume without slices keeps index 0.
  app.mpr.cursor_z = std::min(slice, slices > 0 ? slices - 1 : 0);
  app.mpr.focus_axis = SliceAxis::Axial;
}

}  // namespace cortexa::gui
