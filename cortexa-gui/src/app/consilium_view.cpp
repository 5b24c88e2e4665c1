/*
 * Turns the state of the consilium tab into texts, row structures and bar sizes, and applies form
 * edits, presets and biomarker transfers back to that state, without drawing anything. Functions
 * that change the form take the CortexaAppGui and, where a prediction must follow, reach it
 * through ConsiliumActions, writing the fields first so the prediction reads the new values. The
 * display helpers mostly read a ClinicalResult and build fresh values from it. The exception is
 * the knowledge lookup, which keeps its passages in a cache owned by the caller.
 */
#include "app/consilium_view.hpp"

#include <algorithm>
#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa::gui {

// --- cohort presets and analysis modes -------------------------------------

bool apply_cohort_preset(CortexaAppGui& app, int index) {
  // The range is checked before the cast, because a negative index turned into size_t would become
  // a huge subscript.
  if (index < 0 || index >= static_cast<int>(kCohortPresets.size())) return false;
  // The values are positional: each subscript below must match the field order listed at
  // CohortPreset. Reordering one side alone still compiles and puts numbers into the wrong fields.
  const auto& v = kCohortPresets[static_cast<std::size_t>(index)].values;
  app.mri_class_index = index;
  app.age = v[0];
  app.gender = v[1];
  app.mmse = v[2];
  app.moca = v[3];
  app.updrs_motor = v[4];
  app.edss_score = v[5];
  app.alsfrs_r = v[6];
  app.fatigue_score = v[7];
  app.symptom_duration_months = v[8];
  app.n_wbv = v[9];
  app.hippocampus_vol_cm3 = v[10];
  app.ventricles_vol_cm3 = v[11];
  app.t2_lesions_count = v[12];
  app.swi_swallow_tail_loss = v[13];
  app.motor_cortex_atrophy = v[14];
  app.oligoclonal_bands = v[15];
  return true;
}

void select_cohort_preset(CortexaAppGui& app, int index, const ConsiliumActions& actions) {
  // A refused index triggers no prediction. The prediction's own result is not needed here, since
  // a failure leaves its message in `status`.
  if (apply_cohort_preset(app, index)) actions.run_prediction();
}

std::string_view analysis_mode_description(int prediction_mode) {
  // Falling back to 0 keeps the subscript within the table for any stored integer, for instance 7
  // or -1.
  const int mode = (prediction_mode >= 0 && prediction_mode < 3) ? prediction_mode : 0;
  return kAnalysisModes[static_cast<std::size_t>(mode)].description;
}

bool select_analysis_mode(CortexaAppGui& app, int mode) {
  if (mode == app.prediction_mode) return false;
  // The mode is stored without a range check; analysis_mode_description copes with values outside
  // the table.
  app.prediction_mode = mode;
  return true;
}

// --- study card --------------------------------------------------------------

InspectionSummaryView inspection_summary_view(const MriInspectionResponse& inspection) {
  InspectionSummaryView view;
  view.status_text = inspection.contrast.label;
  view.status_ok = inspection.contrast.enhanced;
  view.warning = inspection.contrast.warning;
  if (const auto& summary = inspection.volumetry) {
    // Set as soon as volumetry exists, even if every value in it is absent; each text below stays
    // empty on its own when its measurement is missing.
    view.has_summary = true;
    if (summary->brain_parenchymal_fraction) {
      view.n_wbv = "nWBV: " + format_fixed(*summary->brain_parenchymal_fraction, 3);
    }
    if (summary->lesion_count) view.lesion_count = "Очагов T2: " + std::to_string(*summary->lesion_count);
    if (summary->lesion_volume_mm3) {
      view.lesion_volume = "Объём: " + format_fixed(*summary->lesion_volume_mm3, 1) + " мм³";
    }
  }
  return view;
}

void transfer_biomarkers(CortexaAppGui& app) {
  if (!app.mri_inspection || !app.mri_inspection->volumetry) return;
  const VolumetryResult& summary = *app.mri_inspection->volumetry;
  // A measurement that is absent leaves the form's current value in place, so a partial summary
  // never zeroes a field. Volumes are divided by 1000: 24000 mm³ becomes 24 cm³.
  if (summary.brain_parenchymal_fraction) app.n_wbv = *summary.brain_parenchymal_fraction;
  if (summary.ventricle_volume_mm3) app.ventricles_vol_cm3 = *summary.ventricle_volume_mm3 / 1000.0f;
  if (summary.hippocampal_volume_mm3) app.hippocampus_vol_cm3 = *summary.hippocampal_volume_mm3 / 1000.0f;
  if (summary.lesion_count) app.t2_lesions_count = static_cast<float>(*summary.lesion_count);
}

void run_biomarker_transfer(CortexaAppGui& app, const ConsiliumActions& actions) {
  transfer_biomarkers(app);
  // The status is written after the prediction and only on success, so the error text of a failed
  // prediction is not overwritten.
  if (actions.run_prediction()) app.status = std::string(kTransferStatus);
}

std::string history_save_status(std::string_view patient_id, const Result<void>& outcome) {
  if (!outcome) return "Ошибка сохранения истории: " + outcome.error();
  return "Обследование пациента " + std::string(patient_id) + " сохранено в историю";
}

void save_session_to_history(CortexaAppGui& app, const ConsiliumActions& actions) {
  // The session is recorded first because the status text depends on the outcome of the write.
  const Result<void> outcome = actions.record_session();
  app.status = history_save_status(app.patient_id, outcome);
}

// --- patient form --------------------------------------------------------------

bool marker_ticked(float value) { return value > 0.5f; }
float marker_value(bool ticked) { return ticked ? 1.0f : 0.0f; }
bool gender_is_male(float gender) { return gender > 0.5f; }

void sync_identifier_draft(CortexaAppGui& app) {
  // Copying while the field is being edited would overwrite the typed text, so the flag kept by
  // identifier_field decides.
  if (!app.patient_id_editing) app.patient_id_draft = app.patient_id;
}

void ProfileFormEdits::set_gender(CortexaAppGui& app, bool male) {
  app.gender = male ? 1.0f : 0.0f;
  // Counts as a change even when the same gender is clicked again, unlike set_marker, so the form
  // still predicts.
  changed_ = true;
}

void ProfileFormEdits::set_marker(float& field, bool ticked) {
  // Compares the ticked state, not the number: a stored 0.7 with a ticked box is no change and
  // stays 0.7. Only a real toggle normalises the field to 1 or 0.
  if (ticked == marker_ticked(field)) return;
  field = marker_value(ticked);
  changed_ = true;
}

void ProfileFormEdits::identifier_field(CortexaAppGui& app, bool active, bool deactivated) {
  app.patient_id_editing = active;
  if (!deactivated) return;
  // The end of editing overrides `active`, so the next sync_identifier_draft follows `patient_id`
  // again. Until then the typed draft stays out of `patient_id` and causes no prediction.
  app.patient_id_editing = false;
  if (app.patient_id_draft == app.patient_id) return;
  app.patient_id = app.patient_id_draft;
  changed_ = true;
}

bool ProfileFormEdits::finish(const ConsiliumActions& actions) const {
  if (!changed_) return false;
  // True means that the prediction ran, not that it succeeded. `changed_` is not cleared, so a
  // second call on the same object would predict again; use one object per drawing of the form.
  actions.run_prediction();
  return true;
}

// --- conclusion card -----------------------------------------------------------

PaletteRole diagnosis_role(std::string_view diagnosis) {
  // Keys are matched exactly, including case and underscores; an unknown diagnosis gets the
  // neutral primary role.
  if (diagnosis == "Control") return PaletteRole::success;
  if (diagnosis == "MCI" || diagnosis == "Parkinsons") return PaletteRole::warning;
  if (diagnosis == "ALS" || diagnosis == "Alzheimers") return PaletteRole::danger;
  if (diagnosis == "Multiple_Sclerosis") return PaletteRole::violet;
  return PaletteRole::primary;
}

std::string_view diagnostic_mode_text(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MriOnly: return "Только снимок МРТ (Нейровизуализация)";
    case DiagnosticMode::ClinicalTestsOnly: return "Только клинические шкалы (Опросники)";
    // Breaks out to the shared return below, which also gives a value outside the enumerators a
    // text. The two functions that follow use the same pattern.
    case DiagnosticMode::MultimodalAll: break;
  }
  return "Комплексный консилиум (МРТ + Тесты)";
}

std::string_view sources_header(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MriOnly: return "Только МРТ";
    case DiagnosticMode::ClinicalTestsOnly: return "Только тесты";
    case DiagnosticMode::MultimodalAll: break;
  }
  return "Мультимодальный синтез";
}

std::string_view indications_title(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MriOnly: return "Рекомендованный протокол МРТ и контраст";
    case DiagnosticMode::ClinicalTestsOnly: return "Показания к направлению на МРТ и протокол";
    case DiagnosticMode::MultimodalAll: break;
  }
  return "План дальнейшего обследования и МРТ-контроля";
}

namespace {

float probability_of(const std::map<std::string, float>& probabilities, std::string_view key) {
  // The map's default comparator accepts only std::string keys, hence the temporary.
  const auto it = probabilities.find(std::string(key));
  return it == probabilities.end() ? 0.0f : it->second;
}

}  // namespace

std::vector<ProbabilityRow> probability_rows(const ClinicalResult& result) {
  std::vector<ProbabilityRow> rows;
  for (const std::string& key : default_conformal_classes()) {
    const float p = probability_of(result.probabilities, key);
    // `key` is a view of the class name, so the strings behind default_conformal_classes() must
    // outlive the rows. A fraction of 0.873 gives the text "87.3%".
    rows.push_back({key, p, format_fixed(p * 100.0f, 1) + "%"});
  }
  return rows;
}

std::string whole_percent_text(float pct) { return format_fixed(pct, 0) + "%"; }

std::string cohort_verdict_text(const CohortVerification& verification) {
  // A NaN probability also fails this comparison and shows the verdict alone.
  if (verification.probability_pct > 0.0f) {
    return verification.verdict + " (" + format_fixed(verification.probability_pct, 1) + "%)";
  }
  return verification.verdict;
}

std::string dis_criterion_text(bool met) {
  return std::string("Диссеминация в пространстве (DIS): ") + (met ? "Выполнен (≥2 зон)" : "Не выполнен");
}

std::string dit_criterion_text(bool met) {
  return std::string("Диссеминация во времени (DIT): ") + (met ? "Выполнен (Gd+ или OCB)" : "Не выполнен");
}

// --- conformal panel -----------------------------------------------------------

ConformalMethod conformal_method_of(int index) {
  if (index == 0) return ConformalMethod::SplitLac;
  if (index == 1) return ConformalMethod::Aps;
  // Every index other than 0 and 1, negative ones included, selects Mondrian.
  return ConformalMethod::Mondrian;
}

int coverage_percent(float alpha) {
  const float coverage = (1.0f - alpha) * 100.0f;
  // Rounding rather than truncating matters: a float product landing just below 95 would otherwise
  // be shown as 94.
  return static_cast<int>(std::lround(coverage));
}

std::string coverage_label(float alpha) { return "Покрытие: " + std::to_string(coverage_percent(alpha)) + "%"; }

std::string alpha_slider_text(float alpha) {
  return "α = " + format_fixed(alpha, 2) + " (Покрытие " + std::to_string(coverage_percent(alpha)) + "%)";
}

float snap_alpha(float alpha) {
  // NaN has to be caught first, since it would pass through both round and clamp. Otherwise 0.053
  // becomes 0.05, 0.003 rounds to 0 and is raised to 0.01, and 0.2 is cut to 0.15.
  if (std::isnan(alpha)) return kAlphaMin;
  const float snapped = std::round(alpha * 100.0f) / 100.0f;
  return std::clamp(snapped, kAlphaMin, kAlphaMax);
}

LiveConformalInput live_conformal_input(const ClinicalResult& result, const ClinicalEngine* engine) {
  LiveConformalInput input;
  // Both conditions are needed: a multiple-sclerosis result without a subclass profile falls
  // through to the general diagnoses. In this branch `calibrator` stays null.
  if (result.diagnosis == "Multiple_Sclerosis" && result.ms_subclass) {
    for (std::string_view name : kMsSubclassNames) {
      input.classes.emplace_back(name);
      input.probabilities.push_back(probability_of(result.ms_subclass->probabilities, name));
    }
    return input;
  }
  const auto classes = default_conformal_classes();
  input.classes.assign(classes.begin(), classes.end());
  for (const std::string& key : input.classes) input.probabilities.push_back(probability_of(result.probabilities, key));
  // Borrowed, not owned: the input must not be used after the engine's calibrator is gone.
  // live_conformal_set uses it only within its own call.
  if (engine != nullptr && engine->calibrator()) input.calibrator = &*engine->calibrator();
  return input;
}

ConformalOutput live_conformal_set(const ClinicalResult& result, const ClinicalEngine* engine, float alpha,
                                   int method) {
  const LiveConformalInput input = live_conformal_input(result, engine);
  return predict_conformal_with_method(input.probabilities, input.classes, alpha, conformal_method_of(method),
                                       input.calibrator);
}

bool conformal_needs_caution(const ConformalOutput& output) { return output.set_size > 1 || output.is_ambiguous; }

// --- explanations --------------------------------------------------------------

float attribution_scale(std::span<const FeatureAttribution> attributions) {
  // Starting at 1 keeps explanation_rows from dividing by zero and stops tiny impacts from filling
  // the bar: if the largest is 0.4, its bar covers 0.4 of the half width.
  float scale = 1.0f;
  for (const FeatureAttribution& a : attributions.first(std::min(attributions.size(), kShownAttributions))) {
    if (std::isnan(a.impact_pct)) continue;
    scale = std::max(scale, std::fabs(a.impact_pct));
  }
  return scale;
}

std::vector<ExplanationRow> explanation_rows(const ClinicalResult& result) {
  const std::span<const FeatureAttribution> all(result.shap_attributions);
  const auto shown = all.first(std::min(all.size(), kShownAttributions));
  const float scale = attribution_scale(shown);
  // Half of 112 less one point gives 55. With impacts of 20 and -5 the scale is 20, so the bars
  // are 55 and 13.75 points long, the second growing leftwards.
  const float half = kImpactBarWidth * 0.5f - 1.0f;
  std::vector<ExplanationRow> rows;
  for (const FeatureAttribution& a : shown) {
    ExplanationRow row;
    row.title = a.title_ru;
    row.impact_text = format_signed_fixed(a.impact_pct, 1) + "%";
    row.risk = a.is_risk_driver;
    // For a NaN impact the length stays 0, so the row keeps its title and text but draws no bar.
    if (!std::isnan(a.impact_pct)) {
      row.bar_length = std::clamp(std::fabs(a.impact_pct) / scale, 0.0f, 1.0f) * half;
    }
    row.draw_bar = row.bar_length > 0.5f;
    row.leftwards = a.impact_pct < 0.0f;
    rows.push_back(std::move(row));
  }
  return rows;
}

// --- knowledge card ------------------------------------------------------------

KnowledgeQuery knowledge_query(std::string_view rag_query, const ClinicalResult& result) {
  KnowledgeQuery query;
  const std::string_view trimmed = trim(rag_query);
  // A query of spaces only counts as blank and falls through to the diagnosis.
  if (!trimmed.empty()) {
    query.free_text = true;
    query.text = std::string(trimmed);
    return query;
  }
  query.text = result.diagnosis;
  if (result.ms_subclass) query.subtype = result.ms_subclass->primary_subclass;
  return query;
}

const std::vector<RagSnippet>& knowledge_snippets(const MedRagEngine& rag, KnowledgeCache& cache,
                                                  const KnowledgeQuery& query) {
  // `filled` keeps an unused cache from matching a query whose fields are all empty. The match
  // looks at the query alone, not at `rag`.
  if (cache.filled && cache.free_text == query.free_text && cache.text == query.text &&
      cache.subtype == query.subtype) {
    return cache.snippets;
  }
  if (query.free_text) {
    cache.snippets = rag.search(query.text, kKnowledgePassages);
  } else {
    std::optional<std::string_view> subtype;
    // The view points into `query`, which outlives the retrieval call.
    if (query.subtype) subtype = *query.subtype;
    cache.snippets = rag.retrieve_for_diagnosis(query.text, subtype, kKnowledgePassages);
  }
  // The key is stored only after the retrieval, so an exception there leaves the old key beside
  // the old passages. The returned reference points into the cache, and a later call with another
  // query replaces its contents.
  cache.filled = true;
  cache.free_text = query.free_text;
  cache.text = query.text;
  cache.subtype = query.subtype;
  return cache.snippets;
}

std::string knowledge_counts_text(const MedRagEngine& rag) {
  return std::to_string(rag.doc_count) + " док. • " + std::to_string(rag.chunks.size()) + " фрагм.";
}

float knowledge_field_width(std::string_view rag_query, float available) {
  if (rag_query.empty()) return available;
  // For example, 300 available leaves 236 for the field, while 150 would leave 86 and is raised to
  // 120.
  return std::max(available - 64.0f, 120.0f);
}

bool knowledge_reset_offered(std::string_view rag_query) { return !rag_query.empty(); }

std::string snippet_heading(const RagSnippet& snippet) { return snippet.title + " • " + snippet.section; }

std::string snippet_score_text(const RagSnippet& snippet) { return "BM25 " + format_fixed(snippet.score, 2); }

}  // namespace cortexa::gui
