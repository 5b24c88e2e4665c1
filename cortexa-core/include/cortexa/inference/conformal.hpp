#pragma once
// Conformal prediction: the calibration scores, their quantiles, and the
// prediction sets (with Russian status and recommendation texts) built from a
// model's class probabilities.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/json.hpp"

namespace cortexa {

// ---------------------------------------------------------------------------
// Calibrator
// ---------------------------------------------------------------------------

// How a prediction set is formed: split conformal with the least-ambiguous
// score, adaptive prediction sets by cumulative mass, or class-conditional.
enum class ConformalMethod { SplitLac, Aps, Mondrian };

// "SplitLac", "Aps" or "Mondrian".
std::string_view conformal_method_name(ConformalMethod method);
// The method as a JSON string of its name.
Json to_json_value(ConformalMethod method);

// Calibration scores from which the set thresholds are taken. Immutable once
// loaded; after loading every score list is sorted ascending, cal_scores is
// non-empty and 1 <= n_cal <= cal_scores.size().
struct ConformalCalibrator {
  std::vector<std::string> classes;  // class names of the calibration run, model order (informational)
  std::vector<float> cal_scores;     // global nonconformity scores (1 - p(true class))
  std::uint64_t n_cal = 0;           // number of calibration cases
  std::vector<float> aps_scores;     // cumulative-mass scores; may be empty
  std::map<std::string, std::vector<float>> mondrian_scores;  // per class; may be empty

  // Parses a calibration document (object or 5-element array form) and
  // normalises it. nullopt when the text does not parse, a required key is
  // missing, a value has the wrong type, or "cal_scores" is empty.
  static std::optional<ConformalCalibrator> from_json_str(std::string_view text);
  // from_json_str on a whole file; nullopt when the file cannot be read or is
  // not valid UTF-8.
  static std::optional<ConformalCalibrator> load_from_file(const std::filesystem::path& path);
  // from_json_str on the calibration compiled into the program
  // ("models/conformal_calibrator.json"); nullopt when none is embedded.
  static std::optional<ConformalCalibrator> embedded_default();

  // Global split-conformal quantile at miscoverage alpha (0.1 asks for 90 %
  // coverage): the k-th smallest of the first n_cal scores.
  float quantile(float alpha) const;
  // Cumulative-mass threshold of the adaptive method; 1 - alpha/2 clamped to
  // [0.85, 0.999] when there are no APS scores.
  float aps_quantile(float alpha) const;
  // Class-conditional quantile of `class_name` (exact match); quantile(alpha)
  // when the class has fewer than 5 scores or none.
  float mondrian_quantile(std::string_view class_name, float alpha) const;
};

// The uncalibrated quantile: linear between the points (0.01, 0.1976),
// (0.05, 0.0183), (0.10, 0.0146), flat outside; NaN gives 0.0146.
float fallback_quantile(float alpha);

// The k-th smallest of `sorted` with k = ceil((1 - alpha) * (n + 1)): index 0
// when k is 0, the largest score when k exceeds n. `sorted` must not be empty.
float conformal_score_at(std::span<const float> sorted, float alpha);

// ---------------------------------------------------------------------------
// Prediction sets
// ---------------------------------------------------------------------------

// One conformal prediction set with its texts.
struct ConformalOutput {
  std::string coverage_guarantee;           // e.g. "90%"
  float alpha = 0.0f;                       // miscoverage level of the request, unrounded
  float threshold = 0.0f;                   // threshold applied, 4 decimals
  std::vector<std::string> prediction_set;  // class names, descending probability
  std::size_t set_size = 0;                 // prediction_set.size()
  bool is_ambiguous = false;                // the set does not single out one diagnosis
  bool is_borderline = false;               // the method's fallback rule completed the set
  std::string top_class;                    // most probable class
  float top_prob_pct = 0.0f;                // its probability in percent, 2 decimals
  std::string status_badge;                 // short status text
  std::string clinical_recommendation;      // longer recommendation text
};

// The JSON value tree of a set: eleven keys named as the fields.
Json to_json_value(const ConformalOutput& output);

// The default class list, the main model's order: "ALS", "Alzheimers",
// "Control", "MCI", "Multiple_Sclerosis", "Parkinsons".
std::span<const std::string> default_conformal_classes();

// The set for `probs` (the i-th belongs to classes[i]) at miscoverage `alpha`
// by `method`; `calibrator` may be null (uncalibrated thresholds). Never fails:
// missing class names and probabilities are handled as documented.
ConformalOutput predict_conformal_with_method(std::span<const float> probs,
                                              std::span<const std::string> classes, float alpha,
                                              ConformalMethod method,
                                              const ConformalCalibrator* calibrator);

// The split-conformal (SplitLac) set with quantile `q_hat`, or
// fallback_quantile(alpha) when it is absent. The high-certainty texts go to
// a single class that passed the threshold only when its probability is at
// least 1 - alpha; every other set gets the uncertainty texts.
ConformalOutput predict_conformal_set_with_classes(std::span<const float> probs,
                                                   std::span<const std::string> classes, float alpha,
                                                   std::optional<float> q_hat);
// predict_conformal_set_with_classes with default_conformal_classes().
ConformalOutput predict_conformal_set(std::span<const float> probs, float alpha,
                                      std::optional<float> q_hat);

// The class name of each index, "Class-<index>" past the end of `classes`.
std::vector<std::string> map_indices_to_classes(std::span<const std::size_t> indices,
                                                std::span<const std::string> classes);

// "name (p%)" for each index with one decimal, joined with ", "; "Class" past
// the end of `classes`, 0 past the end of `probs`; empty for no indices.
std::string format_competing_diagnoses(std::span<const std::size_t> indices,
                                       std::span<const float> probs,
                                       std::span<const std::string> classes);

}  // namespace cortexa
