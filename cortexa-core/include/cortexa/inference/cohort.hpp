#pragma once
// Cross-checks of a diagnosis against three cohort classifiers: dementia on
// MRI and demographic values (OASIS), ALS on clinical values (PRO-ACT) and
// Parkinson's disease on acoustic voice measurements (PPMI, UPDRS label).
// Each check that runs adds one CohortVerification with a Russian note.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/onnx_engine.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// The three cohort model calls the checks make: nullopt for an absent model,
// else the label and two probabilities, or an error. `of` binds an engine's.
struct CohortModelCalls {
  std::function<Result<std::optional<CohortPrediction>>(const std::array<float, kOasisFeatureCount>&)> oasis;
  std::function<Result<std::optional<CohortPrediction>>(const std::array<float, kAlsFeatureCount>&)> als;
  std::function<Result<std::optional<CohortPrediction>>(const std::array<float, kParkinsonsFeatureCount>&)>
      parkinsons;

  // Calls on `engine`, which must outlive the returned value.
  static CohortModelCalls of(const OnnxEngine& engine);
};

// Dementia model input: gender [0], age [60], educ [14.5], ses [2.4],
// mmse [28], etiv [1488], n_wbv [0.78], asf [1.195] (defaults for absent).
std::array<float, kOasisFeatureCount> build_oasis_vector(const PatientInput& input);

// The ALSFRS-R decline rate in points per month:
// max((48 - alsfrs_r[48]) / max(symptom_duration_months[12], 1), 0).
float als_decline_rate(const PatientInput& input);

// ALS model input: age [60], gender [0], onset_site [0],
// symptom_duration_months [12], alsfrs_r [48], fvc_percent [90], the decline
// rate, serum_nfl_pg_ml [30], motor_cortex_atrophy [0].
std::array<float, kAlsFeatureCount> build_als_vector(const PatientInput& input);

// Voice model input: age [60], gender [0], the constant 90, then the 16 voice
// measurements (zeros when absent; the check runs only when they are present).
std::array<float, kParkinsonsFeatureCount> build_parkinsons_vector(const PatientInput& input);

// The checks on the mode-narrowed input, for `diagnosis` (one of the six
// class names) and the conformal prediction set, in the order dementia, ALS,
// Parkinson's. A check whose trigger does not hold, whose model is absent or
// whose model call fails adds nothing; never an error.
std::vector<CohortVerification> run_cohort_verifications(const CohortModelCalls& models,
                                                         const PatientInput& working,
                                                         std::string_view diagnosis,
                                                         std::span<const std::string> prediction_set);

}  // namespace cortexa
