#pragma once
// The work the MRI viewer tab starts: the desktop's core actions (inspection,
// slice render, slice texture) and the worker commands of the multiplanar
// viewer. One place, so the tab reads as drawing and dispatch only.

#include <string>

#include "app/app_state.hpp"

namespace cortexa::gui {

void start_inspection(CortexaAppGui& app);
void start_slice_render(CortexaAppGui& app);
void refresh_slice_texture(CortexaAppGui& app);
// Worker commands; a failed send is ignored.
void send_load_volume(CortexaAppGui& app, const std::string& path);
void send_longitudinal_diff(CortexaAppGui& app, std::string baseline_path, std::string followup_path);

}  // namespace cortexa::gui
