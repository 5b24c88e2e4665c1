#pragma once
// The outcome of one prediction and its JSON form. The nested records live
// with their modules: ConformalOutput and ConformalMethod in conformal.hpp,
// ModalityAttribution and DiagnosticMode in modality.hpp, MsSubclassInfo in
// ms_subclass.hpp, DerivedIndices in patient_input.hpp.
//
// JSON trees are Json values, whose keys print in ascending byte order;
// 32-bit floats are widened exactly to double and NaN/infinity print as null
// (write_json).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "cortexa/inference/conformal.hpp"
#include "cortexa/inference/modality.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// One cohort cross-check.
struct CohortVerification {
  std::string cohort_name;        // e.g. "OASIS MRI"
  std::string model_file;         // e.g. "oasis_mri_classifier.onnx"
  std::string verdict;            // the cohort model's label, or a fixed text without input
  float probability_pct = 0.0f;   // probability of the verdict, percent, 2 decimals; 0 without input
  bool agrees_with_primary = false;
  std::string notes;
};

// How much one of the 22 features moved the predicted class's probability.
struct FeatureAttribution {
  std::string feature;          // feature key, e.g. "mmse"
  std::string title_ru;         // Russian title
  float patient_value = 0.0f;   // the patient's value in the 22-feature vector
  float baseline_value = 0.0f;  // the reference patient's value
  float shap_value = 0.0f;      // Shapley value, change of probability as a fraction
  float impact_pct = 0.0f;      // percentage points, one decimal
  bool is_risk_driver = false;  // raises the probability by more than 0.001
};

// A correction of findings that would move the model off its diagnosis.
struct CounterfactualSuggestion {
  std::string target_class;                   // class the suggestion moves towards
  float original_prob_pct = 0.0f;             // percent, 2 decimals
  float new_prob_pct = 0.0f;                  // percent, 2 decimals
  std::vector<std::string> changed_features;  // intervention keys, application order
  std::string summary_ru;                     // Russian summary
};

struct ClinicalResult {
  std::string diagnosis;                     // class named by the main model's label
  float confidence_pct = 0.0f;               // percent, 2 decimals
  std::string category;
  std::string severity;
  std::map<std::string, float> probabilities;  // six classes, 4 decimals
  DerivedIndices derived_indices;
  ConformalOutput conformal;
  std::optional<MsSubclassInfo> ms_subclass;
  double execution_time_ms = 0.0;            // wall time, 2 decimals
  DiagnosticMode diagnostic_mode = DiagnosticMode::MultimodalAll;
  ModalityAttribution attribution;
  std::vector<CohortVerification> cohort_verifications;
  ConformalMethod conformal_method = ConformalMethod::SplitLac;
  std::vector<FeatureAttribution> shap_attributions;
  std::vector<CounterfactualSuggestion> counterfactuals;
};

// JSON value trees of the records and lists (each object keyed by field name).
Json to_json_value(const ClinicalResult& result);  // fifteen keys; ms_subclass null when absent
Json to_json_value(const CohortVerification& verification);
Json to_json_value(const FeatureAttribution& attribution);
Json to_json_value(const CounterfactualSuggestion& suggestion);
Json to_json_value(const std::optional<MsSubclassInfo>& info);  // null when absent
Json to_json_value(const std::vector<CohortVerification>& verifications);
Json to_json_value(const std::vector<FeatureAttribution>& attributions);
Json to_json_value(const std::vector<CounterfactualSuggestion>& suggestions);

}  // namespace cortexa
