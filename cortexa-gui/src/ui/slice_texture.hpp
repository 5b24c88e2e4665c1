#pragma once
// The 2D slice image on the GPU: decoding the image the view should show and
// keeping the texture "current_mri_slice" in step with it.

#include "app/app_state.hpp"

namespace cortexa::gui {

// The frame update's slice step: while the multiplanar viewer shows no
// volume, decodes the image chosen by choose_slice_image when its key
// changed and uploads it. A failed decode keeps the old key, so the next
// frame tries again.
void refresh_slice_image(CortexaAppGui& app);

// Uploads `slice_pixels` (through the grey window unless the display mode is
// native) as a new texture with linear filtering and clamped edges, and
// deletes the previous one. Nothing happens without pixels or when the byte
// count is short of width x height x 4. Needs the GL context current.
void update_slice_texture(CortexaAppGui& app);

}  // namespace cortexa::gui
