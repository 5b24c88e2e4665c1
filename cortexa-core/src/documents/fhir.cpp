#include "cortexa/documents/fhir.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "cortexa/common/numbers.hpp"
#include "cortexa/documents/anonymizer.hpp"

namespace cortexa {

namespace {

// Code systems and the profile, by the URIs FHIR R4 defines for them.
constexpr const char* kLoincSystem = "http://loinc.org";
constexpr const char* kSnomedSystem = "http://snomed.info/sct";
constexpr const char* kUcumSystem = "http://unitsofmeasure.org";
constexpr const char* kDiagnosticServiceSystem = "http://terminology.hl7.org/CodeSystem/v2-0074";
constexpr const char* kDiagnosticReportProfile = "http://hl7.org/fhir/StructureDefinition/DiagnosticReport";

struct Concept {
  std::string_view diagnosis;
  const char* code;
  const char* display;
};

// SNOMED CT concepts of the diagnoses. Mild cognitive impairment is coded as
// 386805003 (mild cognitive disorder), a concept id that passes its Verhoeff
// check digit.
constexpr std::array<Concept, 6> kDiagnosisConcepts = {{
    {"ALS", "86044005", "Amyotrophic lateral sclerosis (disorder)"},
    {"MCI", "386805003", "Mild cognitive impairment (disorder)"},
    {"Control", "17621005", "Normal (qualifier value)"},
    {"Alzheimers", "26929004", "Alzheimer's disease (disorder)"},
    {"Parkinsons", "49049000", "Parkinson's disease (disorder)"},
    {"Multiple_Sclerosis", "24700007", "Multiple sclerosis (disorder)"},
}};
constexpr Concept kUnknownConcept = {"", "261665006", "Unknown pathology"};

enum class Coding { loinc, own };

struct Measurement {
  const char* key;
  Coding coding;
  const char* code;
  const char* display;
  const char* unit;
  float ml_bound;  // > 0: values in (0, bound) are millilitres
};

// Serum NfL has no LOINC code to cite here, so it is coded in the system's
// own code system under its input key.
constexpr std::array<Measurement, 10> kMeasurements = {{
    {"mmse", Coding::loinc, "72106-8", "Mini-Mental State Examination total score", "{score}", 0.0f},
    {"moca", Coding::loinc, "72133-2", "Montreal Cognitive Assessment total score", "{score}", 0.0f},
    {"edss_score", Coding::loinc, "77402-6", "Expanded Disability Status Scale score", "{score}", 0.0f},
    {"updrs_motor", Coding::loinc, "89578-9", "MDS-UPDRS Part III motor score", "{score}", 0.0f},
    {"alsfrs_r", Coding::loinc, "89576-3", "Amyotrophic Lateral Sclerosis Functional Rating Scale Revised", "{score}", 0.0f},
    {"n_wbv", Coding::loinc, "96568-1", "Normalized whole brain volume ratio", "ratio", 0.0f},
    {"hippocampus_vol", Coding::loinc, "96570-7", "Hippocampal volume", "mm3", 50.0f},
    {"ventricles_vol", Coding::loinc, "96569-9", "Lateral ventricular volume", "mm3", 500.0f},
    {"t2_lesions_count", Coding::loinc, "96571-5", "Number of T2 demyelinating lesions", "{count}", 0.0f},
    {"serum_nfl_pg_ml", Coding::own, "serum_nfl_pg_ml", "Neurofilament light chain in serum", "pg/mL", 0.0f},
}};

const Concept& concept_of(std::string_view diagnosis) {
  for (const Concept& c : kDiagnosisConcepts) {
    if (c.diagnosis == diagnosis) return c;
  }
  return kUnknownConcept;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string text_member(const Json& object, const char* key, std::string fallback) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return fallback;
  return value->get<std::string>();
}

// R4 ids allow [A-Za-z0-9\-\.] only, so the input key's underscores become
// hyphens.
std::string observation_id(std::string_view key) {
  std::string id = "obs-";
  for (char c : key) id.push_back(c == '_' ? '-' : c);
  return id;
}

Json coding(const char* system, const char* code, const char* display) {
  return Json{{"code", code}, {"display", display}, {"system", system}};
}

// A CodeableConcept with one coding and no text.
Json codeable(Json one_coding) {
  Json c = Json::object();
  c["coding"] = Json::array({std::move(one_coding)});
  return c;
}

// The measurement's value: the patient's member, else the one in the result's
// derived indices; volumes given in millilitres are scaled to mm3 (in 32-bit
// floats, as the feature vector does), then rounded to four decimals.
std::optional<double> measurement_value(const Measurement& m, const Json& patient, const Json& result) {
  std::optional<double> value = number_member(patient, m.key);
  if (!value) {
    if (const Json* indices = member(result, "derived_indices")) value = number_member(*indices, m.key);
  }
  if (!value) return std::nullopt;
  double v = *value;
  if (m.ml_bound > 0.0f) {
    float f = narrow_to_float(v);
    if (f > 0.0f && f < m.ml_bound) f *= 1000.0f;
    v = static_cast<double>(f);
  }
  return std::round(v * 10000.0) / 10000.0;
}

Json conformal_observation(const Json& conformal, const std::string& now, const std::string& subject,
                           const std::string& own_system) {
  std::string prediction_set;
  if (const Json* set = member(conformal, "prediction_set"); set != nullptr && set->is_array()) {
    for (const Json& element : *set) {
      if (!element.is_string()) continue;
      if (!prediction_set.empty()) prediction_set += ", ";
      prediction_set += element.get<std::string>();
    }
  }
  const std::string coverage = text_member(conformal, "coverage_guarantee", "95%");
  bool ambiguous = false;
  if (const Json* flag = member(conformal, "is_ambiguous"); flag != nullptr && flag->is_boolean()) {
    ambiguous = flag->get<bool>();
  }
  const std::string recommendation = text_member(conformal, "clinical_recommendation", "");

  // Each component keeps its place; an empty text is left out as FHIR has no
  // empty strings.
  auto text_component = [](const char* label, const std::string& text) {
    Json c = {{"code", {{"text", label}}}};
    if (!text.empty()) c["valueString"] = text;
    return c;
  };
  Json components = Json::array();
  components.push_back(text_component("Coverage Guarantee", coverage));
  components.push_back(text_component("Prediction Set", prediction_set));
  components.push_back(Json{{"code", {{"text", "Is Ambiguous"}}}, {"valueBoolean", ambiguous}});
  components.push_back(text_component("Clinical Recommendation", recommendation));

  Json observation = {
      {"code",
       {{"coding", Json::array({coding(own_system.c_str(), "conformal-coverage-set",
                                       "Split-Conformal 95% Coverage Diagnostic Set")})},
        {"text", "Conformal Diagnostic Prediction Set"}}},
      {"component", std::move(components)},
      {"effectiveDateTime", now},
      {"id", "obs-conformal-prediction-set"},
      {"resourceType", "Observation"},
      {"status", "final"},
  };
  if (!subject.empty()) observation["subject"] = Json{{"reference", subject}};
  return observation;
}

// A FHIR id: 1 to 64 of [A-Za-z0-9-.] (the "id" data type of FHIR R4),
// which a literal reference "Patient/{id}" needs.
bool is_fhir_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The id that the document names the patient by: a valid FHIR id as it is;
// anything else (a name typed into the identifier field, say) by its
// pseudonym, which is a valid id and keeps the name out of the document.
std::string patient_reference_id(std::string_view patient_id, const EnvLookup& env) {
  if (is_fhir_id(patient_id)) return std::string(patient_id);
  return pseudonymize_identifier(patient_id, pseudonym_key_from_env(env));
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string fhir_code_system(const EnvLookup& env) {
  if (env) {
    if (const auto value = env(kFhirCodeSystemVariable); value && !value->empty()) return *value;
  }
  return std::string(kDefaultFhirCodeSystem);
}

std::string iso_timestamp(std::chrono::system_clock::time_point time) {
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  std::int64_t year = 1970;
  while (days >= (is_leap(year) ? 366 : 365)) {
    days -= is_leap(year) ? 366 : 365;
    ++year;
  }
  const int month_days[12] = {31, is_leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (month < 11 && days >= month_days[month]) {
    days -= month_days[month];
    ++month;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                month + 1, static_cast<long long>(days + 1), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day % 3600 / 60), static_cast<long long>(of_day % 60));
  return text;
}

std::string current_iso_timestamp() { return iso_timestamp(std::chrono::system_clock::now()); }

Json generate_fhir_diagnostic_report(const Json& result, const Json& patient, std::string_view patient_id,
                                     const FhirEnvironment& environment) {
  // One clock read for every time stamp and the report id.
  const std::string now = iso_timestamp(environment.clock ? environment.clock() : std::chrono::system_clock::now());
  std::string report_id = "rep-";
  for (char c : now) {
    if (c != '-' && c != ':') report_id.push_back(c);
  }
  const std::string own_system = fhir_code_system(environment.env);
  // No identifier: no subject at all (a reference "Patient/" is invalid).
  const std::string reference_id =
      patient_id.empty() ? std::string() : patient_reference_id(patient_id, environment.env);
  const std::string subject = reference_id.empty() ? std::string() : "Patient/" + reference_id;

  const std::string diagnosis = text_member(result, "diagnosis", "Control");
  const Concept& snomed = concept_of(diagnosis);

  Json contained = Json::array();
  for (const Measurement& m : kMeasurements) {
    const std::optional<double> value = measurement_value(m, patient, result);
    if (!value || !std::isfinite(*value)) continue;
    const char* system = m.coding == Coding::loinc ? kLoincSystem : own_system.c_str();
    contained.push_back(Json{
        {"code", {{"coding", Json::array({coding(system, m.code, m.display)})}, {"text", m.display}}},
        {"effectiveDateTime", now},
        {"id", observation_id(m.key)},
        {"resourceType", "Observation"},
        {"status", "final"},
        {"valueQuantity", {{"system", kUcumSystem}, {"unit", m.unit}, {"value", *value}}},
    });
    if (!subject.empty()) contained.back()["subject"] = Json{{"reference", subject}};
  }
  if (const Json* conformal = member(result, "conformal")) {
    contained.push_back(conformal_observation(*conformal, now, subject, own_system));
  }
  Json references = Json::array();
  for (const Json& observation : contained) {
    std::string reference = "#";
    reference += observation["id"].get<std::string>();
    references.push_back(Json{{"reference", std::move(reference)}});
  }

  const double confidence = number_member(result, "confidence_pct").value_or(0.0);
  const std::string category = text_member(result, "category", "Neurological");
  const std::string subject_display = "Patient identifier " + reference_id;
  const std::string conclusion = "Consensus diagnosis: " + diagnosis + " (" + snomed.display + ") with " +
                                 format_fixed(confidence, 2) + "% model probability. Category: " + category + ".";

  Json report = {
      {"category", Json::array({codeable(coding(kDiagnosticServiceSystem, "RAD", "Radiology & Clinical Neurology"))})},
      {"code",
       {{"coding", Json::array({coding(kLoincSystem, "81247-9", "Master Diagnostic Radiology and Neurology Consensus Report")})},
        {"text", "Cortexa Multimodal Consensus Protocol"}}},
      {"conclusion", conclusion},
      {"conclusionCode", Json::array({codeable(coding(kSnomedSystem, snomed.code, snomed.display))})},
      {"effectiveDateTime", now},
      {"id", report_id},
      {"issued", now},
      {"meta", {{"lastUpdated", now}, {"profile", Json::array({kDiagnosticReportProfile})}, {"versionId", "1.0"}}},
      {"performer", Json::array({Json{{"display", "Cortexa Clinical Desktop Workstation (Certified Decision Support System)"}}})},
      {"resourceType", "DiagnosticReport"},
      {"status", "final"},
  };
  if (!subject.empty()) report["subject"] = Json{{"display", subject_display}, {"reference", subject}};
  // FHIR forbids empty arrays: both lists are left out when nothing is contained.
  if (!contained.empty()) {
    report["contained"] = std::move(contained);
    report["result"] = std::move(references);
  }
  return report;
}

}  // namespace cortexa
