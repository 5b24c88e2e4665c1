#pragma once
// What the frame update does with the multiplanar viewer's worker events:
// a loaded volume (VolumeLoaded) and a finished comparison
// (LongitudinalDiffDone).

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/mpr_state.hpp"
#include "app/worker.hpp"

namespace cortexa::gui {

// True when a volume loaded for `path` is still wanted: the path of the
// selected file of the inspection (index in range) or mri_path.
bool is_current_volume_path(const CortexaAppGui& app, std::string_view path);

// A current event: an error releases the viewer's volume and mask; a volume
// goes to set_volume, the 2D slice count becomes its axial slice count, the
// slice index the crosshair's axial index, and slice_busy is cleared. A
// stale event changes nothing.
void apply_volume_loaded(CortexaAppGui& app, std::string_view path, Result<SharedStudy> outcome);

// Hands the comparison to the viewer state; the status line says it ended,
// or shows the viewer's message after a failure.
void apply_longitudinal_diff_done(CortexaAppGui& app, LongitudinalDiffOutcome outcome);
// The same for the worker's event, whose payload travels behind a pointer
// (an empty pointer counts as a failed comparison).
void apply_longitudinal_diff_done(CortexaAppGui& app, PendingDiffOutcome outcome);

// The worker's comparison task: compute_longitudinal_diff_task with its
// payload moved behind a pointer for the event.
PendingDiffOutcome run_longitudinal_diff_task(const std::string& baseline_path, const std::string& followup_path);

}  // namespace cortexa::gui
