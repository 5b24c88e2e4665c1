/*
 * Explains a classifier's result for one patient in two independent ways, both of which collect
 * feature vectors first and then ask a BatchPredictor for their class probabilities in bulk. The
 * attribution part switches features from a fixed baseline to the patient's values in shuffled
 * orders and averages how much each switch moves the target class. The counterfactual part sets
 * findings to fixed target values, singly and then in pairs, and keeps the changes that alter the
 * predicted class or clearly lower its probability. Both rely on parallel tables whose positions
 * must agree with the feature vector and with the model's class order. A failed or wrongly sized
 * batch gives no result, except that a failed pair batch still leaves the single changes.
 */
#include "cortexa/inference/explainability.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/sorting.hpp"
#include "percent.hpp"

// Index
//   1. Tables: baseline, feature keys and titles, class names
//   2. Feature attributions (antithetic Shapley)
//   3. Counterfactual suggestions: intervention table, candidates, selection

namespace cortexa {

// ---------------------------------------------------------------------------
// 1. Tables
// ---------------------------------------------------------------------------

const FeatureVector22 kShapleyBaseline = {
    55.0f, 0.0f,  30.0f, 29.0f,    1.0f,     0.0f, 48.0f, 1.5f,  0.0f,  0.81f, 4300.0f,
    22000.0f, 0.0f, 0.0f, 0.02f, 0.0f, 0.51f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};

namespace {

// Positions 0..15 of the vector are the first sixteen input fields, so their
// keys are those fields' names; 16..21 are the derived indices.
constexpr std::array<std::string_view, 22> feature_keys() {
  std::array<std::string_view, 22> keys = {};
  // Copies the names by position, so reordering the input fields renames the attributions as well;
  // the baseline and the Russian titles have to be reordered with them.
  for (std::size_t i = 0; i < 16; ++i) keys[i] = kPatientFieldNames[i];
  keys[16] = "ventricular_brain_ratio";
  keys[17] = "hippocampal_atrophy_score";
  keys[18] = "cognitive_composite_loss";
  keys[19] = "parkinson_motor_index";
  keys[20] = "als_deterioration_score";
  keys[21] = "demyelination_burden_score";
  return keys;
}

}  // namespace

// constinit makes the compiler build the table before the program starts, so code in other static
// initialisers can read it without depending on initialisation order.
constinit const std::array<std::string_view, 22> kFeatureKeys = feature_keys();

const std::array<std::string_view, 22> kFeatureTitlesRu = {
    "Возраст пациента",
    "Биологический пол",
    "Балл по шкале MMSE",
    "Балл по Монреальской шкале (MoCA)",
    "Двигательная шкала MDS-UPDRS",
    "Шкала инвалидизации EDSS",
    "Функциональная шкала БАС (ALSFRS-R)",
    "Шкала астении и утомляемости (FSS)",
    "Длительность симптомов (мес)",
    "Фракция объема паренхимы мозга (nWBV)",
    "Объем гиппокампа (мм³)",
    "Объем боковых желудочков (мм³)",
    "Количество T2/FLAIR очагов",
    "Утрата симптома ласточкина хвоста (SWI)",
    "Атрофия прецентральной извилины (моторная кора)",
    "Олигоклональный IgG в ликворе",
    "Вентрикуло-церебральный индекс (VBR)",
    "Степень атрофии гиппокампа (HAI)",
    "Композитный когнитивный дефицит",
    "Экстрапирамидный индекс паркинсонизма",
    "Индекс гибели двигательных нейронов",
    "Интегральная нагрузка демиелинизации",
};

namespace {

constexpr std::size_t kClassCount = 6;
// Position of "Control" in kClassNames; compute_counterfactuals uses it to leave a confident
// Control result alone.
constexpr std::size_t kControlClass = 2;
// The order must be that of the model's output, because rows of probabilities are indexed with the
// same numbers.
constexpr std::array<std::string_view, kClassCount> kClassNames = {
    "ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons",
};

std::string class_name(std::size_t index) {
  // An index past the end gives an empty name, so texts can still be built for it.
  return index < kClassCount ? std::string(kClassNames[index]) : std::string();
}

// A batch result is usable only with exactly one row per input vector.
bool batch_matches(const Result<std::vector<ClassProbabilities>>& rows, std::size_t expected) {
  // has_value is tested first, so value() isn't called on a failed result. The size test matters
  // because the callers index the rows by their position in the request.
  return rows.has_value() && rows.value().size() == expected;
}


// ---------------------------------------------------------------------------
// 2. Feature attributions
// ---------------------------------------------------------------------------

// SplitMix64: a 64-bit state advanced by the golden-ratio increment and mixed
// by the standard finaliser.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the generator depends on. The state moves
    // before mixing, so the seed itself isn't what gets mixed for the first output.
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Active features differ from the baseline by more than this (strictly).
constexpr float kActiveTolerance = 0.0001f;
// A round walks one shuffled order and its reverse, hence half the order count. kShapleyOrderCount
// has to be even, because the averages are divided by the full count.
constexpr int kShuffleRounds = kShapleyOrderCount / 2;
// A starting capacity and not a limit; both containers grow when more distinct coalitions appear.
constexpr std::size_t kRowReserve = 256;

}  // namespace

std::vector<FeatureAttribution> compute_antithetic_shapley(BatchPredictor& model,
                                                          const FeatureVector22& features,
                                                          std::size_t target_class) {
  // An empty result can mean a bad class, a patient equal to the baseline or a failed model call;
  // the caller can't tell these apart from the return value.
  if (target_class >= kClassCount) return {};

  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < features.size(); ++i) {
    // Features that match the baseline can be left out, which shortens the orders. A NaN feature
    // is left out as well, since its comparison is false.
    if (std::fabs(features[i] - kShapleyBaseline[i]) > kActiveTolerance) active.push_back(i);
  }
  const std::size_t m = active.size();
  if (m == 0) return {};

  // Coalition table: a coalition is a mask over positions in `active`; each
  // distinct coalition is evaluated once, however many orders meet it.
  std::vector<FeatureVector22> rows;
  rows.reserve(kRowReserve);
  std::unordered_map<std::uint32_t, std::size_t> row_of_mask;
  row_of_mask.reserve(kRowReserve);
  // One bit for each active feature, lowest bit first: m = 3 gives 0b111. The shift is done in 64
  // bits, and with at most 22 features the mask fits in 32.
  const std::uint32_t full_mask = static_cast<std::uint32_t>((std::uint64_t{1} << m) - 1);
  // Row 0 has to be the baseline, because the summation below reads its starting probability from
  // there.
  rows.push_back(kShapleyBaseline);
  row_of_mask.emplace(0u, 0);
  // The full coalition uses the patient's own vector, so it also carries differences too small to
  // count as active. m is at least 1 here, so this mask differs from the empty one.
  if (row_of_mask.emplace(full_mask, rows.size()).second) rows.push_back(features);
  const std::size_t full_row = row_of_mask.at(full_mask);

  // (feature, row) for each step of each walked order, m steps per order.
  std::vector<std::pair<std::size_t, std::size_t>> steps;
  steps.reserve(static_cast<std::size_t>(kShapleyOrderCount) * m);
  // Takes any pair of iterators, so the same code walks an order forwards and backwards.
  auto walk = [&](auto first, auto last) {
    FeatureVector22 working = kShapleyBaseline;
    std::uint32_t mask = 0;
    std::size_t k = 0;
    for (auto it = first; it != last; ++it) {
      ++k;
      const std::size_t p = *it;
      const std::size_t f = active[p];
      std::size_t row = full_row;
      // The last step completes the coalition, whose row already exists, so no vector is built for
      // it.
      if (k < m) {
        mask |= std::uint32_t{1} << p;
        working[f] = features[f];
        // The working vector depends on the mask alone and not on the order that led to it, so one
        // row serves all orders that reach the mask. The index is taken before the push, which
        // keeps map and rows in step.
        const auto [entry, inserted] = row_of_mask.emplace(mask, rows.size());
        if (inserted) rows.push_back(working);
        row = entry->second;
      }
      steps.emplace_back(f, row);
    }
  };

  // The seed is fixed and the generator is local, so repeated calls with the same features walk
  // the same orders and earlier calls have no influence.
  SplitMix64 rng(kShapleySeed);
  std::vector<std::size_t> order(m);
  for (std::size_t p = 0; p < m; ++p) order[p] = p;
  for (int round = 0; round < kShuffleRounds; ++round) {
    // Fisher-Yates, continuing from the previous round's order.
    for (std::size_t len = m; len >= 2; --len) {
      // r lies between 0 and len - 1, so an element may be swapped with itself and stay in place.
      const std::size_t r = static_cast<std::size_t>(rng.next() % len);
      std::swap(order[len - 1], order[r]);
    }
    walk(order.begin(), order.end());
    // A feature added early in one order is added late in the other: 2, 0, 1 is paired with 1, 0,
    // 2. Averaging the two tends to cancel the effect of position.
    walk(order.rbegin(), order.rend());  // the antithetic partner
  }

  // All rows go to the model in one call, and the row numbers stored in steps refer to this exact
  // sequence.
  const auto evaluated = model.predict_batch(rows);
  if (!batch_matches(evaluated, rows.size())) return {};
  const std::vector<ClassProbabilities>& probabilities = evaluated.value();

  // Increments are taken in 32-bit floats and summed in 64 bits.
  std::array<double, 22> accumulators{};
  const float v0 = probabilities[0][target_class];
  // steps is a flat list in which m consecutive entries form one order. m is above zero here, so
  // the loop advances.
  for (std::size_t start = 0; start < steps.size(); start += m) {
    // Each order starts again from the baseline. With 0.20 there and 0.35, 0.30, 0.50 after the
    // steps, the features get 0.15, -0.05 and 0.20, which add up to the total change of 0.30.
    float prev = v0;
    for (std::size_t s = start; s < start + m; ++s) {
      const auto [f, row] = steps[s];
      const float v = probabilities[row][target_class];
      accumulators[f] += static_cast<double>(v - prev);
      prev = v;
    }
  }

  std::vector<FeatureAttribution> records;
  records.reserve(m);
  const double risk_threshold = static_cast<double>(0.001f);
  for (std::size_t f : active) {
    // The mean over all orders. As the increments of an order add up to the same total, the
    // attributions sum to the patient's probability minus the baseline's, apart from rounding.
    const double shapley = accumulators[f] / static_cast<double>(kShapleyOrderCount);
    FeatureAttribution record;
    record.feature = std::string(kFeatureKeys[f]);
    record.title_ru = std::string(kFeatureTitlesRu[f]);
    record.patient_value = features[f];
    record.baseline_value = kShapleyBaseline[f];
    record.shap_value = narrow_to_float(shapley);
    // The share in percentage points with one decimal: 0.1234 becomes 123.4, is rounded to 123 and
    // ends as 12.3. The sign is kept.
    record.impact_pct = std::round(record.shap_value * 1000.0f) / 10.0f;
    // Decided on the unrounded double, so a feature shown as 0.1 may or may not count as a driver.
    // Negative contributions, which lower the probability, do not.
    record.is_risk_driver = shapley > risk_threshold;
    records.push_back(std::move(record));
  }
  // Largest magnitude first; NaN compares equal, so a NaN keeps its place.
  stable_sort_by(records.begin(), records.end(), [](const FeatureAttribution& a, const FeatureAttribution& b) {
    // Magnitude alone decides the order, so a strongly protective feature can stand before a
    // weaker risk driver.
    return std::fabs(a.shap_value) > std::fabs(b.shap_value);
  });
  return records;
}

// ---------------------------------------------------------------------------
// 3. Counterfactual suggestions
// ---------------------------------------------------------------------------

namespace {

enum class Direction { below, above };

// One correctable finding: it applies when the current value is beyond the
// threshold in the given direction, and the correction stores the target.
struct Intervention {
  std::string_view key;
  std::string_view label;
  // A pointer to member lets one table both read the field and write its corrected value.
  std::optional<float> PatientInput::*field;
  float default_value;  // the feature vector's value when the field is absent
  Direction direction;
  // The comparison is strict and the threshold lies at or just beside the target, so a value
  // already at the target gets no suggestion: an EDSS of 1.0 is not above 1.0001, while 1.5 is.
  float threshold;
  float target;
};

const std::array<Intervention, kInterventionCount> kInterventions = {{
    {"mmse", "MMSE", &PatientInput::mmse, 28.0f, Direction::below, 28.4999f, 28.5f},
    {"moca", "MoCA", &PatientInput::moca, 27.0f, Direction::below, 27.4999f, 27.5f},
    {"edss_score", "EDSS", &PatientInput::edss_score, 0.0f, Direction::above, 1.0001f, 1.0f},
    {"updrs_motor", "MDS-UPDRS", &PatientInput::updrs_motor, 0.0f, Direction::above, 8.0001f, 8.0f},
    {"alsfrs_r", "ALSFRS-R", &PatientInput::alsfrs_r, 48.0f, Direction::below, 45.9999f, 46.0f},
    {"t2_lesions_count", "T2/FLAIR очаги", &PatientInput::t2_lesions_count, 0.0f, Direction::above, 1.0001f, 1.0f},
    {"hippocampus_vol", "Объем гиппокампа (мм³)", &PatientInput::hippocampus_vol, 4000.0f, Direction::below, 4100.0f, 4100.0f},
    {"ventricles_vol", "Объем желудочков (мм³)", &PatientInput::ventricles_vol, 25000.0f, Direction::above, 24000.0f, 24000.0f},
    {"n_wbv", "nWBV", &PatientInput::n_wbv, 0.78f, Direction::below, 0.7999f, 0.8f},
    {"oligoclonal_bands", "Олигоклональные полосы IgG", &PatientInput::oligoclonal_bands, 0.0f, Direction::above, 0.0001f, 0.0f},
    {"swi_swallow_tail_loss", "Симптом ласточкина хвоста (SWI)", &PatientInput::swi_swallow_tail_loss, 0.0f, Direction::above, 0.0001f, 0.0f},
    {"motor_cortex_atrophy", "Атрофия моторной коры", &PatientInput::motor_cortex_atrophy, 0.0f, Direction::above, 0.0501f, 0.05f},
}};

// These two numbers are positions in kInterventions, as are those in format_target; moving a row
// in the table means changing them too.
constexpr std::size_t kHippocampusEntry = 6;
constexpr std::size_t kVentriclesEntry = 7;
// Five singles give at most ten pairs, which bounds the second batch.
constexpr std::size_t kPairPool = 5;
constexpr std::size_t kMaxSuggestions = 3;
// An absolute fall in probability, not a relative one: from 0.80 to 0.55 or lower.
constexpr float kEffectiveDrop = 0.25f;

// The value the model sees for the entry's field: the field, or its default,
// with the millilitre rule of the two volumes.
float current_value(const PatientInput& input, std::size_t entry) {
  if (entry == kHippocampusEntry) return normalized_hippocampus_vol(input);
  if (entry == kVentriclesEntry) return normalized_ventricles_vol(input);
  const Intervention& iv = kInterventions[entry];
  return (input.*iv.field).value_or(iv.default_value);
}

bool applies(const PatientInput& input, std::size_t entry) {
  const Intervention& iv = kInterventions[entry];
  // An absent field is judged by its default. A missing MMSE is read as 28, which is below
  // 28.4999, so it can still lead to a suggestion. A NaN value fails both comparisons.
  const float value = current_value(input, entry);
  return iv.direction == Direction::below ? value < iv.threshold : value > iv.threshold;
}

bool near_whole(float x) { return std::fabs(x - std::round(x)) < 0.001f; }

// Current values: no decimals for whole numbers of magnitude 10 or more and
// for 0 and 1 (scores, counts, flags), else two.
std::string format_current(float x) {
  // So 24 is shown as "24", 1 as "1", 5 as "5.00" and 0.78 as "0.78".
  const bool whole = near_whole(x) && (std::fabs(x) >= 10.0f || x == 0.0f || x == 1.0f);
  return format_fixed(static_cast<double>(x), whole ? 0 : 2);
}

// Targets: no decimals for whole numbers of magnitude 10 or more and for the
// count and flag entries (EDSS, T2 lesions, oligoclonal bands, SWI).
std::string format_target(std::size_t entry, float x) {
  // These positions are EDSS, T2 lesions, oligoclonal bands and SWI. An EDSS target of 1 is shown
  // as "1", whereas the MDS-UPDRS target of 8 is shown as "8.00".
  const bool integral_entry = entry == 2 || entry == 5 || entry == 9 || entry == 10;
  const bool whole = near_whole(x) && (std::fabs(x) >= 10.0f || integral_entry);
  return format_fixed(static_cast<double>(x), whole ? 0 : 2);
}

std::string format_pct1(float pct) { return format_fixed(static_cast<double>(pct), 1); }

// Arg max with ties going to the higher index.
std::size_t arg_max_high(const ClassProbabilities& p) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < p.size(); ++i) {
    // The >= moves to a later equal value: with 0.4 at positions 0 and 3 and less elsewhere, the
    // answer is 3.
    if (p[i] >= p[best]) best = i;
  }
  return best;
}

// The most probable class other than `excluded`, ties to the lower index.
std::size_t most_probable_other(const ClassProbabilities& p, std::size_t excluded) {
  // kClassCount stands for "none found yet"; the first class that isn't excluded replaces it
  // whatever its probability.
  std::size_t best = kClassCount;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i == excluded) continue;
    if (best == kClassCount || p[i] > p[best]) best = i;
  }
  return best;
}

CfCandidate make_candidate(std::vector<std::size_t> interventions, const ClassProbabilities& row,
                           std::size_t predicted_class, float original_prob) {
  CfCandidate c;
  c.interventions = std::move(interventions);
  c.new_probabilities = row;
  c.new_class = arg_max_high(row);
  // Positive when the change makes the predicted class less likely, negative when more likely. The
  // reference is the probability passed in by the caller, not one computed again here.
  c.probability_drop = original_prob - row[predicted_class];
  c.flips = c.new_class != predicted_class;
  return c;
}

// Either condition is enough, so a change that flips the class counts even if the drop is small.
bool is_effective(const CfCandidate& c) { return c.flips || c.probability_drop >= kEffectiveDrop; }

// Flips first, then the larger drop; NaN drops compare equal.
bool effective_before(const CfCandidate& a, const CfCandidate& b) {
  if (a.flips != b.flips) return a.flips;
  return a.probability_drop > b.probability_drop;
}

std::vector<CfCandidate> effective_sorted(const std::vector<CfCandidate>& all) {
  std::vector<CfCandidate> kept;
  for (const CfCandidate& c : all) {
    if (is_effective(c)) kept.push_back(c);
  }
  stable_sort_by(kept.begin(), kept.end(), effective_before);
  return kept;
}

bool contains(const std::vector<std::size_t>& list, std::size_t value) {
  for (std::size_t v : list) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

FeatureVector22 build_modified_vec22(const PatientInput& input,
                                     std::span<const std::size_t> interventions) {
  // Works on a copy, so the caller's input keeps its values while many variants are built from it.
  PatientInput modified = input;
  for (std::size_t entry : interventions) {
    if (entry >= kInterventionCount) continue;
    const Intervention& iv = kInterventions[entry];
    // Writing the target also makes an absent field present.
    modified.*iv.field = iv.target;
  }
  // The derived indices are computed again from the corrected fields; reusing the patient's old
  // ones would give the model a vector that contradicts itself.
  return build_feature_vector_22(modified, compute_derived_indices(modified));
}

CounterfactualSuggestion candidate_to_suggestion(const CfCandidate& candidate,
                                                 const PatientInput& input,
                                                 std::size_t predicted_class, float original_prob) {
  CounterfactualSuggestion s;
  s.original_prob_pct = detail::percent_2dp(original_prob);

  std::string changes;
  for (std::size_t entry : candidate.interventions) {
    if (entry >= kInterventionCount) continue;
    const Intervention& iv = kInterventions[entry];
    s.changed_features.emplace_back(iv.key);
    if (!changes.empty()) changes += "; ";
    // Produces pieces such as "MMSE: 24 → 28.50", joined by semicolons. The left side is the value
    // the model sees, so an absent field appears with its default.
    changes += std::string(iv.label) + ": " + format_current(current_value(input, entry)) + " → " +
               format_target(entry, iv.target);
  }

  const std::string predicted_name = class_name(predicted_class);
  const float predicted_new_pct = predicted_class < kClassCount
                                      ? detail::percent_2dp(candidate.new_probabilities[predicted_class])
                                      : std::nanf("");
  // The meaning of new_prob_pct depends on this choice: after a flip it is the probability of the
  // new class, otherwise what is left for the predicted class.
  if (candidate.flips) {
    s.target_class = class_name(candidate.new_class);
    s.new_prob_pct = candidate.new_class < kClassCount
                         ? detail::percent_2dp(candidate.new_probabilities[candidate.new_class])
                         : std::nanf("");
    s.summary_ru = "При коррекции [" + changes + "] прогноз смещается с " + predicted_name + " (" +
                   format_pct1(s.original_prob_pct) + "%) к " + s.target_class + " (" +
                   format_pct1(s.new_prob_pct) + "%; вероятность " + predicted_name +
                   " снижается до " + format_pct1(predicted_new_pct) + "%).";
  } else {
    // Without a flip the target is the strongest competitor, named as the direction of the shift
    // although the prediction itself stays the same.
    s.target_class = class_name(most_probable_other(candidate.new_probabilities, predicted_class));
    s.new_prob_pct = predicted_new_pct;
    s.summary_ru = "При коррекции [" + changes + "] вероятность " + predicted_name + " снижается с " +
                   format_pct1(s.original_prob_pct) + "% до " + format_pct1(s.new_prob_pct) +
                   "% (сдвиг в сторону " + s.target_class + ").";
  }
  return s;
}

std::vector<CounterfactualSuggestion> compute_counterfactuals(BatchPredictor& model,
                                                              const PatientInput& input,
                                                              std::size_t predicted_class,
                                                              float original_prob) {
  if (predicted_class >= kClassCount) return {};
  // A Control result with at least 0.75 gets no suggestions; a weaker one is handled like the
  // other classes.
  if (predicted_class == kControlClass && original_prob >= 0.75f) return {};

  // Singles: every applicable intervention on its own.
  std::vector<std::size_t> applicable;
  // Grows together with applicable, so row i belongs to intervention applicable[i].
  std::vector<FeatureVector22> single_rows;
  for (std::size_t entry = 0; entry < kInterventionCount; ++entry) {
    if (!applies(input, entry)) continue;
    applicable.push_back(entry);
    const std::size_t one[] = {entry};
    single_rows.push_back(build_modified_vec22(input, one));
  }
  if (applicable.empty()) return {};
  const auto single_eval = model.predict_batch(single_rows);
  if (!batch_matches(single_eval, single_rows.size())) return {};

  std::vector<CfCandidate> singles;
  singles.reserve(applicable.size());
  for (std::size_t i = 0; i < applicable.size(); ++i) {
    singles.push_back(make_candidate({applicable[i]}, single_eval.value()[i], predicted_class, original_prob));
  }

  // Pair pool: the five singles with the largest drops (flips first on equal
  // drops), effective or not.
  std::vector<CfCandidate> ranked = singles;
  // The drop comes first here, the reverse of effective_before, so a large drop without a flip
  // gets into the pool ahead of a small one with a flip.
  stable_sort_by(ranked.begin(), ranked.end(), [](const CfCandidate& a, const CfCandidate& b) {
    if (a.probability_drop > b.probability_drop) return true;
    if (b.probability_drop > a.probability_drop) return false;
    return a.flips && !b.flips;
  });
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < ranked.size() && i < kPairPool; ++i) top.push_back(ranked[i].interventions[0]);

  const std::vector<CfCandidate> effective_singles = effective_sorted(singles);

  std::vector<std::vector<std::size_t>> pair_lists;
  std::vector<FeatureVector22> pair_rows;
  for (std::size_t a = 0; a < top.size(); ++a) {
    // b starts after a, so each pair is built once and no intervention is paired with itself. With
    // one applicable finding there are no pairs, and the second model call is skipped.
    for (std::size_t b = a + 1; b < top.size(); ++b) {
      pair_lists.push_back({top[a], top[b]});
      pair_rows.push_back(build_modified_vec22(input, pair_lists.back()));
    }
  }
  std::vector<CfCandidate> pairs;
  if (!pair_rows.empty()) {
    const auto pair_eval = model.predict_batch(pair_rows);
    // A failed pair batch leaves pairs empty, and the result is built from the singles alone.
    if (batch_matches(pair_eval, pair_rows.size())) {
      std::vector<CfCandidate> all_pairs;
      for (std::size_t i = 0; i < pair_lists.size(); ++i) {
        all_pairs.push_back(make_candidate(pair_lists[i], pair_eval.value()[i], predicted_class, original_prob));
      }
      pairs = effective_sorted(all_pairs);
    }
  }

  // Selection: singles first; a flipping pair that only repeats a chosen
  // flipping single (same new class, that single's intervention inside it)
  // waits until the other pairs have had their turn.
  std::vector<const CfCandidate*> chosen;
  // chosen holds pointers into effective_singles and pairs, so neither vector may change from here
  // on.
  for (const CfCandidate& c : effective_singles) {
    if (chosen.size() >= kMaxSuggestions) break;
    chosen.push_back(&c);
  }
  std::vector<const CfCandidate*> set_aside;
  for (const CfCandidate& pair : pairs) {
    if (chosen.size() >= kMaxSuggestions) break;
    bool repeats_single = false;
    if (pair.flips) {
      // If correcting MMSE alone already flips the result to Control, the pair MMSE and MoCA with
      // the same outcome adds little and is set aside. A pair leading to another class, or one
      // without that finding, is taken directly.
      for (const CfCandidate* taken : chosen) {
        if (taken->interventions.size() == 1 && taken->flips && taken->new_class == pair.new_class &&
            contains(pair.interventions, taken->interventions[0])) {
          repeats_single = true;
          break;
        }
      }
    }
    if (repeats_single) set_aside.push_back(&pair);
    else chosen.push_back(&pair);
  }
  // Repeating pairs fill just the slots still free, in their sorted order.
  for (const CfCandidate* pair : set_aside) {
    if (chosen.size() >= kMaxSuggestions) break;
    chosen.push_back(pair);
  }

  std::vector<CounterfactualSuggestion> suggestions;
  suggestions.reserve(chosen.size());
  for (const CfCandidate* c : chosen) {
    suggestions.push_back(candidate_to_suggestion(*c, input, predicted_class, original_prob));
  }
  return suggestions;
}

}  // namespace cortexa
