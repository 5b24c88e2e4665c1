// The worker's events entering the state: the only place where results of
// the background thread become part of what the desktop shows.

#include <limits>
#include <utility>

#include "app/core_actions.hpp"
#include "app/session_record.hpp"
#include "cortexa/common/numbers.hpp"

namespace cortexa::gui {

namespace {

// The form values an inspected file's class label sets: SWI swallow-tail
// loss, motor cortex atrophy and the class index of the cohort buttons.
struct LabelFormValues {
  const char* label;
  float swi_swallow_tail_loss;
  float motor_cortex_atrophy;
  int mri_class_index;
};
constexpr LabelFormValues kLabelFormValues[] = {
    {"Control", 0.0f, 0.0f, 0},     {"Alzheimers", 0.0f, 0.0f, 1}, {"MCI", 0.0f, 0.0f, 2},
    {"Multiple_Sclerosis", 0.0f, 0.0f, 3}, {"Parkinsons", 1.0f, 0.0f, 4}, {"ALS", 0.0f, 1.0f, 5},
};

void copy_volumetry_into_form(CortexaAppGui& app, const VolumetryResult& v) {
  // An unmeasured record leaves the form untouched; in a measured one, each absent value leaves
  // just its own field as it was.
  if (!v.available) return;
  if (v.brain_parenchymal_fraction) app.n_wbv = *v.brain_parenchymal_fraction;
  // From mm³ to cm³: 32500 mm³ becomes 32.5.
  if (v.ventricle_volume_mm3) app.ventricles_vol_cm3 = *v.ventricle_volume_mm3 / 1000.0f;
  if (v.hippocampal_volume_mm3) app.hippocampus_vol_cm3 = *v.hippocampal_volume_mm3 / 1000.0f;
  if (v.lesion_count) app.t2_lesions_count = static_cast<float>(*v.lesion_count);
}

// The label must match exactly, case included. A match sets all three fields, so "Parkinsons"
// gives 1.0, 0.0 and class 4 and clears an atrophy left by an earlier "ALS"; an unknown label
// changes nothing.
void copy_class_label_into_form(CortexaAppGui& app, const std::string& label) {
  for (const LabelFormValues& entry : kLabelFormValues) {
    if (label != entry.label) continue;
    app.swi_swallow_tail_loss = entry.swi_swallow_tail_loss;
    app.motor_cortex_atrophy = entry.motor_cortex_atrophy;
    app.mri_class_index = entry.mri_class_index;
    return;
  }
}

// The 3D model of another study must not stay on screen as this one's.
void drop_brain_model(CortexaAppGui& app) {
  app.brain3d.reset();
  app.brain3d_mesh.reset();
  app.brain3d_error.reset();
  app.selected_lesion.reset();
  app.hovered_lesion.reset();
  // The version moves both when a model is dropped and when a new one arrives, and stops at the
  // maximum rather than wrapping to 0.
  if (app.brain3d_version < std::numeric_limits<std::uint64_t>::max()) ++app.brain3d_version;
}

// Takes in a finished inspection: fills the form, resets the slice view, predicts, then asks for a
// 3D model if there is none. Both failure exits come before any of this, so the previous
// inspection stays in place with only the error text set.
bool on_inspected(CortexaAppGui& app, MriInspected& event) {
  app.inspect_busy = false;
  SessionRecording recording = SessionRecording::record;
  // Recording choices are queued in request order, one taken per event. It is popped before the
  // outcome is checked, since a failed inspection that kept its entry would shift the choices of
  // all later ones.
  if (!app.inspection_requests.empty()) {
    recording = app.inspection_requests.front();
    app.inspection_requests.pop_front();
  }
  if (!event.outcome) {
    app.inspect_error = "Ошибка анализа: " + event.outcome.error();
    return true;
  }
  MriInspectionResponse& response = event.outcome.value();
  if (!response.success) {
    app.inspect_error = response.error.value_or("Ошибка инспекции МРТ");
    return true;
  }
  // Has to come before the check for an existing model further down, or a model of the previous
  // study would keep the new one from being requested.
  if (app.mri_path != app.brain3d_request_path) drop_brain_model(app);

  // The form is filled before run_prediction, and from the response while it is still intact: it
  // is moved into the state just below.
  if (response.volumetry) copy_volumetry_into_form(app, *response.volumetry);
  if (!response.files.empty()) copy_class_label_into_form(app, response.files.front().diagnosis);
  app.mri_inspection = std::move(response);
  app.selected_file_index = 0;
  app.slice_cache.clear();

  app.request_slice_render();
  const bool predicted = app.run_prediction(recording);
  // A failed prediction's message stays on the status line.
  std::string prediction_status = app.status;
  // Asked for only when no model is left and none is being built. The status was saved beforehand
  // because the next line sets it again, whatever this call wrote.
  if (!app.brain3d && !app.brain3d_busy) app.generate_3d_brain();
  app.status = predicted ? std::string("МРТ исследована • 3D волюметрия рассчитана") : std::move(prediction_status);
  return true;
}

bool on_slice_rendered(CortexaAppGui& app, SliceRendered& event) {
  // Only the answer to the newest request may change the view; a late failure of an older one is
  // ignored.
  const bool current = event.request_id == app.slice_request_seq;
  if (!event.outcome || !event.outcome->success) {
    if (!current) return false;
    // The slice the viewer waits for failed: stop waiting and say why.
    std::string reason = event.outcome ? event.outcome->error.value_or("нет изображения") : event.outcome.error();
    app.slice_busy = false;
    app.status = "Ошибка рендера среза: " + reason;
    return true;
  }
  SliceRenderResponse& response = event.outcome.value();
  // Even an outdated slice is cached, under the path, index and axis that were requested. It is a
  // copy, because a current response is moved into the view below.
  app.slice_cache[SliceCacheKey{event.path, event.slice_index, event.axis}] = response;
  if (!current) return false;
  // The renderer's own count and index, when given, replace those in the state.
  if (response.total_slices) app.slice_count = *response.total_slices;
  if (response.slice_index) app.slice_index = *response.slice_index;
  app.slice_render = std::move(response);
  app.slice_busy = false;
  return true;
}

bool on_pdf_generated(CortexaAppGui& app, PdfGenerated& event) {
  std::optional<std::uint64_t> record;
  // Paired with requests by order, like the inspections: the entry is taken before the outcome is
  // checked, so a failed report does not pass its history record to the next one.
  if (!app.pdf_requests.empty()) {
    record = app.pdf_requests.front();
    app.pdf_requests.pop_front();
  }
  if (!event.outcome) {
    app.status = "Ошибка генерации PDF: " + event.outcome.error();
    return true;
  }
  app.last_pdf_path = event.outcome.value();
  app.status = "PDF протокол сгенерирован: " + event.outcome.value();
  // The history is saved only when the marking reports success.
  if (record && mark_pdf_exported(app.history, app.session_marks, *record)) app.save_history();
  return true;
}

// A stated count wins over the list's length: 1200 stated with 1000 listed gives "1200", and with
// none stated "1000".
std::string count_text(std::optional<std::size_t> stated, std::size_t listed) {
  return std::to_string(stated.value_or(listed));
}

bool on_brain3d_generated(CortexaAppGui& app, Brain3dGenerated& event) {
  // Cleared even for another study's model, since the reconstruction has ended either way.
  app.brain3d_busy = false;
  // A model of another study than the current one is never shown; the 3D
  // tab asks for the current study's own.
  if (event.path != app.mri_path) return true;
  if (!event.outcome || !event.outcome->success) {
    std::string message = event.outcome ? event.outcome->error.value_or("Ошибка реконструкции 3D модели")
                                        : event.outcome.error();
    app.status = "Ошибка 3D: " + message;
    app.brain3d_error = std::move(message);
    return true;
  }
  Brain3DResponse& response = event.outcome.value();
  app.status = "3D модель мозга готова: " + count_text(response.vertex_count, response.vertices.size()) +
               " вершин, " + count_text(response.face_count, response.faces.size()) + " полигонов, " +
               count_text(response.lesion_count, response.lesions.size()) + " очагов (" +
               format_fixed(static_cast<double>(response.processing_time_s.value_or(0.0f)), 2) + "с)";
  // Preselects the first lesion, but keeps a selection that is already there.
  if (!response.lesions.empty() && !app.selected_lesion) app.selected_lesion = response.lesions.front().id;
  if (app.brain3d_version < std::numeric_limits<std::uint64_t>::max()) ++app.brain3d_version;
  // Copies the three arrays into an immutable mesh of its own; this must precede the move of the
  // response on the next line.
  app.brain3d_mesh = std::make_shared<const Brain3DMesh>(Brain3DMesh{response.vertices, response.normals, response.faces});
  app.brain3d = std::move(response);
  app.brain3d_error.reset();
  return true;
}

bool on_volume_loaded(CortexaAppGui& app, VolumeLoaded& event) {
  // A volume counts as current when its path is the study's or that of the selected inspected
  // file. The index is checked against the list before use.
  bool current = event.path == app.mri_path;
  if (app.mri_inspection && app.selected_file_index < app.mri_inspection->files.size()) {
    current = current || event.path == app.mri_inspection->files[app.selected_file_index].path;
  }
  if (!current) return false;
  if (!event.outcome) return true;
  // The slice count is the third dimension: a 256 x 256 x 180 volume gives 180.
  app.slice_count = event.outcome.value().volume->dims[2];
  app.slice_busy = false;
  return true;
}

bool on_longitudinal_done(CortexaAppGui&, LongitudinalDiffDone&) { return true; }

}  // namespace

// Each event type reaches its own handler, and the result says whether to repaint. A new event
// type without a line here fails to compile, because its branch would return void while the others
// return bool.
bool apply_worker_event(CortexaAppGui& app, WorkerEvent event) {
  return std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MriInspected>) return on_inspected(app, e);
        if constexpr (std::is_same_v<E, SliceRendered>) return on_slice_rendered(app, e);
        if constexpr (std::is_same_v<E, PdfGenerated>) return on_pdf_generated(app, e);
        if constexpr (std::is_same_v<E, Brain3dGenerated>) return on_brain3d_generated(app, e);
        if constexpr (std::is_same_v<E, VolumeLoaded>) return on_volume_loaded(app, e);
        if constexpr (std::is_same_v<E, LongitudinalDiffDone>) return on_longitudinal_done(app, e);
      },
      event);
}

bool drain_worker_events(CortexaAppGui& app) {
  bool repaint = false;
  while (std::optional<WorkerEvent> event = app.event_rx.try_recv()) {
    // The call stands left of || on purpose: the other way round, the first event that wants a
    // repaint would stop later ones from being applied.
    repaint = apply_worker_event(app, std::move(*event)) || repaint;
  }
  return repaint;
}

}  // namespace cortexa::gui
