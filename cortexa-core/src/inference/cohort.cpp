// Cohort cross-checks of a diagnosis.

#include "cortexa/inference/cohort.hpp"

#include <algorithm>
#include <cmath>

#include "cortexa/common/numbers.hpp"
#include "percent.hpp"

namespace cortexa {

namespace {

// Cohort names, model files, label names and note templates (the
// placeholders are filled in run_cohort_verifications).
constexpr const char* kOasisCohort = "OASIS MRI";
constexpr const char* kAlsCohort = "PRO-ACT ALS";
constexpr const char* kParkinsonsCohort = "PPMI Voice UPDRS";
constexpr const char* kUnknownVerdict = "Unknown";

// In the three label tables the position is the model's label, 0 or 1. Swapping two names would
// reverse the verdict text but not the agreement tests, which use the number.
constexpr const char* kOasisLabels[2] = {"Nondemented", "Demented"};
constexpr const char* kAlsLabels[2] = {"Control_Mimic", "ALS"};
constexpr const char* kParkinsonsLabels[2] = {"Mild_UPDRS", "Impaired_UPDRS"};

// Ends with an open bracket that run_cohort_verifications closes after adding the verdict name.
constexpr const char* kOasisAgreeNote = "Кросс-валидация на когорте OASIS подтверждает основной профиль (";
constexpr const char* kOasisDisagreeNote = "Когортный классификатор OASIS дал расходящуюся оценку: ";
constexpr const char* kAlsAgreeNote =
    "Верификация по регистру PRO-ACT согласуется с основным заключением (DeltaFS=";
constexpr const char* kAlsDisagreeNote = "Модель PRO-ACT классифицирует профиль как ";
constexpr const char* kVoiceNote = "Акустический скрининг голоса по когорте PPMI UPDRS: ";
// Goes into the verdict field in place of a model label when no voice data was supplied.
constexpr const char* kVoiceMissingVerdict = "Требуются голосовые биомаркеры";
constexpr const char* kVoiceMissingNote =
    "Для вторичной верификации по когорте PPMI требуются акустические биомаркеры голоса "
    "(Jitter/Shimmer/PPE)";

// Only an absent field takes the fallback; a NaN that was supplied passes through.
float value_or(const std::optional<float>& field, float fallback) { return field ? *field : fallback; }

bool contains(std::span<const std::string> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}


// The verdict name of a label, and the probability of that label (0 for a
// label outside 0..1, whose verdict is "Unknown").
struct Verdict {
  std::string name;
  // With -1 no agreement test below can succeed, so an unknown verdict never counts as agreeing.
  int label = -1;  // 0, 1, or -1 for Unknown
  float probability_pct = 0.0f;
};

Verdict verdict_of(const CohortPrediction& prediction, const char* const (&labels)[2]) {
  Verdict v;
  // Checked before the label is used as an index into the two-entry arrays.
  if (prediction.label == 0 || prediction.label == 1) {
    v.label = static_cast<int>(prediction.label);
    v.name = labels[v.label];
    v.probability_pct = detail::percent_2dp(prediction.probabilities[static_cast<std::size_t>(v.label)]);
  } else {
    v.name = kUnknownVerdict;
  }
  return v;
}

// Runs one cohort call; nullopt when the model is absent or fails.
template <class Fn, class Vector>
std::optional<CohortPrediction> call(const Fn& fn, const Vector& vector) {
  if (!fn) return std::nullopt;
  Result<std::optional<CohortPrediction>> result = fn(vector);
  // A failed run and an absent model look the same to the caller, which then adds no entry and
  // goes on with the other cohorts.
  if (!result) return std::nullopt;
  return *result;
}

}  // namespace

// The lambdas hold a reference to the engine, so the returned calls must not be used after it is
// gone.
CohortModelCalls CohortModelCalls::of(const OnnxEngine& engine) {
  CohortModelCalls calls;
  calls.oasis = [&engine](const std::array<float, kOasisFeatureCount>& v) { return engine.predict_oasis_mri(v); };
  calls.als = [&engine](const std::array<float, kAlsFeatureCount>& v) { return engine.predict_als(v); };
  calls.parkinsons = [&engine](const std::array<float, kParkinsonsFeatureCount>& v) {
    return engine.predict_parkinsons(v);
  };
  return calls;
}

// The order is the model's input order. Only mmse or n_wbv is required by the caller, so the other
// slots may all hold these defaults.
std::array<float, kOasisFeatureCount> build_oasis_vector(const PatientInput& input) {
  return {value_or(input.gender, 0.0f), value_or(input.age, 60.0f),     value_or(input.educ, 14.5f),
          value_or(input.ses, 2.4f),    value_or(input.mmse, 28.0f),    value_or(input.etiv, 1488.0f),
          value_or(input.n_wbv, 0.78f), value_or(input.asf, 1.195f)};
}

// Points lost from a full score of 48 per month of symptoms: a score of 36 after 6 months gives
// 2.0. Durations under one month count as one, which avoids dividing by zero, and a score above 48
// gives 0. Without a score the result is also 0.
float als_decline_rate(const PatientInput& input) {
  const float alsfrs = value_or(input.alsfrs_r, 48.0f);
  const float duration = value_or(input.symptom_duration_months, 12.0f);
  // "At least" ignores NaN, as fmax does.
  return std::fmax((48.0f - alsfrs) / std::fmax(duration, 1.0f), 0.0f);
}

// The decline rate is computed from the same defaults, 48 and 12, as the raw slots beside it, so
// the vector stays consistent when fields are absent.
std::array<float, kAlsFeatureCount> build_als_vector(const PatientInput& input) {
  return {value_or(input.age, 60.0f),
          value_or(input.gender, 0.0f),
          value_or(input.onset_site, 0.0f),
          value_or(input.symptom_duration_months, 12.0f),
          value_or(input.alsfrs_r, 48.0f),
          value_or(input.fvc_percent, 90.0f),
          als_decline_rate(input),
          value_or(input.serum_nfl_pg_ml, 30.0f),
          value_or(input.motor_cortex_atrophy, 0.0f)};
}

// Slot 2 is the constant 90 for every patient. The voice features start at slot 3 and must fit in
// the remaining slots, since the copy does not check; without them those slots stay zero.
std::array<float, kParkinsonsFeatureCount> build_parkinsons_vector(const PatientInput& input) {
  std::array<float, kParkinsonsFeatureCount> v{};
  v[0] = value_or(input.age, 60.0f);
  v[1] = value_or(input.gender, 0.0f);
  v[2] = 90.0f;
  if (input.voice_features) std::copy(input.voice_features->begin(), input.voice_features->end(), v.begin() + 3);
  return v;
}

// Gives at most one entry per cohort, in the order OASIS, ALS, voice. Each block decides whether
// its cohort is relevant, runs the model and compares the verdict with the diagnosis; no block
// depends on another.
std::vector<CohortVerification> run_cohort_verifications(const CohortModelCalls& models,
                                                         const PatientInput& working,
                                                         std::string_view diagnosis,
                                                         std::span<const std::string> prediction_set) {
  std::vector<CohortVerification> entries;

  // Dementia: relevant to a cognitive diagnosis, and needs a cognitive or
  // atrophy measurement.
  const bool cognitive = diagnosis == "MCI" || diagnosis == "Control" || diagnosis == "Alzheimers" ||
                         contains(prediction_set, "MCI") || contains(prediction_set, "Control") ||
                         contains(prediction_set, "Alzheimers");
  // Tests whether a value is present, not its size, so an mmse of 0 still counts as a measurement.
  if (cognitive && (working.mmse || working.n_wbv)) {
    if (std::optional<CohortPrediction> p = call(models.oasis, build_oasis_vector(working))) {
      Verdict v = verdict_of(*p, kOasisLabels);
      // Compares with the diagnosis alone. If it is ALS and MCI is merely in the prediction set,
      // the check runs but either label counts as disagreement.
      const bool agrees = (v.label == 0 && diagnosis == "Control") ||
                          (v.label == 1 && (diagnosis == "MCI" || diagnosis == "Alzheimers"));
      std::string notes = agrees ? kOasisAgreeNote + v.name + ")"
                                 : kOasisDisagreeNote + v.name + " (" + format_fixed(v.probability_pct, 1) + "%)";
      entries.push_back({kOasisCohort, kOasisModelFile, v.name, v.probability_pct, agrees, std::move(notes)});
    }
  }

  // ALS: the diagnosis or the set names it, or the motor findings point to it.
  const bool als_relevant = diagnosis == "ALS" || contains(prediction_set, "ALS") ||
                            value_or(working.alsfrs_r, 48.0f) < 44.0f ||
                            value_or(working.motor_cortex_atrophy, 0.0f) >= 0.4f;
  // The fallbacks keep absent fields from triggering the check. A score of 43.9 triggers it and 44
  // does not, while an atrophy of exactly 0.4 does.
  if (als_relevant) {
    if (std::optional<CohortPrediction> p = call(models.als, build_als_vector(working))) {
      Verdict v = verdict_of(*p, kAlsLabels);
      // The model only separates ALS from the rest, so label 0 agrees with every diagnosis other
      // than ALS.
      const bool agrees = (v.label == 1 && diagnosis == "ALS") || (v.label == 0 && diagnosis != "ALS");
      // The same function fills the model's input, so the note shows the rate the model was given,
      // to two decimals.
      const std::string rate = format_fixed(als_decline_rate(working), 2);
      std::string notes = agrees ? kAlsAgreeNote + rate + ")" : kAlsDisagreeNote + v.name + " (DeltaFS=" + rate + ")";
      entries.push_back({kAlsCohort, kAlsModelFile, v.name, v.probability_pct, agrees, std::move(notes)});
    }
  }

  // Parkinson's voice screening.
  const bool parkinsons_named = diagnosis == "Parkinsons" || contains(prediction_set, "Parkinsons");
  // Supplied voice data is screened whatever the diagnosis. If the model then fails there is no
  // entry, as the branch for missing voice data is not reached.
  if (working.voice_features) {
    if (std::optional<CohortPrediction> p = call(models.parkinsons, build_parkinsons_vector(working))) {
      Verdict v = verdict_of(*p, kParkinsonsLabels);
      bool agrees = false;
      if (v.label == 0) {
        // A motor score that does not compare below 25 (NaN included)
        // contradicts a mild voice verdict for a Parkinson's diagnosis.
        const bool severe_motor = working.updrs_motor && !(*working.updrs_motor < 25.0f);
        // A mild voice contradicts only a Parkinson's diagnosis with a motor score of 25 or more:
        // 30 disagrees, while 20 or no score agrees.
        agrees = !(diagnosis == "Parkinsons" && severe_motor);
      } else if (v.label == 1) {
        // Here the prediction set is enough: an impaired voice agrees even if Parkinson's is only
        // a candidate.
        agrees = parkinsons_named;
      }
      std::string notes = kVoiceNote + v.name + " (" + format_fixed(v.probability_pct, 1) + "%)";
      entries.push_back(
          {kParkinsonsCohort, kParkinsonsModelFile, v.name, v.probability_pct, agrees, std::move(notes)});
    }
  } else if (parkinsons_named) {
    // Asks for the missing data without running a model. The 0 is a filler, not a measured
    // probability, and agreement is true so that absent data does not read as a contradiction.
    entries.push_back({kParkinsonsCohort, kParkinsonsModelFile, kVoiceMissingVerdict, 0.0f, true, kVoiceMissingNote});
  }
  return entries;
}

}  // namespace cortexa
