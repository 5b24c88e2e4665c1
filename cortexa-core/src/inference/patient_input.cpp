/*
 * Turns a patient record from JSON into optional fields, derives six indices from it and lays both
 * out as the 22 model features. Text goes through the strict parser, and objects and arrays then
 * share one reader that picks the target field by its position in the tables. An absent field and
 * a JSON null both leave the optional empty; defaults enter only later, in the volume helpers, the
 * index formulas and the feature vector. The vector takes the indices as an argument, so they have
 * to be computed first, from the same input.
 */
#include "cortexa/inference/patient_input.hpp"

#include <cmath>
#include <string>

#include "cortexa/common/numbers.hpp"

namespace cortexa {

// Entry i is read and written under kPatientFieldNames[i], and the array form of the JSON relies
// on the same positions. Moving an entry here without moving its name still compiles but files
// values under the wrong field. voice_features has another type, so it is absent here and takes
// the index after the last scalar.
const std::array<std::optional<float> PatientInput::*, kPatientScalarFieldCount> kPatientScalarFields = {
    &PatientInput::age,
    &PatientInput::gender,
    &PatientInput::mmse,
    &PatientInput::moca,
    &PatientInput::updrs_motor,
    &PatientInput::edss_score,
    &PatientInput::alsfrs_r,
    &PatientInput::fatigue_score,
    &PatientInput::symptom_duration_months,
    &PatientInput::n_wbv,
    &PatientInput::hippocampus_vol,
    &PatientInput::ventricles_vol,
    &PatientInput::t2_lesions_count,
    &PatientInput::swi_swallow_tail_loss,
    &PatientInput::motor_cortex_atrophy,
    &PatientInput::oligoclonal_bands,
    &PatientInput::periventricular_lesions,
    &PatientInput::juxtacortical_lesions,
    &PatientInput::infratentorial_lesions,
    &PatientInput::spinal_cord_lesions,
    &PatientInput::gd_enhancing_lesions,
    &PatientInput::t1_black_holes,
    &PatientInput::relapse_rate_arr,
    &PatientInput::sdmt_cognitive,
    &PatientInput::thalamus_vol_mm3,
    &PatientInput::serum_nfl_pg_ml,
    &PatientInput::csf_igg_index,
    &PatientInput::onset_presentation,
    &PatientInput::fvc_percent,
    &PatientInput::onset_site,
    &PatientInput::educ,
    &PatientInput::ses,
    &PatientInput::etiv,
    &PatientInput::asf,
};

// ---------------------------------------------------------------------------
// Volumes, indices and the feature vector
// ---------------------------------------------------------------------------

float normalized_hippocampus_vol(const PatientInput& input) {
  // The default is already in mm^3 and passes the scaling below untouched. An entry of 4.5 becomes
  // 4500, while 50 and above, zero and negative values stay as they are.
  float h = input.hippocampus_vol.value_or(4000.0f);
  // Volumes below 50 are hippocampal volumes typed in millilitres.
  if (h > 0.0f && h < 50.0f) h *= 1000.0f;
  return h;
}

// Same scheme with a limit of 500: 25.7 becomes 25700, and 500 itself is kept. Pass the raw field
// only, since a tiny result such as 300 (from 0.3) would be scaled again on a second pass.
float normalized_ventricles_vol(const PatientInput& input) {
  float v = input.ventricles_vol.value_or(25000.0f);
  if (v > 0.0f && v < 500.0f) v *= 1000.0f;
  return v;
}

DerivedIndices compute_derived_indices(const PatientInput& in) {
  const float h = normalized_hippocampus_vol(in);
  const float v = normalized_ventricles_vol(in);

  // The small addend keeps the division finite when the hippocampal volume is zero. Volumes of
  // 25700 and 4500 give 25700 / 45000, reported as 0.571.
  const float ventricular = v / (10.0f * h + 0.00001f);

  // Expected hippocampal volume falls 16 mm^3 a year from 4800, floored at 2400.
  const float expected = in.age ? std::fmax(4800.0f - 16.0f * *in.age, 2400.0f) : 3840.0f;
  // Share of the expected volume that is missing; a volume above the expectation counts as 0. At
  // age 60, which is also what a missing age amounts to, 3840 is expected, so 3000 gives 840 /
  // 3840, reported as 0.219. The floor on the expectation keeps the divisor positive.
  const float hippocampal = std::fmax((expected - h) / expected, 0.0f);

  // The fallbacks are the terms of the default scores in build_feature_vector_22: MMSE 28 gives
  // 0.45 * 2 / 30 = 0.03 and MoCA 27 gives 0.55 * 3 / 30 = 0.055. Change them together, or a
  // missing score will mean different things in the index and in the vector.
  const float mmse_term = in.mmse ? 0.45f * std::fmax((30.0f - *in.mmse) / 30.0f, 0.0f) : 0.03f;
  const float moca_term = in.moca ? 0.55f * std::fmax((30.0f - *in.moca) / 30.0f, 0.0f) : 0.055f;
  const float cognitive = mmse_term + moca_term;

  // The motor score saturates at 80, so 40 contributes 0.3. The swallow-tail value is weighted
  // without a clamp, so the index stays within 0..1 only if that value does and the motor score is
  // not negative.
  const float updrs_term = in.updrs_motor ? 0.6f * std::fmin(*in.updrs_motor / 80.0f, 1.0f) : 0.0f;
  const float swi_term = in.swi_swallow_tail_loss ? 0.4f * *in.swi_swallow_tail_loss : 0.0f;
  const float parkinson = updrs_term + swi_term;

  // This scale runs downwards: 48 means no loss and gives 0, the same as a missing score, while 36
  // gives 0.6 * 12 / 48 = 0.15.
  const float alsfrs_term = in.alsfrs_r ? 0.6f * std::fmax((48.0f - *in.alsfrs_r) / 48.0f, 0.0f) : 0.0f;
  const float cortex_term = in.motor_cortex_atrophy ? 0.4f * *in.motor_cortex_atrophy : 0.0f;
  const float als = alsfrs_term + cortex_term;

  // Multiplying by 0.125 divides by 8, so the EDSS part is full from 8 on and the lesion part from
  // 30 lesions on. EDSS 3.5, 49 lesions and positive bands give 0.153 + 0.45 + 0.2, reported as
  // 0.803.
  const float edss_term = in.edss_score ? 0.35f * std::fmin(*in.edss_score * 0.125f, 1.0f) : 0.0f;
  const float t2_term = in.t2_lesions_count ? 0.45f * std::fmin(*in.t2_lesions_count / 30.0f, 1.0f) : 0.0f;
  const float ocb_term = in.oligoclonal_bands ? 0.2f * *in.oligoclonal_bands : 0.0f;
  const float demyelination = edss_term + t2_term + ocb_term;

  // Rounding waits until the terms are summed, so their rounding errors do not add up. The feature
  // vector receives these rounded values.
  return DerivedIndices{
      round_to(ventricular, 3), round_to(hippocampal, 3),  round_to(cognitive, 3),
      round_to(parkinson, 3),   round_to(als, 3),          round_to(demyelination, 3),
  };
}

// Order is the contract here: 16 input values in the order of the scalar table, then the six
// indices. The scalars after oligoclonal_bands in that table do not enter the vector. Volumes go
// through the same helpers as in the indices, so both see the same units.
FeatureVector22 build_feature_vector_22(const PatientInput& in, const DerivedIndices& d) {
  return FeatureVector22{
      in.age.value_or(60.0f),
      in.gender.value_or(0.0f),
      in.mmse.value_or(28.0f),
      in.moca.value_or(27.0f),
      in.updrs_motor.value_or(0.0f),
      in.edss_score.value_or(0.0f),
      in.alsfrs_r.value_or(48.0f),
      in.fatigue_score.value_or(2.0f),
      in.symptom_duration_months.value_or(0.0f),
      in.n_wbv.value_or(0.78f),
      normalized_hippocampus_vol(in),
      normalized_ventricles_vol(in),
      in.t2_lesions_count.value_or(0.0f),
      in.swi_swallow_tail_loss.value_or(0.0f),
      in.motor_cortex_atrophy.value_or(0.0f),
      in.oligoclonal_bands.value_or(0.0f),
      d.ventricular_brain_ratio,
      d.hippocampal_atrophy_score,
      d.cognitive_composite_loss,
      d.parkinson_motor_index,
      d.als_deterioration_score,
      d.demyelination_burden_score,
  };
}

// ---------------------------------------------------------------------------
// JSON reading
// ---------------------------------------------------------------------------

namespace {

std::string quoted(std::string_view key) {
  std::string text = "\"";
  text += key;
  text += '"';
  return text;
}

// A JSON number as a 32-bit float. A finite double beyond the float range
// would silently become an infinity (and NaN further down the indices), so it
// is refused.
Result<float> read_float(const Json& value, std::string_view key) {
  if (!value.is_number()) {
    return make_error("invalid type for " + quoted(key) + ": expected a number, found " +
                      std::string(value.type_name()));
  }
  const float narrowed = narrow_to_float(value.get<double>());
  if (!std::isfinite(narrowed)) {
    return make_error(quoted(key) + ": number out of range for a 32-bit float");
  }
  return narrowed;
}

// The index selects both the name for messages and the destination, and must be below
// kPatientFieldCount; both callers bound it. Null succeeds without touching the field.
Result<void> read_field(const Json& value, std::size_t index, PatientInput& out) {
  if (value.is_null()) return {};
  const std::string_view key = kPatientFieldNames[index];
  if (index < kPatientScalarFieldCount) {
    Result<float> number = read_float(value, key);
    if (!number) return make_error(number.error());
    out.*kPatientScalarFields[index] = *number;
    return {};
  }
  // voice_features: exactly 16 numbers.
  if (!value.is_array()) {
    return make_error("invalid type for " + quoted(key) + ": expected an array of 16 numbers, found " +
                      std::string(value.type_name()));
  }
  if (value.size() != 16) {
    return make_error("invalid length " + std::to_string(value.size()) + " for " + quoted(key) +
                      ": expected an array of 16 numbers");
  }
  // Collected in a local array first, so voice_features is set only when all 16 numbers are good.
  // A null element is an error here, unlike a null in place of the whole field.
  std::array<float, 16> features{};
  for (std::size_t i = 0; i < 16; ++i) {
    Result<float> number = read_float(value[i], key);
    if (!number) return make_error(number.error());
    features[i] = *number;
  }
  out.voice_features = features;
  return {};
}

}  // namespace

Result<PatientInput> patient_input_from_json_value(const Json& value) {
  PatientInput input;
  if (value.is_object()) {
    // Walks the known names rather than the object's keys, so unknown keys are ignored and an
    // empty object yields an empty record. With several bad values, the first in table order is
    // reported.
    for (std::size_t i = 0; i < kPatientFieldCount; ++i) {
      const auto it = value.find(std::string(kPatientFieldNames[i]));
      if (it == value.end()) continue;
      Result<void> read = read_field(*it, i, input);
      if (!read) return make_error(read.error());
    }
    return input;
  }
  if (value.is_array()) {
    // A shorter array is accepted and leaves the remaining fields empty: [34, null, 29] sets age
    // and mmse only. The limit keeps the index inside the name table.
    if (value.size() > kPatientFieldCount) {
      return make_error("invalid length " + std::to_string(value.size()) +
                        ": expected an array of at most 35 values");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      Result<void> read = read_field(value[i], i, input);
      if (!read) return make_error(read.error());
    }
    return input;
  }
  return make_error("invalid type: expected an object or an array of patient values, found " +
                    std::string(value.type_name()));
}

Result<PatientInput> patient_input_from_json(std::string_view text) {
  Result<Json> parsed = parse_json_strict(text);
  if (!parsed) return make_error(parsed.error());
  return patient_input_from_json_value(*parsed);
}

// ---------------------------------------------------------------------------
// JSON writing
// ---------------------------------------------------------------------------

Json to_json_value(const PatientInput& input) {
  Json out = Json::object();
  for (std::size_t i = 0; i < kPatientScalarFieldCount; ++i) {
    const std::optional<float>& field = input.*kPatientScalarFields[i];
    out[std::string(kPatientFieldNames[i])] = field ? Json(static_cast<double>(*field)) : Json(nullptr);
  }
  Json voice = nullptr;
  if (input.voice_features) {
    voice = Json::array();
    for (float x : *input.voice_features) voice.push_back(static_cast<double>(x));
  }
  out["voice_features"] = std::move(voice);
  return out;
}

// Widening to double is exact, so the float's own error becomes visible in the digits: 0.1f is
// 0.10000000149011612 as a double.
Json to_json_value(const DerivedIndices& d) {
  Json out = Json::object();
  out["ventricular_brain_ratio"] = static_cast<double>(d.ventricular_brain_ratio);
  out["hippocampal_atrophy_score"] = static_cast<double>(d.hippocampal_atrophy_score);
  out["cognitive_composite_loss"] = static_cast<double>(d.cognitive_composite_loss);
  out["parkinson_motor_index"] = static_cast<double>(d.parkinson_motor_index);
  out["als_deterioration_score"] = static_cast<double>(d.als_deterioration_score);
  out["demyelination_burden_score"] = static_cast<double>(d.demyelination_burden_score);
  return out;
}

}  // namespace cortexa
