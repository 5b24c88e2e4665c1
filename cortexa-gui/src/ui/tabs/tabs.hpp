#pragma once
// The five workflow tabs, each drawn into the central panel with the state.
// The palette of the frame is ThemeColors::for_mode(app.light_mode).

#include "app/app_state.hpp"

namespace cortexa::gui {

void draw_consilium_tab(CortexaAppGui& app);
void draw_mri_viewer_tab(CortexaAppGui& app);
void draw_volumetry_tab(CortexaAppGui& app);
void draw_brain_3d_tab(CortexaAppGui& app);
void draw_history_tab(CortexaAppGui& app);

}  // namespace cortexa::gui
