#pragma once
// The two views of one lesion in the 3D brain tab: the tooltip under the
// pointer and the floating inspector window of the selected lesion.

#include <cstddef>

#include "app/brain_view.hpp"
#include "cortexa/imaging/lesions3d.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {

// A slice the user asked to open: set by the selected-lesion card or the
// inspector, carried out by the tab after drawing.
struct SliceJump {
  bool requested = false;
  std::size_t slice = 0;  // 0-based axial index
  std::size_t lesion_id = 0;
};

// The tooltip of the lesion under the pointer.
void draw_lesion_tooltip(const Lesion3D& lesion, const ThemeColors& theme);

// The inspector window (one window identity for every lesion), placed by
// default near the 3D view's top-left corner. Returns false when the user
// closed it.
bool draw_lesion_inspector(const Lesion3D& lesion, const ThemeColors& theme, const ViewRect& view, SliceJump& jump);

}  // namespace cortexa::gui
