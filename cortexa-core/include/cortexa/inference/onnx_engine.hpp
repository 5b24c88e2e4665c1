#pragma once
// The clinical engine's model sessions and one call per model: the main
// diagnostic classifier (single and batched), the multiple-sclerosis subclass
// classifier, the three cohort classifiers and the 2D slice classifier.
//
// Tabular models take one 32-bit float input by position and return output 0,
// an int64 label, and output 1, float probabilities. The 2D model takes the
// input named "image" of shape [1, 1, 128, 128].

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/inference/onnx_runtime.hpp"

namespace cortexa {

// Input widths and class counts of the tabular models.
inline constexpr std::size_t kMainFeatureCount = 22;
inline constexpr std::size_t kMainClassCount = 6;
inline constexpr std::size_t kMsFeatureCount = 26;
inline constexpr std::size_t kMsClassCount = 5;
inline constexpr std::size_t kOasisFeatureCount = 8;
inline constexpr std::size_t kParkinsonsFeatureCount = 19;
inline constexpr std::size_t kAlsFeatureCount = 9;
inline constexpr std::size_t kCohortClassCount = 2;

// File names of the six models, also used in error texts.
inline constexpr const char* kMainModelFile = "classifier.onnx";
inline constexpr const char* kMsModelFile = "ms_subclass_classifier.onnx";
inline constexpr const char* kOasisModelFile = "oasis_mri_classifier.onnx";
inline constexpr const char* kParkinsonsModelFile = "parkinsons_updrs_classifier.onnx";
inline constexpr const char* kAlsModelFile = "als_proact_classifier.onnx";
inline constexpr const char* kVision2DModelFile = "mri_2d_vision.onnx";

// A label with the first N probabilities of a tabular model, in output order.
template <std::size_t N>
struct ModelPrediction {
  std::int64_t label = 0;
  std::array<float, N> probabilities{};
};
using MainPrediction = ModelPrediction<kMainClassCount>;
using MsPrediction = ModelPrediction<kMsClassCount>;
using CohortPrediction = ModelPrediction<kCohortClassCount>;

using MainFeatures = std::array<float, kMainFeatureCount>;
using MainProbabilities = std::array<float, kMainClassCount>;

// The six sessions of the clinical engine; all but the main one optional.
// Calls are made by one thread at a time (the runtime allows more).
class OnnxEngine {
 public:
  OnnxEngine(OnnxSession main, std::optional<OnnxSession> ms, std::optional<OnnxSession> oasis,
             std::optional<OnnxSession> parkinsons, std::optional<OnnxSession> als,
             std::optional<OnnxSession> vision_2d);

  // Main classifier on one 22-value vector: the label (0..5, the class order
  // "ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons")
  // and the first six probabilities. Errors: the runtime's message; output
  // types, an empty label, fewer than six probabilities, a label outside 0..5
  // ("classifier.onnx returned label 7 outside 0..5").
  [[nodiscard]] Result<MainPrediction> predict_main(const MainFeatures& features) const;

  // Main classifier on n vectors in one run: row i holds the six
  // probabilities of vector i. Empty input returns empty without a run. The
  // output must have shape [n, C] with C >= 6; row i starts at element i*C.
  // Error when it holds fewer than 6n values: "Unexpected batch probability
  // output length: got {}, expected at least {}".
  [[nodiscard]] Result<std::vector<MainProbabilities>> predict_main_batch(
      std::span<const MainFeatures> rows) const;

  // Subclass classifier on the 26-value vector: nullopt when the session is
  // absent, else the label (0..4: "CIS", "Control", "PPMS", "RRMS", "SPMS")
  // and the first five probabilities, or an error as for predict_main.
  [[nodiscard]] Result<std::optional<MsPrediction>> predict_ms(
      const std::array<float, kMsFeatureCount>& features) const;

  // Cohort classifiers (8, 19 and 9 values): nullopt when the session is
  // absent, else the label as the model gave it (not range-checked) and two
  // probabilities, or an error.
  [[nodiscard]] Result<std::optional<CohortPrediction>> predict_oasis_mri(
      const std::array<float, kOasisFeatureCount>& features) const;
  [[nodiscard]] Result<std::optional<CohortPrediction>> predict_parkinsons(
      const std::array<float, kParkinsonsFeatureCount>& features) const;
  [[nodiscard]] Result<std::optional<CohortPrediction>> predict_als(
      const std::array<float, kAlsFeatureCount>& features) const;

  // The engine's own 2D session on 16384 grey values; error "2D Vision ONNX
  // session is not initialized" when absent, else as run_vision_2d_session.
  [[nodiscard]] Result<Vision2DOutput> predict_vision_2d(std::span<const float> pixels) const;

  // Runs each tabular session once on zeros (main [256, 22], subclass [1, 26],
  // cohorts [1, 8], [1, 19], [1, 9]) so that first predictions are not slowed
  // by the runtime's lazy set-up; outcomes are discarded.
  void warm_up() const;

 private:
  OnnxSession main_;
  std::optional<OnnxSession> ms_;
  std::optional<OnnxSession> oasis_;
  std::optional<OnnxSession> parkinsons_;
  std::optional<OnnxSession> als_;
  std::optional<OnnxSession> vision_2d_;
};

// Runs a 2D vision session on 16384 grey values (value i at row i / 128,
// column i % 128 of a [1, 1, 128, 128] tensor named "image"): the first four
// values of output 0, and all of output 1 when the model has one. Errors:
// "predict_vision_2d expected 16384 pixels, got {}", "Unexpected 2D vision
// probs output length", the runtime's messages.
[[nodiscard]] Result<Vision2DOutput> run_vision_2d_session(const OnnxSession& session,
                                                           std::span<const float> pixels);

}  // namespace cortexa
