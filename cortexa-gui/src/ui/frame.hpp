#pragma once
// One frame of the window: auto-rotation, the palette, the top bar, the
// status bar and the central panel with the active tab; and the clean-up
// when the window closes.

#include "app/app_state.hpp"

namespace cortexa::gui {

// Lays out one frame between ImGui::NewFrame and ImGui::Render.
void update_frame(CortexaAppGui& app);

// At close, with the GL context still current (`has_gl_context`): the
// renderer is taken out of its slot under the lock and released there, so
// its GL objects go while the context lives. Without a context nothing
// happens.
void on_exit(CortexaAppGui& app, bool has_gl_context);

}  // namespace cortexa::gui
