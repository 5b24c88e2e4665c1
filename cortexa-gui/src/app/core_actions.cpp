// The desktop's core actions: the prediction (run on the UI thread), the
// requests that go to the worker (inspection, 3D reconstruction, slice
// renders), the worker's start and end, and the choice of the slice image.

#include "app/core_actions.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/slice_image.hpp"
#include "app/startup.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

namespace fs = std::filesystem;

PatientInput form_patient_input(const CortexaAppGui& app) {
  PatientInput input;
  input.age = app.age;
  input.gender = app.gender;
  input.mmse = app.mmse;
  input.moca = app.moca;
  input.updrs_motor = app.updrs_motor;
  input.edss_score = app.edss_score;
  input.alsfrs_r = app.alsfrs_r;
  input.fatigue_score = app.fatigue_score;
  input.symptom_duration_months = app.symptom_duration_months;
  input.n_wbv = app.n_wbv;
  // The form and the history records keep volumes in cm³, so the conversion belongs here and
  // nowhere on the way in. A form value of 3.5 reaches the engine as 3500.
  input.hippocampus_vol = app.hippocampus_vol_cm3 * 1000.0f;  // cm³ -> mm³
  input.ventricles_vol = app.ventricles_vol_cm3 * 1000.0f;
  input.t2_lesions_count = app.t2_lesions_count;
  input.swi_swallow_tail_loss = app.swi_swallow_tail_loss;
  input.motor_cortex_atrophy = app.motor_cortex_atrophy;
  input.oligoclonal_bands = app.oligoclonal_bands;
  return input;
}

// Mode 0 and values outside 1 and 2 fall to the multimodal case, so an odd stored number still
// gives a usable mode. The numbers match those returned by prediction_mode_from_text.
DiagnosticMode CortexaAppGui::diagnostic_mode() const {
  switch (prediction_mode) {
    case 1:
      return DiagnosticMode::MriOnly;
    case 2:
      return DiagnosticMode::ClinicalTestsOnly;
    default:
      return DiagnosticMode::MultimodalAll;
  }
}

// False means that the engine reported an error. In that case the status holds the error text and
// the previous result stays in place, so callers must not overwrite the status after a false.
// Without an engine the answer is true, with status and result untouched.
bool CortexaAppGui::run_prediction(SessionRecording recording) {
  const PatientInput input = form_patient_input(*this);
  if (!engine) return true;  // no models: predictions are skipped silently

  // Mondrian covers values other than 0 and 1, so the choice needs no range check.
  ConformalMethod method = ConformalMethod::Mondrian;
  if (conformal_method == 0) method = ConformalMethod::SplitLac;
  if (conformal_method == 1) method = ConformalMethod::Aps;

  // A steady clock cannot jump when the system time is adjusted, so the duration shown is never
  // negative. It covers the engine call alone, not the recording below.
  const auto started = std::chrono::steady_clock::now();
  auto predicted = engine->predict_with_options(input, diagnostic_mode(), conformal_alpha, method);
  if (!predicted) {
    status = "Ошибка инференса: " + predicted.error();
    return false;
  }
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  status = "Консилиум завершён за " + format_fixed(elapsed_ms, 2) + " мс (ONNX + SHAP + Conformal)";
  // The new result must be in the state before the recording step, since record_current_session
  // takes no result argument and can reach it only through the state.
  result = std::move(predicted).value();
  if (recording == SessionRecording::record) {
    // The status announces the prediction, not the save; a failed save
    // keeps the change in memory for the next one.
    (void)record_current_session(false, false);
  }
  return true;
}

// Queues the work and returns at once. A blank path sets the error and sends nothing. Trimming
// serves that test alone: the path is sent as typed.
void CortexaAppGui::inspect_mri(SessionRecording recording) {
  if (trim(mri_path).empty()) {
    inspect_error = "Укажите путь к файлу или папке МРТ";
    return;
  }
  inspect_busy = true;
  inspect_error.reset();
  status = "Выполняется фоновый анализ томограммы и 3D волюметрии...";
  // The volume is requested when the path differs from the last one requested, so inspecting the
  // same study again does not load it twice. The load is sent ahead of the inspection, and the
  // path is noted at the time of the request, not when the load ends.
  if (mri_path != loaded_volume_path) {
    loaded_volume_path = mri_path;
    (void)cmd_tx.send(LoadVolume{mri_path});
  }
  // The worker answers in order, so the front of this queue always belongs
  // to the next inspection event.
  inspection_requests.push_back(recording);
  // A command that was not sent produces no event, so its entry is taken back. Left in the queue,
  // it would hand its recording choice to a later inspection and shift the pairs after it.
  if (!cmd_tx.send(InspectMri{mri_path, detection_mode})) inspection_requests.pop_back();
}

// Unlike inspect_mri, a blank path is ignored here without an error message.
void CortexaAppGui::generate_3d_brain() {
  if (trim(mri_path).empty()) return;
  brain3d_busy = true;
  brain3d_error.reset();
  status = "Генерация 3D модели мозга (Marching Tetrahedra & Lesion Extraction)...";
  // Keeps the path this request was made for, since mri_path may change while the worker is busy,
  // for example when a history record is loaded into the form.
  brain3d_request_path = mri_path;
  (void)cmd_tx.send(Generate3dBrain{mri_path, std::nullopt});
}

// Serves the slice from the cache when path, index and axis all match, and otherwise asks the
// worker. Without an inspection, or with a file index past its list, nothing changes.
void CortexaAppGui::request_slice_render() {
  if (!mri_inspection || selected_file_index >= mri_inspection->files.size()) return;
  const std::string& path = mri_inspection->files[selected_file_index].path;
  const auto cached = slice_cache.find(SliceCacheKey{path, slice_index, slice_axis});
  if (cached != slice_cache.end()) {
    const SliceRenderResponse& response = cached->second;
    // A response may name the slice it really shows and the total, and these replace the state's
    // values. They are optional, so an absent one leaves the current number alone.
    if (response.slice_index) slice_index = *response.slice_index;
    if (response.total_slices) slice_count = *response.total_slices;
    slice_render = response;
    slice_busy = false;
    return;
  }
  // The number travels with the command, which lets an answer to an older request be told apart
  // from the one now awaited.
  ++slice_request_seq;
  slice_busy = true;
  (void)cmd_tx.send(RenderSlice{path, slice_axis, slice_index, slice_request_seq});
}

Result<void> CortexaAppGui::write_history() const { return save_history_to_file(history, history_file_path()); }

// For callers that cannot act on a failed write; use write_history where the error matters.
void CortexaAppGui::save_history() const { (void)write_history(); }

// ---------------------------------------------------------------------------
// Worker start and end

Result<WorkerThread> start_background_worker(CortexaAppGui& app, WakeCallback wake,
                                             LongitudinalDiffTask longitudinal) {
  auto [cmd_tx, cmd_rx] = make_channel<WorkerCmd>();
  auto [event_tx, event_rx] = make_channel<WorkerEvent>();
  auto worker = spawn_background_worker(std::move(cmd_rx), std::move(event_tx), std::move(wake),
                                        std::move(longitudinal));
  if (!worker) return worker;
  // The state receives its channel ends only after the thread has started. If the spawn fails, the
  // function has already returned and the state keeps the ends it had.
  app.cmd_tx = std::move(cmd_tx);
  app.event_rx = std::move(event_rx);
  return worker;
}

// The prediction runs to its end on the calling thread, while the other two calls only queue
// commands. With a study they go out as volume load, inspection, then 3D reconstruction, provided
// the path is new.
void run_startup_requests(CortexaAppGui& app) {
  app.run_prediction(SessionRecording::skip);
  if (!app.mri_path.empty()) {
    app.inspect_mri(SessionRecording::skip);
    app.generate_3d_brain();
  }
}

bool stop_background_worker(CortexaAppGui& app, WorkerThread& worker, std::chrono::milliseconds grace) {
  // This must come before the join. While the sender is alive the worker keeps waiting for
  // commands, and the join would use up the whole grace period.
  app.cmd_tx = Sender<WorkerCmd>();
  return worker.join_within(grace);
}

// ---------------------------------------------------------------------------
// The 2D slice image

namespace {

// The error_code overload reports failure without throwing, so a path that cannot be examined
// counts as absent.
bool path_exists_quietly(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

// An empty answer means that the view needs no new upload: there is no image, the wanted one is
// already shown, or its file cannot be found.
std::optional<SliceImageChoice> choose_slice_image(const CortexaAppGui& app,
                                                   const std::optional<fs::path>& workspace_root) {
  std::string image;
  if (app.show_gradcam && app.mri_inspection && app.selected_file_index < app.mri_inspection->files.size()) {
    const auto& heatmap = app.mri_inspection->files[app.selected_file_index].heatmap_path;
    // An unset, empty or missing heatmap leaves the string empty, which lets the rendered slice
    // below take over.
    if (heatmap && !heatmap->empty() && path_exists_quietly(*heatmap)) image = *heatmap;
  }
  if (image.empty() && app.slice_render && app.slice_render->image_path) image = *app.slice_render->image_path;
  if (image.empty()) return std::nullopt;

  // The flag is part of the key, so switching the heatmap changes the key even when both settings
  // lead to the same picture. For "a.png" with the flag on, the key is "a.png|gradcam=true". It
  // uses the path before resolution, so finding the file below the root does not alter it.
  std::string key = image + "|gradcam=" + (app.show_gradcam ? "true" : "false");
  if (key == app.slice_texture_key) return std::nullopt;
  fs::path path = image;
  if (!path_exists_quietly(path)) {
    if (!workspace_root) return std::nullopt;
    // Reached when the path does not exist as given. An absolute path replaces the root in this
    // join, so for it the second test repeats the first.
    path = *workspace_root / image;
    if (!path_exists_quietly(path)) return std::nullopt;
  }
  return SliceImageChoice{std::move(path), std::move(key)};
}

// Returns a fresh buffer and leaves the stored pixels unwindowed, so a change of window or level
// starts again from the original values. Without pixels the buffer is empty.
std::vector<std::uint8_t> slice_display_pixels(const CortexaAppGui& app) {
  if (!app.slice_pixels) return {};
  if (app.slice_display_mode == kNativeSliceDisplayMode) return app.slice_pixels->rgba;
  return window_slice_pixels(app.slice_pixels->rgba, app.window_width, app.window_level);
}

}  // namespace cortexa::gui
