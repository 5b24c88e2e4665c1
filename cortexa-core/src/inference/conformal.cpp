// Conformal calibrator and prediction sets.
//
//   1. Calibration document reading and normalisation
//   2. Quantiles
//   3. Prediction sets: SplitLac, Aps, Mondrian
//   4. JSON form

#include "cortexa/inference/conformal.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/sorting.hpp"
#include "cortexa/common/text.hpp"
#include "clinical_text.hpp"
#include "percent.hpp"

namespace cortexa {

namespace {

// Status badges and recommendations, one template per method and outcome.
struct ConformalTexts {
  // Both strings are templates: detail::fill_template puts its arguments into the braces in order,
  // so the order of placeholders noted above each constant has to match the argument list at the
  // place of use.
  std::string_view badge;
  std::string_view recommendation;
};

// SplitLac: a single class; placeholders: coverage | 100 x top probability, top class.
constexpr ConformalTexts kLacSingle = {
    "Однозначный клинический фенотип с гарантией покрытия ({})",
    "Диагностическая определенность высокая ({:.1}%). Доверительное множество содержит "
    "единственный класс: {}. Дополнительная верификация не требуется.",
};
// SplitLac: several classes or the fallback rule; placeholders: - | coverage, competing list.
constexpr ConformalTexts kLacUncertain = {
    "Клиническая неопределенность: рекомендована повторная МРТ через 3 месяца или анализ "
    "олигоклональных полос CSF",
    "Внимание: Выявлена клиническая неопределенность. При статистической гарантии покрытия {} "
    "модель не может исключить следующие диагнозы: [{}]. Рекомендована повторная МРТ через 3 "
    "месяца или анализ олигоклональных полос CSF.",
};
// Aps, one class; placeholders: coverage | coverage, top class, 100 x top probability, 100 x tau.
constexpr ConformalTexts kApsSingle = {
    "APS-гарантия покрытия ({}): однозначный клинический фенотип",
    "Адаптивное конформное множество (APS, гарантия {}) содержит единственный диагноз: {} "
    "({:.1}%, порог кумулятивной массы {:.1}%).",
};
// Aps, several classes; placeholders: coverage, set size | coverage, 100 x tau, competing list.
constexpr ConformalTexts kApsSeveral = {
    "APS ({}): дифференциальный спектр из {} диагнозов",
    "Адаптивное конформное множество (APS, гарантия {}, порог массы {:.1}%) включает "
    "конкурирующие диагнозы: [{}]. Рекомендована дифференциальная верификация.",
};
// Mondrian, one class; placeholders: coverage | coverage, tau, class, class, 100 x probability.
constexpr ConformalTexts kMondrianSingle = {
    "Гарантия по классу (Mondrian {}): однозначный фенотип",
    "Гарантия по классу (Mondrian {}) при пороге τ={:.3} для {} подтверждает единственный "
    "диагноз: {} ({:.1}%).",
};
// Mondrian, several classes or the fallback rule; placeholders: coverage, set size |
// coverage, competing list.
constexpr ConformalTexts kMondrianUncertain = {
    "Гарантия по классу (Mondrian {}): неопределенность ({} кл.)",
    "Гарантия по классу (Mondrian {}): модель не может исключить следующие диагнозы: [{}]. "
    "Рекомендована дополнительная МРТ/ЦСЖ верификация.",
};

// ---------------------------------------------------------------------------
// 1. Calibration document
// ---------------------------------------------------------------------------

bool read_scores(const Json& value, std::vector<float>& out) {
  // Accepts an array of numbers, integers included, and an empty array too. A wrong element stops
  // the read with out partly filled; the callers then drop the whole calibrator, so the partial
  // list is not used.
  if (!value.is_array()) return false;
  out.clear();
  out.reserve(value.size());
  for (const Json& x : value) {
    if (!x.is_number()) return false;
    // Scores are stored as 32-bit floats, the type in which the quantiles and thresholds are
    // compared.
    out.push_back(narrow_to_float(x.get<double>()));
  }
  return true;
}

bool read_classes(const Json& value, std::vector<std::string>& out) {
  // Names are appended without clearing out first, unlike read_scores, so the caller has to pass
  // an empty vector; read_calibrator passes the one in a newly made calibrator.
  if (!value.is_array()) return false;
  for (const Json& x : value) {
    if (!x.is_string()) return false;
    out.push_back(x.get<std::string>());
  }
  return true;
}

bool read_count(const Json& value, std::uint64_t& out) {
  // A count held as an unsigned or a non-negative signed integer is taken. A negative number, a
  // floating value such as 120.0 or a string fails, and with it the document.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

bool read_mondrian(const Json& value, std::map<std::string, std::vector<float>>& out) {
  if (!value.is_object()) return false;
  // out[name] creates the class entry before its scores are read. An empty array is valid and
  // leaves an empty list, which mondrian_quantile later treats like a missing class because it
  // holds fewer than 5 scores.
  for (const auto& [name, scores] : value.items()) {
    if (!read_scores(scores, out[name])) return false;
  }
  return true;
}

// The five fields in order, from the object or the array form.
std::optional<ConformalCalibrator> read_calibrator(const Json& doc) {
  ConformalCalibrator cal;
  if (doc.is_object()) {
    const auto classes = doc.find("classes");
    const auto scores = doc.find("cal_scores");
    const auto count = doc.find("n_cal");
    // The class names, the main scores and the count are required in the object form; the other
    // two fields may be left out.
    if (classes == doc.end() || scores == doc.end() || count == doc.end()) return std::nullopt;
    if (!read_classes(*classes, cal.classes) || !read_scores(*scores, cal.cal_scores) ||
        !read_count(*count, cal.n_cal)) {
      return std::nullopt;
    }
    // An optional field that is present must still have the right type. A null or a string here
    // rejects the whole document instead of counting as absent, and the same holds for
    // mondrian_scores below.
    if (const auto aps = doc.find("aps_scores"); aps != doc.end() && !read_scores(*aps, cal.aps_scores)) {
      return std::nullopt;
    }
    if (const auto mondrian = doc.find("mondrian_scores");
        mondrian != doc.end() && !read_mondrian(*mondrian, cal.mondrian_scores)) {
      return std::nullopt;
    }
    return cal;
  }
  if (doc.is_array()) {
    // The array form is positional: classes, cal_scores, n_cal, aps_scores, mondrian_scores. Three
    // to five elements cover the required ones plus the optional tail.
    if (doc.size() < 3 || doc.size() > 5) return std::nullopt;
    if (!read_classes(doc[0], cal.classes) || !read_scores(doc[1], cal.cal_scores) ||
        !read_count(doc[2], cal.n_cal)) {
      return std::nullopt;
    }
    // Mondrian scores can't be given without something in the fourth slot. An empty array works
    // there, since aps_quantile treats an empty list as no APS scores.
    if (doc.size() > 3 && !read_scores(doc[3], cal.aps_scores)) return std::nullopt;
    if (doc.size() > 4 && !read_mondrian(doc[4], cal.mondrian_scores)) return std::nullopt;
    return cal;
  }
  // A document that is a bare number, string, boolean or null has neither form.
  return std::nullopt;
}

// Ascending and stable; a NaN compares equal to everything and stays put.
void sort_scores(std::vector<float>& scores) {
  stable_sort_by(scores, [](float a, float b) { return a < b; });
}


}  // namespace

std::optional<ConformalCalibrator> ConformalCalibrator::from_json_str(std::string_view text) {
  // The steps run in a fixed order: parse, read, reject if there are no main scores, sort, then
  // settle the count. A failure in the first three gives nullopt without saying which one it was.
  Result<Json> doc = parse_json_strict(text);
  if (!doc) return std::nullopt;
  std::optional<ConformalCalibrator> cal = read_calibrator(*doc);
  if (!cal || cal->cal_scores.empty()) return std::nullopt;
  // conformal_score_at picks a score by its rank, so all three score collections must be ascending
  // before a quantile is asked for. Code that fills a calibrator by another route has to sort them
  // itself.
  sort_scores(cal->cal_scores);
  sort_scores(cal->aps_scores);
  for (auto& [name, scores] : cal->mondrian_scores) sort_scores(scores);
  // Keeps n_cal within 1 and the number of scores. With 200 scores, a stated count of 0 or 500
  // becomes 200, while 150 stays as it is.
  if (cal->n_cal == 0 || cal->n_cal > cal->cal_scores.size()) cal->n_cal = cal->cal_scores.size();
  return cal;
}

std::optional<ConformalCalibrator> ConformalCalibrator::load_from_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file_bytes(path);
  // The text is checked as UTF-8 before parsing, so an unreadable file, badly encoded bytes and a
  // malformed document all end in the same nullopt.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return from_json_str(*bytes);
}

std::optional<ConformalCalibrator> ConformalCalibrator::embedded_default() {
  const std::optional<std::string_view> text = find_asset_text("models/conformal_calibrator.json");
  // A missing asset is reported as nullopt, like a failed parse; the caller then has no
  // calibrator, and the prediction functions accept a null pointer for that case.
  if (!text) return std::nullopt;
  return from_json_str(*text);
}

// ---------------------------------------------------------------------------
// 2. Quantiles
// ---------------------------------------------------------------------------

float conformal_score_at(std::span<const float> sorted, float alpha) {
  // The span must be non-empty and ascending. The assert vanishes in builds with NDEBUG, so the
  // callers' own checks for empty lists are what protects the indexing below.
  assert(!sorted.empty() && "callers check for scores first");
  const std::uint64_t n = sorted.size();
  // n + 1 is formed as an integer, then the product is taken in float.
  const float k_real = std::ceil((1.0f - alpha) * static_cast<float>(n + 1));
  // k is the 1-based rank ceil((1 - alpha)(n + 1)). With n = 20 and alpha = 0.1 the product is
  // 18.9, so k = 19 and the score at index 18 is returned.
  const std::uint64_t k = saturating_cast<std::uint64_t>(k_real);
  // The rank can exceed n for short lists: n = 5 and alpha = 0.1 give 5.4, so k = 6, which is
  // capped to the largest score at index 4. At alpha = 1 the rank is 0, and the smallest score is
  // used instead of letting 0 - 1 wrap around.
  const std::uint64_t index = k == 0 ? 0 : std::min(k, n) - 1;
  return sorted[index];
}

float ConformalCalibrator::quantile(float alpha) const {
  // The smaller of the two counts is taken, so that a calibrator whose n_cal was set by hand can't
  // make the span run past its scores. If either is zero, the built-in curve answers.
  const std::uint64_t n = std::min<std::uint64_t>(n_cal, cal_scores.size());
  if (n == 0) return fallback_quantile(alpha);
  return conformal_score_at(std::span<const float>(cal_scores.data(), n), alpha);
}

namespace {
// The adaptive threshold when no APS scores exist: 1 - alpha/2 kept in
// [0.85, 0.999]; NaN alpha gives the floor.
float uncalibrated_aps_threshold(float alpha) {
  // For example alpha = 0.1 gives 0.95, alpha = 0.5 gives 0.75 and is raised to 0.85, and alpha =
  // 0.001 gives 0.9995 and is lowered to 0.999.
  return std::fmin(std::fmax(1.0f - 0.5f * alpha, 0.85f), 0.999f);
}
}  // namespace

float ConformalCalibrator::aps_quantile(float alpha) const {
  // The full APS list is used here; n_cal limits the main scores in quantile and has no part in
  // this one.
  if (aps_scores.empty()) return uncalibrated_aps_threshold(alpha);
  return conformal_score_at(aps_scores, alpha);
}

float ConformalCalibrator::mondrian_quantile(std::string_view class_name, float alpha) const {
  // The lookup needs the exact class name, including case and underscores. A name that isn't found
  // is no error: it goes to the global quantile, which itself goes to fallback_quantile when there
  // are no main scores.
  const auto it = mondrian_scores.find(std::string(class_name));
  // Fewer than 5 scores give no usable class-conditional quantile.
  if (it == mondrian_scores.end() || it->second.size() < 5) return quantile(alpha);
  return conformal_score_at(it->second, alpha);
}

float fallback_quantile(float alpha) {
  // Piecewise linear through (0.01, 0.1976), (0.05, 0.0183), (0.10, 0.0146);
  // 0.1793 and 0.0037 are the steps between the points. NaN falls through.
  if (alpha <= 0.01f) return 0.1976f;
  // The negative divisor turns the distance from the left point into a fraction from 0 to -1, so
  // the step is subtracted. At alpha = 0.03 it is -0.5, giving 0.1976 - 0.08965 = 0.10795.
  if (alpha < 0.05f) return (alpha - 0.01f) / (-0.04f) * 0.1793f + 0.1976f;
  // Same form on the next segment: alpha = 0.075 gives -0.5, so 0.0183 - 0.00185 = 0.01645.
  if (alpha < 0.10f) return (alpha - 0.05f) / (-0.05f) * 0.0037f + 0.0183f;
  // The curve is flat from 0.10 upwards. NaN also arrives here, because the comparisons above are
  // false for it.
  return 0.0146f;
}

std::string_view conformal_method_name(ConformalMethod method) {
  switch (method) {
    case ConformalMethod::SplitLac: return "SplitLac";
    case ConformalMethod::Aps: return "Aps";
    case ConformalMethod::Mondrian: return "Mondrian";
  }
  // Reached for a value outside the enumerators. It gets the same name as the method that
  // predict_conformal_with_method runs in that case.
  return "SplitLac";
}

Json to_json_value(ConformalMethod method) { return Json(std::string(conformal_method_name(method))); }

// ---------------------------------------------------------------------------
// 3. Prediction sets
// ---------------------------------------------------------------------------

std::span<const std::string> default_conformal_classes() {
  // The order is part of the contract: probability i belongs to name i. The array is static, so
  // the returned span stays valid after the call.
  static const std::array<std::string, 6> classes = {
      "ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons",
  };
  return classes;
}

std::vector<std::string> map_indices_to_classes(std::span<const std::size_t> indices,
                                                std::span<const std::string> classes) {
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (std::size_t i : indices) {
    // An index past the names still yields an entry, such as "Class-7", so the result has one name
    // for each index and set_size stays equal to the number of selected classes.
    names.push_back(i < classes.size() ? classes[i] : "Class-" + std::to_string(i));
  }
  return names;
}

std::string format_competing_diagnoses(std::span<const std::size_t> indices, std::span<const float> probs,
                                       std::span<const std::string> classes) {
  std::string out;
  for (std::size_t n = 0; n < indices.size(); ++n) {
    const std::size_t i = indices[n];
    // An index past the probabilities is shown as 0.0%, and one past the names as plain "Class"
    // without its number. A normal result reads like "MCI (42.0%), Control (31.5%)".
    const float p = i < probs.size() ? probs[i] : 0.0f;
    if (n > 0) out += ", ";
    out += detail::fill_template("{} ({:.1}%)", {i < classes.size() ? std::string_view(classes[i]) : "Class",
                                                 format_fixed(100.0f * p, 1)});
  }
  return out;
}

namespace {

struct ScoredClass {
  // The position in the caller's probability list, kept through sorting so that names,
  // probabilities and per-class thresholds can still be looked up.
  std::size_t index;
  float prob;
};

// What every method shares: the classes by descending probability
// (stable; ties and NaN keep index order), the top class and the coverage text.
struct Ranking {
  std::vector<ScoredClass> sorted;
  std::size_t top_index = 0;
  float top_prob = 0.0f;
  std::string top_class;
  std::string coverage;
};

Ranking rank(std::span<const float> probs, std::span<const std::string> classes, float alpha) {
  Ranking r;
  r.sorted.reserve(probs.size());
  for (std::size_t i = 0; i < probs.size(); ++i) r.sorted.push_back({i, probs[i]});
  stable_sort_by(r.sorted, [](const ScoredClass& a, const ScoredClass& b) { return a.prob > b.prob; });
  // With no probabilities the defaults stand: index 0 with probability 0, and so the first class
  // name if there is one.
  if (!r.sorted.empty()) {
    r.top_index = r.sorted.front().index;
    r.top_prob = r.sorted.front().prob;
  }
  r.top_class = r.top_index < classes.size() ? classes[r.top_index] : "Unknown";
  // The coverage text is a whole percentage, rounded with halves away from zero: alpha = 0.1 gives
  // "90%" and alpha = 0.125 gives 87.5, shown as "88%".
  const float coverage_pct = std::round((1.0f - alpha) * 100.0f);
  r.coverage = std::to_string(saturating_cast<std::uint32_t>(coverage_pct)) + "%";
  return r;
}

ConformalOutput start_output(const Ranking& r, float alpha, float threshold, std::span<const std::size_t> set,
                             std::span<const std::string> classes) {
  // Fills what the three methods have in common. The borderline and ambiguity flags, the badge and
  // the recommendation depend on the method and are left to the caller.
  ConformalOutput out;
  out.coverage_guarantee = r.coverage;
  out.alpha = alpha;
  // The four-decimal rounding is for the report; the classes were already chosen against the
  // unrounded threshold.
  out.threshold = round_to(threshold, 4);
  out.prediction_set = map_indices_to_classes(set, classes);
  out.set_size = out.prediction_set.size();
  out.top_class = r.top_class;
  out.top_prob_pct = detail::percent_2dp(r.top_prob);
  return out;
}

std::string pct1(float p) { return format_fixed(100.0f * p, 1); }

ConformalOutput split_lac(std::span<const float> probs, std::span<const std::string> classes, float alpha,
                          float q) {
  const Ranking r = rank(probs, classes, alpha);
  // A class enters when 1 - p is at most q, written as p >= 1 - q. With q = 0.1976 the threshold
  // is 0.8024. The floor of 0.01 takes over for q above 0.99, and also for a NaN q, since fmax
  // ignores NaN.
  const float threshold = std::fmax(1.0f - q, 0.01f);
  std::vector<std::size_t> set;
  for (const ScoredClass& c : r.sorted) {
    // The walk follows the ranking, so the set is listed from the most to the least probable
    // class.
    if (c.prob >= threshold) set.push_back(c.index);
  }
  bool fallback = false;
  // No class reached the threshold. At alpha = 0.05 the built-in q is 0.0183 and the threshold
  // 0.9817: probabilities 0.60 and 0.30 both miss it, and as 0.60 is below 0.95 both are reported.
  // A top value of 0.97 would be reported alone.
  if (set.empty()) {
    fallback = true;
    if (!r.sorted.empty()) {
      set.push_back(r.sorted[0].index);
      // Written as a negated comparison so that a NaN top probability also brings in the second
      // class.
      if (!(r.top_prob >= 1.0f - alpha) && r.sorted.size() > 1) set.push_back(r.sorted[1].index);
    }
  }
  ConformalOutput out = start_output(r, alpha, threshold, set, classes);
  out.is_borderline = fallback;
  // A set of one class that came from the fallback still counts as ambiguous.
  out.is_ambiguous = out.set_size >= 2 || fallback;
  // "No further verification needed" only where the single class carries at
  // least 1 - alpha of the probability itself: a set of one class above a
  // lower calibrated threshold holds the true class less often than that.
  const bool certain = r.top_prob >= 1.0f - alpha;
  // With q = 0.4 the threshold is 0.6, so a top probability of 0.7 gives a set of one. At alpha =
  // 0.1 that is below 0.9, so the uncertain wording is used although is_ambiguous and
  // is_borderline are both false.
  if (out.set_size < 2 && !fallback && certain) {
    out.status_badge = detail::fill_template(kLacSingle.badge, {r.coverage});
    out.clinical_recommendation = detail::fill_template(kLacSingle.recommendation, {pct1(r.top_prob), r.top_class});
  } else {
    // This badge has no placeholders and is copied unchanged.
    out.status_badge = std::string(kLacUncertain.badge);
    out.clinical_recommendation = detail::fill_template(
        kLacUncertain.recommendation, {r.coverage, format_competing_diagnoses(set, probs, classes)});
  }
  return out;
}

ConformalOutput aps(std::span<const float> probs, std::span<const std::string> classes, float alpha,
                    const ConformalCalibrator* calibrator) {
  const Ranking r = rank(probs, classes, alpha);
  // With no calibrator, or with one that has no APS scores, the same formula supplies tau.
  const float tau = calibrator ? calibrator->aps_quantile(alpha) : uncalibrated_aps_threshold(alpha);
  std::vector<std::size_t> set;
  float mass = 0.0f;
  if (!r.sorted.empty()) {
    set.push_back(r.sorted[0].index);
    mass = r.sorted[0].prob;
    // The mass is tested before a class is added, so the class that carries it over tau is
    // included. With tau = 0.95 and probabilities 0.60, 0.25, 0.12, 0.03 the mass goes 0.60, 0.85,
    // 0.97, and the set has three classes.
    for (std::size_t next = 1; mass < tau && next < r.sorted.size(); ++next) {
      set.push_back(r.sorted[next].index);
      mass += r.sorted[next].prob;
    }
  }
  ConformalOutput out = start_output(r, alpha, tau, set, classes);
  // Every class was taken and the mass still falls short of tau.
  out.is_borderline = !r.sorted.empty() && tau > mass + 0.00001f;
  out.is_ambiguous = out.set_size >= 2;
  // An empty probability list also takes this branch, with a set of size zero; the text then uses
  // the ranking's defaults.
  if (out.set_size < 2) {
    out.status_badge = detail::fill_template(kApsSingle.badge, {r.coverage});
    out.clinical_recommendation =
        detail::fill_template(kApsSingle.recommendation, {r.coverage, r.top_class, pct1(r.top_prob), pct1(tau)});
  } else {
    out.status_badge = detail::fill_template(kApsSeveral.badge, {r.coverage, std::to_string(out.set_size)});
    out.clinical_recommendation = detail::fill_template(
        kApsSeveral.recommendation, {r.coverage, pct1(tau), format_competing_diagnoses(set, probs, classes)});
  }
  return out;
}

ConformalOutput mondrian(std::span<const float> probs, std::span<const std::string> classes, float alpha,
                         const ConformalCalibrator* calibrator) {
  const Ranking r = rank(probs, classes, alpha);
  // Serves the case without a calibrator, where one threshold from the built-in curve holds for
  // all classes.
  const float global_threshold = std::fmax(1.0f - fallback_quantile(alpha), 0.01f);
  auto class_threshold = [&](std::size_t i) {
    if (!calibrator) return global_threshold;
    // A class past the end of the names is looked up as "Unknown", which
    // falls back to the global calibrated quantile.
    const std::string_view name = i < classes.size() ? std::string_view(classes[i]) : "Unknown";
    return std::fmax(1.0f - calibrator->mondrian_quantile(name, alpha), 0.01f);
  };

  std::vector<std::size_t> set;
  for (const ScoredClass& c : r.sorted) {
    // Thresholds differ by class, so a less probable class can enter while a more probable one
    // stays out: with A at 0.55 against 0.80 and B at 0.35 against 0.30, the set is B alone. Hence
    // the loop can't stop at the first miss.
    if (c.prob >= class_threshold(c.index)) set.push_back(c.index);
  }
  bool fallback = false;
  // Unlike split_lac, this fallback takes classes until their mass reaches 1 - alpha, however many
  // that needs: at alpha = 0.1, probabilities 0.50, 0.30, 0.15 give 0.95 and three classes. The
  // small tolerance absorbs rounding in the float sum.
  if (set.empty() && !r.sorted.empty()) {
    fallback = true;
    float mass = 0.0f;
    for (const ScoredClass& c : r.sorted) {
      set.push_back(c.index);
      mass += c.prob;
      if (mass >= (1.0f - alpha) - 0.00001f) break;
    }
  }
  // The reported threshold is that of the top class, even when the set holds a different class.
  const float top_threshold = r.sorted.empty() ? global_threshold : class_threshold(r.top_index);
  ConformalOutput out = start_output(r, alpha, top_threshold, set, classes);
  out.is_borderline = fallback;
  out.is_ambiguous = out.set_size >= 2 || fallback;
  if (out.set_size < 2 && !fallback) {
    // The single member need not be the top class (its own threshold may be
    // lower); the text names the class that is actually in the set, with its
    // threshold and probability. With no classes at all it names the top class.
    std::string_view name = r.top_class;
    float member_threshold = top_threshold;
    float member_prob = r.top_prob;
    if (!set.empty()) {
      // name is a view into out.prediction_set, so that vector must stay unchanged until the
      // templates below are filled.
      name = out.prediction_set.front();
      member_threshold = class_threshold(set.front());
      member_prob = probs[set.front()];
    }
    out.status_badge = detail::fill_template(kMondrianSingle.badge, {r.coverage});
    out.clinical_recommendation = detail::fill_template(
        kMondrianSingle.recommendation,
        {r.coverage, format_fixed(member_threshold, 3), name, name, pct1(member_prob)});
  } else {
    out.status_badge = detail::fill_template(kMondrianUncertain.badge, {r.coverage, std::to_string(out.set_size)});
    out.clinical_recommendation = detail::fill_template(
        kMondrianUncertain.recommendation, {r.coverage, format_competing_diagnoses(set, probs, classes)});
  }
  return out;
}

}  // namespace

ConformalOutput predict_conformal_set_with_classes(std::span<const float> probs, std::span<const std::string> classes,
                                                   float alpha, std::optional<float> q_hat) {
  // A q_hat given by the caller is used as it is; without one, the built-in curve for alpha
  // decides.
  return split_lac(probs, classes, alpha, q_hat ? *q_hat : fallback_quantile(alpha));
}

ConformalOutput predict_conformal_set(std::span<const float> probs, float alpha, std::optional<float> q_hat) {
  // For callers whose probabilities follow the order of default_conformal_classes.
  return predict_conformal_set_with_classes(probs, default_conformal_classes(), alpha, q_hat);
}

ConformalOutput predict_conformal_with_method(std::span<const float> probs, std::span<const std::string> classes,
                                              float alpha, ConformalMethod method,
                                              const ConformalCalibrator* calibrator) {
  // The other two methods look up their own thresholds, so they get the calibrator itself.
  // SplitLac leaves the switch and needs just one number from it.
  switch (method) {
    case ConformalMethod::Aps: return aps(probs, classes, alpha, calibrator);
    case ConformalMethod::Mondrian: return mondrian(probs, classes, alpha, calibrator);
    case ConformalMethod::SplitLac: break;
  }
  std::optional<float> q_hat;
  // Without a calibrator q_hat stays empty, which makes the called function use fallback_quantile.
  if (calibrator) q_hat = calibrator->quantile(alpha);
  return predict_conformal_set_with_classes(probs, classes, alpha, q_hat);
}

// ---------------------------------------------------------------------------
// 4. JSON form
// ---------------------------------------------------------------------------

Json to_json_value(const ConformalOutput& o) {
  Json out = Json::object();
  out["coverage_guarantee"] = o.coverage_guarantee;
  // Floats are widened explicitly. The double has exactly the float's value, so 0.95f is stored as
  // about 0.949999988 and not as 0.95.
  out["alpha"] = static_cast<double>(o.alpha);
  out["threshold"] = static_cast<double>(o.threshold);
  out["prediction_set"] = o.prediction_set;
  out["set_size"] = static_cast<std::uint64_t>(o.set_size);
  out["is_ambiguous"] = o.is_ambiguous;
  out["is_borderline"] = o.is_borderline;
  out["top_class"] = o.top_class;
  out["top_prob_pct"] = static_cast<double>(o.top_prob_pct);
  out["status_badge"] = o.status_badge;
  out["clinical_recommendation"] = o.clinical_recommendation;
  return out;
}

}  // namespace cortexa
