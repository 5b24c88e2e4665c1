#pragma once
// What the desktop's actions share beside the state's own methods: the
// patient input built from the form, the history record of the current
// session, the worker's start and end, the start-up requests and the choice
// of the 2D slice image. The methods themselves (run_prediction,
// inspect_mri, generate_3d_brain, request_slice_render, record_current_session,
// export_pdf, export_fhir) are declared with CortexaAppGui.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/worker.hpp"
#include "cortexa/documents/history.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa::gui {

// The sixteen form values as the engine reads them; the volumes go from cm³
// to mm³ (x 1000). Every other value is absent.
PatientInput form_patient_input(const CortexaAppGui& app);

// The record of the current session at `timestamp`, as a new record would be
// written: without a result it claims nothing (pathology "Unknown", empty
// conformal set, confidence 0). Volumes stay in cm³.
PatientHistoryRecord session_record_from_form(const CortexaAppGui& app, std::string timestamp, bool fhir_exported,
                                              bool pdf_exported);

// Opens both channels and starts the worker with the core's operations,
// keeping the command sender and the event receiver in the state. `wake`
// runs on the worker thread after each event. Error: "failed to spawn
// thread".
[[nodiscard]] Result<WorkerThread> start_background_worker(CortexaAppGui& app, WakeCallback wake,
                                                           LongitudinalDiffTask longitudinal);

// The requests start-up makes once the state is built: the first prediction
// and, with a study, its inspection and 3D reconstruction. None of them is
// recorded in the history: nobody asked for them.
void run_startup_requests(CortexaAppGui& app);

// Drops the command sender so the worker leaves its loop, then waits up to
// `grace` for it to finish its command. False when it is still busy: the
// caller must then end the process without running static destructors
// (std::quick_exit), since the core's process-wide caches would be destroyed
// under the running command.
bool stop_background_worker(CortexaAppGui& app, WorkerThread& worker, std::chrono::milliseconds grace);

// Applies every queued worker event (the frame update's first step). Returns
// whether the window should be drawn again.
bool drain_worker_events(CortexaAppGui& app);
// Applies one event; false for the events that change nothing on screen (a
// stale or failed render that is not current, a stale volume load).
bool apply_worker_event(CortexaAppGui& app, WorkerEvent event);

// The image the 2D slice view should show next, when it differs from the one
// in `slice_pixels`: the Grad-CAM picture of the selected file when wanted
// and present, else the rendered slice.
struct SliceImageChoice {
  std::filesystem::path path;  // resolved: as given, or below the workspace root
  std::string key;             // "{path}|gradcam={true|false}", with the path as given
};
std::optional<SliceImageChoice> choose_slice_image(const CortexaAppGui& app,
                                                   const std::optional<std::filesystem::path>& workspace_root);

// The bytes to upload for `slice_pixels`: as they are in the native display
// mode, else through the grey window of the state.
std::vector<std::uint8_t> slice_display_pixels(const CortexaAppGui& app);

}  // namespace cortexa::gui
