/*
 * Converts a finished prediction and its nested records into a JSON tree. The conversion of the
 * whole result calls the overload for each part; vectors go through one shared template that
 * converts element by element, and floats pass through a widening helper. Nothing is computed or
 * kept between calls, so the output depends only on the record. The key strings are the output
 * format, and renaming one changes what readers of the JSON see.
 */
#include "cortexa/inference/clinical_result.hpp"

namespace cortexa {

namespace {

// 32-bit floats enter the tree widened exactly; the writer prints NaN and
// infinities as null.
Json number(float x) { return Json(static_cast<double>(x)); }

// The map is walked in sorted key order, and an empty map gives an empty object.
Json float_map(const std::map<std::string, float>& values) {
  Json out = Json::object();
  for (const auto& [key, value] : values) out[key] = number(value);
  return out;
}

// The element type selects the to_json_value overload, so a new record type needs only its own
// overload.
template <class Record>
Json list_of(const std::vector<Record>& records) {
  // Starting from an explicit array makes an empty vector come out as [] and not null.
  Json out = Json::array();
  for (const Record& record : records) out.push_back(to_json_value(record));
  return out;
}

}  // namespace

Json to_json_value(const CohortVerification& v) {
  Json out = Json::object();
  out["cohort_name"] = v.cohort_name;
  out["model_file"] = v.model_file;
  out["verdict"] = v.verdict;
  out["probability_pct"] = number(v.probability_pct);
  out["agrees_with_primary"] = v.agrees_with_primary;
  out["notes"] = v.notes;
  return out;
}

Json to_json_value(const FeatureAttribution& a) {
  Json out = Json::object();
  out["feature"] = a.feature;
  out["title_ru"] = a.title_ru;
  out["patient_value"] = number(a.patient_value);
  out["baseline_value"] = number(a.baseline_value);
  out["shap_value"] = number(a.shap_value);
  out["impact_pct"] = number(a.impact_pct);
  out["is_risk_driver"] = a.is_risk_driver;
  return out;
}

Json to_json_value(const CounterfactualSuggestion& s) {
  Json changed = Json::array();
  for (const std::string& key : s.changed_features) changed.push_back(key);
  Json out = Json::object();
  out["target_class"] = s.target_class;
  out["original_prob_pct"] = number(s.original_prob_pct);
  out["new_prob_pct"] = number(s.new_prob_pct);
  out["changed_features"] = std::move(changed);
  out["summary_ru"] = s.summary_ru;
  return out;
}

// An absent subclass becomes null, so the key stays in the output when no MS profile was made.
Json to_json_value(const std::optional<MsSubclassInfo>& info) {
  return info ? to_json_value(*info) : Json(nullptr);
}

Json to_json_value(const std::vector<CohortVerification>& verifications) { return list_of(verifications); }
Json to_json_value(const std::vector<FeatureAttribution>& attributions) { return list_of(attributions); }
Json to_json_value(const std::vector<CounterfactualSuggestion>& suggestions) { return list_of(suggestions); }

// Every key is written on every call, whatever the result holds, so readers can rely on a fixed
// set of keys.
Json to_json_value(const ClinicalResult& r) {
  Json out = Json::object();
  out["diagnosis"] = r.diagnosis;
  out["confidence_pct"] = number(r.confidence_pct);
  out["category"] = r.category;
  out["severity"] = r.severity;
  out["probabilities"] = float_map(r.probabilities);
  out["derived_indices"] = to_json_value(r.derived_indices);
  out["conformal"] = to_json_value(r.conformal);
  out["ms_subclass"] = to_json_value(r.ms_subclass);
  out["execution_time_ms"] = r.execution_time_ms;
  out["diagnostic_mode"] = to_json_value(r.diagnostic_mode);
  out["attribution"] = to_json_value(r.attribution);
  out["cohort_verifications"] = to_json_value(r.cohort_verifications);
  out["conformal_method"] = to_json_value(r.conformal_method);
  out["shap_attributions"] = to_json_value(r.shap_attributions);
  out["counterfactuals"] = to_json_value(r.counterfactuals);
  return out;
}

}  // namespace cortexa
