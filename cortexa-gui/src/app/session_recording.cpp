// Recording the session into the patient history, and the two exports that
// mark it: the PDF report (written by the worker) and the FHIR document
// (written here, on the UI thread).

#include <utility>

#include "app/core_actions.hpp"
#include "app/session_record.hpp"
#include "app/startup.hpp"
#include "cortexa/common/json.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

// Builds a complete record from the form and the last prediction without touching the history. The
// caller supplies the time and both export flags, so the function itself reads no clock and
// decides nothing about exports.
PatientHistoryRecord session_record_from_form(const CortexaAppGui& app, std::string timestamp, bool fhir_exported,
                                              bool pdf_exported) {
  PatientHistoryRecord record;
  // The id depends only on the patient identifier, so two visits of one patient get the same id;
  // updates are therefore matched through the session marks and not through this field.
  record.id = "AUDIT-" + app.patient_id;
  record.patient_id = app.patient_id;
  record.timestamp = std::move(timestamp);
  // The diagnosis fields come from the prediction alone, while everything after this branch is
  // copied from the form whether or not a prediction exists.
  if (app.result) {
    record.pathology = pathology_code(app.result->diagnosis);
    record.verdict_text = app.result->diagnosis + ": " + app.result->severity;
    record.conformal_set = app.result->conformal.prediction_set;
    record.confidence_level = app.result->confidence_pct;
    if (app.result->ms_subclass) record.primary_subclass = app.result->ms_subclass->primary_subclass;
  } else {
    // Without a prediction the record claims no diagnosis, set or confidence.
    record.pathology = pathology_code("");
    record.verdict_text = "Ожидание инференса";
    record.confidence_level = 0.0f;
  }
  record.clinical_scores = ClinicalScores{app.mmse,          app.moca,          app.updrs_motor,
                                          app.edss_score,    app.alsfrs_r,      app.fatigue_score,
                                          app.symptom_duration_months};
  record.brain_parenchymal_fraction = app.n_wbv;
  record.fhir_exported = fhir_exported;
  record.pdf_exported = pdf_exported;
  record.age = app.age;
  record.gender = app.gender;
  record.hippocampus_vol = app.hippocampus_vol_cm3;  // the history keeps cm³
  record.ventricles_vol = app.ventricles_vol_cm3;
  record.t2_lesions_count = app.t2_lesions_count;
  record.swi_swallow_tail_loss = app.swi_swallow_tail_loss;
  record.motor_cortex_atrophy = app.motor_cortex_atrophy;
  record.oligoclonal_bands = app.oligoclonal_bands;
  record.mri_path = app.mri_path;
  record.diagnostic_mode = diagnostic_mode_label(app.diagnostic_mode());
  return record;
}

// Changes the history in memory only and returns the serial under which the record can be found
// later. Passing false for an export flag never clears one already set on this run's record,
// because record_session only lets those marks turn true.
std::uint64_t CortexaAppGui::record_session_in_memory(bool fhir_exported, bool pdf_exported) {
  PatientHistoryRecord fresh =
      session_record_from_form(*this, history_timestamp(std::chrono::system_clock::now()), fhir_exported, pdf_exported);
  return record_session(history, session_marks, std::move(fresh));
}

// The record is in the history before the write starts, so the returned error concerns the write
// and not the update in memory.
Result<void> CortexaAppGui::record_current_session(bool fhir_exported, bool pdf_exported) {
  record_session_in_memory(fhir_exported, pdf_exported);
  return write_history();
}

void CortexaAppGui::export_pdf() {
  if (!result) return;
  GeneratePdf command;
  command.patient_id = patient_id;
  command.output_path = reports_output_dir() / "clinical_protocol.pdf";
  // The command owns copies of the result, the input and the volumetry, so later edits of the form
  // or a new prediction do not change a report already requested.
  command.result = std::make_unique<ClinicalResult>(*result);
  command.input = std::make_unique<PatientInput>(form_patient_input(*this));
  if (mri_inspection && mri_inspection->volumetry) {
    command.volumetry = std::make_unique<VolumetryResult>(*mri_inspection->volumetry);
  }
  // The record is written now, its PDF mark only once the report exists.
  const std::uint64_t record = record_session_in_memory(false, false);
  (void)write_history();
  status = "Генерация векторного PDF-протокола (Korvan)...";
  // The serial is queued before the send and taken off again when the send fails, so pdf_requests
  // keeps no entry for a command that never left.
  pdf_requests.push_back(record);
  if (!cmd_tx.send(std::move(command))) pdf_requests.pop_back();
}

// Each failing step sets the status and returns before the history is touched, so a record gets
// its FHIR mark only after the document has been written. Without a prediction nothing happens at
// all.
void CortexaAppGui::export_fhir() {
  if (!result) return;
  const PatientInput input = form_patient_input(*this);
  auto document = ClinicalEngine::export_fhir(*result, input, patient_id);
  if (!document) {
    status = "Ошибка экспорта FHIR: " + document.error();
    return;
  }
  auto text = write_json(document.value(), JsonStyle::indented);
  if (!text) {
    status = "Ошибка экспорта FHIR: " + text.error();
    return;
  }
  const std::filesystem::path path = reports_output_dir() / "diagnostic_report.fhir.json";
  if (auto written = write_file_bytes(path, text.value()); !written) {
    status = "Ошибка экспорта FHIR: " + written.error();
    return;
  }
  last_fhir_path = path_to_text(path);
  (void)record_current_session(true, false);
  status = "HL7 FHIR отчёт сохранён: " + *last_fhir_path;
}

}  // namespace cortexa::gui
