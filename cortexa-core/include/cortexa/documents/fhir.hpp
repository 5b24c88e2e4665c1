#pragma once
// HL7 FHIR Release 4 DiagnosticReport export: one DiagnosticReport resource
// with the patient's measurements and the conformal prediction set as
// contained Observations. Works on JSON value trees (the result and the
// patient input in their JSON forms) and never fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cortexa/common/json.hpp"
#include "cortexa/common/paths.hpp"

namespace cortexa {

// The environment variable that overrides the URL of the system's own code
// system, and the URL used when it is unset or empty.
inline constexpr std::string_view kFhirCodeSystemVariable = "CORTEXA_FHIR_CODE_SYSTEM";
inline constexpr std::string_view kDefaultFhirCodeSystem = "http://cortexa.invalid/fhir/codes";

// The code-system URL: the variable's value when set and not empty, else the
// default.
std::string fhir_code_system(const EnvLookup& env);

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ" (no fraction of a second); times before
// 1970-01-01T00:00:00Z give that instant.
std::string iso_timestamp(std::chrono::system_clock::time_point time);
// The current UTC time in the same form.
std::string current_iso_timestamp();

// Where the generator takes the time and the code-system URL from; tests pin
// both.
struct FhirEnvironment {
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  EnvLookup env = process_env();
};

// Builds the DiagnosticReport from the result JSON (reads "diagnosis",
// "confidence_pct", "category", "derived_indices", "conformal"), the patient
// JSON (reads the ten measurement keys) and the patient identifier. An
// identifier that is a valid FHIR id (1 to 64 of [A-Za-z0-9-.]) is used as it
// is in the references "Patient/{id}" and the display text; any other
// non-empty identifier is replaced there by its pseudonym
// (pseudonymize_identifier under the key of `environment.env`), so that a
// name typed as the identifier never reaches the document; an empty one
// leaves every "subject" out. Missing or mistyped members take
// their defaults; the clock is read once for every time stamp and the id.
// Empty lists and texts are left out, as FHIR forbids them, and so is a
// measurement whose value is not finite.
Json generate_fhir_diagnostic_report(const Json& result, const Json& patient, std::string_view patient_id,
                                     const FhirEnvironment& environment = {});

}  // namespace cortexa
