#pragma once
// The 3D brain tab's effects on the state that need no window: the renderer
// slot test, the automatic reconstruction, camera resets and presets, and the
// jump from a lesion to its axial slice in the MRI viewer.

#include <cstddef>

#include "app/app_state.hpp"
#include "app/brain_tab.hpp"

namespace cortexa::gui {

// The slot holds a renderer and no paint has failed (a failed paint poisons
// the slot for good). Takes the lock only for the test.
bool renderer_slot_usable(const std::shared_ptr<GlRendererSlot>& slot);

// The OpenGL path: the user's switch is on and the slot is usable.
bool uses_gl_path(const CortexaAppGui& app);

// The automatic request of this frame (see wants_automatic_build).
bool brain_tab_wants_automatic_build(const CortexaAppGui& app);

// "Сброс камеры": the isometric camera, centred, and no cut; material,
// opacity and switches keep their values.
void reset_brain_camera(CortexaAppGui& app);
// A view preset: its camera, centred; the cut plane stays.
void apply_view_preset(CortexaAppGui& app, const ViewPreset& preset);
// A material button: its material and opacity.
void apply_material_preset(CortexaAppGui& app, const MaterialPreset& preset);

// Opens axial slice `slice` (0-based) of the study in the MRI viewer for
// lesion `lesion_id`: slice and overlay, the multiplanar crosshair (clamped
// to the volume), an inspection or a slice render, the tab and the status.
void jump_to_lesion_slice(CortexaAppGui& app, std::size_t slice, std::size_t lesion_id);

}  // namespace cortexa::gui
