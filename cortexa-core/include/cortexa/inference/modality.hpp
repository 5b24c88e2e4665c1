#pragma once
// The diagnostic mode of a request and the modality attribution: how much MRI,
// clinical tests and laboratory findings weighed in the verdict, with MRI
// indications, protocol, contrast guidance, concordance and next steps
// (Russian texts). A fixed rule set; no model is called.

#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/json.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// Which data a prediction uses.
enum class DiagnosticMode {
  MultimodalAll,      // MRI, clinical tests and laboratory data together
  MriOnly,            // MRI morphometry only
  ClinicalTestsOnly,  // clinical scales only; no MRI study
};

// "MultimodalAll", "MriOnly" or "ClinicalTestsOnly".
std::string_view diagnostic_mode_name(DiagnosticMode mode);
// The mode as a JSON string of its name.
Json to_json_value(DiagnosticMode mode);

struct ModalityAttribution {
  DiagnosticMode mode = DiagnosticMode::MultimodalAll;
  bool mri_accounted = false;
  bool tests_accounted = false;
  bool lab_accounted = false;
  float mri_contribution_pct = 0.0f;    // percent, one decimal
  float tests_contribution_pct = 0.0f;  // percent, one decimal
  float lab_contribution_pct = 0.0f;    // percent, one decimal
  std::string mri_features_summary;
  std::string tests_features_summary;
  std::vector<std::string> mri_indications;
  std::vector<std::string> recommended_protocol;
  std::string contrast_guidance;
  std::string clinical_concordance;
  bool is_discordant = false;
  std::vector<std::string> next_steps;  // always three items
};

// The attribution for `mode`, from the caller's input, the derived indices of
// the working copy and the predicted class name. Pure; cannot fail.
ModalityAttribution evaluate_modality_attribution(const PatientInput& input,
                                                  const DerivedIndices& indices,
                                                  std::string_view predicted_class,
                                                  DiagnosticMode mode);

// The JSON value tree: fifteen keys named as the fields.
Json to_json_value(const ModalityAttribution& attribution);

}  // namespace cortexa
