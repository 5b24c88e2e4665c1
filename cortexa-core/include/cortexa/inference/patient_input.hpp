#pragma once
// The patient's clinical values, the six derived indices computed from them
// and the 22-value feature vector of the main diagnostic model.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cortexa/common/json.hpp"
#include "cortexa/common/result.hpp"

namespace cortexa {

// One patient's values; every field is optional (absent = not measured).
// Field order is the JSON array order and the order of the feature vector.
struct PatientInput {
  std::optional<float> age;                      // years
  std::optional<float> gender;                   // 1 male, 0 female (>= 0.5 reads as male)
  std::optional<float> mmse;                     // Mini-Mental State Examination, 0..30
  std::optional<float> moca;                     // Montreal Cognitive Assessment, 0..30
  std::optional<float> updrs_motor;              // UPDRS motor score
  std::optional<float> edss_score;               // Expanded Disability Status Scale
  std::optional<float> alsfrs_r;                 // ALS Functional Rating Scale revised, 0..48
  std::optional<float> fatigue_score;
  std::optional<float> symptom_duration_months;  // months since onset
  std::optional<float> n_wbv;                    // normalised whole-brain volume, fraction
  std::optional<float> hippocampus_vol;          // mm^3; 0 < v < 50 is read as mL
  std::optional<float> ventricles_vol;           // mm^3; 0 < v < 500 is read as mL
  std::optional<float> t2_lesions_count;
  std::optional<float> swi_swallow_tail_loss;    // 0..1
  std::optional<float> motor_cortex_atrophy;     // 0..1
  std::optional<float> oligoclonal_bands;        // 0 or 1
  std::optional<float> periventricular_lesions;
  std::optional<float> juxtacortical_lesions;
  std::optional<float> infratentorial_lesions;
  std::optional<float> spinal_cord_lesions;
  std::optional<float> gd_enhancing_lesions;
  std::optional<float> t1_black_holes;
  std::optional<float> relapse_rate_arr;         // relapses per year
  std::optional<float> sdmt_cognitive;           // Symbol Digit Modalities Test
  std::optional<float> thalamus_vol_mm3;
  std::optional<float> serum_nfl_pg_ml;          // serum neurofilament light, pg/mL
  std::optional<float> csf_igg_index;
  std::optional<float> onset_presentation;       // coded onset presentation
  std::optional<float> fvc_percent;              // forced vital capacity, % of predicted
  std::optional<float> onset_site;               // coded site of onset
  std::optional<float> educ;                     // education, years
  std::optional<float> ses;                      // socio-economic status, 1..5
  std::optional<float> etiv;                     // estimated total intracranial volume
  std::optional<float> asf;                      // atlas scaling factor
  std::optional<std::array<float, 16>> voice_features;  // acoustic voice measurements
};

// Number of fields of PatientInput, and of its optional float fields (all but
// voice_features, which comes last).
inline constexpr std::size_t kPatientFieldCount = 35;
inline constexpr std::size_t kPatientScalarFieldCount = 34;

// The JSON key of each field, in field order (index 34 is "voice_features").
inline constexpr std::array<std::string_view, kPatientFieldCount> kPatientFieldNames = {
    "age",
    "gender",
    "mmse",
    "moca",
    "updrs_motor",
    "edss_score",
    "alsfrs_r",
    "fatigue_score",
    "symptom_duration_months",
    "n_wbv",
    "hippocampus_vol",
    "ventricles_vol",
    "t2_lesions_count",
    "swi_swallow_tail_loss",
    "motor_cortex_atrophy",
    "oligoclonal_bands",
    "periventricular_lesions",
    "juxtacortical_lesions",
    "infratentorial_lesions",
    "spinal_cord_lesions",
    "gd_enhancing_lesions",
    "t1_black_holes",
    "relapse_rate_arr",
    "sdmt_cognitive",
    "thalamus_vol_mm3",
    "serum_nfl_pg_ml",
    "csf_igg_index",
    "onset_presentation",
    "fvc_percent",
    "onset_site",
    "educ",
    "ses",
    "etiv",
    "asf",
    "voice_features",
};

// The 34 optional float fields, in field order, as member pointers, so that
// code can walk the fields by number: `input.*kPatientScalarFields[i]`.
extern const std::array<std::optional<float> PatientInput::*, kPatientScalarFieldCount>
    kPatientScalarFields;

// Six composite indices, each rounded to 3 decimals when computed.
struct DerivedIndices {
  float ventricular_brain_ratio = 0.0f;
  float hippocampal_atrophy_score = 0.0f;
  float cognitive_composite_loss = 0.0f;
  float parkinson_motor_index = 0.0f;
  float als_deterioration_score = 0.0f;
  float demyelination_burden_score = 0.0f;
};

using FeatureVector22 = std::array<float, 22>;

// Hippocampal volume in mm^3 as the models see it: 4000 when absent, a value
// strictly between 0 and 50 taken as mL (x 1000), anything else as given.
float normalized_hippocampus_vol(const PatientInput& input);
// Ventricular volume in mm^3: 25000 when absent, 0 < v < 500 taken as mL.
float normalized_ventricles_vol(const PatientInput& input);

// The six indices by their fixed formulas, in 32-bit float arithmetic. Pure.
DerivedIndices compute_derived_indices(const PatientInput& input);

// Fields 1..16 (absent ones replaced by their defaults, volumes normalised),
// then the six indices as given. Pure.
FeatureVector22 build_feature_vector_22(const PatientInput& input, const DerivedIndices& indices);

// Reads a PatientInput from JSON text: an object keyed by field name, or an
// array filling the fields in order (at most 35 values). null or a missing key
// leaves a field absent; unknown keys are ignored. Errors (the text after
// "JSON parse error: " in the console): malformed JSON, trailing text, a key
// given twice, a value of the wrong type, a voice_features array of other than
// 16 numbers, a number outside the 32-bit float range, more than 35 values.
[[nodiscard]] Result<PatientInput> patient_input_from_json(std::string_view text);
// The same from an already parsed value.
[[nodiscard]] Result<PatientInput> patient_input_from_json_value(const Json& value);

// The JSON value tree of an input: all 35 keys, absent values as null.
Json to_json_value(const PatientInput& input);
// The JSON value tree of the indices: six keys with number values.
Json to_json_value(const DerivedIndices& indices);

}  // namespace cortexa
