/*
 * Checks how a ClinicalResult turns into a JSON tree and then into text. The tests start from one
 * shared sample record, change the fields they care about, pass it through to_json_value and
 * write_json, and compare either the tree or the printed string. Together they pin the key set and
 * its order, the printing of 32-bit and 64-bit numbers, null for absent or non-finite values, and
 * the shape of nested records. The last test hands the text to Python as an independent reader.
 */
#include "cortexa/inference/clinical_result.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Returns the keys in the order the object iterates them, so comparing the list checks order as
// well as presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Builds a fresh record on each call, so a test may alter its copy freely. ms_subclass and the
// three lists are left unset, which gives the tests their null and empty-array cases.
ClinicalResult sample_result() {
  ClinicalResult r;
  r.diagnosis = "Multiple_Sclerosis";
  r.confidence_pct = 87.65f;
  r.category = "Демиелинизирующие заболевания";
  r.severity = "Умеренная активность процесса";
  r.probabilities = {{"ALS", 0.01f},  {"Alzheimers", 0.02f},         {"Control", 0.05f},
                     {"MCI", 0.0434f}, {"Multiple_Sclerosis", 0.8765f}, {"Parkinsons", 0.0001f}};
  // No patient field is set, so the indices and the attribution are computed from an empty input.
  const PatientInput input;
  r.derived_indices = compute_derived_indices(input);
  // The same six numbers as in the map above, listed in the map's key order. The two must be
  // edited together to keep the record consistent.
  const std::vector<float> probs = {0.01f, 0.02f, 0.05f, 0.0434f, 0.8765f, 0.0001f};
  r.conformal = predict_conformal_set(probs, 0.05f, std::nullopt);
  r.execution_time_ms = 12.34;
  r.diagnostic_mode = DiagnosticMode::MultimodalAll;
  r.attribution = evaluate_modality_attribution(input, r.derived_indices, r.diagnosis, r.diagnostic_mode);
  r.conformal_method = ConformalMethod::SplitLac;
  return r;
}

TEST(ClinicalResultTest, AllFifteenKeysSorted) {
  const ClinicalResult r = sample_result();
  const Json tree = to_json_value(r);
  EXPECT_THAT(keys_of(tree), ElementsAreArray({"attribution", "category", "cohort_verifications", "confidence_pct",
                                               "conformal", "conformal_method", "counterfactuals", "derived_indices",
                                               "diagnosis", "diagnostic_mode", "execution_time_ms", "ms_subclass",
                                               "probabilities", "severity", "shap_attributions"}));
  // Absent profile: the key is there, set to null; empty lists are arrays.
  EXPECT_TRUE(tree.at("ms_subclass").is_null());
  EXPECT_EQ(tree.at("cohort_verifications"), Json::array());
  EXPECT_EQ(tree.at("shap_attributions"), Json::array());
  EXPECT_EQ(tree.at("counterfactuals"), Json::array());
  EXPECT_EQ(tree.at("diagnostic_mode"), "MultimodalAll");
  EXPECT_EQ(tree.at("conformal_method"), "SplitLac");
  EXPECT_THAT(keys_of(tree.at("probabilities")),
              ElementsAreArray({"ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"}));
  // The sizes fix the number of keys in the nested records, so a field added to one of them has to
  // be accounted for here.
  EXPECT_EQ(tree.at("attribution").size(), 15u);
  EXPECT_EQ(tree.at("conformal").size(), 11u);
  EXPECT_EQ(tree.at("derived_indices").size(), 6u);

  const std::string text = write_json(tree).value();
  // A 32-bit value prints widened exactly; the 64-bit time prints as it is.
  EXPECT_THAT(text, HasSubstr(R"("confidence_pct":87.6500015258789,)"));
  EXPECT_THAT(text, HasSubstr(R"("execution_time_ms":12.34,)"));
  EXPECT_THAT(text, HasSubstr(R"("ms_subclass":null,)"));
  // rfind with start position 0 can only match at the very beginning, which makes this a prefix
  // test: attribution comes first, and clinical_concordance is first inside it.
  EXPECT_EQ(text.rfind("{\"attribution\":{\"clinical_concordance\"", 0), 0u);
}

// JSON has no notation for NaN or infinity. The values are planted at different depths, in a map,
// at the top level, in two nested records and in a list element, so that no path to the writer is
// left out.
TEST(ClinicalResultTest, NotFiniteValuesBecomeNull) {
  ClinicalResult r = sample_result();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  r.probabilities["Control"] = nan;
  r.confidence_pct = std::numeric_limits<float>::infinity();
  r.conformal.top_prob_pct = nan;
  r.derived_indices.ventricular_brain_ratio = nan;
  r.cohort_verifications.push_back({"OASIS MRI", "oasis_mri_classifier.onnx", "Demented", nan, true, "note"});
  const std::string text = write_json(to_json_value(r)).value();
  EXPECT_THAT(text, HasSubstr(R"("Control":null,)"));
  EXPECT_THAT(text, HasSubstr(R"("confidence_pct":null,)"));
  EXPECT_THAT(text, HasSubstr(R"("top_prob_pct":null)"));
  EXPECT_THAT(text, HasSubstr(R"("ventricular_brain_ratio":null)"));
  EXPECT_THAT(text, HasSubstr(R"("probability_pct":null,)"));
}

TEST(ClinicalResultTest, NestedRecords) {
  ClinicalResult r = sample_result();
  MsFeatureVector criteria;
  criteria.dit_criteria_met = true;
  // Class index 3 carries the highest probability, 0.7, and is the one expected below as RRMS.
  r.ms_subclass = build_ms_subclass_info(3, std::vector<float>{0.05f, 0.05f, 0.1f, 0.7f, 0.1f}, criteria);
  r.cohort_verifications.push_back({"OASIS MRI", "oasis_mri_classifier.onnx", "Demented", 91.5f, false, "n"});
  r.shap_attributions.push_back({"mmse", "Балл по шкале MMSE", 20.0f, 30.0f, -0.0456f, -4.6f, false});
  r.counterfactuals.push_back({"Control", 87.65f, 40.0f, {"t2_lesions_count", "edss_score"}, "summary"});
  r.diagnostic_mode = DiagnosticMode::MriOnly;
  r.conformal_method = ConformalMethod::Mondrian;
  const Json tree = to_json_value(r);

  // Each nested part must equal what its own to_json_value overload gives, so a record looks the
  // same alone and inside the result.
  EXPECT_EQ(tree.at("ms_subclass"), to_json_value(*r.ms_subclass));
  EXPECT_EQ(tree.at("ms_subclass").at("primary_subclass"), "RRMS");
  EXPECT_EQ(tree.at("diagnostic_mode"), "MriOnly");
  EXPECT_EQ(tree.at("conformal_method"), "Mondrian");

  const Json& cohort = tree.at("cohort_verifications").at(0);
  EXPECT_THAT(keys_of(cohort), ElementsAreArray({"agrees_with_primary", "cohort_name", "model_file", "notes",
                                                 "probability_pct", "verdict"}));
  EXPECT_EQ(cohort, to_json_value(r.cohort_verifications[0]));
  EXPECT_EQ(tree.at("cohort_verifications"), to_json_value(r.cohort_verifications));

  const Json& shap = tree.at("shap_attributions").at(0);
  EXPECT_THAT(keys_of(shap), ElementsAreArray({"baseline_value", "feature", "impact_pct", "is_risk_driver",
                                               "patient_value", "shap_value", "title_ru"}));
  // Floats are widened to double before printing: -4.6f has no exact binary form and appears as
  // -4.599999904632568, while 20 and 30 are exact and keep a plain ".0".
  EXPECT_EQ(write_json(shap).value(),
            R"({"baseline_value":30.0,"feature":"mmse","impact_pct":-4.599999904632568,"is_risk_driver":false,)"
            R"("patient_value":20.0,"shap_value":-0.04560000076889992,"title_ru":"Балл по шкале MMSE"})");
  EXPECT_EQ(tree.at("shap_attributions"), to_json_value(r.shap_attributions));

  const Json& cf = tree.at("counterfactuals").at(0);
  EXPECT_THAT(keys_of(cf),
              ElementsAreArray({"changed_features", "new_prob_pct", "original_prob_pct", "summary_ru", "target_class"}));
  EXPECT_EQ(cf.at("changed_features"), Json::array({"t2_lesions_count", "edss_score"}));  // application order
  EXPECT_EQ(tree.at("counterfactuals"), to_json_value(r.counterfactuals));
  // An empty optional converts to null by itself, without a surrounding result.
  EXPECT_TRUE(to_json_value(std::optional<MsSubclassInfo>{}).is_null());
}

// Python's json module reads the printed result back: valid JSON, every object
// in ascending key order, and the widened 32-bit values.
TEST(ClinicalResultTest, PrintedResultReadsBackInPython) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  ClinicalResult r = sample_result();
  // The Cyrillic title makes the reader prove that UTF-8 text survives the trip through the file.
  r.shap_attributions.push_back({"age", "Возраст пациента", 70.0f, 55.0f, 0.0123f, 1.2f, true});
  test::TempDir dir;
  // Uses the indented style, whereas the string comparisons above cover the default one.
  test::write_file(dir / "result.json", write_json(to_json_value(r), JsonStyle::indented).value());
  // widened() packs a number into four bytes and back, giving the double that equals the nearest
  // 32-bit float; execution_time_ms is compared without it because it is 64-bit. The pairs hook
  // runs for each object in the document, so key order is checked at every depth, by UTF-8 bytes.
  // A failed assert ends the script with a nonzero exit code and without the final "ok".
  test::write_file(dir / "check.py", R"PY(
import json, struct, sys
def widened(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]
def sorted_pairs(pairs):
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys, key=lambda k: k.encode("utf-8")), keys
    return dict(pairs)
doc = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=sorted_pairs)
assert len(doc) == 15
assert doc["ms_subclass"] is None
assert doc["confidence_pct"] == widened(87.65)
assert doc["probabilities"]["Multiple_Sclerosis"] == widened(0.8765)
assert doc["execution_time_ms"] == 12.34
assert doc["shap_attributions"][0]["title_ru"] == "Возраст пациента"
assert doc["conformal"]["alpha"] == widened(0.05)
print("ok")
)PY");
  const test::CommandResult run =
      test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "check.py").string()) + " " +
                        test::shell_quote((dir / "result.json").string()));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "ok\n");
}

}  // namespace
}  // namespace cortexa
