// Empty until the tab lands.
#include "ui/tabs/tabs.hpp"

namespace cortexa::gui {

void draw_mri_viewer_tab(CortexaAppGui& /*app*/) {}

}  // namespace cortexa::gui
