#include "ui/tabs/mri_viewer_actions.hpp"

namespace cortexa::gui {

// The worker link is not part of the state yet: until it is, the tab's
// requests start nothing.
void start_inspection(CortexaAppGui& /*app*/) {}
void start_slice_render(CortexaAppGui& /*app*/) {}
void refresh_slice_texture(CortexaAppGui& /*app*/) {}
void send_load_volume(CortexaAppGui& /*app*/, const std::string& /*path*/) {}
void send_longitudinal_diff(CortexaAppGui& /*app*/, std::string /*baseline_path*/, std::string /*followup_path*/) {}

}  // namespace cortexa::gui
