// The prediction pipeline on engines whose models answer what each case
// chooses (hand-encoded constant models, tests/inference/onnx_test_models.hpp)
// or the linear fixtures, and end to end on the bundled models when present.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/json.hpp"
#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/explainability.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "inference/onnx_test_models.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A models folder: the linear fixtures in every slot, with overrides (file
// name -> model bytes).
class ModelsFolder {
 public:
  // Fills the folder in two steps, and the order matters: the fixtures go in first, then the
  // overrides replace files of the same name. A case therefore names only the models it wants to
  // change, and the remaining slots still hold working ones.
  explicit ModelsFolder(const std::map<std::string, std::string>& overrides = {}) {
    // Each pair is the file name in the models folder, then the fixture copied to it.
    const std::pair<const char*, const char*> fixtures[] = {
        {"classifier.onnx", "main_linear.onnx"},
        {"ms_subclass_classifier.onnx", "ms_linear.onnx"},
        {"oasis_mri_classifier.onnx", "oasis_linear.onnx"},
        {"parkinsons_updrs_classifier.onnx", "parkinsons_linear.onnx"},
        {"als_proact_classifier.onnx", "als_linear.onnx"},
        {"mri_2d_vision.onnx", "vision_one_output.onnx"},
    };
    for (const auto& [name, fixture] : fixtures) {
      fs::copy_file(test::test_data(std::string("onnx/") + fixture), dir_ / name);
    }
    for (const auto& [name, bytes] : overrides) test::write_file(dir_ / name, bytes);
  }
  // Throws when the engine cannot be created, since ASSERT macros need a void function; GoogleTest
  // reports the exception as a failure of the running test. The tests keep the folder object alive
  // for as long as they use the engine.
  ClinicalEngine engine() const {
    Result<ClinicalEngine> e = ClinicalEngine::create(dir_.path());
    if (!e) throw std::runtime_error(e.error());
    return std::move(e).value();
  }

 private:
  // Owns the directory, so the model files last as long as this object.
  TempDir dir_;
};

// Label and probabilities are independent outputs, so a test can make them contradict each other,
// for example label 3 with the largest probability at index 2.
std::string constant_main(std::int64_t label, const MainProbabilities& p) {
  return test::constant_classifier(label, p);
}

std::string fixture_bytes(const std::string& name) { return test::read_file(test::test_data("onnx/" + name)); }

// Sets only the listed fields and leaves the others absent. The member pointer type admits just
// the optional float fields, so voice_features has to be set separately. If a field is listed
// twice, the later value wins.
PatientInput with(std::initializer_list<std::pair<std::optional<float> PatientInput::*, float>> values) {
  PatientInput input;
  for (const auto& [field, value] : values) input.*field = value;
  return input;
}

// Every field set, each to a distinct value.
PatientInput full_input() {
  PatientInput input;
  // The value equals the 1-based field number, so a mixed-up field shows which one it was taken
  // from.
  for (std::size_t i = 0; i < kPatientScalarFieldCount; ++i) input.*kPatientScalarFields[i] = static_cast<float>(i + 1);
  std::array<float, 16> voice{};
  for (std::size_t i = 0; i < 16; ++i) voice[i] = 0.1f * static_cast<float>(i);
  input.voice_features = voice;
  return input;
}

// The JSON form of a result without the one member that differs from run to
// run, the elapsed time.
Json without_elapsed_time(const ClinicalResult& result) {
  Json tree = to_json_value(result);
  // The time has to go before two results are compared, or equal predictions would differ by
  // chance.
  tree.erase("execution_time_ms");
  return tree;
}

// ---------------------------------------------------------------------------
// Mode narrowing and category texts
// ---------------------------------------------------------------------------

TEST(Pipeline, ModesKeepTheirFields) {
  struct Case {
    DiagnosticMode mode;
    // Age and gender (1 and 2) are the only numbers shared by the two narrowed modes. Fields 16,
    // 26 and 27 are in neither, so only MultimodalAll keeps them.
    std::vector<int> kept;  // 1-based field numbers; 35 is voice_features
  };
  std::vector<int> all;
  for (int i = 1; i <= 35; ++i) all.push_back(i);
  const std::vector<Case> cases = {
      {DiagnosticMode::MultimodalAll, all},
      {DiagnosticMode::MriOnly, {1, 2, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 25, 33, 34}},
      {DiagnosticMode::ClinicalTestsOnly, {1, 2, 3, 4, 5, 6, 7, 8, 9, 23, 24, 28, 29, 30, 31, 32, 35}},
  };
  // Starting with every field set matters: a field that was absent from the start could not show
  // whether the mode dropped it.
  const PatientInput input = full_input();
  for (const Case& c : cases) {
    SCOPED_TRACE(diagnostic_mode_name(c.mode));
    const PatientInput working = apply_diagnostic_mode(input, c.mode);
    for (int number = 1; number <= 35; ++number) {
      SCOPED_TRACE(kPatientFieldNames[static_cast<std::size_t>(number - 1)]);
      const bool kept = std::find(c.kept.begin(), c.kept.end(), number) != c.kept.end();
      // The voice array has another type and is not in the scalar table, which ends at number 34.
      // This branch must come before the lookup below, as index 34 would lie past the end of the
      // table.
      if (number == 35) {
        EXPECT_EQ(working.voice_features.has_value(), kept);
        continue;
      }
      const auto field = kPatientScalarFields[static_cast<std::size_t>(number - 1)];
      // A kept field must still have its original value, not merely be present, and a dropped one
      // must be absent, not zero.
      EXPECT_EQ(working.*field, kept ? input.*field : std::nullopt);
    }
  }
}

TEST(Pipeline, CategoryAndSeverity) {
  struct Case {
    const char* diagnosis;
    // A member pointer lets each row choose the one index that its severity depends on.
    float DerivedIndices::*index;
    float value;
    const char* category;
    const char* severity;
  };
  // The paired MCI and Alzheimers rows fix the side of the threshold: 0.5 and 0.6 still give the
  // milder text, 0.501 and 0.601 the graver one. A NaN compares false with everything and so ends
  // in the milder text. Control ignores its index, even at 0.9.
  const std::vector<Case> cases = {
      {"MCI", &DerivedIndices::cognitive_composite_loss, 0.5f, "Когнитивные нарушения", "Легкие когнитивные нарушения"},
      {"MCI", &DerivedIndices::cognitive_composite_loss, 0.501f, "Когнитивные нарушения",
       "Умеренные когнитивные нарушения (высокий риск деменции)"},
      {"ALS", &DerivedIndices::als_deterioration_score, 0.5f, "Болезни двигательного нейрона", "Ранний моторный дефицит"},
      {"ALS", &DerivedIndices::als_deterioration_score, 0.6f, "Болезни двигательного нейрона",
       "Выраженная бульбарная/пирамидная дисфункция"},
      {"Control", &DerivedIndices::cognitive_composite_loss, 0.9f, "Норма", "Физиологическая норма"},
      {"Alzheimers", &DerivedIndices::hippocampal_atrophy_score, 0.6f, "Нейродегенеративные деменции",
       "Умеренная стадия Альцгеймера"},
      {"Alzheimers", &DerivedIndices::hippocampal_atrophy_score, 0.601f, "Нейродегенеративные деменции",
       "Тяжелая гиппокампальная атрофия (развернутая стадия)"},
      {"Parkinsons", &DerivedIndices::parkinson_motor_index, 0.5f, "Экстрапирамидные расстройства",
       "Начальная двигательная симптоматика"},
      {"Parkinsons", &DerivedIndices::parkinson_motor_index, 0.8f, "Экстрапирамидные расстройства",
       "Выраженный акинетико-ригидный синдром"},
      {"Multiple_Sclerosis", &DerivedIndices::demyelination_burden_score, 0.5f, "Демиелинизирующие заболевания",
       "Умеренная активность процесса"},
      {"Multiple_Sclerosis", &DerivedIndices::demyelination_burden_score, 0.7f, "Демиелинизирующие заболевания",
       "Высокая воспалительно-нейродегенеративная активность"},
      {"Multiple_Sclerosis", &DerivedIndices::demyelination_burden_score, std::numeric_limits<float>::quiet_NaN(),
       "Демиелинизирующие заболевания", "Умеренная активность процесса"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.diagnosis) + " " + std::to_string(c.value));
    // A new object for each case keeps the value of the previous row from leaking into this one.
    DerivedIndices indices;
    indices.*c.index = c.value;
    DiagnosisCategory got = categorize_diagnosis(c.diagnosis, indices);
    EXPECT_EQ(got.category, c.category);
    EXPECT_EQ(got.severity, c.severity);
  }
  // An unknown diagnosis gets an empty category, not an error.
  EXPECT_EQ(categorize_diagnosis("Other", {}).category, "");
}

// ---------------------------------------------------------------------------
// Main model outcome, probabilities and the subclass profile
// ---------------------------------------------------------------------------

TEST(Pipeline, LabelProbabilitiesAndSubclassTriggers) {
  struct Case {
    const char* name;
    std::int64_t label;
    MainProbabilities p;
    PatientInput input;
    DiagnosticMode mode;
    const char* diagnosis;
    float confidence_pct;
    bool ms_profile;
  };
  // Three things bring the subclass profile: an MS diagnosis, an MS probability of at least 0.15,
  // or two T2 lesions in the narrowed input. The rows isolate them: 0.15 triggers and 0.1499 does
  // not, label 4 triggers at only 0.1, and five lesions do nothing once the clinical-tests mode
  // has removed them.
  const std::vector<Case> cases = {
      {"the label decides, not the largest probability", 3, {0.05f, 0.05f, 0.5f, 0.3f, 0.05f, 0.05f}, {},
       DiagnosticMode::MultimodalAll, "MCI", 30.0f, false},
      {"confidence 87.65 for 0.87654", 1, {0.02f, 0.87654f, 0.05f, 0.02f, 0.01f, 0.02346f}, {},
       DiagnosticMode::MultimodalAll, "Alzheimers", 87.65f, false},
      {"MS probability 0.15 exactly", 2, {0.05f, 0.05f, 0.65f, 0.05f, 0.15f, 0.05f}, {},
       DiagnosticMode::MultimodalAll, "Control", 65.0f, true},
      {"MS probability 0.1499", 2, {0.05f, 0.05f, 0.6501f, 0.05f, 0.1499f, 0.05f}, {},
       DiagnosticMode::MultimodalAll, "Control", 65.01f, false},
      {"two T2 lesions, whatever the diagnosis", 2, {0.05f, 0.05f, 0.79f, 0.05f, 0.01f, 0.05f},
       with({{&PatientInput::t2_lesions_count, 2.0f}}), DiagnosticMode::MultimodalAll, "Control", 79.0f, true},
      {"T2 lesions dropped by the clinical-tests mode", 2, {0.05f, 0.05f, 0.79f, 0.05f, 0.01f, 0.05f},
       with({{&PatientInput::t2_lesions_count, 5.0f}}), DiagnosticMode::ClinicalTestsOnly, "Control", 79.0f, false},
      {"MS diagnosis with a low MS probability", 4, {0.3f, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f}, {},
       DiagnosticMode::MultimodalAll, "Multiple_Sclerosis", 10.0f, true},
      {"ALS", 0, {0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f}, {}, DiagnosticMode::MriOnly, "ALS", 90.0f, false},
      {"Parkinsons", 5, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.5f}, {}, DiagnosticMode::MultimodalAll, "Parkinsons", 50.0f,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is built into the model file, so each case needs its own folder and engine.
    ModelsFolder folder({{"classifier.onnx", constant_main(c.label, c.p)}});
    const ClinicalEngine engine = folder.engine();
    Result<ClinicalResult> result = engine.predict_with_mode(c.input, c.mode);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->diagnosis, c.diagnosis);
    // Confidence is the probability at the label's index as a percentage with two decimals, so
    // label 3 with 0.3 reports 30 although 0.5 is the largest value.
    EXPECT_EQ(result->confidence_pct, c.confidence_pct);
    EXPECT_EQ(result->ms_subclass.has_value(), c.ms_profile);
    // Together with the lookups below, this size shows that the map holds the six class names and
    // nothing else. It is asserted first because at() throws on a key that is not there.
    ASSERT_EQ(result->probabilities.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      // Reported probabilities have four decimals: 0.87654 becomes 0.8765 and 0.02346 becomes
      // 0.0235.
      EXPECT_EQ(result->probabilities.at(kDiagnosisClasses[i]), std::round(c.p[i] * 10000.0f) / 10000.0f);
    }
    EXPECT_EQ(result->diagnostic_mode, c.mode);
    EXPECT_EQ(result->conformal_method, ConformalMethod::SplitLac);
    // The category is recomputed from the indices in the result, which ties the texts to the
    // numbers reported beside them.
    const DiagnosisCategory category = categorize_diagnosis(c.diagnosis, result->derived_indices);
    EXPECT_EQ(result->category, category.category);
    EXPECT_EQ(result->severity, category.severity);
    // The conformal step sees the unrounded probabilities and the calibration.
    const ConformalOutput expected = predict_conformal_with_method(
        c.p, kDiagnosisClasses, 0.05f, ConformalMethod::SplitLac,
        engine.calibrator() ? &*engine.calibrator() : nullptr);
    // Comparing the JSON forms covers all written members at once and gives a readable difference
    // on failure.
    EXPECT_EQ(to_json_value(result->conformal), to_json_value(expected));
    EXPECT_GE(result->execution_time_ms, 0.0);
    // Rounding to two decimals must change nothing, so the time has to be stored already rounded.
    // Its actual value varies and cannot be tested.
    EXPECT_EQ(result->execution_time_ms, std::round(result->execution_time_ms * 100.0) / 100.0);
  }
}

TEST(Pipeline, SubclassProfileFromTheSubclassModel) {
  // Label 4 makes the diagnosis MS, which is enough to request the profile.
  ModelsFolder folder({{"classifier.onnx", constant_main(4, {0.02f, 0.02f, 0.02f, 0.02f, 0.9f, 0.02f})}});
  const ClinicalEngine engine = folder.engine();
  const PatientInput input = with({{&PatientInput::t2_lesions_count, 9.0f},
                                   {&PatientInput::periventricular_lesions, 3.0f},
                                   {&PatientInput::juxtacortical_lesions, 1.0f},
                                   {&PatientInput::gd_enhancing_lesions, 1.0f}});
  Result<ClinicalResult> result = engine.predict(input);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->ms_subclass.has_value());
  // The expected profile is put together by hand from the same steps: build the 26-value vector,
  // run the subclass model that the engine loaded, and turn its label and probabilities into the
  // profile. The test thus checks how the pipeline joins these steps, not the medical content of
  // the answer.
  const MsFeatureVector vector = build_ms_feature_vector_26(input);
  Result<std::optional<MsPrediction>> ms = engine.models().predict_ms(vector.values);
  // Two layers need checking before the dereferences below: the outer Result can hold an error,
  // and the inner optional can be empty without one.
  ASSERT_TRUE(ms.has_value() && ms->has_value());
  std::optional<MsSubclassInfo> expected =
      build_ms_subclass_info(static_cast<std::size_t>((*ms)->label), (*ms)->probabilities, vector);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(to_json_value(*result->ms_subclass), to_json_value(*expected));
}

TEST(Pipeline, OnlyTheMainModelCanFailAPrediction) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> models;
    std::string error;  // empty: succeeds
  };
  // The same two faulty fixtures serve in different slots. As the main model they must stop the
  // prediction with an exact message, while elsewhere they may only remove the part of the result
  // that they would have supplied.
  const std::string label7 = fixture_bytes("constant_label7.onnx");
  const std::string broken = fixture_bytes("constant_one_probability.onnx");
  // An MS answer from the main model brings the subclass profile into play, so its absence can be
  // blamed on the failing subclass model.
  const std::string ms_main = constant_main(4, {0.02f, 0.02f, 0.02f, 0.02f, 0.9f, 0.02f});
  const std::vector<Case> cases = {
      {"main label outside the classes", {{"classifier.onnx", label7}}, "classifier.onnx returned label 7 outside 0..5"},
      {"main output too short", {{"classifier.onnx", broken}},
       "classifier.onnx returned 1 probabilities, expected at least 6"},
      {"subclass model fails", {{"classifier.onnx", ms_main}, {"ms_subclass_classifier.onnx", label7}}, ""},
      {"cohort models fail",
       {{"classifier.onnx", ms_main},
        {"oasis_mri_classifier.onnx", broken},
        {"als_proact_classifier.onnx", broken},
        {"parkinsons_updrs_classifier.onnx", broken}},
       ""},
  };
  // A full input gives the cohort checks their data. With an empty one, an empty list of
  // verifications would say nothing about the broken models.
  PatientInput input = full_input();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsFolder folder(c.models);
    Result<ClinicalResult> result = folder.engine().predict(input);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    // The replaced file tells which success case this is. A failing subclass model costs the
    // profile; failing cohort models cost their verifications but must leave the profile in place.
    if (c.models.count("ms_subclass_classifier.onnx")) {
      EXPECT_FALSE(result->ms_subclass.has_value());
    } else {
      EXPECT_TRUE(result->ms_subclass.has_value());
      EXPECT_TRUE(result->cohort_verifications.empty());
    }
  }
}

TEST(Pipeline, NanProbabilitiesDoNotFailThePrediction) {
  ModelsFolder folder({{"classifier.onnx", fixture_bytes("constant_nan.onnx")}});
  Result<ClinicalResult> result = folder.engine().predict({});
  ASSERT_TRUE(result.has_value()) << result.error();
  // The label alone decides the diagnosis, so it survives probabilities that are not numbers.
  EXPECT_EQ(result->diagnosis, "Alzheimers");
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(result->confidence_pct));
  Result<std::string> text = write_json(to_json_value(*result), JsonStyle::compact);
  ASSERT_TRUE(text.has_value());
  // JSON has no NaN, so the writer must put null and still succeed.
  EXPECT_NE(text->find("\"confidence_pct\":null"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Working copy: indices, cohort checks and the attribution
// ---------------------------------------------------------------------------

TEST(Pipeline, WorkingCopyFeedsIndicesAndCrossChecks) {
  // Control with Parkinson's in no set: the dementia check depends on what
  // the mode leaves of mmse and n_wbv.
  ModelsFolder folder({{"classifier.onnx", constant_main(2, {0.01f, 0.01f, 0.95f, 0.01f, 0.01f, 0.01f})}});
  const ClinicalEngine engine = folder.engine();
  struct Case {
    const char* name;
    PatientInput input;
    DiagnosticMode mode;
    DerivedIndices indices;
    bool dementia_check;
  };
  // An mmse of 10 gives 0.45 * 20 / 30 = 0.3, plus 0.055 for the missing moca: 0.355. The MRI mode
  // drops the score, so the loss falls back to 0.085 and the dementia check disappears, unless
  // n_wbv, which that mode keeps, still asks for it.
  const std::vector<Case> cases = {
      {"empty input", {}, DiagnosticMode::MultimodalAll, {0.625f, 0, 0.085f, 0, 0, 0}, false},
      {"MRI only drops mmse", with({{&PatientInput::mmse, 10.0f}}), DiagnosticMode::MriOnly,
       {0.625f, 0, 0.085f, 0, 0, 0}, false},
      {"MRI only keeps n_wbv", with({{&PatientInput::mmse, 10.0f}, {&PatientInput::n_wbv, 0.7f}}),
       DiagnosticMode::MriOnly, {0.625f, 0, 0.085f, 0, 0, 0}, true},
      {"all modes keep mmse", with({{&PatientInput::mmse, 10.0f}}), DiagnosticMode::MultimodalAll,
       {0.625f, 0, 0.355f, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ClinicalResult> result = engine.predict_with_mode(c.input, c.mode);
    ASSERT_TRUE(result.has_value()) << result.error();
    const DerivedIndices& d = result->derived_indices;
    // Comparing the members one by one names the index that went wrong.
    EXPECT_EQ(d.ventricular_brain_ratio, c.indices.ventricular_brain_ratio);
    EXPECT_EQ(d.hippocampal_atrophy_score, c.indices.hippocampal_atrophy_score);
    EXPECT_EQ(d.cognitive_composite_loss, c.indices.cognitive_composite_loss);
    EXPECT_EQ(d.parkinson_motor_index, c.indices.parkinson_motor_index);
    EXPECT_EQ(d.als_deterioration_score, c.indices.als_deterioration_score);
    EXPECT_EQ(d.demyelination_burden_score, c.indices.demyelination_burden_score);
    // The emptiness test must come first, since front() on an empty list is undefined. Only the
    // first entry is examined, so the dementia check is expected ahead of any other cohort.
    const bool has_dementia = !result->cohort_verifications.empty() &&
                              result->cohort_verifications.front().cohort_name == "OASIS MRI";
    EXPECT_EQ(has_dementia, c.dementia_check);
    // The attribution reads the caller's input with the working copy's indices.
    EXPECT_EQ(to_json_value(result->attribution),
              to_json_value(evaluate_modality_attribution(c.input, d, result->diagnosis, c.mode)));
  }
}

TEST(Pipeline, ParkinsonsWithoutVoiceGetsTheFixedEntry) {
  // Label 5 makes the diagnosis Parkinsons, while the empty input below supplies no voice
  // features.
  ModelsFolder folder({{"classifier.onnx", constant_main(5, {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.95f})}});
  Result<ClinicalResult> result = folder.engine().predict({});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->cohort_verifications.size(), 1u);
  EXPECT_EQ(result->cohort_verifications[0].verdict, "Требуются голосовые биомаркеры");
  EXPECT_EQ(result->cohort_verifications[0].probability_pct, 0.0f);
  // The entry says that voice data are needed and reports agreement beside a probability of 0.
  // Code that reads these entries cannot derive one from the other.
  EXPECT_TRUE(result->cohort_verifications[0].agrees_with_primary);
}

// ---------------------------------------------------------------------------
// Explanations through the engine's batched main-model calls
// ---------------------------------------------------------------------------

TEST(Pipeline, ExplanationsUseTheMainModel) {
  // A constant model would not do here: patient and baseline would get equal probabilities, and a
  // sum of zero would match without proving anything.
  ModelsFolder folder;  // linear fixtures: probabilities vary with the input
  const ClinicalEngine engine = folder.engine();
  // The volume is in mL on purpose; it becomes 3100 on the way into the vector, for the engine and
  // for the direct call below alike.
  const PatientInput input = with({{&PatientInput::age, 72.0f},
                                   {&PatientInput::mmse, 21.0f},
                                   {&PatientInput::moca, 19.0f},
                                   {&PatientInput::hippocampus_vol, 3.1f},
                                   {&PatientInput::edss_score, 3.5f}});
  Result<ClinicalResult> first = engine.predict(input);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_FALSE(first->shap_attributions.empty());
  // The attributions sum to p(patient) - p(baseline) for the diagnosed class.
  const std::size_t k = static_cast<std::size_t>(
      std::find(kDiagnosisClasses.begin(), kDiagnosisClasses.end(), first->diagnosis) - kDiagnosisClasses.begin());
  const DerivedIndices indices = compute_derived_indices(input);
  Result<MainPrediction> patient = engine.models().predict_main(build_feature_vector_22(input, indices));
  // The baseline runs through the same loaded model as the patient, so the difference between the
  // two answers is what the attributions have to explain.
  Result<MainPrediction> baseline = engine.models().predict_main(kShapleyBaseline);
  ASSERT_TRUE(patient.has_value() && baseline.has_value());
  double sum = 0;
  for (const FeatureAttribution& a : first->shap_attributions) sum += a.shap_value;
  // Shapley values add up to the whole difference, so this fails if an attribution that matters is
  // left out of the list, not only if one is wrong. The tolerance absorbs the rounding of the
  // float probabilities.
  EXPECT_NEAR(sum, patient->probabilities[k] - baseline->probabilities[k], 1e-5);

  // Two runs agree in everything but the elapsed time.
  Result<ClinicalResult> second = engine.predict(input);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Any dependence on chance or on state left over from the first call would show up here.
  EXPECT_EQ(without_elapsed_time(*first), without_elapsed_time(*second));
}

// ---------------------------------------------------------------------------
// FHIR export
// ---------------------------------------------------------------------------

TEST(Pipeline, ExportFhirOfAFullResultPassesTheR4Schema) {
  ModelsFolder folder;  // linear fixtures: every member of the result is filled
  PatientInput input = full_input();
  // The full input uses field numbers as values, so the score and the age are replaced by
  // realistic ones.
  input.mmse = 24.0f;
  input.age = 70.0f;
  Result<ClinicalResult> result = folder.engine().predict(input);
  ASSERT_TRUE(result.has_value()) << result.error();
  Result<Json> doc = ClinicalEngine::export_fhir(*result, input, "PAT-1");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["resourceType"], "DiagnosticReport");
  Result<std::string> text = write_json(*doc, JsonStyle::indented);
  ASSERT_TRUE(text.has_value());
  // Only the presence of the patient identifier is checked, not its place in the report.
  EXPECT_NE(text->find("PAT-1"), std::string::npos);

  const fs::path schema = test::source_dir() / ".deps/fhir/fhir.schema.json";
  // A schema that has not been fetched fails the test instead of skipping it, so the check cannot
  // silently drop out.
  ASSERT_TRUE(fs::exists(schema)) << "run tools/setup.sh to fetch " << schema;
  TempDir dir;
  // The validator is a separate program and reads the report from disk, so the file must be
  // written before the command starts. The temporary directory lasts until the end of the test.
  test::write_file(dir / "report.json", *text);
  test::CommandResult check = test::run_command(
      std::string(test::kPython) + " " + test::shell_quote(test::test_data("fhir/validate_fhir.py").string()) + " " +
      test::shell_quote(schema.string()) + " " + test::shell_quote((dir / "report.json").string()));
  // The validator's output is added to the failure message, because the exit code alone would not
  // tell which element broke the schema.
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

// ---------------------------------------------------------------------------
// End to end on the bundled models
// ---------------------------------------------------------------------------

// The desktop's cohort presets: sixteen form values each (the volumes are
// entered in mL and sent in mm³).
struct Preset {
  // Serves both as the name of the preset and as the diagnosis expected from the models.
  const char* diagnosis;
  std::array<float, 16> values;
};

// The values follow the first sixteen entries of kPatientScalarFields, with the two volumes at
// positions 10 and 11. Reordering that table would silently assign them to other fields.
const Preset kPresets[] = {
    {"Control", {45, 1, 30, 29, 0, 0, 48, 1, 0, 0.84f, 4.2f, 18, 0, 0, 0, 0}},
    {"Alzheimers", {74, 0, 18, 15, 2, 0, 48, 3, 36, 0.69f, 2.1f, 58, 2, 0, 0, 0}},
    {"MCI", {67, 1, 25, 23, 0, 0, 48, 2, 14, 0.76f, 3.2f, 34, 1, 0, 0, 0}},
    {"Multiple_Sclerosis", {34, 0, 29, 27, 0, 3.5f, 48, 7, 18, 0.81f, 4.0f, 24, 14, 0, 0, 1}},
    {"Parkinsons", {68, 1, 27, 25, 38, 0, 48, 4, 28, 0.79f, 3.9f, 28, 1, 1, 0, 0}},
    {"ALS", {59, 1, 29, 28, 0, 1.0f, 26, 8, 12, 0.80f, 4.1f, 23, 0, 0, 1, 0}},
};

PatientInput preset_input(const Preset& preset) {
  PatientInput input;
  for (std::size_t i = 0; i < 16; ++i) input.*kPatientScalarFields[i] = preset.values[i];
  // The loop has already stored the volumes in mL, so these two lines must come after it to
  // replace them, for example 4.2 by 4200 and 18 by 18000. The results lie above the bounds of the
  // mL rule and are not scaled a second time.
  input.hippocampus_vol = preset.values[10] * 1000.0f;
  input.ventricles_vol = preset.values[11] * 1000.0f;
  return input;
}

TEST(PipelineEndToEnd, BundledModelsGiveEachPresetItsDiagnosis) {
  // A build without embedded models has nothing to test here, so it skips; an engine made from an
  // empty folder would have no main model to load.
  if (!find_asset("models/classifier.onnx")) GTEST_SKIP() << "the bundled models are not embedded";
  TempDir folder;  // empty: every model from its embedded copy
  Result<ClinicalEngine> engine = ClinicalEngine::create(folder.path());
  ASSERT_TRUE(engine.has_value()) << engine.error();
  for (const Preset& preset : kPresets) {
    SCOPED_TRACE(preset.diagnosis);
    const PatientInput input = preset_input(preset);
    Result<ClinicalResult> first = engine->predict(input);
    ASSERT_TRUE(first.has_value()) << first.error();
    // An exact match is required for each preset, so retrained models that move even one of them
    // to another class fail here.
    EXPECT_EQ(first->diagnosis, preset.diagnosis);
    EXPECT_FALSE(first->shap_attributions.empty());
    Result<ClinicalResult> second = engine->predict(input);
    ASSERT_TRUE(second.has_value()) << second.error();
    // The second run uses the same engine, so results must not depend on how many predictions came
    // before.
    EXPECT_EQ(without_elapsed_time(*first), without_elapsed_time(*second));
  }
}

// What the bundled models must also do: a correctable finding moves every
// non-Control preset's diagnosis (a confident Control has no suggestions).
TEST(PipelineEndToEnd, NonControlPresetsHaveCounterfactuals) {
  if (!find_asset("models/classifier.onnx")) GTEST_SKIP() << "the bundled models are not embedded";
  TempDir folder;  // empty: every model from its embedded copy
  Result<ClinicalEngine> engine = ClinicalEngine::create(folder.path());
  ASSERT_TRUE(engine.has_value()) << engine.error();
  for (const Preset& preset : kPresets) {
    SCOPED_TRACE(preset.diagnosis);
    Result<ClinicalResult> result = engine->predict(preset_input(preset));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The branch follows the diagnosis the model returned, not the name of the preset. The test
    // above ties the two together, so with both passing, each preset is held to the rule meant for
    // it.
    if (result->diagnosis == "Control") {
      EXPECT_TRUE(result->counterfactuals.empty());
    } else {
      EXPECT_FALSE(result->counterfactuals.empty());
    }
  }
}

}  // namespace
}  // namespace cortexa
