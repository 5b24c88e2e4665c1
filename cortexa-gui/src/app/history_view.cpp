/*
 * Provides the history tab's logic: what the list shows, how a stored visit returns to the form,
 * and the edits of the archive. Searching yields positions in the full history, and loading and
 * deletion take such positions. Edits change the list in memory first and then write the whole
 * list to the file, reporting through the status line. Loading a record fills the form without
 * predicting; load_history_record runs the prediction afterwards.
 */
#include "app/history_view.hpp"

#include <utility>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/default_history.hpp"

namespace cortexa::gui {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Saves after an edit of the list; on failure the status names the error.
bool save_or_report(CortexaAppGui& app, const std::filesystem::path& history_file) {
  // The list has already been changed when this runs, and a failed write does not undo it. Memory
  // and file then differ until a later save succeeds.
  const Result<void> saved = save_history_to_file(app.history, history_file);
  if (!saved) app.status = "Ошибка сохранения истории: " + saved.error();
  return static_cast<bool>(saved);
}

}  // namespace

// Codes are matched exactly, including case. Others, such as "Unknown", take the primary colour.
PaletteRole pathology_color(std::string_view pathology) {
  if (pathology == "MS") return PaletteRole::violet;
  if (pathology == "AD" || pathology == "ALS") return PaletteRole::danger;
  if (pathology == "PD") return PaletteRole::warning;
  if (pathology == "Control") return PaletteRole::success;
  return PaletteRole::primary;
}

HistoryCounts count_history(const std::vector<PatientHistoryRecord>& history) {
  HistoryCounts counts;
  counts.total = history.size();
  // Records with other codes, such as "Control", count in the total alone, so the four groups may
  // add up to less than it.
  for (const PatientHistoryRecord& r : history) {
    if (r.pathology == "MS") ++counts.ms;
    else if (r.pathology == "AD") ++counts.ad;
    else if (r.pathology == "PD") ++counts.pd;
    else if (r.pathology == "ALS") ++counts.als;
  }
  return counts;
}

// Returns indices into the full history, in stored order, so an action on a filtered card still
// reaches the right record. They are outdated once a record is added or removed. A blank search
// matches everything; otherwise one matching field is enough, regardless of case as far as
// to_lower handles it.
std::vector<std::size_t> filter_history(const std::vector<PatientHistoryRecord>& history, std::string_view search) {
  const std::string query = to_lower(trim(search));
  std::vector<std::size_t> shown;
  shown.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const PatientHistoryRecord& r = history[i];
    if (query.empty() || contains(to_lower(r.patient_id), query) || contains(to_lower(r.pathology), query) ||
        contains(to_lower(r.verdict_text), query)) {
      shown.push_back(i);
    }
  }
  return shown;
}

HistoryListKind history_list_kind(std::size_t record_count, std::size_t match_count) {
  // The match count is tested first, so the record count only decides which empty message is
  // meant.
  if (match_count > 0) return HistoryListKind::cards;
  return record_count == 0 ? HistoryListKind::empty_archive : HistoryListKind::no_matches;
}

// The level is taken as a percentage already: 95 gives "95.0%", while 0.95 would give "0.9%" or
// "1.0%".
std::string confidence_badge_text(float confidence_level) { return format_fixed(confidence_level, 1) + "%"; }

std::string history_scores_line(const PatientHistoryRecord& record) {
  const ClinicalScores& s = record.clinical_scores;
  return "Шкалы: EDSS " + format_fixed(s.edss_score, 1) + " | MMSE " + format_fixed(s.mmse, 0) + " | MoCA " +
         format_fixed(s.moca, 0) + " | UPDRS " + format_fixed(s.updrs_motor, 0) + " | ALSFRS-R " +
         format_fixed(s.alsfrs_r, 0) + " | nWBV: " +
         (record.brain_parenchymal_fraction ? format_fixed(*record.brain_parenchymal_fraction, 2) : "--");
}

int prediction_mode_from_text(std::string_view mode_text) {
  // The combined modes must be tested first, because "МРТ + Тесты" also contains "МРТ" and would
  // otherwise be read as MRI only.
  if (contains(mode_text, "Комплексный") || contains(mode_text, "Мультимодальный") ||
      contains(mode_text, "МРТ + Тесты")) {
    return 0;
  }
  const std::string lower = to_lower(mode_text);
  if (contains(mode_text, "МРТ") || contains(lower, "mri")) return 1;
  if (contains(mode_text, "тест") || contains(mode_text, "шкал") || contains(lower, "test")) return 2;
  // Unrecognised text gives 0, which diagnostic_mode turns into the multimodal mode.
  return 0;
}

void load_record_into_form(CortexaAppGui& app, const PatientHistoryRecord& r) {
  app.patient_id = r.patient_id;
  app.age = r.age;
  app.gender = r.gender;
  app.mmse = r.clinical_scores.mmse;
  app.moca = r.clinical_scores.moca;
  app.updrs_motor = r.clinical_scores.updrs_motor;
  app.edss_score = r.clinical_scores.edss_score;
  app.alsfrs_r = r.clinical_scores.alsfrs_r;
  app.fatigue_score = r.clinical_scores.fatigue_score;
  app.symptom_duration_months = r.clinical_scores.symptom_duration_months;
  // The form needs a number even when the visit has none, so 0.8 stands in and goes into the next
  // prediction.
  app.n_wbv = r.brain_parenchymal_fraction.value_or(0.8f);
  // Stored in cm³, as the form keeps them.
  app.hippocampus_vol_cm3 = r.hippocampus_vol;
  app.ventricles_vol_cm3 = r.ventricles_vol;
  app.t2_lesions_count = r.t2_lesions_count;
  app.swi_swallow_tail_loss = r.swi_swallow_tail_loss;
  app.motor_cortex_atrophy = r.motor_cortex_atrophy;
  app.oligoclonal_bands = r.oligoclonal_bands;
  // A record without a study path or a mode leaves the form's current one in place, so these two
  // may still come from the session before the load.
  if (!trim(r.mri_path).empty()) app.mri_path = r.mri_path;
  if (r.diagnostic_mode) app.prediction_mode = prediction_mode_from_text(*r.diagnostic_mode);
}

void clear_history(CortexaAppGui& app, const std::filesystem::path& history_file) {
  app.history.clear();
  if (save_or_report(app, history_file)) app.status = "Клинический архив обследований очищен";
}

// The index counts in the full history, not in the filtered list. True means that the record left
// the list in memory, even if the save failed and the status shows an error. Later records move
// down by one, so index 3 becomes 2.
bool delete_history_record(CortexaAppGui& app, std::size_t index, const std::filesystem::path& history_file) {
  if (index >= app.history.size()) return false;
  app.history.erase(app.history.begin() + static_cast<std::ptrdiff_t>(index));
  if (save_or_report(app, history_file)) app.status = "Запись успешно удалена из архива";
  return true;
}

void restore_demo_history(CortexaAppGui& app, const std::filesystem::path& history_file) {
  app.history = default_clinical_history();
  // Success leaves the status as it was; a failure is reported by the helper.
  save_or_report(app, history_file);
}

// Writes the full list whatever search is active, through the same writer as the archive, and does
// not change the history in memory.
void export_history(CortexaAppGui& app, const std::filesystem::path& reports_dir) {
  const std::filesystem::path path = reports_dir / "patient_history_export.json";
  const Result<void> saved = save_history_to_file(app.history, path);
  app.status = saved ? "История обследований успешно экспортирована: " + path.string()
                     : "Ошибка экспорта истории: " + saved.error();
}

}  // namespace cortexa::gui
