// Empty until the tab lands.
#include "ui/tabs/tabs.hpp"

namespace cortexa::gui {

void draw_consilium_tab(CortexaAppGui& /*app*/) {}

}  // namespace cortexa::gui
