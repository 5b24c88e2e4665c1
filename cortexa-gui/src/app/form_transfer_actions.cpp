// The tab actions that go through the session and the engine: adding the
// current session to the history, loading a stored visit into the form, and
// moving the measured volumetry into the form; the last two predict.
#include "app/history_view.hpp"
#include "app/volumetry_view.hpp"

namespace cortexa::gui {

void add_current_session(CortexaAppGui& app) {
  const Result<void> saved = app.record_current_session(false, false);
  app.status = saved ? "Текущее обследование пациента " + app.patient_id + " добавлено в архив"
                     : "Ошибка сохранения истории: " + saved.error();
}

bool load_history_record(CortexaAppGui& app, std::size_t index) {
  if (index >= app.history.size()) return false;
  load_record_into_form(app, app.history[index]);
  // A load is no new examination: the prediction records nothing, so no
  // stored visit is rewritten from the form.
  const bool predicted = app.run_prediction(SessionRecording::skip);
  app.active_tab = kTabConsilium;
  if (predicted) app.status = "Пациент " + app.patient_id + " успешно загружен в рабочую станцию";
  return true;
}

void transfer_volumetry_to_consilium(CortexaAppGui& app) {
  const VolumetryResult* v = shown_volumetry(app);
  if (v == nullptr) return;
  copy_volumetry_to_form(app, *v);
  const bool predicted = app.run_prediction();
  app.active_tab = kTabConsilium;
  if (predicted) app.status = std::string(kVolumetrySyncedStatus);
}

}  // namespace cortexa::gui
