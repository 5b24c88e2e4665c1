/*
 * Checks how a FHIR DiagnosticReport is built from a diagnosis result and a patient's
 * measurements, from single numbers up to whole documents. Most report tests go through report(),
 * which uses the environment made by pinned(), so the clock and the code system variable are fixed
 * and results can be compared literally. Measurements and the conformal set become Observations in
 * "contained", each named by a "#id" entry in "result"; contained() fetches one by id. Two tests
 * also write documents to disk and run them through a schema check.
 */
#include "cortexa/documents/fhir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cortexa/documents/anonymizer.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-25T21:16:39Z
constexpr std::int64_t kChristmas = 1798233399;

// Builds an environment that depends on nothing outside the test. Both lambdas capture by value,
// so the returned object stays valid after the parameters are gone. A lookup of a name other than
// kFhirCodeSystemVariable gives nullopt, as for an unset variable.
FhirEnvironment pinned(std::int64_t unix_seconds, std::optional<std::string> code_system = std::nullopt) {
  FhirEnvironment env;
  env.clock = [unix_seconds] { return system_clock::time_point(seconds(unix_seconds)); };
  env.env = [code_system](std::string_view name) -> std::optional<std::string> {
    if (name == kFhirCodeSystemVariable) return code_system;
    return std::nullopt;
  };
  return env;
}

// Fixes the clock at kChristmas, which is why expected documents can hold 21:16:39Z as plain text.
// The defaults give an empty patient, so a test passes just the inputs it is about.
Json report(const Json& result, const Json& patient = Json::object(), std::string_view id = "PAT-001",
            std::optional<std::string> code_system = std::nullopt) {
  return generate_fhir_diagnostic_report(result, patient, id, pinned(kChristmas, std::move(code_system)));
}

Json parse(std::string_view text) {
  auto parsed = parse_json_strict(text);
  // EXPECT, not ASSERT: a failing ASSERT returns without a value and so can't be used in a
  // function that returns Json. Bad text is recorded as a failure and the caller goes on with a
  // null value.
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.has_value() ? parsed.value() : Json();
}

// The contained resource with the given id, or null.
Json contained(const Json& doc, std::string_view id) {
  // A report without Observations has no "contained" key, and a const object must not be
  // subscripted with a missing key, so the key is tested first.
  if (!doc.contains("contained")) return nullptr;
  for (const Json& r : doc["contained"]) {
    if (r["id"] == id) return r;
  }
  return nullptr;
}

TEST(FhirTimestamp, FormatsUtcCalendarTime) {
  // Expected texts from Python's calendar.timegm, an independent calendar.
  struct Case {
    std::int64_t unix_seconds;
    const char* text;
  };
  // 978307199 is one second short of a new year, so an error in the leap-day count would move it
  // into another day or year. The negative row, 400 days before the epoch, is held at the epoch
  // instead of giving an earlier year.
  const Case cases[] = {
      {kChristmas, "2026-12-25T21:16:39Z"},
      {1709164800, "2024-02-29T00:00:00Z"},  // leap day
      {978307199, "2000-12-31T23:59:59Z"},   // day 366 of a leap century
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {1735646400, "2024-12-31T12:00:00Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-86400 * 400, "1970-01-01T00:00:00Z"},  // clock before the epoch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iso_timestamp(system_clock::time_point(seconds(c.unix_seconds))), c.text);
  }
  // Reads the real clock, so only the length can be fixed: 10 characters of date, the T, 8 of time
  // and the Z make 20.
  EXPECT_EQ(current_iso_timestamp().size(), 20u);
}

TEST(FhirReport, MinimalInputGivesTheWholeExpectedDocument) {
  // No diagnosis, no measurements, no conformal set: a Control report with
  // neither "contained" nor "result" (FHIR has no empty arrays).
  const Json expected = parse(R"json({
    "category": [{"coding": [{"code": "RAD", "display": "Radiology & Clinical Neurology",
                              "system": "http://terminology.hl7.org/CodeSystem/v2-0074"}]}],
    "code": {"coding": [{"code": "81247-9",
                         "display": "Master Diagnostic Radiology and Neurology Consensus Report",
                         "system": "http://loinc.org"}],
             "text": "Cortexa Multimodal Consensus Protocol"},
    "conclusion": "Consensus diagnosis: Control (Normal (qualifier value)) with 0.00% model probability. Category: Neurological.",
    "conclusionCode": [{"coding": [{"code": "17621005", "display": "Normal (qualifier value)",
                                    "system": "http://snomed.info/sct"}]}],
    "effectiveDateTime": "2026-12-25T21:16:39Z",
    "id": "rep-20261225T211639Z",
    "issued": "2026-12-25T21:16:39Z",
    "meta": {"lastUpdated": "2026-12-25T21:16:39Z",
             "profile": ["http://hl7.org/fhir/StructureDefinition/DiagnosticReport"],
             "versionId": "1.0"},
    "performer": [{"display": "Cortexa Clinical Desktop Workstation (Certified Decision Support System)"}],
    "resourceType": "DiagnosticReport",
    "status": "final",
    "subject": {"display": "Patient identifier PAT-001", "reference": "Patient/PAT-001"}
  })json");
  EXPECT_EQ(report(Json::object()), expected);
  // A result that is not an object at all reads as empty.
  EXPECT_EQ(report(Json::array()), expected);
  EXPECT_EQ(report(Json(nullptr), Json("text")), expected);
}

// Names match exactly, case included: "ALS" has its own concept but "als" falls to the unknown
// one. An unknown name is still quoted in the conclusion as it came, whereas a value that isn't
// text is replaced by Control in both the code and the sentence.
TEST(FhirReport, DiagnosisConcepts) {
  struct Case {
    Json diagnosis;
    const char* code;
    const char* display;
    const char* shown;
  };
  const Case cases[] = {
      {"ALS", "86044005", "Amyotrophic lateral sclerosis (disorder)", "ALS"},
      {"MCI", "386805003", "Mild cognitive impairment (disorder)", "MCI"},
      {"Control", "17621005", "Normal (qualifier value)", "Control"},
      {"Alzheimers", "26929004", "Alzheimer's disease (disorder)", "Alzheimers"},
      {"Parkinsons", "49049000", "Parkinson's disease (disorder)", "Parkinsons"},
      {"Multiple_Sclerosis", "24700007", "Multiple sclerosis (disorder)", "Multiple_Sclerosis"},
      {"Alzheimer", "261665006", "Unknown pathology", "Alzheimer"},
      {"als", "261665006", "Unknown pathology", "als"},
      {42, "17621005", "Normal (qualifier value)", "Control"},  // not text: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnosis.dump());
    const Json doc = report(Json{{"diagnosis", c.diagnosis}, {"confidence_pct", 87.456}, {"category", "Demyelinating"}});
    const Json& coding = doc["conclusionCode"][0]["coding"][0];
    EXPECT_EQ(coding["code"], c.code);
    EXPECT_EQ(coding["display"], c.display);
    EXPECT_EQ(coding["system"], "http://snomed.info/sct");
    EXPECT_EQ(doc["conclusion"], std::string("Consensus diagnosis: ") + c.shown + " (" + c.display +
                                     ") with 87.46% model probability. Category: Demyelinating.");
  }
}

TEST(FhirReport, ConclusionNumbers) {
  struct Case {
    Json confidence;
    const char* shown;
  };
  // Numbers are shown with two decimals, so 90 becomes 90.00 and 0.004 rounds to 0.00. A
  // confidence given as text, even "87", isn't converted and reads as zero, as does null.
  const Case cases[] = {{87.456, "87.46"}, {90, "90.00"}, {0.004, "0.00"}, {"87", "0.00"}, {nullptr, "0.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confidence.dump());
    const std::string conclusion = report(Json{{"diagnosis", "ALS"}, {"confidence_pct", c.confidence}})["conclusion"];
    // The words around the number anchor the match; without " with " in front, "0.00" would also
    // be found inside "90.00".
    EXPECT_NE(conclusion.find(std::string(" with ") + c.shown + "% model"), std::string::npos) << conclusion;
  }
}

TEST(FhirReport, MeasurementValues) {
  // Marks the cases that must produce no Observation. NaN equals nothing, itself included, so the
  // loop has to test for it with std::isnan.
  constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* key;
    Json input;
    double expected;  // NaN: no Observation
  };
  // Small positive volumes are multiplied by 1000 and larger ones pass unchanged: a hippocampus of
  // 4.1 becomes 4100 while 50 stays 50, and ventricles go from 25.7 to 25700 while 500 stays 500.
  // Zero and negative values are not scaled. Rounding to four decimals turns an n_wbv of 0.123456
  // into 0.1235 and the widened 0.78f, about 0.77999997, back into 0.78.
  const Case cases[] = {
      {"hippocampus_vol", 4.1, 4100.0},
      {"hippocampus_vol", 3500, 3500.0},
      {"hippocampus_vol", 0, 0.0},
      {"hippocampus_vol", -2, -2.0},
      {"hippocampus_vol", 50, 50.0},
      {"ventricles_vol", 24, 24000.0},
      {"ventricles_vol", 500, 500.0},
      {"ventricles_vol", 25.7, 25700.0},
      {"n_wbv", static_cast<double>(0.78f), 0.78},  // a 32-bit field widened
      {"n_wbv", 0.123456, 0.1235},
      {"mmse", 29, 29.0},
      {"t2_lesions_count", 7u, 7.0},
      {"serum_nfl_pg_ml", 12.5, 12.5},
      {"mmse", "29", kAbsent},
      {"mmse", nullptr, kAbsent},
      {"mmse", true, kAbsent},
      {"mmse", 1.7e308, kAbsent},           // overflows when rounded
      {"hippocampus_vol", 1e300, kAbsent},  // infinite as a 32-bit float
      {"age", 60, kAbsent},                 // not a measurement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.input.dump());
    const Json doc = report(Json::object(), Json{{c.key, c.input}});
    std::string id = "obs-";
    // FHIR ids allow letters, digits, "-" and "." but no underscore, so the id is the key with
    // each "_" turned into "-": t2_lesions_count gives obs-t2-lesions-count.
    for (const char* p = c.key; *p; ++p) id.push_back(*p == '_' ? '-' : *p);
    const Json obs = contained(doc, id);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(obs.is_null());
      // With the lone measurement dropped, the "result" key must be missing too, not present as an
      // empty array.
      EXPECT_FALSE(doc.contains("result"));
      continue;
    }
    ASSERT_TRUE(obs.is_object());
    // Integer inputs such as 29 must be stored as floating point, whatever number type came in.
    EXPECT_TRUE(obs["valueQuantity"]["value"].is_number_float());
    EXPECT_EQ(obs["valueQuantity"]["value"].get<double>(), c.expected);
    ASSERT_EQ(doc["result"].size(), 1u);
    EXPECT_EQ(doc["result"][0]["reference"], std::string("#").append(id));
  }
}

// The patient lists its keys in the reverse of the expected order, and alphabetical order would
// put alsfrs_r first, so neither input order nor sorting can yield this sequence.
TEST(FhirReport, MeasurementObservationsInTableOrderWithCodes) {
  const Json patient = {{"serum_nfl_pg_ml", 18.0}, {"t2_lesions_count", 5}, {"ventricles_vol", 32000},
                        {"hippocampus_vol", 3400},  {"n_wbv", 0.72},         {"alsfrs_r", 40},
                        {"updrs_motor", 15},        {"edss_score", 2.5},     {"moca", 22},
                        {"mmse", 24}};
  struct Row {
    const char* id;
    const char* system;
    const char* code;
    const char* display;
    const char* unit;
  };
  const Row rows[] = {
      {"obs-mmse", "http://loinc.org", "72106-8", "Mini-Mental State Examination total score", "{score}"},
      {"obs-moca", "http://loinc.org", "72133-2", "Montreal Cognitive Assessment total score", "{score}"},
      {"obs-edss-score", "http://loinc.org", "77402-6", "Expanded Disability Status Scale score", "{score}"},
      {"obs-updrs-motor", "http://loinc.org", "89578-9", "MDS-UPDRS Part III motor score", "{score}"},
      {"obs-alsfrs-r", "http://loinc.org", "89576-3", "Amyotrophic Lateral Sclerosis Functional Rating Scale Revised", "{score}"},
      {"obs-n-wbv", "http://loinc.org", "96568-1", "Normalized whole brain volume ratio", "ratio"},
      {"obs-hippocampus-vol", "http://loinc.org", "96570-7", "Hippocampal volume", "mm3"},
      {"obs-ventricles-vol", "http://loinc.org", "96569-9", "Lateral ventricular volume", "mm3"},
      {"obs-t2-lesions-count", "http://loinc.org", "96571-5", "Number of T2 demyelinating lesions", "{count}"},
      {"obs-serum-nfl-pg-ml", "http://cortexa.invalid/fhir/codes", "serum_nfl_pg_ml", "Neurofilament light chain in serum", "pg/mL"},
  };
  const Json doc = report(Json::object(), patient, "PAT-9");
  ASSERT_EQ(doc["contained"].size(), std::size(rows));
  ASSERT_EQ(doc["result"].size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].id);
    const Json& obs = doc["contained"][i];
    EXPECT_EQ(obs["id"], rows[i].id);
    // Entry i of "result" must point to entry i of "contained". The extra parentheses are needed
    // because the preprocessor splits macro arguments at commas inside braces.
    EXPECT_EQ(doc["result"][i], (Json{{"reference", std::string("#") + rows[i].id}}));
    EXPECT_EQ(obs["resourceType"], "Observation");
    EXPECT_EQ(obs["status"], "final");
    EXPECT_EQ(obs["effectiveDateTime"], "2026-12-25T21:16:39Z");
    // Comparing the whole object also shows that an Observation's subject has just the reference;
    // the display text belongs to the report's own subject.
    EXPECT_EQ(obs["subject"], (Json{{"reference", "Patient/PAT-9"}}));
    EXPECT_EQ(obs["code"], (Json{{"coding", Json::array({Json{{"code", rows[i].code},
                                                                {"display", rows[i].display},
                                                                {"system", rows[i].system}}})},
                                 {"text", rows[i].display}}));
    EXPECT_EQ(obs["valueQuantity"]["system"], "http://unitsofmeasure.org");
    EXPECT_EQ(obs["valueQuantity"]["unit"], rows[i].unit);
    EXPECT_FALSE(obs["valueQuantity"].contains("code"));
  }
}

// The choice is made for each key separately. mmse is in both places and takes the patient's 25,
// not 21; moca is missing from the patient, so 19 comes from derived_indices; n_wbv is found there
// too, but as text, and gives no Observation.
TEST(FhirReport, MeasurementsFallBackToDerivedIndices) {
  const Json result = {{"derived_indices", {{"mmse", 21}, {"moca", 19}, {"n_wbv", "x"}}}};
  const Json doc = report(result, Json{{"mmse", 25}});
  EXPECT_EQ(contained(doc, "obs-mmse")["valueQuantity"]["value"], 25.0);  // the patient wins
  EXPECT_EQ(contained(doc, "obs-moca")["valueQuantity"]["value"], 19.0);
  EXPECT_TRUE(contained(doc, "obs-n-wbv").is_null());
}

// The presence of the "conformal" key decides whether this Observation exists: a null value still
// gives one filled with defaults, while a result without the key gives none, as in the minimal
// document.
TEST(FhirReport, ConformalObservation) {
  struct Case {
    const char* name;
    Json conformal;
    Json components;  // the expected "component" array
  };
  // Builds one expected component. With nullptr the label stays but "valueString" is left out,
  // since a FHIR string can't be empty and there is no text to put there.
  auto text = [](const char* label, const char* value) {
    Json c = {{"code", {{"text", label}}}};
    if (value != nullptr) c["valueString"] = value;
    return c;
  };
  auto flag = [](bool value) { return Json{{"code", {{"text", "Is Ambiguous"}}}, {"valueBoolean", value}}; };
  // Types are matched strictly: the number 95 isn't taken as the text "95%", 1 isn't taken as
  // true, and a prediction set must be an array. In the last case the 3 is dropped and the
  // remaining names are joined with a comma and a space.
  const Case cases[] = {
      {"null gives the defaults", nullptr,
       Json::array({text("Coverage Guarantee", "95%"), text("Prediction Set", nullptr), flag(false),
                    text("Clinical Recommendation", nullptr)})},
      {"mistyped members give the defaults",
       Json{{"prediction_set", "MCI"}, {"coverage_guarantee", 95}, {"is_ambiguous", 1}, {"clinical_recommendation", false}},
       Json::array({text("Coverage Guarantee", "95%"), text("Prediction Set", nullptr), flag(false),
                    text("Clinical Recommendation", nullptr)})},
      {"non-text elements are skipped",
       Json{{"prediction_set", Json::array({"MCI", 3, "Alzheimers"})},
            {"coverage_guarantee", "90%"},
            {"is_ambiguous", true},
            {"clinical_recommendation", "Дообследование"}},
       Json::array({text("Coverage Guarantee", "90%"), text("Prediction Set", "MCI, Alzheimers"), flag(true),
                    text("Clinical Recommendation", "Дообследование")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json doc = report(Json{{"conformal", c.conformal}}, Json::object(), "P1");
    ASSERT_EQ(doc["contained"].size(), 1u);
    const Json& obs = doc["contained"][0];
    EXPECT_EQ(obs["id"], "obs-conformal-prediction-set");
    EXPECT_EQ(doc["result"], (Json::array({Json{{"reference", "#obs-conformal-prediction-set"}}})));
    EXPECT_EQ(obs["component"], c.components);
    EXPECT_EQ(obs["code"], (Json{{"coding", Json::array({Json{{"code", "conformal-coverage-set"},
                                                                {"display", "Split-Conformal 95% Coverage Diagnostic Set"},
                                                                {"system", "http://cortexa.invalid/fhir/codes"}}})},
                                 {"text", "Conformal Diagnostic Prediction Set"}}));
    EXPECT_EQ(obs["subject"], (Json{{"reference", "Patient/P1"}}));
    EXPECT_EQ(obs["status"], "final");
    EXPECT_EQ(obs["effectiveDateTime"], "2026-12-25T21:16:39Z");
  }
}

// The variable replaces the system address of codes that come from neither LOINC nor SNOMED CT.
// The conformal Observation and serum_nfl_pg_ml carry such codes, so the report is built with
// both.
TEST(FhirReport, CodeSystemComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> variable;
    const char* system;
  };
  const Case cases[] = {
      {std::nullopt, "http://cortexa.invalid/fhir/codes"},
      {"", "http://cortexa.invalid/fhir/codes"},
      {"http://codes.example.org/fhir/codes", "http://codes.example.org/fhir/codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    const Json doc = report(Json{{"conformal", nullptr}}, Json{{"serum_nfl_pg_ml", 9}}, "P", c.variable);
    EXPECT_EQ(contained(doc, "obs-conformal-prediction-set")["code"]["coding"][0]["system"], c.system);
    EXPECT_EQ(contained(doc, "obs-serum-nfl-pg-ml")["code"]["coding"][0]["system"], c.system);
  }
}

// One report must have one time throughout. The first read gives kChristmas plus 61 seconds,
// 21:17:40; a second read would give 21:18:41, so a field filled from it would differ in both
// minutes and seconds.
TEST(FhirReport, ReadsTheClockOnce) {
  int reads = 0;
  FhirEnvironment env = pinned(0);
  env.clock = [&reads] {
    ++reads;  // a clock that moves on every read
    return system_clock::time_point(seconds(kChristmas + 61 * reads));
  };
  const Json doc = generate_fhir_diagnostic_report(Json{{"conformal", nullptr}}, Json{{"mmse", 20}}, "P", env);
  EXPECT_EQ(reads, 1);
  const std::string now = "2026-12-25T21:17:40Z";
  // The report id is the same time with the "-" and ":" separators removed, so it too would show a
  // second read.
  EXPECT_EQ(doc["id"], "rep-20261225T211740Z");
  EXPECT_EQ(doc["issued"], now);
  EXPECT_EQ(doc["effectiveDateTime"], now);
  EXPECT_EQ(doc["meta"]["lastUpdated"], now);
  for (const Json& obs : doc["contained"]) EXPECT_EQ(obs["effectiveDateTime"], now);
}

TEST(FhirReport, IndentedTextListsKeysInByteOrder) {
  const Json doc = report(Json{{"conformal", nullptr}, {"diagnosis", "MCI"}}, Json{{"mmse", 24}});
  const auto text = write_json(doc, JsonStyle::indented);
  ASSERT_TRUE(text.has_value());
  const std::string& t = text.value();
  // "conclusion" < "conclusionCode" < "contained" and uppercase sorts first.
  EXPECT_LT(t.find("\"conclusion\""), t.find("\"conclusionCode\""));
  EXPECT_LT(t.find("\"conclusionCode\""), t.find("\"contained\""));
  // The "rep-" prefix picks out the report's own id; Observation ids start with "obs-" and come
  // earlier in the text.
  EXPECT_LT(t.find("\"effectiveDateTime\""), t.find("\"id\": \"rep-"));
  // mmse went in as the integer 24 and must be written with its decimal point.
  EXPECT_NE(t.find("\"value\": 24.0"), std::string::npos);
}

// The documents written by the export pass the official FHIR R4 JSON schema
// (fetched by tools/setup.sh), checked with python3-jsonschema.
TEST(FhirReport, DocumentsPassTheFhirR4Schema) {
  ASSERT_TRUE(std::filesystem::exists(test::fhir_schema())) << "run tools/setup.sh to fetch " << test::fhir_schema();
  const Json full_result = parse(R"json({
    "diagnosis": "Multiple_Sclerosis", "confidence_pct": 87.6500015258789, "category": "Демиелинизирующее",
    "derived_indices": {"ventricular_brain_ratio": 0.941, "demyelination_burden_score": 0.498},
    "conformal": {"prediction_set": ["Multiple_Sclerosis", "MCI"], "coverage_guarantee": "95%",
                  "is_ambiguous": true, "clinical_recommendation": "Требуется МРТ с контрастом"}})json");
  const Json full_patient = parse(R"json({"mmse": 24, "moca": 22, "edss_score": 2.5, "updrs_motor": 15,
    "alsfrs_r": 40, "n_wbv": 0.7200000286102295, "hippocampus_vol": 3.4, "ventricles_vol": 32000,
    "t2_lesions_count": 5, "serum_nfl_pg_ml": 18.5, "age": 65})json");
  // The three documents cover different shapes: all measurements plus a conformal set, no
  // Observations at all, and an unknown diagnosis with a default-filled conformal Observation and
  // a measurement of zero.
  const std::vector<Json> documents = {
      report(full_result, full_patient, "PAT-2024-MS-01"),
      report(parse(R"({"diagnosis":"Control"})"), Json::object()),
      report(Json{{"conformal", nullptr}, {"diagnosis", "unknown"}}, Json{{"mmse", 0}}),
  };
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    paths.push_back(dir / ("report" + std::to_string(i) + ".json"));
    const auto text = write_json(documents[i], JsonStyle::indented);
    ASSERT_TRUE(text.has_value());
    test::write_file(paths.back(), text.value());
  }
  const auto run = test::check_fhir_documents(paths);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "");

  // The check itself catches the faults it is there for: an id with "_" and
  // an empty text.
  Json broken = documents[0];
  broken["contained"][0]["id"] = "obs-n_wbv";
  broken["conclusion"] = "";
  const auto broken_path = dir / "broken.json";
  test::write_file(broken_path, write_json(broken, JsonStyle::indented).value_or(std::string()));
  const auto rejected = test::check_fhir_documents({broken_path});
  EXPECT_EQ(rejected.exit_code, 1) << rejected.output;
  // Looks for the path of the emptied field, so the rejection is known to come from the content
  // and not from a check that failed to start.
  EXPECT_NE(rejected.output.find("/conclusion"), std::string::npos) << rejected.output;
}

// The patient reference is a literal FHIR reference or absent: a name typed
// as the identifier, or an over-long one, is replaced by its pseudonym, and no
// identifier leaves the subject out. The schema alone would pass all of them
// (its reference type takes any text), so the pattern is checked here.
TEST(FhirReport, PatientReferencesAreValidIdsOrAbsent) {
  const Json result = parse(R"json({"diagnosis": "Alzheimers", "confidence_pct": 80,
    "conformal": {"prediction_set": ["Alzheimers"], "coverage_guarantee": "95%", "is_ambiguous": false}})json");
  const Json patient = parse(R"({"mmse": 20, "moca": 15})");
  struct Case {
    const char* name;
    std::string id;
    std::string reference;  // "" : no subject anywhere
  };
  // One character over the 64 that a FHIR id may have; the row with 64 checks the other side of
  // the limit.
  const std::string long_id(65, 'A');
  const Case cases[] = {
      {"a valid id stays as it is", "PAT-2024.07-a", "Patient/PAT-2024.07-a"},
      {"64 characters still fit", std::string(64, 'z'), "Patient/" + std::string(64, 'z')},
      {"a raw name with spaces and Cyrillic", "Иванов Иван 12.03.1960",
       "Patient/" + pseudonymize_identifier("Иванов Иван 12.03.1960", PseudonymKey{})},
      {"65 characters", long_id, "Patient/" + pseudonymize_identifier(long_id, PseudonymKey{})},
      {"an underscore", "PAT_1", "Patient/" + pseudonymize_identifier("PAT_1", PseudonymKey{})},
      {"an empty id", "", ""},
  };
  // The rule for a FHIR id, 1 to 64 letters, digits, "-" or ".", after the resource type.
  // regex_match must cover the whole reference, so one extra character fails.
  const std::regex literal(R"(Patient/[A-Za-z0-9\-\.]{1,64})");
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json doc = report(result, patient, c.id);
    std::vector<const Json*> holders = {&doc};
    // The conformal set and two measurements give three Observations, so each case is checked in
    // four places: the report's own subject and theirs.
    for (const Json& r : doc["contained"]) holders.push_back(&r);
    for (const Json* holder : holders) {
      if (c.reference.empty()) {
        EXPECT_FALSE(holder->contains("subject")) << holder->dump();
        continue;
      }
      ASSERT_TRUE(holder->contains("subject")) << holder->dump();
      const std::string reference = (*holder)["subject"]["reference"].get<std::string>();
      EXPECT_EQ(reference, c.reference);
      EXPECT_TRUE(std::regex_match(reference, literal)) << reference;
    }
    if (!c.reference.empty()) {
      // substr(8) removes "Patient/", which is 8 characters, so the display must show the same id
      // or pseudonym as the reference.
      EXPECT_EQ(doc["subject"]["display"], "Patient identifier " + c.reference.substr(8));
    }
    const std::string text = write_json(doc, JsonStyle::indented).value_or(std::string());
    // True when the id was replaced, and also for the empty id, whose expected reference is "" and
    // not "Patient/".
    if (c.reference != "Patient/" + c.id) {
      // Nothing of the given identifier reaches the document.
      if (!c.id.empty()) {
        // A search for an empty string succeeds at position 0, so the empty id is kept away from
        // this check.
        EXPECT_EQ(text.find(c.id), std::string::npos);
      }
      // Part of the name could get through even when the full identifier doesn't appear as one
      // piece, so it is searched for by itself.
      EXPECT_EQ(text.find("Иванов"), std::string::npos);
    }
    paths.push_back(dir / ("report" + std::to_string(paths.size()) + ".json"));
    test::write_file(paths.back(), text);
  }
  // The documents go through the schema in one run, including the one without a subject, which
  // shows that a report may leave it out.
  const auto run = test::check_fhir_documents(paths);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
}  // namespace cortexa
