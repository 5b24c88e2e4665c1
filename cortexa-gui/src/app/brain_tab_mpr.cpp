#include "app/brain_tab_mpr.hpp"

namespace cortexa::gui {

// The multiplanar viewer's state is not part of the desktop state yet: no
// volume, so no cut-plane image and no crosshair to move.
std::optional<CutPlaneImage> cut_plane_image(const CortexaAppGui& /*app*/) { return std::nullopt; }

void focus_axial_slice(CortexaAppGui& /*app*/, std::size_t /*slice*/) {}

}  // namespace cortexa::gui
