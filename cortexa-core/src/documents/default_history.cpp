// The sample archive: a relapsing-remitting MS patient seen three times, an
// Alzheimer's patient seen twice, one Parkinson's and one ALS patient. Rows
// are listed as the history tab shows them first, not in time order.

#include "cortexa/documents/default_history.hpp"

#include <optional>
#include <string>

namespace cortexa {
namespace {

// One visit as plain constants. The table fills it by position, so moving, adding or removing a
// field here means changing each row in the same way, or values of like type shift silently into
// the wrong field.
struct SampleRow {
  const char* id;
  const char* patient_id;
  const char* timestamp;
  const char* pathology;
  const char* conformal_label;
  // On a percent scale, such as 94.5, while the fraction below runs from 0 to 1, such as 0.81.
  float confidence_level;
  float brain_parenchymal_fraction;
  bool fhir_exported;
  bool pdf_exported;
  const char* mri_path;
  const char* primary_subclass;  // nullptr: absent
  // Also filled by position. In the first row {29, 27, 0, 3.5f, 48, 7, 18} gives mmse 29, moca 27,
  // edss_score 3.5 and duration 18. The duration counts months: the three visits of PAT-2024-MS-01
  // in March, July and November carry 10, 14 and 18.
  ClinicalScores scores;         // mmse, moca, updrs_motor, edss_score, alsfrs_r, fatigue, duration
  // The last three are 0 or 1 flags held as floats. In the table the first is set for the PD row,
  // the second for the ALS row and the third for the MS rows.
  float age, gender, hippocampus_vol, ventricles_vol, t2_lesions_count, swi_swallow_tail_loss,
      motor_cortex_atrophy, oligoclonal_bands;
  const char* verdict_text;
};

// Visits of one patient are tied together by an equal patient_id, while id differs in each row.
// Timestamps run from the newest, 2024-11-15, back to 2024-03-10.
const SampleRow kRows[] = {
    {"AUDIT-2024-MS-001", "PAT-2024-MS-01", "2024-11-15 14:32", "MS", "RRMS", 94.5f, 0.81f, true, true,
     "data/archive/Patient-1", "RRMS", {29, 27, 0, 3.5f, 48, 7, 18}, 34, 0, 4.0f, 24, 14, 0, 0, 1,
     "Ремиттирующий рассеянный склероз (RRMS). Высокая активность воспалительного процесса."},
    {"AUDIT-2024-AD-002", "PAT-2024-AD-02", "2024-11-14 10:15", "AD", "Alzheimers", 96.2f, 0.69f, true, false, "",
     nullptr, {18, 15, 2, 0, 48, 3, 36}, 74, 0, 2.1f, 58, 2, 0, 0, 0,
     "Болезнь Альцгеймера, умеренная деменция. Выраженная билатеральная атрофия гиппокампов."},
    {"AUDIT-2024-PD-003", "PAT-2024-PD-03", "2024-11-12 16:45", "PD", "Parkinsons", 91.8f, 0.79f, false, true, "",
     nullptr, {27, 25, 38, 0, 48, 4, 28}, 68, 1, 3.9f, 28, 1, 1, 0, 0,
     "Болезнь Паркинсона, развернутая стадия (акинетико-ригидный синдром, утрата ласточкина хвоста в SWI)."},
    {"AUDIT-2024-ALS-004", "PAT-2024-ALS-04", "2024-11-10 11:20", "ALS", "ALS", 93.4f, 0.8f, true, true, "",
     nullptr, {29, 28, 0, 1, 26, 8, 12}, 59, 1, 4.1f, 23, 0, 0, 1, 0,
     "Боковой амиотрофический склероз (БАС), бульбарно-пирамидная форма."},
    {"AUDIT-2024-MS-001B", "PAT-2024-MS-01", "2024-07-22 11:20", "MS", "RRMS", 92.1f, 0.82f, true, false,
     "data/archive/Patient-1", "RRMS", {29, 28, 0, 2.5f, 48, 5.5f, 14}, 34, 0, 4.1f, 22.5f, 11, 0, 0, 1,
     "Ремиттирующий рассеянный склероз (RRMS). Умеренное нарастание Т2-очаговой нагрузки."},
    {"AUDIT-2024-AD-002A", "PAT-2024-AD-02", "2024-04-18 13:05", "AD", "Alzheimers", 91.4f, 0.72f, false, false, "",
     nullptr, {22, 19, 1, 0, 48, 2, 29}, 74, 0, 2.5f, 49, 1, 0, 0, 0,
     "Болезнь Альцгеймера, мягкая деменция. Начальная атрофия медиальных височных отделов."},
    {"AUDIT-2024-MS-001A", "PAT-2024-MS-01", "2024-03-10 09:40", "MS", "RRMS", 89.2f, 0.83f, true, false,
     "data/archive/Patient-1", "RRMS", {30, 29, 0, 2, 48, 4, 10}, 34, 0, 4.2f, 21, 8, 0, 0, 1,
     "Ремиттирующий рассеянный склероз (RRMS). Ранний дебют, низкая очаговая нагрузка."},
};

}  // namespace

// Builds a fresh vector on each call, in table order, so a caller may sort or edit its copy
// without touching kRows or a later result.
std::vector<PatientHistoryRecord> default_clinical_history() {
  std::vector<PatientHistoryRecord> records;
  records.reserve(std::size(kRows));
  for (const SampleRow& row : kRows) {
    PatientHistoryRecord r;
    r.id = row.id;
    r.patient_id = row.patient_id;
    r.timestamp = row.timestamp;
    r.pathology = row.pathology;
    r.verdict_text = row.verdict_text;
    // The table holds a single label per row, so the set has exactly one element.
    r.conformal_set = {row.conformal_label};
    r.confidence_level = row.confidence_level;
    r.clinical_scores = row.scores;
    r.brain_parenchymal_fraction = row.brain_parenchymal_fraction;
    r.fhir_exported = row.fhir_exported;
    r.pdf_exported = row.pdf_exported;
    r.age = row.age;
    r.gender = row.gender;
    r.hippocampus_vol = row.hippocampus_vol;
    r.ventricles_vol = row.ventricles_vol;
    r.t2_lesions_count = row.t2_lesions_count;
    r.swi_swallow_tail_loss = row.swi_swallow_tail_loss;
    r.motor_cortex_atrophy = row.motor_cortex_atrophy;
    r.oligoclonal_bands = row.oligoclonal_bands;
    r.mri_path = row.mri_path;
    // The test is required, since making a std::string from a null pointer is undefined. Because r
    // is new in each pass, a skipped row keeps the record's default rather than the previous row's
    // subclass.
    if (row.primary_subclass != nullptr) r.primary_subclass = row.primary_subclass;
    // The same for each sample, so it is set here and has no column in the table.
    r.diagnostic_mode = "Комплексный консилиум (МРТ + Тесты)";
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace cortexa
