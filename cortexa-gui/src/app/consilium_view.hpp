#pragma once
// Pure view logic of the consilium tab: the cohort presets, the analysis
// modes, the study summary and the biomarker transfer, the patient form's
// edits (one prediction per frame, the identifier committed when its editing
// ends), the live conformal set, the explanation bars, the knowledge query
// and the texts of the conclusion card. Callable without a window; the tab
// file only draws and dispatches.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "cortexa/common/result.hpp"

namespace cortexa::gui {

// --- the actions the tab calls ------------------------------------------------

// What the consilium asks of the desktop's actions. The tab binds the
// state's own (bind_consilium_actions); tests count the calls.
struct ConsiliumActions {
  // Predicts from the form; false only when the prediction failed (its
  // message is then in `status`).
  std::function<bool()> run_prediction;
  // Queues the inspection of `mri_path`.
  std::function<void()> inspect_mri;
  // Records the session without export marks and writes the history file;
  // the write's outcome.
  std::function<Result<void>()> record_session;
  std::function<void()> export_pdf;
  std::function<void()> export_fhir;
};

// The state's own actions.
ConsiliumActions bind_consilium_actions(CortexaAppGui& app);

// --- cohort presets and analysis modes -------------------------------------

struct CohortPreset {
  std::string_view label;
  // age, gender, mmse, moca, updrs_motor, edss_score, alsfrs_r,
  // fatigue_score, symptom_duration_months, n_wbv, hippocampus_vol_cm3,
  // ventricles_vol_cm3, t2_lesions_count, swi_swallow_tail_loss,
  // motor_cortex_atrophy, oligoclonal_bands.
  std::array<float, 16> values;
};

// In the order of the class hint `mri_class_index`: Control, Alzheimers,
// MCI, Multiple_Sclerosis, Parkinsons, ALS.
inline constexpr std::array<CohortPreset, 6> kCohortPresets = {{
    {"Контроль", {45, 1, 30, 29, 0, 0, 48, 1, 0, 0.84f, 4.2f, 18, 0, 0, 0, 0}},
    {"Б. Альцгеймера", {74, 0, 18, 15, 2, 0, 48, 3, 36, 0.69f, 2.1f, 58, 2, 0, 0, 0}},
    {"MCI (продром)", {67, 1, 25, 23, 0, 0, 48, 2, 14, 0.76f, 3.2f, 34, 1, 0, 0, 0}},
    {"Рассеянный склероз", {34, 0, 29, 27, 0, 3.5f, 48, 7, 18, 0.81f, 4.0f, 24, 14, 0, 0, 1}},
    {"Б. Паркинсона", {68, 1, 27, 25, 38, 0, 48, 4, 28, 0.79f, 3.9f, 28, 1, 1, 0, 0}},
    {"БАС", {59, 1, 29, 28, 0, 1.0f, 26, 8, 12, 0.80f, 4.1f, 23, 0, 0, 1, 0}},
}};

// Writes the preset's sixteen values into the form and sets
// `mri_class_index`; an index outside 0..5 changes nothing (false).
bool apply_cohort_preset(CortexaAppGui& app, int index);
// A click on a preset button, also the selected one: the preset, then a
// prediction.
void select_cohort_preset(CortexaAppGui& app, int index, const ConsiliumActions& actions);

struct AnalysisModeEntry {
  std::string_view button;
  std::string_view description;
};
inline constexpr std::array<AnalysisModeEntry, 3> kAnalysisModes = {{
    {"Мультимодальный (МРТ + Тесты)",
     "Синтез данных томографии, волюметрии, клинических шкал и ликвора с оценкой согласованности."},
    {"Только снимок МРТ (Нейровизуализация)",
     "Оценка строго по снимкам МРТ и морфометрии. Клинические шкалы исключены из расчета вердикта."},
    {"Только клинические шкалы (Опросники)",
     "Оценка строго по опросникам и шкалам. Формирует профиль риска и показания к назначению МРТ."},
}};

// The description under the mode buttons; a stored mode outside 0..2 reads
// as the multimodal one.
std::string_view analysis_mode_description(int prediction_mode);
// A click on a mode button: true (and `prediction_mode` set) only when the
// mode differs from the stored one; the caller then predicts.
bool select_analysis_mode(CortexaAppGui& app, int mode);

// Contrast choices of the study card: the stored value and its listed text.
struct ContrastChoice {
  std::string_view value;
  std::string_view label;
};
inline constexpr std::array<ContrastChoice, 3> kContrastChoices = {{
    {"auto", "Авто (метаданные)"},
    {"native", "Без контраста"},
    {"contrast", "Контраст Gd+"},
}};

// --- study card --------------------------------------------------------------

// Extensions of the first filter of the open-file dialog.
inline constexpr std::array<std::string_view, 11> kStudyFileExtensions = {
    "nii", "gz", "nii.gz", "dcm", "png", "jpg", "jpeg", "bmp", "webp", "tif", "tiff"};

// The inspection row: badge, the present summary values, the warning.
struct InspectionSummaryView {
  std::string status_text;
  bool status_ok = false;  // the badge dot is `success`, else `warning`
  bool has_summary = false;
  std::optional<std::string> n_wbv;          // "nWBV: 0.812"
  std::optional<std::string> lesion_count;   // "Очагов T2: 14"
  std::optional<std::string> lesion_volume;  // "Объём: 1234.5 мм³"
  std::optional<std::string> warning;
};
InspectionSummaryView inspection_summary_view(const MriInspectionResponse& inspection);

// Copies the present values of the inspection's volumetry into the form:
// nWBV as is, the ventricle and hippocampus volumes from mm³ to cm³, the
// lesion count as a float. Without an inspection or a summary nothing.
void transfer_biomarkers(CortexaAppGui& app);

inline constexpr std::string_view kTransferStatus = "Биомаркеры МРТ перенесены в клинический профиль";
// "Применить к профилю": the transfer, a prediction, then the transfer
// status — unless the prediction failed, whose error then stays in `status`.
void run_biomarker_transfer(CortexaAppGui& app, const ConsiliumActions& actions);

// "В историю": records the session and says whether it was saved:
// "Обследование пациента {id} сохранено в историю", or "Ошибка сохранения
// истории: {error}" when the history file could not be written.
void save_session_to_history(CortexaAppGui& app, const ConsiliumActions& actions);
std::string history_save_status(std::string_view patient_id, const Result<void>& outcome);

// --- patient form --------------------------------------------------------------

// A 0/1 marker is ticked above 0.5; a toggle writes exactly 1 or 0.
bool marker_ticked(float value);
float marker_value(bool ticked);
// "Мужской" is selected above 0.5.
bool gender_is_male(float gender);

// The identifier field edits `patient_id_draft`; while the field is not being
// edited the draft follows `patient_id`.
void sync_identifier_draft(CortexaAppGui& app);

// The edits of one drawing of the patient form. Every change is noted; the
// form predicts once at its end, however many values changed.
class ProfileFormEdits {
 public:
  // A slider's or checkbox's change report.
  void note(bool changed) { changed_ = changed_ || changed; }
  // A click on "Мужской" (true) or "Женский": writes 1 or 0.
  void set_gender(CortexaAppGui& app, bool male);
  // A checkbox drawn ticked or not: a toggle writes 1 or 0.
  void set_marker(float& field, bool ticked);
  // The identifier field after this frame's drawing: `active` while it is
  // being edited; when its editing ended (Enter, Tab, focus lost) the draft
  // becomes `patient_id`, a change only when it differs.
  void identifier_field(CortexaAppGui& app, bool active, bool deactivated);
  bool changed() const { return changed_; }
  // The form's end: one prediction when anything changed. True when it ran.
  bool finish(const ConsiliumActions& actions) const;

 private:
  bool changed_ = false;
};

// --- conclusion card -----------------------------------------------------------

// Palette roles the card picks; the tab maps them to ThemeColors fields.
enum class PaletteRole { primary, success, warning, danger, violet, text_muted };

PaletteRole diagnosis_role(std::string_view diagnosis);
std::string_view diagnostic_mode_text(DiagnosticMode mode);
std::string_view sources_header(DiagnosticMode mode);
std::string_view indications_title(DiagnosticMode mode);

// One row of "Вероятности по классам:", in the card's class order; a class
// missing from the map counts as 0.
struct ProbabilityRow {
  std::string_view key;
  float fraction = 0.0f;  // bar fill
  std::string text;       // "{:.1}%"
};
std::vector<ProbabilityRow> probability_rows(const ClinicalResult& result);

// "{:.0}%" of a contribution and the bar fill of it.
std::string whole_percent_text(float pct);

// The cohort verdict: "{verdict} ({p:.1}%)" when the probability is above 0.
std::string cohort_verdict_text(const CohortVerification& verification);
std::string dis_criterion_text(bool met);
std::string dit_criterion_text(bool met);

// --- conformal panel -----------------------------------------------------------

inline constexpr float kAlphaMin = 0.01f;
inline constexpr float kAlphaMax = 0.15f;

ConformalMethod conformal_method_of(int index);
// (1 - alpha) * 100 in float, to the nearest integer, halves away from zero.
int coverage_percent(float alpha);
// "Покрытие: {}%".
std::string coverage_label(float alpha);
// The slider's value text "α = {:.2} (Покрытие {}%)".
std::string alpha_slider_text(float alpha);
// A slider value snapped to the 0.01 step within 0.01..0.15.
float snap_alpha(float alpha);

// What the live set is computed over.
struct LiveConformalInput {
  std::vector<std::string> classes;
  std::vector<float> probabilities;        // aligned with classes; missing ones 0
  const ConformalCalibrator* calibrator = nullptr;
};
// A multiple-sclerosis result with a subclass profile: the five subclasses,
// uncalibrated; anything else: the six diagnoses with the engine's calibrator
// when there is one.
LiveConformalInput live_conformal_input(const ClinicalResult& result, const ClinicalEngine* engine);
// The set for the current method and alpha; drawn only, never stored.
ConformalOutput live_conformal_set(const ClinicalResult& result, const ClinicalEngine* engine, float alpha,
                                   int method);
// The recommendation is a warning when the set holds more than one class or
// is ambiguous.
bool conformal_needs_caution(const ConformalOutput& output);

// --- explanations --------------------------------------------------------------

inline constexpr std::size_t kShownAttributions = 5;
inline constexpr std::size_t kShownCounterfactuals = 2;
inline constexpr float kImpactBarWidth = 112.0f;
inline constexpr float kImpactBarHeight = 8.0f;

// The largest |impact| among the shown attributions, NaN skipped, at least 1.
float attribution_scale(std::span<const FeatureAttribution> attributions);

struct ExplanationRow {
  std::string_view title;
  std::string impact_text;  // "{:+.1}%"
  bool risk = false;        // `danger` colour, else `success`
  float bar_length = 0.0f;  // points from the centre, 0..55
  bool draw_bar = false;    // only above 0.5 points
  bool leftwards = false;   // a negative impact grows to the left
};
std::vector<ExplanationRow> explanation_rows(const ClinicalResult& result);

// --- knowledge card ------------------------------------------------------------

inline constexpr std::size_t kKnowledgePassages = 3;

// The retrieval of this frame: a free-text search for a query that is not
// blank once trimmed, else the diagnosis with the subclass key of a result
// that has a subclass profile.
struct KnowledgeQuery {
  bool free_text = false;
  std::string text;                    // trimmed query, or the diagnosis
  std::optional<std::string> subtype;  // diagnosis retrieval only
  friend bool operator==(const KnowledgeQuery&, const KnowledgeQuery&) = default;
};
KnowledgeQuery knowledge_query(std::string_view rag_query, const ClinicalResult& result);

// The passages for `query`, from the cache when it holds the same query.
const std::vector<RagSnippet>& knowledge_snippets(const MedRagEngine& rag, KnowledgeCache& cache,
                                                  const KnowledgeQuery& query);

// "{documents} док. • {chunks} фрагм.".
std::string knowledge_counts_text(const MedRagEngine& rag);
// The query field's width: all of it while the query is empty, else room
// for "Сброс" (64) but at least 120.
float knowledge_field_width(std::string_view rag_query, float available);
// "Сброс" is offered while the stored text is not empty (spaces count).
bool knowledge_reset_offered(std::string_view rag_query);
std::string snippet_heading(const RagSnippet& snippet);  // "{title} • {section}"
std::string snippet_score_text(const RagSnippet& snippet);  // "BM25 {:.2}"

}  // namespace cortexa::gui
