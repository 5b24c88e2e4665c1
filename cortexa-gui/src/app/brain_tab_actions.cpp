/*
 * Carries out brain tab choices by writing straight into the shared CortexaAppGui state: camera,
 * cut plane, cortex look, and the slice to open in the MRI viewer.
 */
#include "app/brain_tab_actions.hpp"

#include "app/brain_tab_mpr.hpp"

#include <algorithm>
#include <mutex>


namespace cortexa::gui {

bool renderer_slot_usable(const std::shared_ptr<GlRendererSlot>& slot) {
  if (!slot) return false;
  // Both fields are read under one lock so they describe the same moment; the answer can be out of
  // date once the lock is released.
  std::lock_guard<std::mutex> lock(slot->mutex);
  return !slot->poisoned && slot->renderer != nullptr;
}

bool uses_gl_path(const CortexaAppGui& app) { return app.gl_renderer_ready && renderer_slot_usable(app.gl_renderer); }

bool brain_tab_wants_automatic_build(const CortexaAppGui& app) {
  return wants_automatic_build(app.brain3d.has_value(), app.brain3d_busy, app.mri_path, app.brain3d_request_path);
}

void reset_brain_camera(CortexaAppGui& app) {
  app.brain_yaw = kDefaultYaw;
  app.brain_pitch = kDefaultPitch;
  app.brain_zoom = kDefaultZoom;
  app.brain_pan = {0.0f, 0.0f};
  app.clip_plane = kNoCutPlane;
}

void apply_view_preset(CortexaAppGui& app, const ViewPreset& preset) {
  app.brain_yaw = preset.yaw;
  app.brain_pitch = preset.pitch;
  app.brain_zoom = preset.zoom;
  app.brain_pan = {0.0f, 0.0f};
}

void apply_material_preset(CortexaAppGui& app, const MaterialPreset& preset) {
  app.cortex_material = preset.material;
  app.cortex_opacity = preset.opacity;
}

void jump_to_lesion_slice(CortexaAppGui& app, std::size_t slice, std::size_t lesion_id) {
  app.slice_index = slice;
  app.slice_axis = "axial";
  app.show_roi_overlay = true;
  focus_axial_slice(app, slice);
  // With a study path but no inspection yet, an inspection is started; otherwise only a slice
  // render is requested. Slice, axis and overlay are set beforehand, so either call finds the new
  // values.
  if (!app.mri_inspection && !app.mri_path.empty()) {
    app.inspect_mri();
  } else {
    app.request_slice_render();
  }
  app.active_tab = kTabMriViewer;
  app.status = slice_jump_status(slice, lesion_id);
}

}  // namespace cortexa::gui
