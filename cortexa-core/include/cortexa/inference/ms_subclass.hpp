#pragma once
// The multiple-sclerosis subclass profile: the 26-value input of the subclass
// model with the McDonald 2017 dissemination criteria, and the profile record
// built from the model's answer.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cortexa/common/json.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// Subclass model outputs by index: "CIS", "Control", "PPMS", "RRMS", "SPMS".
extern const std::array<std::string, 5> kMsSubclassNames;

// The subclass model's input and the two criteria that come with it.
struct MsFeatureVector {
  std::array<float, 26> values{};
  bool dis_criteria_met = false;  // dissemination in space: >= 2 lesion locations
  bool dit_criteria_met = false;  // dissemination in time: Gd >= 1 or OCB >= 1
};

// The 26 values, missing MS-specific values estimated from general ones.
// Pure; cannot fail.
MsFeatureVector build_ms_feature_vector_26(const PatientInput& input);

struct MsSubclassInfo {
  std::string primary_subclass;               // subclass name given by the model
  float confidence_pct = 0.0f;                // its probability in percent, 2 decimals
  std::string status_text;                    // Russian name of the course
  std::string dmt_recommendation;             // Russian therapy note
  bool dis_criteria_met = false;
  bool dit_criteria_met = false;
  std::map<std::string, float> probabilities;  // five subclasses, 4 decimals
};

// The profile from the subclass model's label and probabilities (index order
// of kMsSubclassNames) and the criteria of the vector sent to it. nullopt when
// the label is outside 0..4 or fewer than five probabilities are given.
std::optional<MsSubclassInfo> build_ms_subclass_info(std::size_t label,
                                                     std::span<const float> probabilities,
                                                     const MsFeatureVector& features);

// The JSON value tree: seven keys named as the fields.
Json to_json_value(const MsSubclassInfo& info);

}  // namespace cortexa
