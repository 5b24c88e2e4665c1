#pragma once
// The interactive 3D view of the brain tab: pointer input turns, pans and
// zooms the camera and picks lesions; the model is drawn by the OpenGL
// renderer through a paint callback, or by the software painter with
// depth-sorted flat triangles; the marker, rings, axes and captions go on top.

#include "app/app_state.hpp"
#include "app/brain_view.hpp"
#include "ui/theme.hpp"

struct ImDrawList;

namespace cortexa::gui {

// Takes exactly width x height points at the cursor and returns that rectangle.
ViewRect draw_brain_view(CortexaAppGui& app, const ThemeColors& theme, float width, float height);

// The software painter alone: paints `model` into `rect` of `draw_list` with
// the state's camera and display settings (used by the view and by the
// frame benchmark).
void paint_software_model(ImDrawList* draw_list, const CortexaAppGui& app, const Brain3DResponse& model,
                          const ViewRect& rect, const std::vector<ProjectedLesion>& lesions);

}  // namespace cortexa::gui
