// Clinical engine construction and the prediction pipeline.

#include "cortexa/inference/clinical_engine.hpp"

#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/documents/fhir.hpp"
#include "cortexa/inference/cohort.hpp"
#include "cortexa/inference/explainability.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "percent.hpp"

namespace cortexa {

namespace fs = std::filesystem;

// The position of each name is the main model's label number and the slot of its probability, so
// the order cannot change without the model. The Multiple_Sclerosis slot is also read by number,
// as p[4], in predict_with_options. The spellings are matched by kCategories and the cohort
// checks.
const std::array<std::string, kMainClassCount> kDiagnosisClasses = {
    "ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"};

// ---------------------------------------------------------------------------
// Mode narrowing and category texts
// ---------------------------------------------------------------------------

namespace {

// Fields kept by the narrowed modes, by their 1-based number in PatientInput
// (35 is voice_features).
constexpr int kMriOnlyFields[] = {1, 2, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 25, 33, 34};
// Fields 1 and 2 are in both lists, while 35 is only here, so MRI-only mode drops the voice
// features. Fields 16, 26 and 27 are in neither list, so both narrowed modes drop them.
constexpr int kClinicalTestsOnlyFields[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 23, 24, 28, 29, 30, 31, 32, 35};

// Starts from a default PatientInput and copies over the listed fields, so a field left out of the
// list reads as never supplied, not as zero.
PatientInput keep_fields(const PatientInput& input, std::span<const int> kept) {
  PatientInput working;
  for (int number : kept) {
    if (number == 35) {
      working.voice_features = input.voice_features;
    } else {
      // The table holds pointers to members and is indexed from 0, so field 10 is entry 9. A
      // number of 0 would wrap to a huge index, and the order of the table must match the
      // numbering used in the two lists.
      auto field = kPatientScalarFields[static_cast<std::size_t>(number - 1)];
      working.*field = input.*field;
    }
  }
  return working;
}

// One diagnosis with its category and two severity texts. The index and its threshold choose
// between the texts; a row without an index always gives the mild one, which is why both texts of
// Control are the same.
struct CategoryRow {
  const char* diagnosis;
  const char* category;
  float DerivedIndices::*index;  // null: no condition
  float above;
  const char* severe;
  const char* mild;
};

// The condition is strictly greater than `above`.
const CategoryRow kCategories[] = {
    {"MCI", "Когнитивные нарушения", &DerivedIndices::cognitive_composite_loss, 0.5f,
     "Умеренные когнитивные нарушения (высокий риск деменции)", "Легкие когнитивные нарушения"},
    {"ALS", "Болезни двигательного нейрона", &DerivedIndices::als_deterioration_score, 0.5f,
     "Выраженная бульбарная/пирамидная дисфункция", "Ранний моторный дефицит"},
    {"Control", "Норма", nullptr, 0.0f, "Физиологическая норма", "Физиологическая норма"},
    {"Alzheimers", "Нейродегенеративные деменции", &DerivedIndices::hippocampal_atrophy_score, 0.6f,
     "Тяжелая гиппокампальная атрофия (развернутая стадия)", "Умеренная стадия Альцгеймера"},
    {"Parkinsons", "Экстрапирамидные расстройства", &DerivedIndices::parkinson_motor_index, 0.5f,
     "Выраженный акинетико-ригидный синдром", "Начальная двигательная симптоматика"},
    {"Multiple_Sclerosis", "Демиелинизирующие заболевания", &DerivedIndices::demyelination_burden_score, 0.5f,
     "Высокая воспалительно-нейродегенеративная активность", "Умеренная активность процесса"},
};


// The engine's main model as the explanations call it: every batch in one run.
class EngineBatchPredictor final : public BatchPredictor {
 public:
  explicit EngineBatchPredictor(const OnnxEngine& models) : models_(models) {}
  Result<std::vector<ClassProbabilities>> predict_batch(std::span<const FeatureVector22> rows) override {
    return models_.predict_main_batch(rows);
  }

 private:
  // A reference, not a copy, so the predictor must not outlive the engine whose models it uses.
  const OnnxEngine& models_;
};

}  // namespace

// Returns a copy in every mode, so the caller's input is never altered. MultimodalAll leaves the
// switch and copies everything.
PatientInput apply_diagnostic_mode(const PatientInput& input, DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MriOnly: return keep_fields(input, kMriOnlyFields);
    case DiagnosticMode::ClinicalTestsOnly: return keep_fields(input, kClinicalTestsOnlyFields);
    case DiagnosticMode::MultimodalAll: break;
  }
  return input;
}

// Finds the row by exact name and returns an empty category for a name without a row. For ALS, a
// deterioration score of 0.5 still gives the mild text and 0.51 the severe one; a NaN index
// compares false and gives the mild text.
DiagnosisCategory categorize_diagnosis(std::string_view diagnosis, const DerivedIndices& indices) {
  for (const CategoryRow& row : kCategories) {
    if (diagnosis != row.diagnosis) continue;
    // The null test must come first, because reading through a null member pointer, as the Control
    // row would, is undefined.
    const bool severe = row.index != nullptr && indices.*row.index > row.above;
    return {row.category, severe ? row.severe : row.mild};
  }
  return {};
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Result<ClinicalEngine> ClinicalEngine::create(const fs::path& models_dir) { return create_from(&models_dir); }

// A null directory means that only embedded models and the embedded calibrator are considered.
Result<ClinicalEngine> ClinicalEngine::create_embedded() { return create_from(nullptr); }

// Loads the six sessions, assembles and warms up the models, then picks a calibrator. A missing or
// unloadable model ends it with an error, whereas a missing calibrator file only leads to the
// embedded default.
Result<ClinicalEngine> ClinicalEngine::create_from(const fs::path* models_dir) {
  Result<const OrtEnvironment*> env = get_ort_env();
  if (!env) return make_error(env.error());

  // In load order; the first failure ends construction and releases the
  // sessions made so far.
  static constexpr const char* kFiles[] = {kMainModelFile,       kMsModelFile,  kOasisModelFile,
                                           kParkinsonsModelFile, kAlsModelFile, kVision2DModelFile};
  // Filled in the order of kFiles; the constructor call below takes the sessions out by position.
  std::vector<OnnxSession> sessions;
  sessions.reserve(std::size(kFiles));
  for (const char* file : kFiles) {
    // An empty path is never looked up: the loader takes the embedded bytes.
    const fs::path path = models_dir != nullptr ? *models_dir / file : fs::path();
    // Looked up even when a directory is given, so a file missing from that directory is an error
    // only if there is no embedded copy either.
    std::optional<std::span<const std::uint8_t>> embedded = find_asset(std::string("models/") + file);
    std::error_code ec;
    // The error_code form of exists makes an unreadable path count as not found instead of
    // throwing.
    if (!embedded && (path.empty() || !fs::exists(path, ec))) {
      const std::string where = models_dir != nullptr ? "in " + models_dir->string() : "among the embedded models";
      return make_error(std::string("Failed to load ") + file + ": not found " + where +
                        (models_dir != nullptr ? " and no embedded copy" : ""));
    }
    // An empty span stands for no embedded copy. The check above ensures that the path then names
    // an existing file, so the loader never gets both empty.
    Result<OnnxSession> session =
        load_session_from_path_or_bytes(**env, path, embedded.value_or(std::span<const std::uint8_t>()));
    if (!session) return make_error(session.error());
    sessions.push_back(std::move(session).value());
  }
  // These indices must follow kFiles: 0 main, 1 MS, 2 OASIS, 3 Parkinson's, 4 ALS, 5 vision. All
  // sessions have the same type, so a swapped pair would compile and send inputs to the wrong
  // model.
  OnnxEngine models(std::move(sessions[0]), std::move(sessions[1]), std::move(sessions[2]),
                    std::move(sessions[3]), std::move(sessions[4]), std::move(sessions[5]));
  models.warm_up();

  std::optional<ConformalCalibrator> calibrator;
  // A calibrator in the models directory takes precedence; if loading it yields nothing, the next
  // line substitutes the embedded one.
  if (models_dir != nullptr) calibrator = ConformalCalibrator::load_from_file(*models_dir / "conformal_calibrator.json");
  if (!calibrator) calibrator = ConformalCalibrator::embedded_default();
  return ClinicalEngine(std::move(models), std::move(calibrator));
}

// Uses the fallback table only when neither calibrator source produced anything.
float ClinicalEngine::conformal_quantile(float alpha) const {
  return calibrator_ ? calibrator_->quantile(alpha) : fallback_quantile(alpha);
}

// ---------------------------------------------------------------------------
// Prediction
// ---------------------------------------------------------------------------

Result<ClinicalResult> ClinicalEngine::predict(const PatientInput& input) const {
  return predict_with_options(input, DiagnosticMode::MultimodalAll, kDefaultAlpha, kDefaultConformalMethod);
}

Result<ClinicalResult> ClinicalEngine::predict_with_mode(const PatientInput& input, DiagnosticMode mode) const {
  return predict_with_options(input, mode, kDefaultAlpha, kDefaultConformalMethod);
}

// Runs the whole pipeline in dependency order: narrow the input, derive indices and features, run
// the main model, then build the conformal set, category, subclass, cohort checks and explanations
// from that outcome. Later steps read fields of the result that earlier ones have filled, so they
// cannot be moved freely.
Result<ClinicalResult> ClinicalEngine::predict_with_options(const PatientInput& input, DiagnosticMode mode,
                                                            float alpha, ConformalMethod method) const {
  const auto start = std::chrono::steady_clock::now();

  // The indices and the model inputs are built from this copy, so fields dropped by the mode
  // cannot influence the probabilities.
  const PatientInput working = apply_diagnostic_mode(input, mode);
  const DerivedIndices indices = compute_derived_indices(working);
  const FeatureVector22 features = build_feature_vector_22(working, indices);

  // The only step whose failure fails the prediction. Every probability
  // reported below comes from this one run.
  Result<MainPrediction> main = models_.predict_main(features);
  if (!main) return make_error(main.error());
  const std::size_t k = static_cast<std::size_t>(main->label);  // checked to lie in 0..5
  const MainProbabilities& p = main->probabilities;

  ClinicalResult result;
  // The label decides the diagnosis, not the largest probability.
  result.diagnosis = kDiagnosisClasses[k];
  // The probability of the chosen label, which may be lower than that of another class. It is kept
  // unrounded for the counterfactuals below.
  const float p_top = p[k];
  result.confidence_pct = detail::percent_2dp(p_top);
  // Rounding is for reporting only; the steps below use the raw values in p. The rounded entries
  // may therefore not add up to exactly 1.
  for (std::size_t i = 0; i < kMainClassCount; ++i) result.probabilities[kDiagnosisClasses[i]] = round_to(p[i], 4);

  // Receives a null pointer when there is no calibrator. It must precede the cohort checks, which
  // read its prediction set.
  result.conformal = predict_conformal_with_method(p, kDiagnosisClasses, alpha, method,
                                                   calibrator_ ? &*calibrator_ : nullptr);

  DiagnosisCategory category = categorize_diagnosis(result.diagnosis, indices);
  result.category = std::move(category.category);
  result.severity = std::move(category.severity);

  // The subclass profile when MS is plausible; a failed or absent model
  // leaves it out.
  const bool ms_plausible = p[4] >= 0.15f || result.diagnosis == "Multiple_Sclerosis" ||
                            (working.t2_lesions_count && *working.t2_lesions_count >= 2.0f);
  // Any one sign is enough: a probability of exactly 0.15, the diagnosis itself, or a count of 2
  // lesions. The count comes from the narrowed copy, so a mode that drops it leaves the other two
  // signs to decide.
  if (ms_plausible) {
    const MsFeatureVector ms_vector = build_ms_feature_vector_26(working);
    Result<std::optional<MsPrediction>> ms = models_.predict_ms(ms_vector.values);
    if (ms && ms->has_value()) {
      // The vector that fed the model is passed on too, so the profile describes the same values
      // that were classified.
      result.ms_subclass = build_ms_subclass_info(static_cast<std::size_t>((*ms)->label),
                                                  (*ms)->probabilities, ms_vector);
    }
  }

  // The attribution looks at what the caller supplied, not the narrowed copy.
  result.attribution = evaluate_modality_attribution(input, indices, result.diagnosis, mode);
  // Uses the narrowed copy, so a cohort model cannot see a measurement that the mode excluded.
  result.cohort_verifications = run_cohort_verifications(CohortModelCalls::of(models_), working,
                                                         result.diagnosis, result.conformal.prediction_set);

  EngineBatchPredictor predictor(models_);
  // Explains class k, the reported diagnosis, on the same feature row that the main model was
  // given.
  result.shap_attributions = compute_antithetic_shapley(predictor, features, k);
  // Takes the patient fields rather than the feature row, with p_top as the probability to compare
  // against.
  result.counterfactuals = compute_counterfactuals(predictor, working, k, p_top);

  // Read after the explanations, so their extra model runs count towards the reported time.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  // Whole seconds and the remaining nanoseconds are joined as milliseconds: 1 s and 234567891 ns
  // give 1234.567891, reported as 1234.57.
  const double ms = (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
  result.execution_time_ms = round_to(ms, 2);
  result.diagnostic_mode = mode;
  result.conformal_method = method;
  result.derived_indices = indices;
  return result;
}

// Works only from its arguments, so the caller must pass the input that belongs to this result;
// nothing here checks that they match.
Result<Json> ClinicalEngine::export_fhir(const ClinicalResult& result, const PatientInput& input,
                                         std::string_view patient_id) {
  return generate_fhir_diagnostic_report(to_json_value(result), to_json_value(input), patient_id);
}

}  // namespace cortexa
