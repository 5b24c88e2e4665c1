/*
 * Tests two linked parts: a calibrator that turns JSON score lists into quantiles, and the
 * prediction sets built from a probability vector by the SplitLac, Aps and Mondrian rules. The
 * calibrator tests load documents and check which score each alpha selects, what happens to
 * missing or short lists, and which documents are refused. The set tests pass probabilities, alpha
 * and an optional calibrator to the predict functions and compare members, flags, threshold and
 * texts. Without a calibrator the thresholds come from a fixed fallback curve, so many expected
 * values need no data file. A randomised test runs the same rules in a numpy script and compares
 * thresholds bit for bit.
 */
#include "cortexa/inference/conformal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/json.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The order matters as much as the names: tests turn a probability's index into a name through
// this list, so index 3 is MCI. The CLASSES list in the numpy script further down must keep the
// same order.
const std::vector<std::string> kSix = {"ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"};

// The reference calibration: 1080 cases whose quantiles are the table below.
std::string reference_text() { return test::read_file(test::test_data("conformal/reference_calibration.json")); }

// Uses EXPECT because the fatal ASSERT macros of gtest work only in functions returning void. If
// loading fails, the test is marked failed and the caller receives a default-constructed
// calibrator.
ConformalCalibrator reference() {
  std::optional<ConformalCalibrator> cal = ConformalCalibrator::from_json_str(reference_text());
  EXPECT_TRUE(cal.has_value());
  return cal.value_or(ConformalCalibrator{});
}

// The reference document with one top-level member replaced.
std::string reference_with(const std::string& key, const Json& value) {
  // The edit is made on the parsed tree and written back to text, so the changed document goes
  // through the same loader as any other.
  Result<Json> doc = parse_json_strict(reference_text());
  EXPECT_TRUE(doc.has_value());
  (*doc)[key] = value;
  return write_json(*doc).value();
}

// A quantile is the score of rank k = ceil((1 - alpha) x (n + 1)) in ascending order, not an
// interpolation between two scores. That is why the table can be compared exactly: each entry is
// itself a member of a score list.
TEST(ConformalCalibratorTest, ReferenceQuantileTable) {
  struct Row {
    float alpha;
    float quantile;
    float aps;
    float per_class[6];  // kSix order
  };
  const Row rows[] = {
      {0.01f, 0.197596f, 0.987564f, {0.227128f, 0.518136f, 0.022295f, 0.348129f, 0.197596f, 0.329743f}},
      {0.05f, 0.018270f, 0.987513f, {0.015055f, 0.045020f, 0.014947f, 0.017210f, 0.017997f, 0.084522f}},
      {0.10f, 0.014595f, 0.987368f, {0.014301f, 0.018496f, 0.014042f, 0.013667f, 0.014838f, 0.018270f}},
  };
  const ConformalCalibrator cal = reference();
  EXPECT_EQ(cal.n_cal, 1080u);
  EXPECT_EQ(cal.cal_scores.size(), 1080u);
  EXPECT_EQ(cal.classes, kSix);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alpha);
    // Exact comparison of floats is intended here; a tolerance could hide a rank that is off by
    // one, since neighbouring scores can lie very close together.
    EXPECT_EQ(cal.quantile(row.alpha), row.quantile);
    EXPECT_EQ(cal.aps_quantile(row.alpha), row.aps);
    // Each class has its own score list, so n in the rank formula is that class's count and not
    // 1080.
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(cal.mondrian_quantile(kSix[c], row.alpha), row.per_class[c]) << kSix[c];
  }
  // 0.9 x 1081 = 972.9, so alpha 0.1 takes the 973rd smallest score.
  EXPECT_EQ(cal.quantile(0.1f), cal.cal_scores[972]);
  // 0.99 x 1081 = 1070.19, rounded up to the 1071st smallest score, which is index 1070.
  EXPECT_EQ(cal.quantile(0.01f), cal.cal_scores[1070]);
}

// The rank is clamped to the list before it becomes an index, so no alpha can read outside it.
// Alpha -1 asks for rank 2 x 1081 = 2162 and gets the largest score; alpha 1.5 gives a negative
// rank and gets the smallest. NaN must also end at the smallest.
TEST(ConformalCalibratorTest, IndexRuleAtTheEnds) {
  const ConformalCalibrator cal = reference();
  struct Case {
    float alpha;
    std::size_t index;
  };
  const Case cases[] = {
      {0.0f, 1079},  // k = n + 1 is capped at n
      {-1.0f, 1079},
      {1.0f, 0},  // k = 0
      {1.5f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.2f, 864},  // ceil(0.8 x 1081) = 865
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(cal.quantile(c.alpha), cal.cal_scores[c.index]);
  }
}

// n_cal states how many scores count. Zero means the whole list, a number above the list length is
// cut to that length, and a smaller one keeps that many of the smallest scores.
TEST(ConformalCalibratorTest, CaseCountRules) {
  const ConformalCalibrator full = reference();
  struct Case {
    int n_cal;
    // The value n_cal must hold after loading, which may differ from the one in the document.
    std::uint64_t normalised;
    float alpha_0_1;  // quantile at alpha 0.1
  };
  const Case cases[] = {
      {0, 1080, full.cal_scores[972]},
      {5000, 1080, full.cal_scores[972]},
      // Only the 100 smallest scores count: ceil(0.9 x 101) = 91.
      {100, 100, full.cal_scores[90]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_cal);
    // The limit is applied at load time, so each case needs its own document; changing the field
    // of a loaded calibrator would skip the step under test.
    std::optional<ConformalCalibrator> cal = ConformalCalibrator::from_json_str(reference_with("n_cal", c.n_cal));
    ASSERT_TRUE(cal.has_value());
    EXPECT_EQ(cal->n_cal, c.normalised);
    EXPECT_EQ(cal->quantile(0.1f), c.alpha_0_1);
  }
}

// Quantiles are read by index, so loading must sort each list. In a descending list of 1080
// scores, index 972 would hold the 108th smallest score instead of the 973rd.
TEST(ConformalCalibratorTest, ScoresInAnyOrderGiveTheSameQuantiles) {
  const ConformalCalibrator sorted = reference();
  Result<Json> doc = parse_json_strict(reference_text());
  ASSERT_TRUE(doc.has_value());
  // Takes the list by reference, so the document itself is changed and not a copy.
  auto reverse = [](Json& list) { std::reverse(list.begin(), list.end()); };
  reverse((*doc)["cal_scores"]);
  reverse((*doc)["aps_scores"]);
  for (auto& [name, list] : (*doc)["mondrian_scores"].items()) reverse(list);
  std::optional<ConformalCalibrator> cal = ConformalCalibrator::from_json_str(write_json(*doc).value());
  ASSERT_TRUE(cal.has_value());
  // The lists are compared as well as the quantiles, because a few quantiles could agree by chance
  // while other positions are out of order.
  EXPECT_EQ(cal->cal_scores, sorted.cal_scores);
  EXPECT_EQ(cal->aps_scores, sorted.aps_scores);
  EXPECT_EQ(cal->mondrian_scores, sorted.mondrian_scores);
  for (float alpha : {0.01f, 0.05f, 0.1f, 0.2f}) {
    EXPECT_EQ(cal->quantile(alpha), sorted.quantile(alpha));
    EXPECT_EQ(cal->mondrian_quantile("MCI", alpha), sorted.mondrian_quantile("MCI", alpha));
  }
}

// The APS and per-class lists are optional. Without APS scores a formula in alpha takes over, and
// without a usable class list the global quantile does.
TEST(ConformalCalibratorTest, FallbacksOfApsAndMondrian) {
  std::optional<ConformalCalibrator> minimal =
      ConformalCalibrator::from_json_str(R"({"classes": ["A"], "cal_scores": [0.3, 0.1, 0.2], "n_cal": 3})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->cal_scores, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  struct Case {
    float alpha;
    float aps;
  };
  // The APS default is 1 - alpha / 2, held between 0.85 and 0.999. Alpha 0.1 gives 0.95, alpha 0.5
  // gives 0.75 and is raised to 0.85, and alpha 0 gives 1 and is lowered to 0.999. NaN ends at the
  // lower bound.
  const Case cases[] = {{0.1f, 0.95f}, {0.5f, 0.85f}, {0.0f, 0.999f}, {std::numeric_limits<float>::quiet_NaN(), 0.85f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(minimal->aps_quantile(c.alpha), c.aps);
    EXPECT_EQ(minimal->mondrian_quantile("A", c.alpha), minimal->quantile(c.alpha));
  }

  // A class list is used from five scores on. The single global score 0.5 makes a fallback easy to
  // see, since it is the global answer for every alpha and appears in neither class list.
  std::optional<ConformalCalibrator> cal = ConformalCalibrator::from_json_str(
      R"({"classes": [], "cal_scores": [0.5], "n_cal": 1,
          "mondrian_scores": {"four": [0.1, 0.2, 0.3, 0.4], "five": [0.9, 0.1, 0.2, 0.3, 0.4]}})");
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(cal->mondrian_quantile("Unknown", 0.1f), 0.5f);
  // Four scores are one short of the minimum, so the list is ignored. Its own answer would have
  // been 0.4.
  EXPECT_EQ(cal->mondrian_quantile("four", 0.1f), 0.5f);
  EXPECT_EQ(cal->mondrian_quantile("Five", 0.1f), 0.5f);  // case-sensitive
  EXPECT_EQ(cal->mondrian_quantile("five", 0.1f), 0.9f);  // ceil(0.9 x 6) = 6 > 5: the largest
  // The list is sorted on loading to 0.1, 0.2, 0.3, 0.4, 0.9, and the third of these is 0.3. In
  // document order the third score would be 0.2.
  EXPECT_EQ(cal->mondrian_quantile("five", 0.5f), 0.3f);  // ceil(0.5 x 6) = 3
}

// The curve is linear between the points (0.01, 0.1976), (0.05, 0.0183) and (0.10, 0.0146), and
// flat on both sides. At alpha 0.03, halfway between the first two, it gives (0.1976 + 0.0183) / 2
// = 0.10795.
TEST(ConformalCalibratorTest, FallbackQuantileCurve) {
  struct Case {
    float alpha;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.1976f},    {0.01f, 0.1976f},  {0.03f, 0.10795f}, {0.05f, 0.0183f},
      {0.075f, 0.01645f}, {0.1f, 0.0146f},   {0.2f, 0.0146f},   {std::numeric_limits<float>::quiet_NaN(), 0.0146f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    // The interpolated values carry float rounding from several operations, so this check allows a
    // tiny difference where the table checks allow none.
    EXPECT_NEAR(fallback_quantile(c.alpha), c.expected, 2e-7f);
  }
  // Without scores the global quantile is the curve.
  ConformalCalibrator empty;
  // A default-constructed calibrator is therefore usable: it answers from the curve instead of
  // indexing into an empty list.
  EXPECT_EQ(empty.quantile(0.03f), fallback_quantile(0.03f));
}

// A document may be an object or a positional array in the order classes, cal_scores, n_cal,
// aps_scores, mondrian_scores. The last two may be left out of either form.
TEST(ConformalCalibratorTest, DocumentsThatLoadAndThatDoNot) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Unknown members such as "extra" are ignored, but a repeated key, trailing text or a value of
  // the wrong type rejects the whole document. Arrays load with three or five entries and fail
  // with two or six. An empty global list is refused even when APS scores are present.
  const Case cases[] = {
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1, "quantiles": {"0.1": 1}, "extra": "x"})", true},
      {R"([["A"], [0.2, 0.1], 0])", true},
      {R"([["A"], [0.2, 0.1], 0, [0.9], {"A": [0.1]}])", true},
      {R"({"classes": ["A"], "cal_scores": [], "n_cal": 0, "aps_scores": [0.5]})", false},  // no global scores
      {R"({"cal_scores": [0.1], "n_cal": 1})", false},
      {R"({"classes": ["A"], "n_cal": 1})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1]})", false},
      {R"({"classes": [1], "cal_scores": [0.1], "n_cal": 1})", false},
      {R"({"classes": ["A"], "cal_scores": ["0.1"], "n_cal": 1})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": -1})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1.5})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1, "aps_scores": {}})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1, "mondrian_scores": {"A": 0.1}})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1, "n_cal": 1})", false},
      {R"({"classes": ["A"], "cal_scores": [0.1], "n_cal": 1} trailing)", false},
      {R"([["A"], [0.1]])", false},
      {R"([["A"], [0.1], 1, [], {}, 7])", false},
      {"", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConformalCalibrator::from_json_str(c.text).has_value(), c.loads);
  }
}

// A file that cannot be read or decoded must give an empty optional, not an exception or a
// half-filled calibrator.
TEST(ConformalCalibratorTest, LoadsFromFile) {
  EXPECT_TRUE(ConformalCalibrator::load_from_file(test::test_data("conformal/reference_calibration.json")).has_value());
  test::TempDir dir;
  EXPECT_FALSE(ConformalCalibrator::load_from_file(dir / "missing.json").has_value());
  // The byte 0xE9 followed by a quote is not valid UTF-8, though the text is otherwise a
  // well-formed calibration. The escaped quote after it also ends the hex escape, which would
  // otherwise swallow any hex digits that follow.
  test::write_file(dir / "latin1.json", std::string("{\"classes\": [\"Caf\xe9\"], \"cal_scores\": [0.1], \"n_cal\": 1}"));
  EXPECT_FALSE(ConformalCalibrator::load_from_file(dir / "latin1.json").has_value());
  EXPECT_FALSE(ConformalCalibrator::load_from_file(dir.path()).has_value());  // a folder
}

// A calibration document's informational "quantiles" and
// "class_coverage_stats" were computed by the tool that wrote it; the quantile
// rules here must give the same values from the score lists.
void expect_informational_values_match(std::string_view text, const ConformalCalibrator& cal) {
  Result<Json> doc = parse_json_strict(text);
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->contains("quantiles"));
  for (const auto& [alpha_text, value] : doc->at("quantiles").items()) {
    SCOPED_TRACE(alpha_text);
    float alpha = 0.0f;
    // The keys are alphas written as text. Parsing straight to float gives the same value as a
    // literal like 0.1f, so the rank computed from it matches what callers of quantile get.
    const auto parsed = std::from_chars(alpha_text.data(), alpha_text.data() + alpha_text.size(), alpha);
    ASSERT_EQ(parsed.ec, std::errc());
    // The document holds doubles while the calibrator stores floats; both sides must be narrowed
    // the same way before an exact comparison makes sense.
    EXPECT_EQ(cal.quantile(alpha), static_cast<float>(value.get<double>()));
  }
  ASSERT_TRUE(doc->contains("class_coverage_stats"));
  for (const auto& [name, stats] : doc->at("class_coverage_stats").items()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(cal.mondrian_scores.count(name));
    // The count is checked before the quantiles because it enters the rank: with another n the
    // formula would select another score.
    EXPECT_EQ(cal.mondrian_scores.at(name).size(), stats.at("n_cal").get<std::size_t>());
    // The number in the key is the coverage in percent, so q90 belongs to alpha 0.1, q95 to 0.05
    // and q99 to 0.01.
    EXPECT_EQ(cal.mondrian_quantile(name, 0.1f), static_cast<float>(stats.at("q90_mondrian").get<double>()));
    EXPECT_EQ(cal.mondrian_quantile(name, 0.05f), static_cast<float>(stats.at("q95_mondrian").get<double>()));
    EXPECT_EQ(cal.mondrian_quantile(name, 0.01f), static_cast<float>(stats.at("q99_mondrian").get<double>()));
  }
}

TEST(ConformalCalibratorTest, ReferenceInformationalValues) {
  expect_informational_values_match(reference_text(), reference());
}

// A build without the embedded asset skips this test instead of failing. When the text is present,
// it must load through embedded_default and agree with its own informational values.
TEST(ConformalCalibratorTest, EmbeddedDefaultIsOurOwnCalibration) {
  const std::optional<std::string_view> text = find_asset_text("models/conformal_calibrator.json");
  if (!text) GTEST_SKIP() << "no calibration embedded in this build";
  std::optional<ConformalCalibrator> cal = ConformalCalibrator::embedded_default();
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(cal->classes, kSix);
  EXPECT_EQ(cal->n_cal, 1080u);
  EXPECT_EQ(cal->cal_scores.size(), 1080u);
  EXPECT_EQ(cal->aps_scores.size(), 1080u);
  // The class lists together must hold as many scores as there are calibration cases.
  std::size_t per_class = 0;
  for (const auto& [name, scores] : cal->mondrian_scores) per_class += scores.size();
  EXPECT_EQ(per_class, 1080u);
  expect_informational_values_match(*text, *cal);
}

TEST(ConformalMethodTest, NamesAndJson) {
  // predict_conformal_set takes no class list and names its members from these defaults, so their
  // order is checked too.
  EXPECT_THAT(default_conformal_classes(), ElementsAreArray(kSix));
  EXPECT_EQ(write_json(to_json_value(ConformalMethod::SplitLac)).value(), "\"SplitLac\"");
  EXPECT_EQ(write_json(to_json_value(ConformalMethod::Aps)).value(), "\"Aps\"");
  EXPECT_EQ(write_json(to_json_value(ConformalMethod::Mondrian)).value(), "\"Mondrian\"");
}

// ---------------------------------------------------------------------------
// Prediction sets
// ---------------------------------------------------------------------------

struct SetCase {
  // Shown in the failure trace, as the cases run in a loop and share the same check lines.
  const char* name;
  std::vector<float> probs;
  std::vector<std::string> classes;
  float alpha;
  ConformalMethod method;
  // Not owned, so the calibrator must outlive the row. Null selects the fallback curve, or for Aps
  // the default formula.
  const ConformalCalibrator* calibrator;
  // Members by descending probability; the order is part of the expectation.
  std::vector<std::string> set;
  // Set for two or more members. SplitLac and Mondrian also set it when their fallback filled the
  // set, even with a single member.
  bool ambiguous;
  // For SplitLac and Mondrian, no class passed its threshold and a fallback chose the members. For
  // Aps, the whole probability mass stayed below tau.
  bool borderline;
  // Rounded to four decimals. SplitLac reports the probability a class must reach, Aps the
  // cumulative mass tau, and Mondrian the threshold of the top class.
  float threshold;
  // The most probable class, which need not be in the set. Without probabilities it is the name at
  // index 0, or "Unknown" if there are no names.
  std::string top_class;
  float top_prob_pct;
  std::string badge;
  std::string recommendation;
};

void expect_set(const SetCase& c) {
  SCOPED_TRACE(c.name);
  const ConformalOutput out = predict_conformal_with_method(c.probs, c.classes, c.alpha, c.method, c.calibrator);
  EXPECT_EQ(out.prediction_set, c.set);
  EXPECT_EQ(out.set_size, c.set.size());
  EXPECT_EQ(out.is_ambiguous, c.ambiguous);
  EXPECT_EQ(out.is_borderline, c.borderline);
  // Exact equality holds because the output is a whole number divided by 10000 in float, which
  // gives the float nearest to that decimal, the same one the literal denotes.
  EXPECT_EQ(out.threshold, c.threshold);
  EXPECT_EQ(out.top_class, c.top_class);
  EXPECT_EQ(out.top_prob_pct, c.top_prob_pct);
  EXPECT_EQ(out.alpha, c.alpha);
  EXPECT_EQ(out.status_badge, c.badge);
  EXPECT_EQ(out.clinical_recommendation, c.recommendation);
}

const std::string kLacOneBadge90 = "Однозначный клинический фенотип с гарантией покрытия (90%)";
const std::string kLacUncertainBadge =
    "Клиническая неопределенность: рекомендована повторная МРТ через 3 месяца или анализ олигоклональных полос CSF";
// The coverage argument brings its own percent sign, and the list comes without brackets, which
// are added here.
std::string lac_uncertain(const std::string& coverage, const std::string& list) {
  return "Внимание: Выявлена клиническая неопределенность. При статистической гарантии покрытия " + coverage +
         " модель не может исключить следующие диагнозы: [" + list +
         "]. Рекомендована повторная МРТ через 3 месяца или анализ олигоклональных полос CSF.";
}

// SplitLac keeps each class whose probability reaches 1 - quantile. If none does, it falls back to
// the top class alone when that reaches 1 - alpha or is the only one, and otherwise to the top
// two.
TEST(ConformalSetTest, SplitLac) {
  // At alpha 0.1 the curve gives the threshold 1 - 0.0146 = 0.9854. This top value of 0.95 misses
  // it but exceeds 1 - alpha = 0.9, so the fallback keeps one class; the 0.99 in the next vector
  // passes outright.
  const std::vector<float> mci95 = {0.02f, 0.01f, 0.01f, 0.95f, 0.005f, 0.005f};
  const std::vector<float> mci99 = {0.002f, 0.002f, 0.002f, 0.99f, 0.002f, 0.002f};
  // The top value 0.6 is below both 0.9854 and 0.9, so the fallback takes two classes.
  const std::vector<float> split = {0.6f, 0.3f, 0.1f, 0.0f, 0.0f, 0.0f};
  // Three names for a vector of seven make index 6 nameless. The placeholder differs by place:
  // "Class-6" in the set, "Class" in the competing list and "Unknown" as the top class.
  const std::vector<std::string> three = {"ALS", "Alzheimers", "Control"};
  const SetCase cases[] = {
      {"empty filtered set, top >= 1 - alpha: the top class alone", mci95, kSix, 0.1f, ConformalMethod::SplitLac,
       nullptr, {"MCI"}, true, true, 0.9854f, "MCI", 95.0f, kLacUncertainBadge, lac_uncertain("90%", "MCI (95.0%)")},
      {"the top class passes the threshold", mci99, kSix, 0.1f, ConformalMethod::SplitLac, nullptr, {"MCI"}, false,
       false, 0.9854f, "MCI", 99.0f, kLacOneBadge90,
       "Диагностическая определенность высокая (99.0%). Доверительное множество содержит единственный класс: MCI. "
       "Дополнительная верификация не требуется."},
      {"fallback with top 0.6: the top two", split, kSix, 0.1f, ConformalMethod::SplitLac, nullptr,
       {"ALS", "Alzheimers"}, true, true, 0.9854f, "ALS", 60.0f, kLacUncertainBadge,
       lac_uncertain("90%", "ALS (60.0%), Alzheimers (30.0%)")},
      {"one probability: the top alone", {0.5f}, kSix, 0.1f, ConformalMethod::SplitLac, nullptr, {"ALS"}, true, true,
       0.9854f, "ALS", 50.0f, kLacUncertainBadge, lac_uncertain("90%", "ALS (50.0%)")},
      {"no probabilities", {}, kSix, 0.1f, ConformalMethod::SplitLac, nullptr, {}, true, true, 0.9854f, "ALS", 0.0f,
       kLacUncertainBadge, lac_uncertain("90%", "")},
      {"no probabilities and no classes", {}, {}, 0.05f, ConformalMethod::SplitLac, nullptr, {}, true, true, 0.9817f,
       "Unknown", 0.0f, kLacUncertainBadge, lac_uncertain("95%", "")},
      {"members past the class names", {0.01f, 0.02f, 0.0f, 0.0f, 0.0f, 0.02f, 0.95f}, three, 0.1f,
       ConformalMethod::SplitLac, nullptr, {"Class-6"}, true, true, 0.9854f, "Unknown", 95.0f, kLacUncertainBadge,
       lac_uncertain("90%", "Class (95.0%)")},
      {"alpha 0.125 rounds away from zero", mci99, kSix, 0.125f, ConformalMethod::SplitLac, nullptr, {"MCI"}, false,
       false, std::round((1.0f - fallback_quantile(0.125f)) * 10000.0f) / 10000.0f, "MCI", 99.0f,
       "Однозначный клинический фенотип с гарантией покрытия (88%)",
       "Диагностическая определенность высокая (99.0%). Доверительное множество содержит единственный класс: MCI. "
       "Дополнительная верификация не требуется."},
  };
  for (const SetCase& c : cases) expect_set(c);
}

// A single class that passes a calibrated threshold below 1 - alpha is not
// "high certainty": the set stays as it is, the texts are the uncertainty
// ones with that class as the competing list.
TEST(ConformalSetTest, SplitLacHighCertaintyOnlyAtOneMinusAlpha) {
  struct Case {
    const char* name;
    std::vector<float> probs;
    // Selects which texts are expected; members, flags and threshold are the same in every row.
    bool certain;
    // Null in the certain rows, where it is not read.
    const char* list;
  };
  // The comparison uses the raw probability and not the printed one: 0.9499 appears as 95.0% in
  // the text and is still below 0.95. The limit itself counts as certain.
  const Case cases[] = {
      {"Control 63.8 % above the threshold 0.476", {0.05f, 0.1f, 0.638f, 0.112f, 0.05f, 0.05f}, false,
       "Control (63.8%)"},
      {"just below 1 - alpha", {0.0f, 0.0f, 0.0f, 0.9499f, 0.0501f, 0.0f}, false, "MCI (95.0%)"},
      {"exactly 1 - alpha", {0.0f, 0.0f, 0.0f, 0.95f, 0.05f, 0.0f}, true, nullptr},
      {"above", {0.0f, 0.0f, 0.0f, 0.99f, 0.01f, 0.0f}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The given quantile 0.524 replaces the curve, so the threshold is 1 - 0.524 = 0.476, far
    // below 1 - alpha = 0.95.
    const ConformalOutput out = predict_conformal_set(c.probs, 0.05f, 0.524f);
    EXPECT_EQ(out.threshold, 0.476f);
    EXPECT_EQ(out.set_size, 1u);
    EXPECT_FALSE(out.is_borderline);
    EXPECT_FALSE(out.is_ambiguous);
    if (c.certain) {
      EXPECT_EQ(out.status_badge, "Однозначный клинический фенотип с гарантией покрытия (95%)");
      // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
      // rest of the sentence holds a percentage that differs between rows.
      EXPECT_EQ(out.clinical_recommendation.rfind("Диагностическая определенность высокая (", 0), 0u);
    } else {
      EXPECT_EQ(out.status_badge, kLacUncertainBadge);
      EXPECT_EQ(out.clinical_recommendation, lac_uncertain("95%", c.list));
    }
  }
}

TEST(ConformalSetTest, SplitLacQuantileFloorAndDefaultClasses) {
  // q above 0.99: the threshold floor 0.01 lets every class of at least 1 % in.
  const std::vector<float> probs = {0.5f, 0.3f, 0.15f, 0.04f, 0.009f, 0.001f};
  // Without the floor the threshold would be 1 - 0.995 = 0.005, and the fifth class with 0.009
  // would enter the set.
  const ConformalOutput out = predict_conformal_set(probs, 0.05f, 0.995f);
  EXPECT_THAT(out.prediction_set, ElementsAre("ALS", "Alzheimers", "Control", "MCI"));
  EXPECT_EQ(out.threshold, 0.01f);
  EXPECT_TRUE(out.is_ambiguous);
  EXPECT_FALSE(out.is_borderline);
  EXPECT_EQ(out.coverage_guarantee, "95%");
  EXPECT_EQ(out.clinical_recommendation,
            lac_uncertain("95%", "ALS (50.0%), Alzheimers (30.0%), Control (15.0%), MCI (4.0%)"));
  // Without q_hat the curve is used.
  EXPECT_EQ(predict_conformal_set(probs, 0.05f, std::nullopt).threshold, 0.9817f);
}

TEST(ConformalSetTest, TiesKeepIndexOrder) {
  // The threshold is the floor 0.01, so all four classes enter and only the sorting is under test.
  // Indices 0, 2 and 3 share 0.3 and must stay in that order ahead of index 1.
  const ConformalOutput out = predict_conformal_set(std::vector<float>{0.3f, 0.1f, 0.3f, 0.3f}, 0.1f, 0.995f);
  EXPECT_THAT(out.prediction_set, ElementsAre("ALS", "Control", "MCI", "Alzheimers"));
  EXPECT_EQ(out.top_class, "ALS");
  // A NaN probability (a faulty model) never enters the set and breaks nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so it cannot satisfy "at least the threshold".
  const ConformalOutput with_nan = predict_conformal_set(std::vector<float>{0.3f, nan, 0.3f, 0.4f}, 0.1f, 0.995f);
  // Only membership is fixed for an input with NaN, not the order of the members.
  EXPECT_THAT(with_nan.prediction_set, ::testing::UnorderedElementsAre("ALS", "Control", "MCI"));
}

// Aps adds classes by descending probability until their summed mass reaches tau; the class that
// crosses the line is included.
TEST(ConformalSetTest, Aps) {
  // The running sums are 0.5, 0.8 and 0.95. Tau 0.95 and tau 0.85 are thus both first reached at
  // the third class.
  const std::vector<float> four = {0.5f, 0.3f, 0.15f, 0.05f};
  const std::string three_list = "ALS (50.0%), Alzheimers (30.0%), Control (15.0%)";
  // Tau is passed without a percent sign, which is added here, while the coverage argument already
  // carries one.
  auto several = [](const std::string& cov, const std::string& tau, const std::string& list) {
    return "Адаптивное конформное множество (APS, гарантия " + cov + ", порог массы " + tau +
           "%) включает конкурирующие диагнозы: [" + list + "]. Рекомендована дифференциальная верификация.";
  };
  // With no probabilities the set is empty, yet the texts are those for a single diagnosis and
  // name the class at index 0 with 0.0%. Both flags stay false, unlike SplitLac, which sets both
  // for the same input.
  const SetCase cases[] = {
      {"tau 0.95: three classes reach it", four, kSix, 0.1f, ConformalMethod::Aps, nullptr,
       {"ALS", "Alzheimers", "Control"}, true, false, 0.95f, "ALS", 50.0f,
       "APS (90%): дифференциальный спектр из 3 диагнозов", several("90%", "95.0", three_list)},
      {"tau 0.85: 0.8 after two is short", four, kSix, 0.5f, ConformalMethod::Aps, nullptr,
       {"ALS", "Alzheimers", "Control"}, true, false, 0.85f, "ALS", 50.0f,
       "APS (50%): дифференциальный спектр из 3 диагнозов", several("50%", "85.0", three_list)},
      {"mass 0.9 below tau: everything, borderline", {0.5f, 0.4f}, kSix, 0.1f, ConformalMethod::Aps, nullptr,
       {"ALS", "Alzheimers"}, true, true, 0.95f, "ALS", 50.0f, "APS (90%): дифференциальный спектр из 2 диагнозов",
       several("90%", "95.0", "ALS (50.0%), Alzheimers (40.0%)")},
      {"one class carries the mass", {0.01f, 0.97f, 0.02f}, kSix, 0.1f, ConformalMethod::Aps, nullptr,
       {"Alzheimers"}, false, false, 0.95f, "Alzheimers", 97.0f,
       "APS-гарантия покрытия (90%): однозначный клинический фенотип",
       "Адаптивное конформное множество (APS, гарантия 90%) содержит единственный диагноз: Alzheimers (97.0%, порог "
       "кумулятивной массы 95.0%)."},
      {"no probabilities", {}, kSix, 0.1f, ConformalMethod::Aps, nullptr, {}, false, false, 0.95f, "ALS", 0.0f,
       "APS-гарантия покрытия (90%): однозначный клинический фенотип",
       "Адаптивное конформное множество (APS, гарантия 90%) содержит единственный диагноз: ALS (0.0%, порог "
       "кумулятивной массы 95.0%)."},
  };
  for (const SetCase& c : cases) expect_set(c);
}

// Mondrian gives each class its own threshold, 1 minus the quantile of that class's scores. If no
// class passes, members are added by descending probability until their mass reaches 1 - alpha.
TEST(ConformalSetTest, Mondrian) {
  const std::vector<float> four = {0.5f, 0.3f, 0.15f, 0.05f};
  // MCI needs 0.8, Alzheimers 0.4; every other class uses the global 0.99.
  std::optional<ConformalCalibrator> cal = ConformalCalibrator::from_json_str(
      R"({"classes": [], "cal_scores": [0.01], "n_cal": 1,
          "mondrian_scores": {"MCI": [0.2, 0.2, 0.2, 0.2, 0.2], "Alzheimers": [0.6, 0.6, 0.6, 0.6, 0.6]}})");
  ASSERT_TRUE(cal.has_value());
  // MCI leads with 0.51 but needs 0.8, while Alzheimers passes its 0.4 with 0.49. The only member
  // is therefore the second-ranked class.
  const std::vector<float> mci_over_alz = {0.0f, 0.49f, 0.0f, 0.51f, 0.0f, 0.0f};
  const std::string one_badge = "Гарантия по классу (Mondrian 90%): однозначный фенотип";
  // In the fallback rows 0.5 + 0.3 + 0.15 = 0.95 reaches 0.9 at the third class, 0.4 + 0.3 never
  // does, and a single 0.9 reaches it at once. That last set has one member and is still flagged
  // as ambiguous. Without probabilities the threshold is the curve's 0.9854, even though a
  // calibrator is given.
  const SetCase cases[] = {
      {"uncalibrated single class", {0.002f, 0.002f, 0.002f, 0.99f, 0.002f, 0.002f}, kSix, 0.1f,
       ConformalMethod::Mondrian, nullptr, {"MCI"}, false, false, 0.9854f, "MCI", 99.0f, one_badge,
       "Гарантия по классу (Mondrian 90%) при пороге τ=0.985 для MCI подтверждает единственный диагноз: MCI (99.0%)."},
      // The single member is not the top class: the texts name the member,
      // while threshold and top class stay those of the top class.
      {"single member below the top class", mci_over_alz, kSix, 0.1f, ConformalMethod::Mondrian, &*cal,
       {"Alzheimers"}, false, false, 0.8f, "MCI", 51.0f, one_badge,
       "Гарантия по классу (Mondrian 90%) при пороге τ=0.400 для Alzheimers подтверждает единственный диагноз: "
       "Alzheimers (49.0%)."},
      {"fallback walks to 1 - alpha", four, kSix, 0.1f, ConformalMethod::Mondrian, nullptr,
       {"ALS", "Alzheimers", "Control"}, true, true, 0.9854f, "ALS", 50.0f,
       "Гарантия по классу (Mondrian 90%): неопределенность (3 кл.)",
       "Гарантия по классу (Mondrian 90%): модель не может исключить следующие диагнозы: [ALS (50.0%), Alzheimers "
       "(30.0%), Control (15.0%)]. Рекомендована дополнительная МРТ/ЦСЖ верификация."},
      {"fallback runs out of classes", {0.4f, 0.3f}, kSix, 0.1f, ConformalMethod::Mondrian, nullptr,
       {"ALS", "Alzheimers"}, true, true, 0.9854f, "ALS", 40.0f,
       "Гарантия по классу (Mondrian 90%): неопределенность (2 кл.)",
       "Гарантия по классу (Mondrian 90%): модель не может исключить следующие диагнозы: [ALS (40.0%), Alzheimers "
       "(30.0%)]. Рекомендована дополнительная МРТ/ЦСЖ верификация."},
      {"two members pass their thresholds", {0.0f, 0.45f, 0.0f, 0.85f}, kSix, 0.1f, ConformalMethod::Mondrian, &*cal,
       {"MCI", "Alzheimers"}, true, false, 0.8f, "MCI", 85.0f,
       "Гарантия по классу (Mondrian 90%): неопределенность (2 кл.)",
       "Гарантия по классу (Mondrian 90%): модель не может исключить следующие диагнозы: [MCI (85.0%), Alzheimers "
       "(45.0%)]. Рекомендована дополнительная МРТ/ЦСЖ верификация."},
      {"no probabilities", {}, kSix, 0.1f, ConformalMethod::Mondrian, &*cal, {}, false, false, 0.9854f, "ALS", 0.0f,
       one_badge,
       "Гарантия по классу (Mondrian 90%) при пороге τ=0.985 для ALS подтверждает единственный диагноз: ALS (0.0%)."},
      // The desktop's subclass panel: five names, no calibrator.
      {"subclass names", {0.05f, 0.01f, 0.02f, 0.9f, 0.02f}, {"CIS", "Control", "PPMS", "RRMS", "SPMS"}, 0.1f,
       ConformalMethod::Mondrian, nullptr, {"RRMS"}, true, true, 0.9854f, "RRMS", 90.0f,
       "Гарантия по классу (Mondrian 90%): неопределенность (1 кл.)",
       "Гарантия по классу (Mondrian 90%): модель не может исключить следующие диагнозы: [RRMS (90.0%)]. "
       "Рекомендована дополнительная МРТ/ЦСЖ верификация."},
  };
  for (const SetCase& c : cases) expect_set(c);
}

TEST(ConformalSetTest, CalibrationIsUsedOffTheCurvePoints) {
  // The uncalibrated curve meets the reference table at 0.01, 0.05 and 0.10,
  // so these checks take alpha 0.2 (and the APS and per-class lists).
  const ConformalCalibrator cal = reference();
  const std::vector<float> probs = {0.002f, 0.002f, 0.002f, 0.99f, 0.002f, 0.002f};
  const ConformalOutput lac = predict_conformal_with_method(probs, kSix, 0.2f, ConformalMethod::SplitLac, &cal);
  EXPECT_EQ(lac.threshold, std::round((1.0f - cal.quantile(0.2f)) * 10000.0f) / 10000.0f);
  // The curve is flat from alpha 0.1 on and would give 0.9854 here, so a different value shows
  // that the calibrator was consulted.
  EXPECT_NE(lac.threshold, 0.9854f);
  // The default formula would give tau 0.95 at this alpha.
  const ConformalOutput aps = predict_conformal_with_method(probs, kSix, 0.1f, ConformalMethod::Aps, &cal);
  EXPECT_EQ(aps.threshold, 0.9874f);  // 0.987368
  // The global quantile 0.018270 would give 0.9817, so the expected value also separates the
  // class's own list from the global one.
  const ConformalOutput mondrian = predict_conformal_with_method(probs, kSix, 0.05f, ConformalMethod::Mondrian, &cal);
  EXPECT_EQ(mondrian.threshold, 0.9828f);  // 1 - 0.017210 for MCI
}

// The text is (1 - alpha) x 100 as a whole percentage. Alpha 1.5 would give -50 and is shown as
// 0%, and so is NaN.
TEST(ConformalSetTest, CoverageText) {
  struct Case {
    float alpha;
    const char* coverage;
  };
  const Case cases[] = {{0.05f, "95%"}, {0.1f, "90%"}, {0.125f, "88%"}, {0.0f, "100%"},
                        {1.5f, "0%"},   {std::numeric_limits<float>::quiet_NaN(), "0%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(predict_conformal_set(std::vector<float>{0.9f, 0.1f}, c.alpha, std::nullopt).coverage_guarantee, c.coverage);
  }
}

TEST(ConformalSetTest, ClassNamesAndCompetingList) {
  // Index 7 lies beyond both the names and the probabilities used below. It must yield
  // placeholders and 0.0% instead of an out-of-range read.
  const std::vector<std::size_t> indices = {3, 7};
  EXPECT_THAT(map_indices_to_classes(indices, kSix), ElementsAre("MCI", "Class-7"));
  const std::vector<float> probs = {0.1f, 0.2f, 0.3f, 0.25f};
  EXPECT_EQ(format_competing_diagnoses(indices, probs, kSix), "MCI (25.0%), Class (0.0%)");
  // An empty selection gives an empty string, which the texts for empty input place between their
  // brackets.
  EXPECT_EQ(format_competing_diagnoses({}, probs, kSix), "");
  const std::vector<std::size_t> first = {0};
  EXPECT_EQ(format_competing_diagnoses(first, std::vector<float>{0.87654f}, kSix), "ALS (87.7%)");
}

// A second implementation in numpy float32 (quantiles from the reference
// calibration, the three set rules) must agree on many random probability
// vectors: members in order, both flags and the exact threshold.
TEST(ConformalSetTest, MatchesNumpyFloat32) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no " << test::kPython;
  const ConformalCalibrator cal = reference();
  // 0.03 falls on a sloped part of the fallback curve, 0.01, 0.05 and 0.1 on its corner points,
  // and 0.2 and 0.5 on the flat end.
  const float alphas[] = {0.01f, 0.03f, 0.05f, 0.1f, 0.2f, 0.5f};
  // A fixed start value makes each run produce the same requests, so a failure can be repeated.
  // Adding or removing a call to next changes every request after it.
  std::uint64_t state = 99;
  auto next = [&state] {
    // A linear congruential generator modulo 2^64; the wraparound of unsigned arithmetic is well
    // defined and supplies the modulus.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits, because the low bits of such a generator repeat after short
    // periods.
    return static_cast<std::uint32_t>(state >> 33);
  };
  struct Request {
    std::vector<float> probs;
    float alpha;
    ConformalMethod method;
    bool calibrated;
  };
  std::vector<Request> requests;
  std::ostringstream lines;
  for (int n = 0; n < 600; ++n) {
    Request r;
    // One to six probabilities, so each index has a name in kSix.
    const std::size_t count = 1 + next() % 6;
    // Sharp and flat vectors: exponents of random logits with a random scale.
    const float scale = static_cast<float>(next() % 1000) / 50.0f;
    float sum = 0.0f;
    // The scale runs from 0 to 19.98. Zero makes every entry exp(0) = 1 and so a fully tied
    // vector, while large values put nearly all mass on one class.
    for (std::size_t i = 0; i < count; ++i) {
      r.probs.push_back(std::exp(scale * static_cast<float>(next() % 1000) / 1000.0f));
      sum += r.probs.back();
    }
    for (float& p : r.probs) p /= sum;
    // The copied value is not renormalised, so the sum may drift from 1. The rules must cope with
    // that, and Aps and the Mondrian fallback then see a total mass above or below it.
    if (next() % 10 == 0) r.probs[next() % count] = r.probs[0];  // a tie
    r.alpha = alphas[next() % std::size(alphas)];
    // The cast ties the enum to the script, which tests the numbers directly: 0 is SplitLac, 1 is
    // Aps and anything else Mondrian. Reordering the enum means changing the script as well.
    r.method = static_cast<ConformalMethod>(next() % 3);
    r.calibrated = next() % 2 == 0;
    // Widening a float to double is exact, so the script recovers the same float32 when it narrows
    // the number again.
    Json line = {{"alpha", static_cast<double>(r.alpha)},
                 {"method", static_cast<int>(r.method)},
                 {"cal", r.calibrated},
                 {"p", Json::array()}};
    for (float p : r.probs) line["p"].push_back(static_cast<double>(p));
    lines << write_json(line).value() << "\n";
    requests.push_back(std::move(r));
  }
  test::TempDir dir;
  test::write_file(dir / "requests.jsonl", lines.str());
  // The script wraps its numbers in float32 at each step, because Python's own doubles would give
  // other last bits. It negates the sort key to keep ties in index order, and round4 rounds halves
  // away from zero as std::round does, where Python's round goes to the even neighbour. Each
  // request yields one line: the member indices joined by commas, the borderline and ambiguous
  // flags, and the raw bits of the rounded threshold as an integer.
  test::write_file(dir / "sets.py", R"PY(
import json, math, struct, sys
import numpy as np
f = np.float32
CLASSES = ["ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"]
doc = json.load(open(sys.argv[1]))
srt = lambda xs: np.sort(np.array(xs, dtype=np.float32), kind="stable")
cal_scores = srt(doc["cal_scores"])
n_cal = doc["n_cal"] or len(cal_scores)
n_cal = min(n_cal, len(cal_scores))
aps_scores = srt(doc.get("aps_scores", []))
mondrian = {k: srt(v) for k, v in doc.get("mondrian_scores", {}).items()}
def index(n, a):
    k = max(math.ceil(float((f(1) - a) * f(n + 1))), 0)
    return 0 if k == 0 else min(k, n) - 1
def fallback(a):
    if a <= f(0.01): return f(0.1976)
    if a < f(0.05): return (a - f(0.01)) / f(-0.04) * f(0.1793) + f(0.1976)
    if a < f(0.10): return (a - f(0.05)) / f(-0.05) * f(0.0037) + f(0.0183)
    return f(0.0146)
quantile = lambda a: cal_scores[:n_cal][index(n_cal, a)]
aps_default = lambda a: np.fmin(np.fmax(f(1) - f(0.5) * a, f(0.85)), f(0.999))
def mondrian_q(name, a):
    m = mondrian.get(name)
    return quantile(a) if m is None or len(m) < 5 else m[index(len(m), a)]
def round4(x):
    y = float(f(x) * f(10000))
    return f(f(math.copysign(math.floor(abs(y) + 0.5), y)) / f(10000))
bits = lambda x: struct.unpack("<I", struct.pack("<f", f(x)))[0]
for line in open(sys.argv[2]):
    r = json.loads(line)
    p = [f(x) for x in r["p"]]
    a, cal = f(r["alpha"]), r["cal"]
    order = sorted(range(len(p)), key=lambda i: -p[i])  # stable: ties in index order
    top = p[order[0]]
    if r["method"] == 0:
        t = np.fmax(f(1) - (quantile(a) if cal else fallback(a)), f(0.01))
        s = [i for i in order if p[i] >= t]
        border = not s
        if border:
            s = order[:1] if (top >= f(1) - a or len(p) == 1) else order[:2]
        amb = len(s) >= 2 or border
    elif r["method"] == 1:
        t = (aps_scores[index(len(aps_scores), a)] if cal else aps_default(a))
        s, mass = [order[0]], top
        for i in order[1:]:
            if not mass < t: break
            s.append(i); mass = mass + p[i]
        border = t > mass + f(0.00001)
        amb = len(s) >= 2
    else:
        g = np.fmax(f(1) - fallback(a), f(0.01))
        th = [np.fmax(f(1) - mondrian_q(CLASSES[i], a), f(0.01)) if cal else g for i in range(len(p))]
        s = [i for i in order if p[i] >= th[i]]
        border = not s
        if border:
            mass = f(0)
            for i in order:
                s.append(i); mass = mass + p[i]
                if mass >= (f(1) - a) - f(0.00001): break
        t = th[order[0]]
        amb = len(s) >= 2 or border
    print(",".join(map(str, s)), int(border), int(amb), bits(round4(t)))
)PY");
  // The script reads its arguments by position: first the calibration document, then the request
  // lines.
  const test::CommandResult run = test::run_command(
      std::string(test::kPython) + " " + test::shell_quote((dir / "sets.py").string()) + " " +
      test::shell_quote(test::test_data("conformal/reference_calibration.json").string()) + " " +
      test::shell_quote((dir / "requests.jsonl").string()));
  ASSERT_EQ(run.exit_code, 0);
  std::istringstream out(run.output);
  // Output lines carry no identifier, so they are matched to requests purely by order.
  for (const Request& r : requests) {
    SCOPED_TRACE(write_json(Json(r.probs)).value() + " alpha " + std::to_string(r.alpha) + " method " +
                 std::string(conformal_method_name(r.method)) + (r.calibrated ? " calibrated" : ""));
    std::string members;
    int borderline = 0, ambiguous = 0;
    std::uint32_t threshold_bits = 0;
    // Reading by whitespace works because the index list contains no spaces and is not empty: with
    // at least one probability, each rule in the script keeps at least one member.
    out >> members >> borderline >> ambiguous >> threshold_bits;
    // Stops at the first missing or malformed line; the stream stays in its failed state, so every
    // later request would report the same error.
    ASSERT_TRUE(out) << "short output from numpy";
    const ConformalOutput o =
        predict_conformal_with_method(r.probs, kSix, r.alpha, r.method, r.calibrated ? &cal : nullptr);
    std::string expected_names;
    std::stringstream indices(members);
    // Turns the indices into names through kSix, so that both sides can be compared as the same
    // kind of text.
    for (std::string index; std::getline(indices, index, ',');) {
      if (!expected_names.empty()) expected_names += ",";
      expected_names += kSix[std::stoul(index)];
    }
    std::string names;
    for (const std::string& name : o.prediction_set) names += (names.empty() ? "" : ",") + name;
    // Comparing the joined names checks membership, count and order in one step.
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(o.is_borderline, borderline != 0);
    EXPECT_EQ(o.is_ambiguous, ambiguous != 0);
    // Comparing bits leaves no tolerance at all and prints two integers on failure, where two
    // close floats might look alike.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(o.threshold), threshold_bits);
  }
}

TEST(ConformalSetTest, JsonForm) {
  // The 0.95 misses the threshold 0.9854, so this is the one-member fallback set, the case where
  // set_size is 1 and both flags are true.
  const ConformalOutput out = predict_conformal_set(std::vector<float>{0.02f, 0.01f, 0.01f, 0.95f, 0.005f, 0.005f},
                                                    0.1f, std::nullopt);
  const Json tree = to_json_value(out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  // The full key list in alphabetical order, so a renamed, added or dropped member of the JSON
  // form fails here.
  EXPECT_THAT(keys, ElementsAreArray({"alpha", "clinical_recommendation", "coverage_guarantee", "is_ambiguous",
                                      "is_borderline", "prediction_set", "set_size", "status_badge", "threshold",
                                      "top_class", "top_prob_pct"}));
  const std::string text = write_json(tree).value();
  // Alpha is a float widened to double, and the writer prints enough digits to restore that double
  // exactly. The text is therefore not the short 0.1.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("alpha":0.10000000149011612)"));
  // The comma after the 1 is part of the pattern, so a value such as 10 would not match.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("set_size":1,)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("prediction_set":["MCI"])"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("top_prob_pct":95.0)"));
}

}  // namespace
}  // namespace cortexa
