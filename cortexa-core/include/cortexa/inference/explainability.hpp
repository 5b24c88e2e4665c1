#pragma once
// Explanations of a finished prediction: feature attributions (Shapley values
// estimated from antithetic pairs of feature orders) and counterfactual
// suggestions (correctable findings that would move the model away from the
// predicted class). Both work on any batch evaluator of the main model, so
// they can run against the real engine or a model with known answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// Six class probabilities of the main model, in the class order "ALS",
// "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons".
using ClassProbabilities = std::array<float, 6>;

// Evaluates the main diagnostic model on many 22-feature vectors in one call.
class BatchPredictor {
 public:
  virtual ~BatchPredictor() = default;
  // One row of six probabilities per input vector, in input order, or the
  // model's error. A result with another number of rows counts as a failure
  // for the callers below.
  [[nodiscard]] virtual Result<std::vector<ClassProbabilities>> predict_batch(
      std::span<const FeatureVector22> rows) = 0;
};

// The reference patient of the attributions, and the key and Russian title of
// each position of the 22-feature vector.
extern const FeatureVector22 kShapleyBaseline;
extern const std::array<std::string_view, 22> kFeatureKeys;
extern const std::array<std::string_view, 22> kFeatureTitlesRu;

// The seed of the order sampling; every call starts from it, so the same
// input always gives the same attributions.
inline constexpr std::uint64_t kShapleySeed = 0x436F727465786121ULL;
// Orders sampled per call: 6 shuffles, each walked forwards and backwards.
inline constexpr int kShapleyOrderCount = 12;

// Attributions of the active features (|value - baseline| > 0.0001) for the
// probability of `target_class` (0..5), sorted by |shap_value|, largest
// first, ties in ascending feature order. All coalitions go to the model in a
// single batch call. Empty when target_class > 5, when no feature is active
// (the model is then not called) or when the batch call fails; never an error.
std::vector<FeatureAttribution> compute_antithetic_shapley(BatchPredictor& model,
                                                          const FeatureVector22& features,
                                                          std::size_t target_class);

// One evaluated set of interventions of the counterfactual search.
struct CfCandidate {
  std::vector<std::size_t> interventions;  // table positions 0..11, in application order
  std::size_t new_class = 0;               // arg max of new_probabilities, ties to the higher index
  ClassProbabilities new_probabilities{};  // the model's output for the modified patient
  float probability_drop = 0.0f;           // original_prob - new probability of the predicted class
  bool flips = false;                      // new_class != predicted class
};

// Number of entries of the intervention table.
inline constexpr std::size_t kInterventionCount = 12;

// The feature vector of `input` after the listed interventions (positions
// 0..11 of the table, applied in list order; other positions are ignored),
// with the derived indices recomputed from the modified input.
FeatureVector22 build_modified_vec22(const PatientInput& input,
                                     std::span<const std::size_t> interventions);

// The suggestion text and numbers of one candidate; `original_prob` is the
// probability (0..1) of `predicted_class` (0..5) before any change.
CounterfactualSuggestion candidate_to_suggestion(const CfCandidate& candidate,
                                                 const PatientInput& input,
                                                 std::size_t predicted_class, float original_prob);

// At most three suggestions: effective single interventions first, then pairs
// among the five most effective singles. Makes at most two batch calls (the
// singles, then the pairs). Empty when predicted_class > 5, for a "Control"
// prediction with original_prob >= 0.75, when no intervention applies or when
// the first batch call fails; a failed pair call leaves only the singles.
std::vector<CounterfactualSuggestion> compute_counterfactuals(BatchPredictor& model,
                                                              const PatientInput& input,
                                                              std::size_t predicted_class,
                                                              float original_prob);

}  // namespace cortexa
