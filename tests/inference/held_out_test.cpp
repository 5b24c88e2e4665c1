// The bundled models on synthetic cohorts drawn with seeds that no training
// or calibration used (tools/models/coverage.py and ms_heldout.py write them):
// the certainty texts of the conformal sets and the multiple-sclerosis course
// profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "cortexa/inference/patient_input.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

const ClinicalEngine& engine() {
  static ClinicalEngine built = [] {
    Result<ClinicalEngine> e = ClinicalEngine::create_embedded();
    if (!e) throw std::runtime_error("ClinicalEngine::create_embedded: " + e.error());
    return std::move(e).value();
  }();
  return built;
}

struct Cohort {
  std::vector<PatientInput> patients;
  std::vector<int> labels;
};

// Runs one of the cohort scripts with `args` and reads its records: float32
// rows of the fields it names on its first line (NaN = absent), the labels on
// its second.
Cohort load_cohort(const std::string& script, const std::string& args) {
  test::TempDir dir;
  const fs::path out = dir / "cohort.f32";
  const test::CommandResult made = test::run_command(
      std::string(test::kPython) + " " + test::shell_quote((test::source_dir() / "tools/models" / script).string()) +
      " " + args + " " + test::shell_quote(out.string()));
  if (made.exit_code != 0) throw std::runtime_error(script + " failed: " + made.output);
  std::istringstream lines(made.output);
  std::string names_line, labels_line;
  std::getline(lines, names_line);
  std::getline(lines, labels_line);
  std::vector<std::optional<float> PatientInput::*> columns;
  std::istringstream names(names_line);
  for (std::string name; names >> name;) {
    std::size_t i = 0;
    while (i < kPatientScalarFieldCount && kPatientFieldNames[i] != name) ++i;
    if (i == kPatientScalarFieldCount) throw std::runtime_error("no field " + name);
    columns.push_back(kPatientScalarFields[i]);
  }
  Cohort cohort;
  std::istringstream labels(labels_line);
  for (int label; labels >> label;) cohort.labels.push_back(label);
  const std::string bytes = test::read_file(out);
  const std::size_t row = columns.size() * sizeof(float);
  if (row == 0 || bytes.size() != row * cohort.labels.size()) throw std::runtime_error("cohort size mismatch");
  for (std::size_t r = 0; r < cohort.labels.size(); ++r) {
    PatientInput p;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      float v = 0.0f;
      std::memcpy(&v, bytes.data() + r * row + c * sizeof(float), sizeof v);
      if (!std::isnan(v)) p.*columns[c] = v;
    }
    cohort.patients.push_back(p);
  }
  return cohort;
}

const std::string kHighCertainty = "Диагностическая определенность высокая";

// "No further verification needed" is said only of a single class whose
// probability reaches 1 - alpha, and such sets hold the true class at least
// that often; the set itself and its coverage are what the calibration gives.
TEST(HeldOutCohort, HighCertaintyTextsOnlyWhereTheTopClassReachesOneMinusAlpha) {
  const Cohort cohort = load_cohort("coverage.py", "cohort 909 150");
  ASSERT_EQ(cohort.patients.size(), 900u);
  const float alpha = 0.05f;
  std::size_t covered = 0, single = 0, single_right = 0, high = 0, high_right = 0, below = 0;
  for (std::size_t i = 0; i < cohort.patients.size(); ++i) {
    const Result<ClinicalResult> r = engine().predict(cohort.patients[i]);
    ASSERT_TRUE(r) << r.error();
    const ConformalOutput& set = r->conformal;
    const std::string truth = kDiagnosisClasses[static_cast<std::size_t>(cohort.labels[i])];
    const bool holds = std::find(set.prediction_set.begin(), set.prediction_set.end(), truth) !=
                       set.prediction_set.end();
    covered += holds;
    const bool says_certain = set.clinical_recommendation.rfind(kHighCertainty, 0) == 0;
    const float top = r->probabilities.at(set.top_class);
    if (set.set_size == 1 && !set.is_borderline) {
      ++single;
      single_right += holds;
      if (top < 1.0f - alpha) {
        ++below;
        EXPECT_FALSE(says_certain) << "case " << i << ": " << set.top_class << " " << top;
        EXPECT_NE(set.clinical_recommendation.find(set.top_class + " ("), std::string::npos)
            << set.clinical_recommendation;
      } else {
        EXPECT_TRUE(says_certain) << "case " << i << ": " << set.clinical_recommendation;
      }
    } else {
      EXPECT_FALSE(says_certain) << "case " << i;
    }
    if (says_certain) {
      ++high;
      high_right += holds;
    }
  }
  const double coverage = static_cast<double>(covered) / cohort.patients.size();
  const double high_share = static_cast<double>(high_right) / high;
  std::printf("held-out seed 909, %zu cases, alpha 0.05: set coverage %.4f; single-class sets %zu "
              "(true class in %.4f); high-certainty texts %zu (true class in %.4f); single below 1 - alpha %zu\n",
              cohort.patients.size(), coverage, single, static_cast<double>(single_right) / single, high, high_share,
              below);
  EXPECT_GE(coverage, 0.94);
  EXPECT_GT(below, 0u);  // the cohort reaches the case the rule is about
  EXPECT_GE(high_share, 1.0 - alpha);
}

// A few T2 lesions in a patient without multiple sclerosis give the
// "Control" profile, not a course; the courses themselves stay right.
TEST(HeldOutCohort, SubclassProfile) {
  const Cohort non_ms = load_cohort("ms_heldout.py", "non-ms 300");
  std::size_t with_lesions = 0, control = 0;
  for (const PatientInput& p : non_ms.patients) {
    if (!(p.t2_lesions_count && *p.t2_lesions_count >= 2.0f)) continue;
    ++with_lesions;
    const Result<ClinicalResult> r = engine().predict(p);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->ms_subclass.has_value());  // two lesions bring the profile
    control += r->ms_subclass->primary_subclass == "Control";
  }
  const Cohort courses = load_cohort("ms_heldout.py", "courses 300");
  std::size_t course_cases = 0, course_right = 0;
  for (std::size_t i = 0; i < courses.patients.size(); ++i) {
    const std::string truth(kMsSubclassNames[static_cast<std::size_t>(courses.labels[i])]);
    if (truth == "Control") continue;
    Result<std::optional<MsPrediction>> m =
        engine().models().predict_ms(build_ms_feature_vector_26(courses.patients[i]).values);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->has_value());
    ++course_cases;
    course_right += kMsSubclassNames[static_cast<std::size_t>((*m)->label)] == truth;
  }
  const double control_share = static_cast<double>(control) / with_lesions;
  const double course_accuracy = static_cast<double>(course_right) / course_cases;
  std::printf("non-MS with >= 2 T2 lesions called Control: %.4f of %zu; MS courses right: %.4f of %zu\n",
              control_share, with_lesions, course_accuracy, course_cases);
  EXPECT_GE(with_lesions, 200u);
  EXPECT_GE(control_share, 0.90);
  EXPECT_GE(course_accuracy, 0.93);
}

}  // namespace
}  // namespace cortexa
