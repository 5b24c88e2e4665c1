/*
 * Checks the feature attributions and the counterfactual suggestions against fake models whose
 * right answers can be worked out by hand. A fake answers each row through a plain function and
 * keeps a copy of each batch, so a test can check both the returned records and the exact rows the
 * code under test sent. The attribution tests run compute_antithetic_shapley on additive, squared
 * and cubed models. The counterfactual tests script an answer for each set of applied
 * interventions, then look at the batch of single changes, the batch of pairs and the ranking of
 * what comes back. Many comparisons are exact float equality, so the inputs are picked to make
 * that hold.
 */
#include "cortexa/inference/explainability.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace cortexa {
namespace {

// A main model given as a function of one feature vector. It counts its batch
// calls and rows, and can be told to fail or to return a short batch.
class FakeModel : public BatchPredictor {
 public:
  explicit FakeModel(std::function<ClassProbabilities(const FeatureVector22&)> f) : f_(std::move(f)) {}

  Result<std::vector<ClassProbabilities>> predict_batch(std::span<const FeatureVector22> rows) override {
    // Counting comes before the failure check, which makes fail_on_call 1-based: with fail_on_call
    // = 2 the first call answers and the second fails.
    ++calls;
    // The span only views the caller's rows, so they are copied to outlive the call. Recording
    // happens before the failure check as well, so a failed call still leaves its batch here and
    // batches.size() equals calls.
    batches.emplace_back(rows.begin(), rows.end());
    if (fail_on_call == calls) return make_error("model failed");
    std::vector<ClassProbabilities> out;
    for (const FeatureVector22& row : rows) out.push_back(f_(row));
    // Drops the last row only, so the caller gets a successful result with one answer too few. The
    // empty check is needed because pop_back on an empty vector is undefined.
    if (short_batch && !out.empty()) out.pop_back();
    return out;
  }

  int calls = 0;
  int fail_on_call = 0;  // 1-based call number that fails; 0 = never
  bool short_batch = false;
  // One entry per call, in call order; in the counterfactual tests entry 0 is the singles batch
  // and entry 1 the pairs.
  std::vector<std::vector<FeatureVector22>> batches;

 private:
  std::function<ClassProbabilities(const FeatureVector22&)> f_;
};

// ---------------------------------------------------------------------------
// Feature attributions
// ---------------------------------------------------------------------------

// An additive model: the target probability is c + sum w_i (x_i - b_i), so the
// exact Shapley value of feature i is w_i (x_i - b_i).
struct AdditiveModel {
  // Zero by default, so a feature without a weight adds nothing to the output.
  std::array<float, 22> weights{};
  // The target's value at the baseline itself, where every x_i - b_i is zero.
  float intercept = 0.2f;
  // Must be the class index the test passes to compute_antithetic_shapley; the other classes stay
  // at a constant 0.01 and would give zero attributions.
  std::size_t target = 4;
  ClassProbabilities operator()(const FeatureVector22& x) const {
    ClassProbabilities p{};
    p.fill(0.01f);
    float v = intercept;
    for (std::size_t i = 0; i < 22; ++i) v += weights[i] * (x[i] - kShapleyBaseline[i]);
    p[target] = v;
    return p;
  }
};

// Starts from the baseline itself, so features not listed are bit-identical to it and count as
// inactive. The number of listed pairs is then the number of records to expect, as long as each
// value differs enough from its baseline.
FeatureVector22 baseline_with(std::initializer_list<std::pair<std::size_t, float>> values) {
  FeatureVector22 x = kShapleyBaseline;
  for (const auto& [i, v] : values) x[i] = v;
  return x;
}

TEST(Shapley, AdditiveModelGivesExactValuesThatSumToTheChange) {
  AdditiveModel additive;
  // Weights chosen so that each contribution is a few percentage points.
  additive.weights[0] = 0.002f;     // age +10 years -> +0.02
  additive.weights[2] = -0.01f;     // mmse -6 -> +0.06
  additive.weights[9] = 1.5f;       // n_wbv -0.09 -> -0.135
  additive.weights[10] = 0.00005f;  // hippocampus -900 -> -0.045
  additive.weights[12] = 0.004f;    // t2 lesions +5 -> +0.02
  additive.weights[21] = 0.3f;      // demyelination +0.4 -> +0.12
  const FeatureVector22 x =
      baseline_with({{0, 65.0f}, {2, 24.0f}, {9, 0.72f}, {10, 3400.0f}, {12, 5.0f}, {21, 0.4f}});
  FakeModel model(additive);
  // Class 4 is the default target of AdditiveModel.
  const auto records = compute_antithetic_shapley(model, x, 4);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(model.calls, 1);  // one batch for all coalitions
  double sum = 0.0;
  for (const FeatureAttribution& r : records) {
    SCOPED_TRACE(r.feature);
    // Records come back sorted by magnitude, so the feature index has to be looked up by key. An
    // unknown key gives 22, which the next assertion stops before it indexes weights or x.
    const std::size_t i = static_cast<std::size_t>(
        std::find(kFeatureKeys.begin(), kFeatureKeys.end(), r.feature) - kFeatureKeys.begin());
    ASSERT_LT(i, 22u);
    const double exact = static_cast<double>(additive.weights[i]) * (static_cast<double>(x[i]) - kShapleyBaseline[i]);
    EXPECT_NEAR(r.shap_value, exact, 1e-5);
    sum += r.shap_value;
  }
  // Shapley values add up to f(patient) - f(baseline). Here that is 0.02 + 0.06 - 0.135 - 0.045 +
  // 0.02 + 0.12 = 0.04.
  const float change = additive(x)[4] - additive(kShapleyBaseline)[4];
  EXPECT_NEAR(sum, change, 1e-5);
}

// f(S) = (sum of a_i over the patient's features in S)^3 on dyadic a_i: every
// value is exact in float, so the estimate depends only on the sampled orders.
// The expected values come from a separate exact-fraction reimplementation of
// the order sampling (SplitMix64, Fisher-Yates, antithetic walks); the exact
// Shapley values of this model differ (0.1694..., 0.3213..., ...), so a change
// of seed, generator or shuffle shows here.
TEST(Shapley, SampledOrdersAreFixedByTheSeed) {
  const std::size_t features[] = {2, 5, 9, 12, 20};
  // In sixteenths these are 2, 4, 6, 1 and 5, so every partial sum is a multiple of 1/16 and every
  // cube a multiple of 1/4096.
  const float a[] = {1.0f / 8, 2.0f / 8, 3.0f / 8, 1.0f / 16, 5.0f / 16};
  const FeatureVector22 x = baseline_with({{2, 20.0f}, {5, 3.0f}, {9, 0.7f}, {12, 4.0f}, {20, 0.5f}});
  FakeModel model([&](const FeatureVector22& v) {
    float s = 0.0f;
    for (std::size_t k = 0; k < 5; ++k) {
      // Exact comparison works because a coalition row holds either the patient's value or the
      // untouched baseline value for each feature.
      if (v[features[k]] != kShapleyBaseline[features[k]]) s += a[k];
    }
    ClassProbabilities p{};
    // With all five features present s is 18/16 and the cube about 1.42, above 1. The expected
    // values rely on the model output being used as it is, not clamped to a probability.
    p[1] = s * s * s;
    return p;
  });
  const auto records = compute_antithetic_shapley(model, x, 1);
  ASSERT_EQ(records.size(), 5u);
  // Over 4096 the values are 706, 1390, 1947, 329 and 1460. They sum to 5832, which is 18 cubed,
  // so they still account for the whole change (18/16)^3 although each one differs from its exact
  // Shapley value. If the expectations are regenerated, this sum must still hold.
  const std::map<std::string, float> expected = {
      {"mmse", 353.0f / 2048}, {"edss_score", 695.0f / 2048}, {"n_wbv", 1947.0f / 4096},
      {"t2_lesions_count", 329.0f / 4096}, {"als_deterioration_score", 365.0f / 1024},
  };
  for (const FeatureAttribution& r : records) {
    SCOPED_TRACE(r.feature);
    EXPECT_EQ(r.shap_value, expected.at(r.feature));
  }
  // Sorted by magnitude.
  EXPECT_EQ(records[0].feature, "n_wbv");
  EXPECT_EQ(records[4].feature, "t2_lesions_count");
  // Same input, same output, call after call.
  const auto again = compute_antithetic_shapley(model, x, 1);
  ASSERT_EQ(again.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(again[i].feature, records[i].feature);
    EXPECT_EQ(again[i].shap_value, records[i].shap_value);
  }
}

// Antithetic pairs make any model with at most pairwise interactions exact:
// f(S) = (sum a_S)^2 has Shapley values a_i * sum(a).
TEST(Shapley, PairwiseInteractionsAreSplitExactly) {
  const FeatureVector22 x = baseline_with({{3, 20.0f}, {6, 30.0f}, {11, 40000.0f}, {14, 0.5f}});
  const std::size_t features[] = {3, 6, 11, 14};
  const float a[] = {0.25f, 0.125f, 0.0625f, 0.5f};
  FakeModel model([&](const FeatureVector22& v) {
    float s = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      if (v[features[k]] != kShapleyBaseline[features[k]]) s += a[k];
    }
    ClassProbabilities p{};
    // Adding a_i to a coalition with sum s changes the square by a_i^2 + 2 a_i s. In an order and
    // its reverse, any other feature j comes before i exactly once, so averaging the two turns 2
    // a_i a_j into a_i a_j whatever order was drawn. That leaves a_i * sum(a).
    p[0] = s * s;
    return p;
  });
  const auto records = compute_antithetic_shapley(model, x, 0);
  ASSERT_EQ(records.size(), 4u);
  // 0.9375, exact in float. The feature with a = 0.5 must therefore get 0.46875, and the four
  // values sum to 0.9375 squared.
  const float total = 0.25f + 0.125f + 0.0625f + 0.5f;
  for (const FeatureAttribution& r : records) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (r.feature == kFeatureKeys[features[k]]) {
        EXPECT_EQ(r.shap_value, a[k] * total) << r.feature;
      }
    }
  }
}

TEST(Shapley, AllFeaturesActiveUseOneBatchOfAtMost254Rows) {
  FeatureVector22 x;
  // Offsets run from 0.5 to 21.5, so every feature is well clear of its baseline and counts as
  // active.
  for (std::size_t i = 0; i < 22; ++i) x[i] = kShapleyBaseline[i] + 0.5f + static_cast<float>(i);
  AdditiveModel additive;
  // The weights cycle through -0.002, -0.001, 0, 0.001 and 0.002. Features 2, 7, 12 and 17 weigh
  // nothing, yet a record is still expected for them: being active depends on the input, not on
  // the attribution.
  for (std::size_t i = 0; i < 22; ++i) additive.weights[i] = 0.001f * static_cast<float>(i % 5) - 0.002f;
  FakeModel model(additive);
  const auto records = compute_antithetic_shapley(model, x, 4);
  EXPECT_EQ(records.size(), 22u);
  ASSERT_EQ(model.calls, 1);
  EXPECT_LE(model.batches[0].size(), 254u);
  // Row 0 is the baseline and row 1 the patient; coalitions are not repeated.
  EXPECT_EQ(model.batches[0][0], kShapleyBaseline);
  EXPECT_EQ(model.batches[0][1], x);
  // Sorting a copy brings equal rows together, so adjacent_find finds any duplicate; the recorded
  // batch keeps its order.
  std::vector<FeatureVector22> rows = model.batches[0];
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
  double sum = 0.0;
  for (const auto& r : records) sum += r.shap_value;
  EXPECT_NEAR(sum, additive(x)[4] - additive(kShapleyBaseline)[4], 1e-4);
}

TEST(Shapley, EmptyResults) {
  // expected_calls separates the two ways to an empty result: 0 means the input was turned down
  // before the model was asked, 1 means the model's answer could not be used.
  struct Case {
    const char* name;
    FeatureVector22 features;
    std::size_t target;
    int fail_on_call;
    bool short_batch;
    int expected_calls;
  };
  // One feature that is clearly active, so in the cases using it only the bad target or the bad
  // batch can explain an empty result.
  const FeatureVector22 one_active = baseline_with({{2, 20.0f}});
  const Case cases[] = {
      {"target class above 5", one_active, 6, 0, false, 0},
      {"no active feature: the model is not called", kShapleyBaseline, 2, 0, false, 0},
      {"within 0.0001 of the baseline is not active",
       baseline_with({{1, 0.0001f}, {5, -0.00009f}, {9, 0.81f + 0.00005f}}), 2, 0, false, 0},
      {"batch failure", one_active, 2, 1, false, 1},
      {"a batch with a missing row", one_active, 2, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModel model([](const FeatureVector22&) { return ClassProbabilities{0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.1f}; });
    model.fail_on_call = c.fail_on_call;
    model.short_batch = c.short_batch;
    EXPECT_TRUE(compute_antithetic_shapley(model, c.features, c.target).empty());
    EXPECT_EQ(model.calls, c.expected_calls);
  }
}

TEST(Shapley, SingleActiveFeatureRecord) {
  // One active feature: every order has one step, so the value is the whole
  // change of the target probability; impact and risk flag follow from it.
  struct Case {
    // Change of the target probability from baseline to patient, which the single record must
    // carry in full.
    float change;
    // Percentage points rounded to one decimal: 0.01234 gives 1.2, -0.0456 gives -4.6 and 0.0125
    // gives 1.3.
    float impact_pct;
    // Taken from the unrounded value with a strict limit: 0.001 is not a driver and 0.0011 is,
    // although both show an impact of 0.1. Negative changes are not drivers, however large.
    bool risk_driver;
  };
  const Case cases[] = {
      {0.01234f, 1.2f, true}, {-0.0456f, -4.6f, false}, {0.001f, 0.1f, false},
      {0.0011f, 0.1f, true},  {0.0125f, 1.3f, true},    {-0.5f, -50.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const FeatureVector22 x = baseline_with({{7, 4.0f}});  // fatigue_score
    FakeModel model([&](const FeatureVector22& v) {
      ClassProbabilities p{};
      // The baseline value of this feature is 1.5, so the baseline row answers 0 and the
      // difference is c.change without rounding. That is why shap_value can be compared exactly
      // below.
      p[3] = v[7] == 4.0f ? c.change : 0.0f;
      return p;
    });
    const auto records = compute_antithetic_shapley(model, x, 3);
    ASSERT_EQ(records.size(), 1u);
    const FeatureAttribution& r = records[0];
    EXPECT_EQ(r.feature, "fatigue_score");
    EXPECT_EQ(r.title_ru, "Шкала астении и утомляемости (FSS)");
    EXPECT_EQ(r.patient_value, 4.0f);
    EXPECT_EQ(r.baseline_value, 1.5f);
    EXPECT_EQ(r.shap_value, c.change);
    EXPECT_EQ(r.impact_pct, c.impact_pct);
    EXPECT_EQ(r.is_risk_driver, c.risk_driver);
    // Two rows only: the baseline and the patient.
    EXPECT_EQ(model.batches[0].size(), 2u);
  }
}

TEST(Shapley, EqualMagnitudesKeepFeatureOrderAndNaNIsHarmless) {
  AdditiveModel additive;
  additive.target = 0;
  additive.weights[2] = -0.1f;  // mmse 29 -> +0.1
  additive.weights[5] = -0.1f;  // edss 1 -> -0.1
  additive.weights[9] = -2.0f;  // n_wbv 0.71 -> +0.2
  // mmse and edss_score contribute +0.1 and -0.1, the same magnitude with opposite signs. Index 2
  // must then come before index 5, behind n_wbv with 0.2.
  const FeatureVector22 x = baseline_with({{2, 29.0f}, {5, 1.0f}, {9, 0.71f}});
  FakeModel model(additive);
  const auto records = compute_antithetic_shapley(model, x, 0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].feature, "n_wbv");
  EXPECT_EQ(records[1].feature, "mmse");
  EXPECT_EQ(records[2].feature, "edss_score");

  // A model that answers NaN for the patient still gives one record per
  // active feature.
  FakeModel nan_model([&](const FeatureVector22& v) {
    ClassProbabilities p = additive(v);
    // Only the full patient row equals x, since any other coalition has at least one active
    // feature at its baseline. The NaN therefore enters through the last step of each order, and
    // sorting by magnitude has to cope with it, as NaN compares false with everything.
    if (v == x) p[0] = std::numeric_limits<float>::quiet_NaN();
    return p;
  });
  EXPECT_EQ(compute_antithetic_shapley(nan_model, x, 0).size(), 3u);
}

// ---------------------------------------------------------------------------
// Counterfactual suggestions
// ---------------------------------------------------------------------------

// Position in the 22-feature vector and target value of each intervention.
constexpr std::size_t kEntryFeature[kInterventionCount] = {2, 3, 5, 4, 6, 12, 10, 11, 9, 15, 13, 14};
// Both tables are indexed by intervention entry, not by feature: entry 5 puts 1 into feature 12.
// ScriptedModel compares with ==, so each target must be the very float that ends up in the
// feature vector.
constexpr float kEntryTarget[kInterventionCount] = {28.5f, 27.5f, 1.0f, 8.0f, 46.0f, 1.0f,
                                                    4100.0f, 24000.0f, 0.8f, 0.0f, 0.0f, 0.05f};

// A patient for whom no intervention applies.
PatientInput healthy() {
  // The five fields set below are the ones that make an intervention applicable when absent, so
  // leaving them out would not give a healthy patient. Each value lies beyond its target: mmse 30
  // is above 28.5, and ventricles 20000 are below 24000. Tests then worsen single fields to switch
  // on chosen entries.
  PatientInput p;
  p.mmse = 30.0f;
  p.moca = 30.0f;
  p.hippocampus_vol = 4500.0f;
  p.ventricles_vol = 20000.0f;
  p.n_wbv = 0.85f;
  return p;
}

// A model scripted by the set of interventions it sees applied: the entries
// whose feature holds its target value while the patient's does not.
class ScriptedModel : public FakeModel {
 public:
  // The lambda handed to the base class only stores `this`; it first runs in predict_batch, when
  // the members it reads exist. It keeps pointing at this object, so an instance must not be
  // copied or moved and then used in place of the first.
  ScriptedModel(const PatientInput& patient, ClassProbabilities original,
                std::map<std::vector<std::size_t>, ClassProbabilities> script)
      : FakeModel([this](const FeatureVector22& v) { return answer(v); }),
        base_(build_feature_vector_22(patient, compute_derived_indices(patient))),
        original_(original),
        script_(std::move(script)) {}

 private:
  ClassProbabilities answer(const FeatureVector22& v) const {
    // Filled in ascending entry order, so script keys must be ascending too: a pair is written {3,
    // 9} even when the code under test ranks entry 9 first. A key such as {9, 3} would never
    // match.
    std::vector<std::size_t> applied;
    for (std::size_t e = 0; e < kInterventionCount; ++e) {
      const std::size_t f = kEntryFeature[e];
      // The check on base_ keeps out entries whose target the patient already has. Without it, a
      // feature that is 0 to begin with would make entry 9, whose target is 0, look applied in
      // every row.
      if (v[f] == kEntryTarget[e] && base_[f] != kEntryTarget[e]) applied.push_back(e);
    }
    const auto it = script_.find(applied);
    // Sets without a script entry answer like the original, meaning no drop and no flip, so a
    // script lists only the combinations that matter.
    return it == script_.end() ? original_ : it->second;
  }

  FeatureVector22 base_;
  ClassProbabilities original_;
  std::map<std::vector<std::size_t>, ClassProbabilities> script_;
};

// Class rows: the original is a confident MS prediction (class 4, 0.8).
constexpr ClassProbabilities kMs = {0.02f, 0.03f, 0.1f, 0.03f, 0.8f, 0.02f};
// The four remaining classes stay 0, and the row need not sum to 1. Whether it flips depends on
// which argument is larger: against the original 0.8, (0.3, 2, 0.6) is a drop of 0.5 that flips to
// class 2, while (0.5, 3, 0.3) is a drop of 0.3 without a flip.
ClassProbabilities row_ms(float ms, std::size_t other, float other_p) {
  ClassProbabilities p{};
  p[4] = ms;
  p[other] = other_p;
  return p;
}

// Keeps the order of the suggestions and of the features inside each, so comparing with it checks
// the ranking and not just the membership.
std::vector<std::vector<std::string>> changed(const std::vector<CounterfactualSuggestion>& s) {
  std::vector<std::vector<std::string>> out;
  for (const auto& x : s) out.push_back(x.changed_features);
  return out;
}

TEST(Counterfactuals, Gate) {
  struct Case {
    std::size_t predicted;
    float prob;
    bool runs;
  };
  // Class 2 is skipped from 0.75 upwards and runs just below it, while class 4 runs even at 0.99.
  // Index 6 lies past the last class and is refused at any probability.
  const Case cases[] = {{2, 0.75f, false}, {2, 0.9f, false}, {2, 0.7499f, true},
                        {4, 0.99f, true},  {6, 0.5f, false}};
  PatientInput p;  // every field absent: five interventions apply
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.predicted) + " " + std::to_string(c.prob));
    FakeModel model([](const FeatureVector22&) { return kMs; });
    (void)compute_counterfactuals(model, p, c.predicted, c.prob);
    // Only the model call shows that the gate opened: kMs is returned for every row, whatever was
    // changed.
    EXPECT_EQ(model.calls > 0, c.runs);
  }
  // Nothing applies: no suggestion and no model call.
  FakeModel model([](const FeatureVector22&) { return kMs; });
  EXPECT_TRUE(compute_counterfactuals(model, healthy(), 4, 0.8f).empty());
  EXPECT_EQ(model.calls, 0);
}

TEST(Counterfactuals, AbsentFieldsGiveFiveSinglesWithTheirTexts) {
  PatientInput p;
  FakeModel model([](const FeatureVector22&) { return kMs; });
  (void)compute_counterfactuals(model, p, 4, 0.8f);
  ASSERT_GE(model.batches.size(), 1u);
  // Entries that apply to a patient with no data, in the order their rows must have in the batch.
  const std::size_t entries[] = {0, 1, 6, 7, 8};
  ASSERT_EQ(model.batches[0].size(), 5u);
  const char* texts[] = {
      "MMSE: 28 → 28.50",
      "MoCA: 27 → 27.50",
      "Объем гиппокампа (мм³): 4000 → 4100",
      "Объем желудочков (мм³): 25000 → 24000",
      "nWBV: 0.78 → 0.80",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(texts[i]);
    const std::size_t one[] = {entries[i]};
    EXPECT_EQ(model.batches[0][i], build_modified_vec22(p, one));
    // Built by hand, because a model with a constant answer shows no drop to suggest; this checks
    // the text of each entry separately from the selection.
    CfCandidate c;
    c.interventions = {entries[i]};
    c.new_probabilities = kMs;
    c.new_class = 4;
    const auto s = candidate_to_suggestion(c, p, 4, 0.8f);
    // The brackets are part of the search, so the entry must be the only change listed. The
    // left-hand numbers are the values used in place of the absent fields.
    EXPECT_NE(s.summary_ru.find(std::string("[") + texts[i] + "]"), std::string::npos) << s.summary_ru;
  }
}

TEST(Counterfactuals, ModifiedVectorRecomputesTheIndices) {
  PatientInput p;
  p.edss_score = 4.5f;
  p.t2_lesions_count = 9.0f;
  const std::size_t both[] = {2, 5};
  PatientInput q = p;
  q.edss_score = 1.0f;
  q.t2_lesions_count = 1.0f;
  // Goes through a changed PatientInput, not a patched vector: overwriting features 5 and 12 alone
  // would leave the derived indices at the values of the old patient.
  EXPECT_EQ(build_modified_vec22(p, both), build_feature_vector_22(q, compute_derived_indices(q)));
  // An empty set of interventions must give the patient's own vector.
  EXPECT_EQ(build_modified_vec22(p, {}), build_feature_vector_22(p, compute_derived_indices(p)));
}

TEST(Counterfactuals, ChangeTexts) {
  struct Case {
    std::size_t entry;
    std::function<void(PatientInput&)> set;
    const char* text;
  };
  // The texts fix the number format: 0, 1 and whole values such as 12, 15 or 40 have no decimals,
  // 5 and 8 appear as 5.00 and 8.00, and fractions get two places. Volumes entered as 3.2 or 32.5
  // are shown a thousand times larger, in the unit of the label.
  const Case cases[] = {
      {6, [](PatientInput& p) { p.hippocampus_vol = 3.2f; }, "Объем гиппокампа (мм³): 3200 → 4100"},
      {7, [](PatientInput& p) { p.ventricles_vol = 32.5f; }, "Объем желудочков (мм³): 32500 → 24000"},
      {2, [](PatientInput& p) { p.edss_score = 4.5f; }, "EDSS: 4.50 → 1"},
      {3, [](PatientInput& p) { p.updrs_motor = 15.0f; }, "MDS-UPDRS: 15 → 8.00"},
      {4, [](PatientInput& p) { p.alsfrs_r = 40.0f; }, "ALSFRS-R: 40 → 46"},
      {5, [](PatientInput& p) { p.t2_lesions_count = 5.0f; }, "T2/FLAIR очаги: 5.00 → 1"},
      {5, [](PatientInput& p) { p.t2_lesions_count = 12.0f; }, "T2/FLAIR очаги: 12 → 1"},
      {9, [](PatientInput& p) { p.oligoclonal_bands = 1.0f; }, "Олигоклональные полосы IgG: 1 → 0"},
      {10, [](PatientInput& p) { p.swi_swallow_tail_loss = 0.5f; }, "Симптом ласточкина хвоста (SWI): 0.50 → 0"},
      {11, [](PatientInput& p) { p.motor_cortex_atrophy = 0.3f; }, "Атрофия моторной коры: 0.30 → 0.05"},
      {0, [](PatientInput& p) { p.mmse = 24.0f; }, "MMSE: 24 → 28.50"},
      {8, [](PatientInput& p) { p.n_wbv = 0.72f; }, "nWBV: 0.72 → 0.80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PatientInput p = healthy();
    c.set(p);
    CfCandidate cand;
    cand.interventions = {c.entry};
    cand.new_probabilities = kMs;
    cand.new_class = 4;
    const auto s = candidate_to_suggestion(cand, p, 4, 0.8f);
    EXPECT_NE(s.summary_ru.find(std::string("[") + c.text + "]"), std::string::npos) << s.summary_ru;
  }
}

TEST(Counterfactuals, SummaryTextsAndNumbers) {
  PatientInput p = healthy();
  p.edss_score = 4.5f;
  p.t2_lesions_count = 12.0f;
  {
    SCOPED_TRACE("flip");
    CfCandidate c;
    c.interventions = {2, 5};
    c.new_probabilities = {0.01f, 0.02f, 0.6f, 0.04f, 0.3f, 0.03f};
    c.new_class = 2;
    c.flips = true;
    const auto s = candidate_to_suggestion(c, p, 4, 0.8f);
    EXPECT_EQ(s.target_class, "Control");
    EXPECT_EQ(s.original_prob_pct, 80.0f);
    // After a flip this is the probability of the new class, 0.6. The old class's remaining 30%
    // appears only in the summary.
    EXPECT_EQ(s.new_prob_pct, 60.0f);
    EXPECT_EQ(s.changed_features, (std::vector<std::string>{"edss_score", "t2_lesions_count"}));
    EXPECT_EQ(s.summary_ru,
              "При коррекции [EDSS: 4.50 → 1; T2/FLAIR очаги: 12 → 1] прогноз смещается с "
              "Multiple_Sclerosis (80.0%) к Control (60.0%; вероятность Multiple_Sclerosis снижается до 30.0%).");
  }
  {
    SCOPED_TRACE("no flip: the most probable other class, ties to the lower index");
    CfCandidate c;
    c.interventions = {2};
    c.new_probabilities = {0.05f, 0.2f, 0.1f, 0.2f, 0.45f, 0.0f};
    c.new_class = 4;
    const auto s = candidate_to_suggestion(c, p, 4, 0.87654f);
    // Classes 1 and 3 tie at 0.2 here, and the lower index names the direction of the shift.
    EXPECT_EQ(s.target_class, "Alzheimers");
    // The field keeps two decimals (8765.4 rounds to 8765, so 87.65), while the summary prints
    // one, 87.7%.
    EXPECT_EQ(s.original_prob_pct, std::round(0.87654f * 10000.0f) / 100.0f);
    // Without a flip the field holds the falling probability of the original class, not that of
    // target_class.
    EXPECT_EQ(s.new_prob_pct, 45.0f);
    EXPECT_EQ(s.summary_ru,
              "При коррекции [EDSS: 4.50 → 1] вероятность Multiple_Sclerosis снижается с 87.7% до 45.0% "
              "(сдвиг в сторону Alzheimers).");
  }
}

TEST(Counterfactuals, NewClassTiesGoToTheHigherIndex) {
  PatientInput p = healthy();
  p.updrs_motor = 20.0f;  // entry 3
  // Classes 1 and 3 tie at 0.4 and the higher index wins, the opposite of the tie rule for naming
  // the other class when nothing flips. Entry 3 is the only one that applies, so no pair can add a
  // second suggestion.
  ScriptedModel model(p, {0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f},
                      {{{3}, {0.1f, 0.4f, 0.05f, 0.4f, 0.03f, 0.02f}}});
  const auto s = compute_counterfactuals(model, p, 0, 0.9f);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].target_class, "MCI");
}

TEST(Counterfactuals, Selection) {
  // Patient with entries 2 (EDSS), 3 (UPDRS), 5 (T2), 9 (OCB) and 10 (SWI)
  // applicable; predicted MS at 0.8.
  PatientInput p = healthy();
  p.edss_score = 4.5f;
  p.updrs_motor = 15.0f;
  p.t2_lesions_count = 9.0f;
  p.oligoclonal_bands = 1.0f;
  p.swi_swallow_tail_loss = 1.0f;
  using Script = std::map<std::vector<std::size_t>, ClassProbabilities>;
  using Names = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    Script script;
    // Call number that fails: 1 is the singles batch, 2 the pairs, 0 none.
    int failing_call;
    // In ranked order. Names inside a pair follow the ranking of the singles: in the second case
    // oligoclonal_bands precedes updrs_motor because entry 9 alone drops 0.1 and entry 3 alone
    // drops nothing.
    Names expected;
  };
  // A single or pair that does not flip needs more than a drop of 0.2; 0.28 is enough. Effective
  // singles come first and pairs fill up to three, flipping pairs before others and then by larger
  // drop. So in the third case {9, 10} with 0.35 takes the last place and {2, 3} with 0.3 is left
  // out.
  const Case cases[] = {
      {"a drop of 0.2 is not suggested alone but ranks for the pairs",
       Script{{{2}, row_ms(0.6f, 2, 0.3f)}, {{5}, row_ms(0.7f, 2, 0.2f)}, {{2, 5}, row_ms(0.3f, 2, 0.6f)}},
       0,
       Names{{"edss_score", "t2_lesions_count"}}},
      {"two effective singles, then the first pair in pair order",
       Script{{{2}, row_ms(0.4f, 2, 0.5f)},          // flips, drop 0.4
              {{5}, row_ms(0.5f, 3, 0.3f)},          // drop 0.3, no flip
              {{9}, row_ms(0.7f, 2, 0.2f)},          // drop 0.1
              {{5, 9}, row_ms(0.5f, 3, 0.4f)},       // drop 0.3
              {{2, 9}, row_ms(0.55f, 3, 0.4f)},      // drop 0.25
              {{3, 9}, row_ms(0.2f, 3, 0.7f)}},      // flips
       0,
       Names{{"edss_score"}, {"t2_lesions_count"}, {"oligoclonal_bands", "updrs_motor"}}},
      {"no effective singles: the first three pairs, flips first then drop",
       Script{{{2}, row_ms(0.7f, 2, 0.2f)},
              {{3}, row_ms(0.75f, 2, 0.2f)},
              {{2, 3}, row_ms(0.5f, 2, 0.4f)},    // drop 0.3
              {{2, 5}, row_ms(0.2f, 2, 0.7f)},    // flips, drop 0.6
              {{3, 9}, row_ms(0.1f, 1, 0.5f)},    // flips, drop 0.7
              {{9, 10}, row_ms(0.45f, 2, 0.4f)}}, // drop 0.35
       0,
       Names{{"updrs_motor", "oligoclonal_bands"}, {"edss_score", "t2_lesions_count"}, {"oligoclonal_bands", "swi_swallow_tail_loss"}}},
      {"a pair repeating a flipping single comes after the other pairs",
       Script{{{2}, row_ms(0.3f, 2, 0.6f)},        // flips to Control
              {{2, 3}, row_ms(0.1f, 2, 0.8f)},     // flips to Control, contains entry 2: set aside
              {{3, 5}, row_ms(0.5f, 1, 0.2f)}},    // drop 0.3
       0,
       Names{{"edss_score"}, {"updrs_motor", "t2_lesions_count"}, {"edss_score", "updrs_motor"}}},
      {"the set-aside pair is dropped when three exist without it",
       Script{{{2}, row_ms(0.3f, 2, 0.6f)},
              {{2, 3}, row_ms(0.1f, 2, 0.8f)},
              {{3, 5}, row_ms(0.5f, 1, 0.2f)},
              {{5, 9}, row_ms(0.52f, 1, 0.2f)}},
       0,
       Names{{"edss_score"}, {"updrs_motor", "t2_lesions_count"}, {"t2_lesions_count", "oligoclonal_bands"}}},
      {"a pair flipping to another class is not set aside",
       Script{{{2}, row_ms(0.3f, 2, 0.6f)},
              {{2, 3}, row_ms(0.1f, 5, 0.8f)},
              {{3, 5}, row_ms(0.5f, 1, 0.2f)}},
       0,
       Names{{"edss_score"}, {"edss_score", "updrs_motor"}, {"updrs_motor", "t2_lesions_count"}}},
      {"a failed pair call leaves the singles",
       Script{{{2}, row_ms(0.3f, 2, 0.6f)}, {{2, 3}, row_ms(0.1f, 5, 0.8f)}}, 2, Names{{"edss_score"}}},
      {"a failed singles call gives nothing", Script{{{2}, row_ms(0.3f, 2, 0.6f)}}, 1, Names{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model(p, kMs, c.script);
    model.fail_on_call = c.failing_call;
    const auto suggestions = compute_counterfactuals(model, p, 4, 0.8f);
    EXPECT_EQ(changed(suggestions), c.expected);
    // Singles then pairs: at most two calls, at most 12 and 10 rows.
    ASSERT_GE(model.batches.size(), 1u);
    EXPECT_LE(model.batches.size(), 2u);
    EXPECT_EQ(model.batches[0].size(), 5u);
    if (model.batches.size() == 2) {
      // Five applicable entries make 5 * 4 / 2 = 10 pairs. This holds for the failed pair call
      // too, as the fake records a batch before failing.
      EXPECT_EQ(model.batches[1].size(), 10u);
    }
  }
}

TEST(Counterfactuals, PairPoolRanksByDropThenFlips) {
  // Six applicable singles; the pair batch holds the pairs of the five with
  // the largest drops, ordered (0,1), (0,2), ... by that ranking.
  PatientInput p = healthy();
  p.edss_score = 4.5f;               // 2
  p.updrs_motor = 15.0f;             // 3
  p.t2_lesions_count = 9.0f;         // 5
  p.oligoclonal_bands = 1.0f;        // 9
  p.swi_swallow_tail_loss = 1.0f;    // 10
  p.motor_cortex_atrophy = 0.5f;     // 11
  ScriptedModel model(p, kMs,
                      {{{2}, row_ms(0.75f, 2, 0.1f)},    // drop 0.05
                       {{3}, row_ms(0.6f, 2, 0.1f)},     // drop 0.2
                       {{5}, row_ms(0.6f, 2, 0.7f)},     // drop 0.2, flips: before 3
                       {{9}, row_ms(0.79f, 2, 0.1f)},    // drop 0.01: left out
                       {{10}, row_ms(0.5f, 2, 0.1f)},    // drop 0.3
                       {{11}, row_ms(0.7f, 2, 0.1f)}});  // drop 0.1
  (void)compute_counterfactuals(model, p, 4, 0.8f);
  ASSERT_EQ(model.batches.size(), 2u);
  ASSERT_EQ(model.batches[0].size(), 6u);
  // Drops of 0.3, 0.2, 0.2, 0.1 and 0.05. Entries 5 and 3 have the same drop and the flip puts 5
  // first; entry 9 with 0.01 is sixth and appears in no pair.
  const std::size_t top[] = {10, 5, 3, 11, 2};
  std::vector<FeatureVector22> expected;
  for (std::size_t a = 0; a < 5; ++a) {
    for (std::size_t b = a + 1; b < 5; ++b) {
      const std::size_t pair[] = {top[a], top[b]};
      expected.push_back(build_modified_vec22(p, pair));
    }
  }
  // Compares whole rows in order, so a change in the ranking or in the order of the pairs fails
  // here even if the same ten pairs are sent.
  EXPECT_EQ(model.batches[1], expected);
}

}  // namespace
}  // namespace cortexa
