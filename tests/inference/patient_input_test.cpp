/*
 * Checks the path of a patient record: JSON text becomes a PatientInput, that gives six derived
 * indices, and the input and indices together fill the 22-value model vector. Several tests are
 * tables of cases run in a loop, with SCOPED_TRACE naming the case that fails. Indices and vectors
 * are compared for exact float equality, so even a change in the order of the arithmetic can show
 * up here. Writing to JSON is tested too, including reading the text back. The last test has a
 * Python process compute the indices a second time and compares the bits.
 */
#include "cortexa/inference/patient_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using ::testing::HasSubstr;

// Rejected text is recorded as a failure and gives an empty input, because ASSERT macros cannot be
// used in a function that returns a value. The caller then goes on with every field absent, so
// later mismatches in the same case may only follow from this one.
PatientInput read_ok(const std::string& text) {
  Result<PatientInput> input = patient_input_from_json(text);
  EXPECT_TRUE(input.has_value()) << text << ": " << (input ? "" : input.error());
  return input ? *input : PatientInput{};
}

// The expected lists below and the numbers printed by the numpy script use this same order. Moving
// an entry here means moving it in those places too.
std::vector<float> indices_of(const DerivedIndices& d) {
  return {d.ventricular_brain_ratio, d.hippocampal_atrophy_score, d.cognitive_composite_loss,
          d.parkinson_motor_index,   d.als_deterioration_score,   d.demyelination_burden_score};
}

TEST(PatientInputTest, EmptyObjectGivesDefaultIndicesAndVector) {
  const PatientInput input = read_ok("{}");
  for (std::size_t i = 0; i < kPatientScalarFieldCount; ++i) {
    EXPECT_FALSE((input.*kPatientScalarFields[i]).has_value()) << kPatientFieldNames[i];
  }
  EXPECT_FALSE(input.voice_features.has_value());

  const DerivedIndices d = compute_derived_indices(input);
  // The default volumes give 25000 / (10 * 4000) = 0.625, and atrophy is 0 because 4000 exceeds
  // the 3840 expected when age is absent. Missing mmse and moca cost 0.03 and 0.055, together
  // 0.085.
  EXPECT_THAT(indices_of(d), ::testing::ElementsAre(0.625f, 0.0f, 0.085f, 0.0f, 0.0f, 0.0f));
  const FeatureVector22 v = build_feature_vector_22(input, d);
  // Slots 0 to 15 hold inputs or their defaults, slots 16 to 21 the indices. The default scores
  // agree with the index defaults: mmse 28 gives 0.45 * 2 / 30 = 0.03, and moca 27 gives 0.55 * 3
  // / 30 = 0.055.
  const FeatureVector22 expected = {60, 0, 28, 27, 0, 0, 48, 2, 0, 0.78f, 4000, 25000,
                                    0,  0, 0,  0,  0.625f, 0, 0.085f, 0, 0, 0};
  EXPECT_EQ(v, expected);
}

TEST(PatientInputTest, DerivedIndicesEdgeCases) {
  struct Case {
    const char* json;
    std::vector<float> indices;  // all six, field order
  };
  // A hippocampal volume of 0 is not scaled, so the divisor is only the 0.00001 that keeps it from
  // being zero. The expected ratio is computed in float with the same rounding to three decimals,
  // as a literal near 2.5e9 would depend on how float rounds.
  const float big_ratio = std::round(25000.0f / 0.00001f * 1000.0f) / 1000.0f;
  // Two rows traced: 3.5 mL becomes 3500, so the ratio is 25000 / 35000 = 0.714 and the atrophy
  // (3840 - 3500) / 3840 = 0.089. With edss 4, 15 lesions and the bands present, the burden is
  // 0.35 * 0.5 + 0.45 * 0.5 + 0.2 = 0.6.
  const Case cases[] = {
      // A hippocampal volume typed in mL is scaled to mm^3.
      {R"({"hippocampus_vol": 3.5})", {0.714f, 0.089f, 0.085f, 0, 0, 0}},
      // 50 is at the bound and stays 50 mm^3.
      {R"({"hippocampus_vol": 50})", {50.0f, 0.987f, 0.085f, 0, 0, 0}},
      {R"({"ventricles_vol": 25.7})", {0.643f, 0, 0.085f, 0, 0, 0}},
      {R"({"ventricles_vol": 0})", {0, 0, 0.085f, 0, 0, 0}},
      {R"({"hippocampus_vol": 0})", {big_ratio, 1, 0.085f, 0, 0, 0}},
      // Expected volume floors at 2400 for great ages; absent age is age 60.
      {R"({"age": 200, "hippocampus_vol": 1200})", {2.083f, 0.5f, 0.085f, 0, 0, 0}},
      {R"({"age": 60, "hippocampus_vol": 1920})", {1.302f, 0.5f, 0.085f, 0, 0, 0}},
      {R"({"hippocampus_vol": 1920})", {1.302f, 0.5f, 0.085f, 0, 0, 0}},
      {R"({"mmse": 30, "moca": 30})", {0.625f, 0, 0, 0, 0, 0}},
      {R"({"mmse": 35})", {0.625f, 0, 0.055f, 0, 0, 0}},
      {R"({"mmse": 15, "moca": 0})", {0.625f, 0, 0.775f, 0, 0, 0}},
      {R"({"updrs_motor": 120})", {0.625f, 0, 0.085f, 0.6f, 0, 0}},
      {R"({"updrs_motor": 40, "swi_swallow_tail_loss": 1})", {0.625f, 0, 0.085f, 0.7f, 0, 0}},
      // Terms are not clamped beyond the formulas.
      {R"({"swi_swallow_tail_loss": 2})", {0.625f, 0, 0.085f, 0.8f, 0, 0}},
      {R"({"alsfrs_r": 24, "motor_cortex_atrophy": 0.5})", {0.625f, 0, 0.085f, 0, 0.5f, 0}},
      {R"({"alsfrs_r": 60})", {0.625f, 0, 0.085f, 0, 0, 0}},
      {R"({"edss_score": 9.5})", {0.625f, 0, 0.085f, 0, 0, 0.35f}},
      {R"({"t2_lesions_count": 45})", {0.625f, 0, 0.085f, 0, 0, 0.45f}},
      {R"({"edss_score": 4, "t2_lesions_count": 15, "oligoclonal_bands": 1})",
       {0.625f, 0, 0.085f, 0, 0, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const PatientInput input = read_ok(c.json);
    // Exact comparison with decimal literals works because a whole number divided by 1000 in float
    // rounds to the same value as the literal, for example 714 / 1000 and 0.714f.
    EXPECT_EQ(indices_of(compute_derived_indices(input)), c.indices);
  }
}

TEST(PatientInputTest, VolumeNormalisationInVector) {
  struct Case {
    const char* json;
    float hippocampus;
    float ventricles;
  };
  // Scaling applies strictly between 0 and the bound, 50 for the hippocampus and 500 for the
  // ventricles. The bound itself, zero and negative values must pass through unchanged.
  const Case cases[] = {
      {R"({"hippocampus_vol": 3.5})", 3500.0f, 25000.0f},
      {R"({"hippocampus_vol": 50})", 50.0f, 25000.0f},
      {R"({"hippocampus_vol": -3})", -3.0f, 25000.0f},
      {R"({"ventricles_vol": 25.7})", 4000.0f, 25.7f * 1000.0f},
      {R"({"ventricles_vol": 500})", 4000.0f, 500.0f},
      {R"({"ventricles_vol": 0})", 4000.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const PatientInput input = read_ok(c.json);
    const FeatureVector22 v = build_feature_vector_22(input, compute_derived_indices(input));
    EXPECT_EQ(v[10], c.hippocampus);
    EXPECT_EQ(v[11], c.ventricles);
  }
}

TEST(PatientInputTest, VectorTakesGivenValuesAndIndicesAsPassed) {
  const PatientInput input = read_ok(
      R"({"age": 34, "gender": 0, "mmse": 29, "moca": 27, "updrs_motor": 0, "edss_score": 3.5,
          "alsfrs_r": 48, "fatigue_score": 7, "symptom_duration_months": 18, "n_wbv": 0.85,
          "hippocampus_vol": 4500, "ventricles_vol": 25700, "t2_lesions_count": 49,
          "swi_swallow_tail_loss": 0, "motor_cortex_atrophy": 0, "oligoclonal_bands": 1,
          "serum_nfl_pg_ml": 30})");
  // These indices deliberately disagree with the input, whose own ratio would be 25700 / 45000 =
  // 0.571. They must arrive as passed, which shows that the vector builder does not recompute
  // them; the members left unset must be zero.
  DerivedIndices d;
  d.ventricular_brain_ratio = 1.5f;
  d.demyelination_burden_score = -7.0f;
  const FeatureVector22 v = build_feature_vector_22(input, d);
  const FeatureVector22 expected = {34, 0,    29,     27, 0, 3.5f, 48, 7, 18, 0.85f, 4500, 25700,
                                    49, 0,    0,      1,  1.5f, 0, 0, 0, 0, -7.0f};
  EXPECT_EQ(v, expected);
}

TEST(PatientInputTest, ReadsAcceptedForms) {
  struct Case {
    const char* json;
    std::optional<float> age;
    std::optional<float> gender;
    std::optional<float> asf;
  };
  // Null, an omitted key and a short array all leave a field absent. In the array form the
  // position picks the field, age first and gender second, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"age": null})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"unknown": "text", "age": 70})", 70.0f, std::nullopt, std::nullopt},
      {R"({"age": 70.5, "gender": 1})", 70.5f, 1.0f, std::nullopt},
      {" {\"age\": 1} \n\t ", 1.0f, std::nullopt, std::nullopt},
      {R"({"age": 3.4028234663852886e38})", std::numeric_limits<float>::max(), std::nullopt,
       std::nullopt},
      // Below the float range a value underflows to zero, which is a value.
      {R"({"age": 1e-50})", 0.0f, std::nullopt, std::nullopt},
      {R"({"age": 18446744073709551615})", 18446744073709551615.0f, std::nullopt, std::nullopt},
      {"[70, 1]", 70.0f, 1.0f, std::nullopt},
      {"[null, 0]", std::nullopt, 0.0f, std::nullopt},
      {"[]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const PatientInput input = read_ok(c.json);
    // Optionals are compared, not bare floats, so an absent age differs from an age of 0. That
    // matters because an absent age is later replaced by 60, while 0 is used as given.
    EXPECT_EQ(input.age, c.age);
    EXPECT_EQ(input.gender, c.gender);
    EXPECT_EQ(input.asf, c.asf);
  }
}

// Gives the JSON array of 0 to count - 1, for example "[0,1,2]" for 3. The last element is
// therefore one less than the length.
std::string numbers(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i);
  }
  text += ']';
  return text;
}

TEST(PatientInputTest, ReadsArrayFormUpToVoiceFeatures) {
  std::string text = "[";
  for (int i = 0; i < 34; ++i) text += std::to_string(i + 1) + ",";
  // The loop leaves a trailing comma, so the nested voice array follows directly as element 35.
  text += numbers(16) + "]";
  const PatientInput input = read_ok(text);
  for (std::size_t i = 0; i < kPatientScalarFieldCount; ++i) {
    // Each position carries its own number, so two swapped fields would be noticed.
    EXPECT_EQ(input.*kPatientScalarFields[i], static_cast<float>(i + 1)) << kPatientFieldNames[i];
  }
  ASSERT_TRUE(input.voice_features.has_value());
  EXPECT_EQ((*input.voice_features)[15], 15.0f);
}

TEST(PatientInputTest, RejectsBadInput) {
  struct Case {
    std::string json;
    std::string message_part;  // a part of the error text
  };
  // An empty message part matches any text, so for the plain syntax errors only the non-empty
  // check applies. The row starting with null drops the opening bracket of numbers(15) and so has
  // 16 elements: the length is right, and the null alone must cause the rejection.
  const Case cases[] = {
      {R"({"age": 1, "age": 2})", "age"},
      {R"({"age": "60"})", "age"},
      {R"({"mmse": true})", "mmse"},
      {R"({"n_wbv": [0.8]})", "n_wbv"},
      {R"({"voice_features": )" + numbers(15) + "}", "voice_features"},
      {R"({"voice_features": )" + numbers(17) + "}", "voice_features"},
      {R"({"voice_features": [)" + std::string("null,") + numbers(15).substr(1) + "}", "voice_features"},
      {R"({"voice_features": 3})", "voice_features"},
      {R"({"voice_features": {}})", "voice_features"},
      {"{} x", ""},
      {"{}{}", ""},
      {R"({"age": )", ""},
      {"", ""},
      {R"("patient")", ""},
      {"42", ""},
      // Out of the float range: would become an infinity, then NaN in the indices.
      {R"({"age": 1e39})", "number out of range for a 32-bit float"},
      {R"({"age": -1e39})", "age"},
      {R"({"voice_features": [1e39,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
       "number out of range for a 32-bit float"},
      {"[1e39]", "age"},
      {"[0, \"male\"]", "gender"},
      {numbers(36), "35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<PatientInput> input = patient_input_from_json(c.json);
    ASSERT_FALSE(input.has_value());
    EXPECT_FALSE(input.error().empty());
    EXPECT_THAT(input.error(), HasSubstr(c.message_part));
  }
}

TEST(PatientInputTest, WritesAllKeysWithNullForAbsent) {
  PatientInput input;
  input.age = 0.1f;
  input.asf = 1.195f;
  input.voice_features = std::array<float, 16>{};
  (*input.voice_features)[0] = 0.5f;
  const Json tree = to_json_value(input);
  ASSERT_TRUE(tree.is_object());
  // The size together with the loop below rules out both missing and additional keys.
  EXPECT_EQ(tree.size(), kPatientFieldCount);
  for (std::string_view key : kPatientFieldNames) EXPECT_TRUE(tree.contains(std::string(key))) << key;

  Result<std::string> text = write_json(tree);
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(*text, HasSubstr(R"("age":0.10000000149011612)"));
  EXPECT_THAT(*text, HasSubstr(R"("alsfrs_r":null)"));
  EXPECT_THAT(*text, HasSubstr(R"("voice_features":[0.5,0.0,)"));
  // Keys in ascending byte order: "age" first, "voice_features" last.
  EXPECT_EQ(text->rfind("{\"age\"", 0), 0u);

  // An absent voice array is written as null, not as sixteen zeros, which would read back as a
  // real recording.
  PatientInput empty;
  EXPECT_TRUE(to_json_value(empty)["voice_features"].is_null());

  // What is written reads back unchanged.
  Result<PatientInput> back = patient_input_from_json(*text);
  ASSERT_TRUE(back.has_value());
  // Floats are written widened to double, which holds every float exactly, so 0.1f appears as
  // 0.10000000149011612 and comes back as the same float.
  EXPECT_EQ(back->age, input.age);
  EXPECT_EQ(back->asf, input.asf);
  EXPECT_EQ(back->voice_features, input.voice_features);
  EXPECT_FALSE(back->mmse.has_value());
}

TEST(PatientInputTest, WritesDerivedIndices) {
  const DerivedIndices d = compute_derived_indices(PatientInput{});
  Result<std::string> text = write_json(to_json_value(d));
  ASSERT_TRUE(text.has_value());
  // The keys come out sorted, not in member order, and 0.085f shows its widened double value.
  EXPECT_EQ(*text,
            R"({"als_deterioration_score":0.0,"cognitive_composite_loss":0.08500000089406967,)"
            R"("demyelination_burden_score":0.0,"hippocampal_atrophy_score":0.0,)"
            R"("parkinson_motor_index":0.0,"ventricular_brain_ratio":0.625})");
}

// The same formulas written independently in numpy float32 arithmetic must give
// bit-identical indices for many random inputs.
TEST(PatientInputTest, IndicesMatchNumpyFloat32) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  // Several lines below refer to these keys by position: 7 and 8 are the volumes. n_wbv enters
  // none of the six formulas, so it also shows that an unrelated field changes nothing.
  const char* const keys[] = {"age",         "mmse",       "moca",         "updrs_motor",
                              "edss_score",  "alsfrs_r",   "n_wbv",        "hippocampus_vol",
                              "ventricles_vol", "t2_lesions_count", "swi_swallow_tail_loss",
                              "motor_cortex_atrophy", "oligoclonal_bands"};
  // Upper limits, parallel to the keys. Many lie beyond a clamp, such as mmse 35 over 30 and
  // updrs_motor 130 over 80, so both sides of it are reached.
  const float scale[] = {100, 35, 35, 130, 10, 55, 1, 6000, 60000, 60, 1.5f, 1.2f, 1.2f};
  // A fixed seed gives the same 400 inputs on every run, so a failing index can be reproduced.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper 31 bits are used because the low bits of such a generator repeat after short
    // periods, which would spoil the remainders taken below.
    return static_cast<std::uint32_t>(state >> 33);
  };
  test::TempDir dir;
  std::ostringstream lines;
  std::vector<PatientInput> inputs;
  for (int n = 0; n < 400; ++n) {
    Json object = Json::object();
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      if (next() % 4 == 0) continue;  // absent
      float value = static_cast<float>(next() % 100000) / 100000.0f * scale[k];
      if (next() % 8 == 0) value = std::round(value);
      // Small volumes exercise the mL rule.
      if (k == 7 && next() % 3 == 0) value = static_cast<float>(next() % 6000) / 100.0f;
      // The range 0 to 599.99 straddles the 500 bound, as 0 to 59.99 does the 50 bound for the
      // hippocampus.
      if (k == 8 && next() % 3 == 0) value = static_cast<float>(next() % 60000) / 100.0f;
      object[keys[k]] = static_cast<double>(value);
    }
    Result<std::string> text = write_json(object);
    ASSERT_TRUE(text.has_value());
    lines << *text << "\n";
    // The input is read from the very text that Python gets, so both sides start from the same
    // numbers. Its position here is also its line in the file, which pairs the results later.
    inputs.push_back(read_ok(*text));
  }
  test::write_file(dir / "inputs.jsonl", lines.str());
  // Constants are wrapped in f so that numpy stays in float32, and the sums keep a fixed order,
  // since either affects the last bit. The rounding helper takes halves away from zero like
  // std::round, whereas Python's round goes to the even neighbour. Results are printed as bit
  // patterns, which avoids any loss in decimal text.
  test::write_file(dir / "indices.py", R"PY(
import json, math, struct, sys
import numpy as np
f = np.float32
def rnd3(x):
    y = float(f(x) * f(1000))
    r = math.copysign(math.floor(abs(y) + 0.5), y)
    return f(f(r) / f(1000))
for line in open(sys.argv[1]):
    p = json.loads(line)
    g = lambda k: None if k not in p else f(p[k])
    h = g("hippocampus_vol"); h = f(4000) if h is None else h
    if f(0) < h < f(50): h = h * f(1000)
    v = g("ventricles_vol"); v = f(25000) if v is None else v
    if f(0) < v < f(500): v = v * f(1000)
    vbr = v / (f(10) * h + f(0.00001))
    age = g("age")
    e = f(3840) if age is None else np.fmax(f(4800) - f(16) * age, f(2400))
    hip = np.fmax((e - h) / e, f(0))
    m, c = g("mmse"), g("moca")
    a = f(0.03) if m is None else f(0.45) * np.fmax((f(30) - m) / f(30), f(0))
    b = f(0.055) if c is None else f(0.55) * np.fmax((f(30) - c) / f(30), f(0))
    u, s = g("updrs_motor"), g("swi_swallow_tail_loss")
    pk = (f(0) if u is None else f(0.6) * np.fmin(u / f(80), f(1))) + (f(0) if s is None else f(0.4) * s)
    al, mc = g("alsfrs_r"), g("motor_cortex_atrophy")
    als = (f(0) if al is None else f(0.6) * np.fmax((f(48) - al) / f(48), f(0))) + (f(0) if mc is None else f(0.4) * mc)
    ed, t2, ob = g("edss_score"), g("t2_lesions_count"), g("oligoclonal_bands")
    dm = ((f(0) if ed is None else f(0.35) * np.fmin(ed * f(0.125), f(1)))
          + (f(0) if t2 is None else f(0.45) * np.fmin(t2 / f(30), f(1)))
          + (f(0) if ob is None else f(0.2) * ob))
    vals = [rnd3(x) for x in (vbr, hip, a + b, pk, als, dm)]
    print(" ".join(str(struct.unpack("<I", struct.pack("<f", x))[0]) for x in vals))
)PY");
  const test::CommandResult run =
      test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "indices.py").string()) +
                        " " + test::shell_quote((dir / "inputs.jsonl").string()));
  ASSERT_EQ(run.exit_code, 0);
  std::istringstream out(run.output);
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint32_t> expected(6);
    for (auto& bits : expected) out >> bits;
    // If Python printed fewer numbers than expected, the stream fails here and the test stops
    // instead of comparing zeros.
    ASSERT_TRUE(out) << "short output from numpy";
    std::vector<std::uint32_t> actual;
    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different.
    for (float x : indices_of(compute_derived_indices(inputs[n]))) actual.push_back(std::bit_cast<std::uint32_t>(x));
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace
}  // namespace cortexa
