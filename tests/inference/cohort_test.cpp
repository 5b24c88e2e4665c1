// Cohort cross-checks against fake cohort models with chosen answers.

#include "cortexa/inference/cohort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace cortexa {
namespace {

// What a fake cohort model does when called.
struct FakeModel {
  // kAbsent stands for a model that is not there, kFails for a run that returns an error. The
  // default is kAnswers, so a case that writes {} for a model still gets an answer from it: a
  // check that runs when it should not adds an entry and breaks the expected count.
  enum Kind { kAbsent, kFails, kAnswers } kind = kAnswers;
  // Set independently of p0 and p1, which lets a case use a label outside 0..1 or one that does
  // not match the larger probability.
  std::int64_t label = 0;
  float p0 = 0.5f;
  float p1 = 0.5f;
};

FakeModel answers(std::int64_t label, float p0, float p1) { return {FakeModel::kAnswers, label, p0, p1}; }

// What one entry should contain. The model file is not listed because the test derives it from the
// cohort name.
struct Expected {
  std::string cohort_name;
  std::string verdict;
  // In percent, rounded to two decimals: a model answer of 0.91234 is expected as 91.23.
  float probability_pct;
  bool agrees;
  std::string notes;
};

struct Case {
  const char* name;
  PatientInput working;
  std::string diagnosis;
  std::vector<std::string> prediction_set;
  // The order matters, since the table fills these by position.
  FakeModel oasis, als, parkinsons;
  // Entries in the order they must be returned; an empty list means that no check leaves a trace.
  std::vector<Expected> expected;
};

// Sets the listed fields through member pointers and leaves the others absent. That difference
// counts here, because several checks start only when a field is present.
PatientInput with(std::initializer_list<std::pair<std::optional<float> PatientInput::*, float>> values) {
  PatientInput input;
  for (const auto& [field, value] : values) input.*field = value;
  return input;
}

// Takes its input by value, so the caller's record stays unchanged. The sixteen values run from
// 0.01 to 0.16 and all differ, so a shifted or swapped copy shows up when the input vector is
// compared.
PatientInput with_voice(PatientInput input) {
  std::array<float, 16> voice{};
  for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.01f * static_cast<float>(i + 1);
  input.voice_features = voice;
  return input;
}

// Shared by the two cases in which Parkinson's is the diagnosis or in the prediction set but no
// voice was recorded.
const std::string kVoiceMissing =
    "Для вторичной верификации по когорте PPMI требуются акустические биомаркеры голоса (Jitter/Shimmer/PPE)";

std::vector<Case> cases() {
  // A NaN score is neither below nor above 25. The case using it expects disagreement, so
  // agreement has to rest on a comparison that is true for low scores, not on the negation of one
  // for high scores.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The notes carry DeltaFS, which is 48 minus the ALSFRS score, divided by the months since
  // onset, with 12 months when none are given. A score of 43 gives 5 / 12 = 0.42, and 36 over 6
  // months gives 2.00. The reported probability belongs to the returned label: label 0 with 0.7
  // and 0.3 gives 70. Notes round to one decimal while the field keeps two, so 87.65 is written as
  // 87.7%. Cases on either side of a limit, such as motor atrophy 0.3 and 0.4 or UPDRS 24 and 25,
  // fix which side the limit itself falls on.
  return {
      {"Parkinson's without voice measurements", {}, "Parkinsons", {"Parkinsons"}, {}, {}, {},
       {{"PPMI Voice UPDRS", "Требуются голосовые биомаркеры", 0.0f, true, kVoiceMissing}}},
      {"Parkinson's in the set only, without voice", {}, "Control", {"Control", "Parkinsons"}, {}, {}, {},
       {{"PPMI Voice UPDRS", "Требуются голосовые биомаркеры", 0.0f, true, kVoiceMissing}}},
      {"MS with motor atrophy 0.3: no ALS check", with({{&PatientInput::motor_cortex_atrophy, 0.3f}}),
       "Multiple_Sclerosis", {"Multiple_Sclerosis"}, {}, answers(1, 0.1f, 0.9f), {}, {}},
      {"MS with ALSFRS 43: ALS check",
       with({{&PatientInput::motor_cortex_atrophy, 0.3f}, {&PatientInput::alsfrs_r, 43.0f}}),
       "Multiple_Sclerosis", {"Multiple_Sclerosis"}, {}, answers(1, 0.1f, 0.9f), {},
       {{"PRO-ACT ALS", "ALS", 90.0f, false, "Модель PRO-ACT классифицирует профиль как ALS (DeltaFS=0.42)"}}},
      {"motor atrophy 0.4 exactly triggers the ALS check", with({{&PatientInput::motor_cortex_atrophy, 0.4f}}),
       "Multiple_Sclerosis", {"Multiple_Sclerosis"}, {}, answers(0, 0.7f, 0.3f), {},
       {{"PRO-ACT ALS", "Control_Mimic", 70.0f, true,
         "Верификация по регистру PRO-ACT согласуется с основным заключением (DeltaFS=0.00)"}}},
      {"ALSFRS 36 over 6 months: DeltaFS 2.00",
       with({{&PatientInput::alsfrs_r, 36.0f}, {&PatientInput::symptom_duration_months, 6.0f}}), "ALS", {"ALS"},
       {}, answers(1, 0.25f, 0.75f), {},
       {{"PRO-ACT ALS", "ALS", 75.0f, true,
         "Верификация по регистру PRO-ACT согласуется с основным заключением (DeltaFS=2.00)"}}},
      {"duration 0 counts as one month",
       with({{&PatientInput::alsfrs_r, 36.0f}, {&PatientInput::symptom_duration_months, 0.0f}}), "ALS", {"ALS"},
       {}, answers(0, 0.6f, 0.4f), {},
       {{"PRO-ACT ALS", "Control_Mimic", 60.0f, false,
         "Модель PRO-ACT классифицирует профиль как Control_Mimic (DeltaFS=12.00)"}}},
      {"ALSFRS 50 gives DeltaFS 0", with({{&PatientInput::alsfrs_r, 50.0f}}), "ALS", {"ALS"}, {},
       answers(1, 0.5f, 0.5f), {},
       {{"PRO-ACT ALS", "ALS", 50.0f, true,
         "Верификация по регистру PRO-ACT согласуется с основным заключением (DeltaFS=0.00)"}}},
      {"Control with a Demented verdict disagrees", with({{&PatientInput::mmse, 29.0f}}), "Control", {"Control"},
       answers(1, 0.1235f, 0.8765f), {}, {},
       {{"OASIS MRI", "Demented", 87.65f, false, "Когортный классификатор OASIS дал расходящуюся оценку: Demented (87.7%)"}}},
      {"Control with a Nondemented verdict agrees", with({{&PatientInput::n_wbv, 0.8f}}), "Control", {"Control"},
       answers(0, 0.91234f, 0.08766f), {}, {},
       {{"OASIS MRI", "Nondemented", 91.23f, true,
         "Кросс-валидация на когорте OASIS подтверждает основной профиль (Nondemented)"}}},
      {"MCI with a Demented verdict agrees", with({{&PatientInput::mmse, 24.0f}}), "MCI", {"MCI", "Alzheimers"},
       answers(1, 0.2f, 0.8f), {}, {},
       {{"OASIS MRI", "Demented", 80.0f, true, "Кросс-валидация на когорте OASIS подтверждает основной профиль (Demented)"}}},
      {"dementia check needs mmse or n_wbv", with({{&PatientInput::moca, 20.0f}}), "Alzheimers", {"Alzheimers"},
       answers(1, 0.2f, 0.8f), {}, {}, {}},
      {"dementia check through the set, ALS diagnosis",
       with({{&PatientInput::mmse, 20.0f}, {&PatientInput::alsfrs_r, 30.0f}}), "ALS", {"ALS", "MCI"},
       answers(1, 0.3f, 0.7f), answers(1, 0.2f, 0.8f), {},
       {{"OASIS MRI", "Demented", 70.0f, false, "Когортный классификатор OASIS дал расходящуюся оценку: Demented (70.0%)"},
        {"PRO-ACT ALS", "ALS", 80.0f, true,
         "Верификация по регистру PRO-ACT согласуется с основным заключением (DeltaFS=1.50)"}}},
      {"a label outside 0..1 is Unknown with probability 0", with({{&PatientInput::mmse, 20.0f}}), "MCI", {"MCI"},
       answers(7, 0.3f, 0.7f), {}, {},
       {{"OASIS MRI", "Unknown", 0.0f, false, "Когортный классификатор OASIS дал расходящуюся оценку: Unknown (0.0%)"}}},
      {"absent and failing models add nothing",
       with_voice(with({{&PatientInput::mmse, 20.0f}, {&PatientInput::alsfrs_r, 30.0f}})), "ALS", {"ALS", "MCI"},
       {FakeModel::kAbsent}, {FakeModel::kFails}, {FakeModel::kFails}, {}},
      {"mild voice verdict, Parkinson's with UPDRS 30 disagrees",
       with_voice(with({{&PatientInput::updrs_motor, 30.0f}})), "Parkinsons", {"Parkinsons"}, {}, {},
       answers(0, 0.61234f, 0.38766f),
       {{"PPMI Voice UPDRS", "Mild_UPDRS", 61.23f, false, "Акустический скрининг голоса по когорте PPMI UPDRS: Mild_UPDRS (61.2%)"}}},
      {"mild voice verdict, UPDRS 25 exactly disagrees", with_voice(with({{&PatientInput::updrs_motor, 25.0f}})),
       "Parkinsons", {"Parkinsons"}, {}, {}, answers(0, 0.6f, 0.4f),
       {{"PPMI Voice UPDRS", "Mild_UPDRS", 60.0f, false, "Акустический скрининг голоса по когорте PPMI UPDRS: Mild_UPDRS (60.0%)"}}},
      {"mild voice verdict, UPDRS NaN disagrees", with_voice(with({{&PatientInput::updrs_motor, nan}})),
       "Parkinsons", {"Parkinsons"}, {}, {}, answers(0, 0.6f, 0.4f),
       {{"PPMI Voice UPDRS", "Mild_UPDRS", 60.0f, false, "Акустический скрининг голоса по когорте PPMI UPDRS: Mild_UPDRS (60.0%)"}}},
      {"mild voice verdict, UPDRS 24 agrees", with_voice(with({{&PatientInput::updrs_motor, 24.0f}})), "Parkinsons",
       {"Parkinsons"}, {}, {}, answers(0, 0.6f, 0.4f),
       {{"PPMI Voice UPDRS", "Mild_UPDRS", 60.0f, true, "Акустический скрининг голоса по когорте PPMI UPDRS: Mild_UPDRS (60.0%)"}}},
      {"mild voice verdict without Parkinson's agrees", with_voice({}), "Multiple_Sclerosis",
       {"Multiple_Sclerosis"}, {}, {}, answers(0, 0.55f, 0.45f),
       {{"PPMI Voice UPDRS", "Mild_UPDRS", 55.0f, true, "Акустический скрининг голоса по когорте PPMI UPDRS: Mild_UPDRS (55.0%)"}}},
      {"impaired voice verdict, Parkinson's in the set agrees", with_voice({}), "Multiple_Sclerosis",
       {"Multiple_Sclerosis", "Parkinsons"}, {}, {}, answers(1, 0.3f, 0.7f),
       {{"PPMI Voice UPDRS", "Impaired_UPDRS", 70.0f, true,
         "Акустический скрининг голоса по когорте PPMI UPDRS: Impaired_UPDRS (70.0%)"}}},
      {"impaired voice verdict without Parkinson's disagrees", with_voice({}), "Multiple_Sclerosis",
       {"Multiple_Sclerosis"}, {}, {}, answers(1, 0.3f, 0.7f),
       {{"PPMI Voice UPDRS", "Impaired_UPDRS", 70.0f, false,
         "Акустический скрининг голоса по когорте PPMI UPDRS: Impaired_UPDRS (70.0%)"}}},
      {"voice label outside 0..1", with_voice({}), "Parkinsons", {"Parkinsons"}, {}, {}, answers(2, 0.3f, 0.7f),
       {{"PPMI Voice UPDRS", "Unknown", 0.0f, false, "Акустический скрининг голоса по когорте PPMI UPDRS: Unknown (0.0%)"}}},
  };
}

// Wraps a FakeModel in the call signature that the checks expect; N only selects the length of the
// input array, whose contents are ignored. The model is copied into the closure, but calls is held
// by reference, so the counter must live as long as the returned function.
template <std::size_t N>
std::function<Result<std::optional<CohortPrediction>>(const std::array<float, N>&)> fake(const FakeModel& model,
                                                                                        int& calls) {
  return [model, &calls](const std::array<float, N>&) -> Result<std::optional<CohortPrediction>> {
    // Counted before the kind is looked at, so absent and failing models register as called too.
    ++calls;
    // Absence is a successful result holding an empty optional, unlike the error on the next line.
    // The checks must accept both without adding an entry.
    if (model.kind == FakeModel::kAbsent) return std::optional<CohortPrediction>();
    if (model.kind == FakeModel::kFails) return make_error("model failed");
    return std::optional<CohortPrediction>(CohortPrediction{model.label, {model.p0, model.p1}});
  };
}

TEST(CohortChecks, TriggersVerdictsAndNotes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Declared before models, whose functions refer to these counters, so they are destroyed after
    // it. They start again at zero for each case.
    int oasis_calls = 0, als_calls = 0, parkinsons_calls = 0;
    CohortModelCalls models;
    models.oasis = fake<kOasisFeatureCount>(c.oasis, oasis_calls);
    models.als = fake<kAlsFeatureCount>(c.als, als_calls);
    models.parkinsons = fake<kParkinsonsFeatureCount>(c.parkinsons, parkinsons_calls);
    std::vector<CohortVerification> entries =
        run_cohort_verifications(models, c.working, c.diagnosis, c.prediction_set);
    // Fatal, because the loop below indexes c.expected by the position of each returned entry.
    ASSERT_EQ(entries.size(), c.expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(entries[i].cohort_name, c.expected[i].cohort_name);
      EXPECT_EQ(entries[i].verdict, c.expected[i].verdict);
      // Exact float equality works because the expected literals are the already rounded
      // percentages.
      EXPECT_EQ(entries[i].probability_pct, c.expected[i].probability_pct);
      EXPECT_EQ(entries[i].agrees_with_primary, c.expected[i].agrees);
      EXPECT_EQ(entries[i].notes, c.expected[i].notes);
      // Any name other than the first two is taken as the voice cohort; a wrong name has already
      // failed the cohort_name check above.
      const char* file = entries[i].cohort_name == "OASIS MRI"     ? "oasis_mri_classifier.onnx"
                         : entries[i].cohort_name == "PRO-ACT ALS" ? "als_proact_classifier.onnx"
                                                                   : "parkinsons_updrs_classifier.onnx";
      EXPECT_EQ(entries[i].model_file, file);
    }
    // The fixed entry needs no model run.
    if (!c.working.voice_features) {
      EXPECT_EQ(parkinsons_calls, 0);
    }
  }
}

// Pins the position of each value in the model inputs. A swap of two columns would not fail at run
// time but would change what the model answers, so the order is checked here with distinct values.
TEST(CohortChecks, VectorsUseTheDefaultsOfAbsentFields) {
  const PatientInput empty;
  // In order: gender, age, educ, ses, mmse, etiv, n_wbv, asf.
  EXPECT_EQ(build_oasis_vector(empty), (std::array<float, 8>{0, 60, 14.5f, 2.4f, 28, 1488, 0.78f, 1.195f}));
  // The seventh value is not a patient field but the decline rate. With the default score of 48
  // and 12 months it is (48 - 48) / 12 = 0.
  EXPECT_EQ(build_als_vector(empty), (std::array<float, 9>{60, 0, 0, 12, 48, 90, 0, 30, 0}));
  // Absent voice measurements leave the last sixteen places at zero; only age and the third place
  // have nonzero defaults.
  std::array<float, 19> parkinsons{};
  parkinsons[0] = 60;
  parkinsons[2] = 90;
  EXPECT_EQ(build_parkinsons_vector(empty), parkinsons);

  // Nearly all values differ from their defaults, so a builder that ignored a field would be
  // caught.
  PatientInput full = with({{&PatientInput::gender, 1},
                            {&PatientInput::age, 71},
                            {&PatientInput::educ, 12},
                            {&PatientInput::ses, 3},
                            {&PatientInput::mmse, 22},
                            {&PatientInput::etiv, 1500},
                            {&PatientInput::n_wbv, 0.7f},
                            {&PatientInput::asf, 1.1f},
                            {&PatientInput::onset_site, 1},
                            {&PatientInput::symptom_duration_months, 8},
                            {&PatientInput::alsfrs_r, 40},
                            {&PatientInput::fvc_percent, 75},
                            {&PatientInput::serum_nfl_pg_ml, 80},
                            {&PatientInput::motor_cortex_atrophy, 0.5f}});
  full = with_voice(full);
  EXPECT_EQ(build_oasis_vector(full), (std::array<float, 8>{1, 71, 12, 3, 22, 1500, 0.7f, 1.1f}));
  // The decline rate is now (48 - 40) / 8 = 1, ahead of the serum value and the atrophy.
  EXPECT_EQ(build_als_vector(full), (std::array<float, 9>{71, 1, 1, 8, 40, 75, 1, 80, 0.5f}));
  std::array<float, 19> voice = build_parkinsons_vector(full);
  EXPECT_EQ(voice[0], 71);
  EXPECT_EQ(voice[1], 1);
  // Still 90 although many fields are set, so this place is not fed by any of them.
  EXPECT_EQ(voice[2], 90);
  // The voice block starts after three leading values and fills places 3 to 18.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(voice[3 + i], (*full.voice_features)[i]);
}

// Tests the rate behind DeltaFS directly, without a model or a formatted note, so the values are
// seen before rounding to two decimals.
TEST(CohortChecks, DeclineRate) {
  struct RateCase {
    std::optional<float> alsfrs, duration;
    float expected;
  };
  // Durations of 0, 0.5 and NaN all count as one month, giving 48 - 36 = 12 and avoiding a
  // division by zero or a NaN rate. A score above 48 is held at a rate of 0 instead of going
  // negative. With 42 and no duration the result is 6 / 12 = 0.5, and with both absent it is 0.
  const RateCase rates[] = {
      {36, 6, 2.0f}, {36, 0, 12.0f}, {50, 6, 0.0f}, {std::nullopt, std::nullopt, 0.0f},
      {42, std::nullopt, 0.5f}, {36, 0.5f, 12.0f}, {36, std::numeric_limits<float>::quiet_NaN(), 12.0f},
  };
  for (const RateCase& r : rates) {
    PatientInput input;
    // Assigning the optionals directly lets a row pass an absent value through as absent.
    input.alsfrs_r = r.alsfrs;
    input.symptom_duration_months = r.duration;
    EXPECT_EQ(als_decline_rate(input), r.expected);
  }
}

}  // namespace
}  // namespace cortexa
