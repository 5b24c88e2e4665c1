#pragma once
// What the frame update does with the multiplanar viewer's worker events:
// a loaded volume (VolumeLoaded) and a finished comparison
// (LongitudinalDiffDone).

#include <string_view>

#include "app/app_state.hpp"
#include "app/mpr_state.hpp"

namespace cortexa::gui {

// A study volume and its optional lesion mask as the worker loaded them.
struct LoadedVolumes {
  SharedVolume volume;
  SharedVolume mask;  // null without a paired mask
};

// True when a volume loaded for `path` is still wanted: the path of the
// selected file of the inspection (index in range) or mri_path.
bool is_current_volume_path(const CortexaAppGui& app, std::string_view path);

// A current event: an error releases the viewer's volume and mask; a volume
// goes to set_volume, the 2D slice count becomes its axial slice count, the
// slice index the crosshair's axial index, and slice_busy is cleared. A
// stale event changes nothing.
void apply_volume_loaded(CortexaAppGui& app, std::string_view path, Result<LoadedVolumes> outcome);

// Hands the comparison to the viewer state; the status line says it ended,
// or shows the viewer's message after a failure.
void apply_longitudinal_diff_done(CortexaAppGui& app, LongitudinalDiffOutcome outcome);

}  // namespace cortexa::gui
