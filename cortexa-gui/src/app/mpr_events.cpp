/*
 * Applies finished worker results to the viewer state and the status line. A loaded volume counts
 * only while its path is still the current one, so a late result cannot replace a newer choice. A
 * comparison runs in the task function, travels behind a pointer, is unwrapped by one overload and
 * stored by the other, which then takes the status from the viewer state.
 */
#include "app/mpr_events.hpp"

#include <utility>

namespace cortexa::gui {

bool is_current_volume_path(const CortexaAppGui& app, std::string_view path) {
  if (app.mri_inspection && app.selected_file_index < app.mri_inspection->files.size() &&
      app.mri_inspection->files[app.selected_file_index].path == path) {
    return true;
  }
  return app.mri_path == path;
}

void apply_volume_loaded(CortexaAppGui& app, std::string_view path, Result<SharedStudy> outcome) {
  if (!is_current_volume_path(app, path)) return;
  if (!outcome || !outcome->volume) {
    app.mpr.release_volume();
    return;
  }
  SharedStudy loaded = std::move(outcome).value();
  // Read before the next line moves the volume away.
  app.slice_count = loaded.volume->dims[2];
  app.mpr.set_volume(std::move(loaded.volume), std::move(loaded.mask));
  // set_volume has just placed the crosshair, on a lesion if the mask has one, so this must follow
  // it.
  app.slice_index = app.mpr.cursor_z;
  app.slice_busy = false;
}

void apply_longitudinal_diff_done(CortexaAppGui& app, LongitudinalDiffOutcome outcome) {
  // Noted first, because the outcome is moved from on the next line.
  const bool success = outcome.has_value();
  app.mpr.apply_longitudinal_diff_result(std::move(outcome));
  if (success) {
    app.status = "Продольное сравнение очагов завершено";
  } else if (app.mpr.longitudinal_message) {
    app.status = *app.mpr.longitudinal_message;
  }
}

}  // namespace cortexa::gui

namespace cortexa::gui {

void apply_longitudinal_diff_done(CortexaAppGui& app, PendingDiffOutcome outcome) {
  if (!outcome) {
    apply_longitudinal_diff_done(app, LongitudinalDiffOutcome(make_error(outcome.error())));
    return;
  }
  std::shared_ptr<LongitudinalDiffPayload> payload = std::move(outcome).value();
  if (!payload) {
    apply_longitudinal_diff_done(app, LongitudinalDiffOutcome(make_error("Ошибка продольного сравнения")));
    return;
  }
  apply_longitudinal_diff_done(app, LongitudinalDiffOutcome(std::move(*payload)));
}

PendingDiffOutcome run_longitudinal_diff_task(const std::string& baseline_path, const std::string& followup_path) {
  LongitudinalDiffOutcome outcome = NativeMprState::compute_longitudinal_diff_task(baseline_path, followup_path);
  if (!outcome) return make_error(outcome.error());
  return std::make_shared<LongitudinalDiffPayload>(std::move(outcome).value());
}

}  // namespace cortexa::gui
