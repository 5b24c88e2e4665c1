/*
 * Checks the 26 input values built for the multiple sclerosis subclass model and the profile made
 * from that model's answer. Patient JSON goes through input_of into build_ms_feature_vector_26,
 * which takes given values as they are and estimates absent ones from the lesion count, EDSS, nWBV
 * and other fields. Hand-computed cases fix single values and limits, and a second implementation
 * in numpy checks random patients bit for bit. The last tests pass a label, probabilities and the
 * criteria flags to build_ms_subclass_info and check its texts, rounding and JSON form.
 */
#include "cortexa/inference/ms_subclass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using ::testing::ElementsAreArray;

// The unnamed namespace keeps this helper local to the file, so another test file can define a
// function of the same name and be linked with it.
PatientInput input_of(const std::string& json) {
  Result<PatientInput> input = patient_input_from_json(json);
  EXPECT_TRUE(input.has_value()) << json;
  return input ? *input : PatientInput{};
}

// Follows the estimates through the whole vector for one patient. Relapse rate: 0.25 x 3 = 0.75.
// Thalamus: 15200 - 25000 x (0.8 - 0.78) = 14700. NfL: 0.6 x 10 + 10 = 16. The derived scores
// build on these: value 22 is 16 / 20 + 2 x 0.75 = 2.3, value 23 is 1.2 + 0.5 + 1.2 x 2 = 4.1, and
// value 24 is 3 / (12 / 12 + 0.5) = 2.
TEST(MsFeatureVectorTest, EstimatesFromLesionCountAndDisability) {
  const MsFeatureVector f = build_ms_feature_vector_26(input_of(R"({"t2_lesions_count": 10, "edss_score": 3})"));
  const float expected[26] = {
      60, 0, 1, 12, 0.75f, 3, 2, 50.5f,
      10, 5, 3, 2, 2,  // T2 and the locations 4.5, 2.5, 1.5, 1.5 rounded away from zero
      0, 2, 0.78f, 14700, 0, 16, 0.55f,
      1, 0,  // dissemination in space, not in time
      2.3f, 4.1f, 2, 2.0f / 7.0f * 50.0f + 9.5f / 60.0f * 50.0f,
  };
  // The tolerance is set by the thalamus volume: neighbouring floats near 14700 are about 0.001
  // apart, and the small error of 0.8 - 0.78 is multiplied by 25000.
  for (int i = 0; i < 26; ++i) EXPECT_NEAR(f.values[i], expected[i], 2e-3f) << "value " << i;
  EXPECT_TRUE(f.dis_criteria_met);
  EXPECT_FALSE(f.dit_criteria_met);
}

// Each row isolates one position of the vector and mostly one limit. The relapse estimate needs
// two lesions, so one lesion with EDSS 8 gives 0; with two lesions 0.25 x 0 is raised to 0.2 and
// 0.25 x 12 = 3 is lowered to 2.5. An nWBV of 0.5 gives 15200 - 7500 = 7700, raised to 9000. A
// measured value such as a relapse rate of 3.5 bypasses the limits.
TEST(MsFeatureVectorTest, SingleValues) {
  struct Case {
    const char* json;
    // Position in the vector, counted from 0. The model reads its inputs by position, so these
    // numbers are part of the contract.
    int index;
    float value;
  };
  const Case cases[] = {
      {R"({"symptom_duration_months": 0.2})", 3, 1.0f},
      {R"({})", 3, 12.0f},
      {R"({"symptom_duration_months": 30})", 3, 30.0f},
      {R"({"t2_lesions_count": 1, "edss_score": 8})", 4, 0.0f},
      {R"({"t2_lesions_count": 2})", 4, 0.2f},
      {R"({"t2_lesions_count": 2, "edss_score": 12})", 4, 2.5f},
      {R"({"t2_lesions_count": 2, "relapse_rate_arr": 3.5})", 4, 3.5f},
      {R"({"moca": 10})", 7, 25.0f},
      {R"({"moca": 35})", 7, 55.0f},
      {R"({"moca": 0})", 7, 15.0f},  // 10, limited to the range 15 to 70
      {R"({"sdmt_cognitive": 90})", 7, 90.0f},  // a given value is not limited
      {R"({"t2_lesions_count": 10, "t1_black_holes": 7})", 14, 7.0f},
      {R"({"n_wbv": 0.5})", 16, 9000.0f},
      {R"({"n_wbv": 0.9})", 16, 15200.0f},
      {R"({"thalamus_vol_mm3": 20000})", 16, 20000.0f},
      {R"({"t2_lesions_count": 5, "gd_enhancing_lesions": 2})", 18, 29.0f},
      {R"({"serum_nfl_pg_ml": 42})", 18, 42.0f},
      {R"({"oligoclonal_bands": 0.9})", 19, 0.55f},
      {R"({"oligoclonal_bands": 1})", 19, 0.85f},
      {R"({"csf_igg_index": 0.7})", 19, 0.7f},
      {R"({"onset_presentation": 3})", 2, 3.0f},
      {R"({"n_wbv": 0.7, "thalamus_vol_mm3": 14200})", 23, 6.0f + 1.0f},
      {R"({"edss_score": 6, "symptom_duration_months": 120})", 24, 6.0f / 10.5f},
      {R"({"fatigue_score": 7, "sdmt_cognitive": 70})", 25, 50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NEAR(build_ms_feature_vector_26(input_of(c.json)).values[c.index], c.value, 1e-4f) << "value " << c.index;
  }
}

TEST(MsFeatureVectorTest, DisseminationCriteria) {
  struct Case {
    const char* json;
    std::vector<float> locations;  // values 9 to 12
    bool dis;
    bool dit;
  };
  const Case cases[] = {
      // One location given: the others are 0, whatever T2 is.
      {R"({"t2_lesions_count": 40, "periventricular_lesions": 3})", {3, 0, 0, 0}, false, false},
      {R"({"periventricular_lesions": 1, "spinal_cord_lesions": 1})", {1, 0, 0, 1}, true, false},
      {R"({"juxtacortical_lesions": 0.9, "infratentorial_lesions": 5})", {0, 0.9f, 5, 0}, false, false},
      {R"({"t2_lesions_count": 2})", {1, 1, 0, 0}, true, false},  // 0.9 -> 1, 0.5 -> 1
      {R"({"t2_lesions_count": 1})", {0, 0, 0, 0}, false, false},  // 0.45 -> 0, 0.25 -> 0
      {R"({"gd_enhancing_lesions": 1})", {0, 0, 0, 0}, false, true},
      {R"({"oligoclonal_bands": 0.9})", {0, 0, 0, 0}, false, false},
      {R"({"oligoclonal_bands": 1})", {0, 0, 0, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const MsFeatureVector f = build_ms_feature_vector_26(input_of(c.json));
    // The end of the range is exclusive, so begin() + 13 takes values 9 to 12.
    EXPECT_THAT(std::vector<float>(f.values.begin() + 9, f.values.begin() + 13), ElementsAreArray(c.locations));
    EXPECT_EQ(f.dis_criteria_met, c.dis);
    EXPECT_EQ(f.dit_criteria_met, c.dit);
    // The flags are stored twice, as bools for the profile and as 0 or 1 for the model; both forms
    // have to agree.
    EXPECT_EQ(f.values[20], c.dis ? 1.0f : 0.0f);
    EXPECT_EQ(f.values[21], c.dit ? 1.0f : 0.0f);
  }
}

// The vector written independently in numpy float32 must match bit for bit.
TEST(MsFeatureVectorTest, MatchesNumpyFloat32) {
  // This asks for the interpreter alone. If the script cannot run, for example because numpy is
  // not installed, the exit code check below fails the test instead of skipping it.
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  // Parallel to scale: entry k of one belongs to entry k of the other, so both must be extended
  // together. Gender and onset presentation are not listed and keep their defaults in this test.
  const char* const keys[] = {"age", "moca", "edss_score", "fatigue_score", "symptom_duration_months", "n_wbv",
                              "t2_lesions_count", "oligoclonal_bands", "periventricular_lesions",
                              "juxtacortical_lesions", "infratentorial_lesions", "spinal_cord_lesions",
                              "gd_enhancing_lesions", "relapse_rate_arr", "sdmt_cognitive", "t1_black_holes",
                              "thalamus_vol_mm3", "serum_nfl_pg_ml", "csf_igg_index"};
  const float scale[] = {90, 35, 10, 7, 40, 1, 30, 1.2f, 8, 6, 4, 4, 3, 3, 80, 8, 18000, 60, 1.2f};
  // A fixed seed makes all runs use the same 300 patients, so a failing index can be reproduced.
  std::uint64_t state = 777;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper bits are used because the low bits of a generator modulo 2^64 repeat after short
    // periods, which would show in the small remainders taken below.
    return static_cast<std::uint32_t>(state >> 33);
  };
  std::ostringstream lines;
  std::vector<PatientInput> inputs;
  for (int n = 0; n < 300; ++n) {
    Json object = Json::object();
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      // The MS-specific values are absent more often, so the estimates run.
      if (next() % (k >= 8 ? 3 : 5) != 0) continue;
      float value = static_cast<float>(next() % 100000) / 100000.0f * scale[k];
      // Whole numbers land exactly on limits such as two lesions or an oligoclonal value of 1,
      // which random fractions would almost never hit.
      if (next() % 3 == 0) value = std::round(value);
      // Widening a float to double is exact, so when both sides narrow the parsed number to float
      // again they start from the same bits.
      object[keys[k]] = static_cast<double>(value);
    }
    const std::string text = write_json(object).value();
    lines << text << "\n";
    // The C++ input is parsed from the same text that numpy reads, not from the Json object, so
    // both sides see the same written digits.
    inputs.push_back(input_of(text));
  }
  test::TempDir dir;
  test::write_file(dir / "inputs.jsonl", lines.str());
  // The script does the arithmetic in float32 and in a fixed order of operations. Regrouping a sum
  // in the C++ code, or letting the compiler fuse a multiplication with an addition, can change
  // the last bit and fail the comparison.
  test::write_file(dir / "ms26.py", R"PY(
import json, math, struct, sys
import numpy as np
f = np.float32
def rnd(x):  # nearest, halves away from zero
    return f(math.copysign(math.floor(abs(float(x)) + 0.5), float(x)))
def lim(x, lo, hi):
    return np.fmin(np.fmax(x, f(lo)), f(hi))
for line in open(sys.argv[1]):
    p = json.loads(line)
    g = lambda k, d=None: (None if d is None else f(d)) if k not in p else f(p[k])
    t2, edss, nwbv = g("t2_lesions_count", 0), g("edss_score", 0), g("n_wbv", 0.78)
    gd, ocb = g("gd_enhancing_lesions", 0), g("oligoclonal_bands", 0)
    v = [f(0)] * 26
    v[0], v[1], v[2] = g("age", 60), g("gender", 0), g("onset_presentation", 1)
    d = g("symptom_duration_months")
    v[3] = f(12) if d is None else np.fmax(d, f(1))
    r = g("relapse_rate_arr")
    v[4] = r if r is not None else (lim(f(0.25) * edss, 0.2, 2.5) if t2 >= f(2) else f(0))
    v[5], v[6] = edss, g("fatigue_score", 2)
    s, m = g("sdmt_cognitive"), g("moca")
    v[7] = s if s is not None else lim(f(50.5) if m is None else f(55) - f(1.5) * np.fmax(f(30) - m, f(0)), 15, 70)
    v[8] = t2
    locs = ["periventricular_lesions", "juxtacortical_lesions", "infratentorial_lesions", "spinal_cord_lesions"]
    if all(k not in p for k in locs):
        v[9:13] = [rnd(t2 * f(c)) for c in (0.45, 0.25, 0.15, 0.15)]
    else:
        v[9:13] = [g(k, 0) for k in locs]
    v[13] = gd
    b = g("t1_black_holes"); v[14] = b if b is not None else rnd(t2 * f(0.15))
    v[15] = nwbv
    th = g("thalamus_vol_mm3")
    v[16] = th if th is not None else lim(f(15200) - f(25000) * np.fmax(f(0.8) - nwbv, f(0)), 9000, 16000)
    v[17] = ocb
    nf = g("serum_nfl_pg_ml"); v[18] = nf if nf is not None else f(0.6) * t2 + f(8) * gd + f(10)
    cs = g("csf_igg_index"); v[19] = cs if cs is not None else (f(0.55) if ocb < f(1) else f(0.85))
    v[20] = f(1) if sum(1 for x in v[9:13] if x >= f(1)) >= 2 else f(0)
    v[21] = f(1) if (gd >= f(1) or ocb >= f(1)) else f(0)
    v[22] = v[18] / f(20) + f(2) * v[4] + f(2.5) * v[13]
    v[23] = np.fmax((f(0.8) - nwbv) * f(60), f(0)) + np.fmax((f(15200) - v[16]) / f(1000), f(0)) + f(1.2) * v[14]
    v[24] = edss / (v[3] / f(12) + f(0.5))
    v[25] = v[6] / f(7) * f(50) + np.fmax((f(60) - v[7]) / f(60) * f(50), f(0))
    print(" ".join(str(struct.unpack("<I", struct.pack("<f", f(x)))[0]) for x in v))
)PY");
  const test::CommandResult run =
      test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "ms26.py").string()) + " " +
                        test::shell_quote((dir / "inputs.jsonl").string()));
  ASSERT_EQ(run.exit_code, 0);
  std::istringstream out(run.output);
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(n);
    // The script prints the bit patterns as integers, 26 per patient, so no decimal rounding comes
    // between the two results.
    std::vector<std::uint32_t> expected(26);
    for (auto& bits : expected) out >> bits;
    // Extraction sets the fail state when numbers run out; without this check the remaining
    // patients would be compared with zeros.
    ASSERT_TRUE(out) << "short output from numpy";
    std::vector<std::uint32_t> actual;
    // Comparing bits is stricter than comparing floats: it also separates 0 from -0 and lets equal
    // NaN patterns match.
    for (float x : build_ms_feature_vector_26(inputs[n]).values) actual.push_back(std::bit_cast<std::uint32_t>(x));
    EXPECT_EQ(actual, expected);
  }
}

// The confidence is the probability of the given label as a percentage with two decimals,
// 0.7654321 to 76.54, while the map keeps four decimals, 0.0345679 to 0.0346.
TEST(MsSubclassInfoTest, BuildsFromModelAnswer) {
  MsFeatureVector features;
  // Just one of the two flags is set, so a profile that swapped them would be noticed.
  features.dis_criteria_met = true;
  const std::vector<float> probs = {0.1f, 0.05f, 0.05f, 0.7654321f, 0.0345679f};
  std::optional<MsSubclassInfo> info = build_ms_subclass_info(3, probs, features);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->primary_subclass, "RRMS");
  EXPECT_EQ(info->confidence_pct, 76.54f);
  EXPECT_EQ(info->status_text, "Ремиттирующий рассеянный склероз");
  EXPECT_EQ(info->dmt_recommendation,
            "Высокоэффективные ПИТРС: моноклональные антитела анти-CD20 (Окрелизумаб, Офатумумаб) или ингибиторы S1P.");
  EXPECT_TRUE(info->dis_criteria_met);
  EXPECT_FALSE(info->dit_criteria_met);
  const std::map<std::string, float> rounded = {
      {"CIS", 0.1f}, {"Control", 0.05f}, {"PPMS", 0.05f}, {"RRMS", 0.7654f}, {"SPMS", 0.0346f}};
  EXPECT_EQ(info->probabilities, rounded);

  struct Case {
    std::size_t label;
    const char* name;
    const char* status;
  };
  // The probabilities still favour label 3 in these rows. The profile follows the label it is
  // given and does not search for the largest probability itself. Label 3 is missing because it is
  // checked above.
  const Case cases[] = {
      {0, "CIS", "Клинически изолированный синдром"},
      {1, "Control", "Норма / отсутствие демиелинизации"},
      {2, "PPMS", "Первично-прогрессирующий рассеянный склероз"},
      {4, "SPMS", "Вторично-прогрессирующий рассеянный склероз"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MsSubclassInfo> other = build_ms_subclass_info(c.label, probs, features);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->primary_subclass, c.name);
    EXPECT_EQ(other->status_text, c.status);
  }
  // Dereferenced without a check of its own, since the loop has already asserted that label 1
  // yields a profile.
  EXPECT_EQ(build_ms_subclass_info(1, probs, features)->dmt_recommendation, "Терапия ПИТРС не показана.");

  // No profile for a label the model does not define or a short answer.
  EXPECT_FALSE(build_ms_subclass_info(5, probs, features).has_value());
  // Label 0 is valid here, so the refusal comes from the two probabilities where five are needed.
  EXPECT_FALSE(build_ms_subclass_info(0, std::vector<float>{0.5f, 0.5f}, features).has_value());
}

TEST(MsSubclassInfoTest, JsonForm) {
  const std::vector<float> probs = {0.1f, 0.2f, 0.3f, 0.25f, 0.15f};
  // value() throws on an empty optional, which ends the test as a failure instead of reading an
  // absent profile.
  const MsSubclassInfo info = build_ms_subclass_info(2, probs, MsFeatureVector{}).value();
  const Json tree = to_json_value(info);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAreArray({"confidence_pct", "dis_criteria_met", "dit_criteria_met", "dmt_recommendation",
                                      "primary_subclass", "probabilities", "status_text"}));
  const std::string text = write_json(tree["probabilities"]).value();
  // The floats are widened to double before writing, so 0.1f shows its full stored value, while
  // 0.25 is exact in binary and stays short.
  EXPECT_EQ(text,
            R"({"CIS":0.10000000149011612,"Control":0.20000000298023224,"PPMS":0.30000001192092896,)"
            R"("RRMS":0.25,"SPMS":0.15000000596046448})");
}

}  // namespace
}  // namespace cortexa
