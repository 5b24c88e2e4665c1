// The models and the calibration shipped inside the programs, run through ONNX
// Runtime: their tensor contracts, agreement with an independent numpy
// evaluation of the same graphs (tools/models/reference_eval.py), and the
// classes that the pipeline's texts rely on for the desktop's cohort presets,
// its default patient and the empty input.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/json.hpp"
#include "cortexa/imaging/image2d.hpp"
#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/cohort.hpp"
#include "cortexa/inference/conformal.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "cortexa/inference/onnx_engine.hpp"
#include "cortexa/inference/onnx_runtime.hpp"
#include "cortexa/inference/patient_input.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// A position here is the label the main model returns, so the order is part of the contract: tests
// below use bare indices, such as 1 for Alzheimers, 3 for MCI and 4 for Multiple_Sclerosis, and
// the calibration must list its classes in the same order.
const std::array<std::string, 6> kMainClasses = {"ALS", "Alzheimers", "Control", "MCI",
                                                 "Multiple_Sclerosis", "Parkinsons"};
// The same rule for the five-class subclass model: label 3 reads as RRMS. "Control" sits at index
// 1 here but at index 2 in the main list, so the two label spaces must not be mixed.
const std::array<std::string, 5> kMsClasses = {"CIS", "Control", "PPMS", "RRMS", "SPMS"};

// The engine built from an empty folder: every model and the calibration come
// from the embedded copies.
const ClinicalEngine& engine() {
  // Declared before the engine so that the folder exists while the engine is built and, as statics
  // are destroyed in reverse order, outlives it.
  static test::TempDir empty;
  // Built once, on the first call, and shared by the tests in this process. If the initializer
  // throws, the static stays unset and the next caller tries again, so each test that needs the
  // engine reports the error itself.
  static ClinicalEngine built = [] {
    Result<ClinicalEngine> e = ClinicalEngine::create(empty.path());
    if (!e) throw std::runtime_error("ClinicalEngine::create: " + e.error());
    return std::move(e).value();
  }();
  return built;
}

// Returns a view of the embedded bytes, not a copy. A missing asset throws, which GoogleTest
// reports as a failure of the running test, so callers need no check of their own.
std::span<const std::uint8_t> asset(const std::string& file) {
  auto bytes = find_asset("models/" + file);
  if (!bytes) throw std::runtime_error("not embedded: models/" + file);
  return *bytes;
}

// A session on the embedded bytes (the path does not exist).
OnnxSession embedded_session(const std::string& file) {
  // Errors become exceptions in this helper because it returns a session, and GoogleTest's ASSERT
  // macros work only in functions that return void.
  Result<const OrtEnvironment*> env = get_ort_env();
  if (!env) throw std::runtime_error(env.error());
  Result<OnnxSession> s = load_session_from_path_or_bytes(**env, "no-such-folder/" + file, asset(file));
  if (!s) throw std::runtime_error(file + ": " + s.error());
  return std::move(s).value();
}

// Lines printed by reference_eval.py for `rows` (row-major, `cols` wide).
std::vector<std::string> numpy_reference(const std::string& file, const std::vector<float>& rows,
                                         std::size_t cols) {
  // The rows reach the script as a raw file of native floats, which keeps NaN, infinities and
  // every bit of the ordinary values; decimal text could lose them. The folder only has to live
  // until the command has finished, as its output is held in memory.
  test::TempDir dir;
  std::string bytes(rows.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), rows.data(), bytes.size());
  test::write_file(dir / "input.f32", bytes);
  const fs::path script = test::source_dir() / "tools" / "models" / "reference_eval.py";
  // The script gets the model from the source tree, while the sessions under test use the embedded
  // bytes; EmbeddedBytesAreTheCommittedFiles is what ties the two together. Row and column counts
  // are passed because the raw file has no header, so `cols` must be nonzero and divide the number
  // of values.
  test::CommandResult out = test::run_command(
      std::string(test::kPython) + " " + test::shell_quote(script.string()) + " eval " +
      test::shell_quote((test::source_dir() / "models" / file).string()) + " " +
      test::shell_quote((dir / "input.f32").string()) + " " + std::to_string(rows.size() / cols) + " " +
      std::to_string(cols));
  if (out.exit_code != 0) throw std::runtime_error("reference_eval.py failed: " + out.output);
  std::vector<std::string> lines;
  std::istringstream in(out.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reading stops at the first token that is not a plain number, so a damaged line gives a shorter
// vector instead of an error. Callers therefore compare the size before they index. The classic
// locale keeps the decimal point a point whatever the global locale is.
std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// On a tie the lowest index wins, and an empty span gives 0. The comparison means nothing if NaN
// is present, so the tabular test checks for finite values first.
std::size_t argmax(std::span<const float> p) {
  return static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
}

// The names and the member pointers are parallel arrays, so the index found in one selects the
// field in the other. An unknown name throws: a misspelt field in a test table would otherwise
// leave the input unchanged and could let the case pass.
void set_field(PatientInput& input, std::string_view name, float value) {
  for (std::size_t i = 0; i < kPatientScalarFieldCount; ++i) {
    if (kPatientFieldNames[i] == name) {
      input.*kPatientScalarFields[i] = value;
      return;
    }
  }
  throw std::invalid_argument("no field " + std::string(name));
}

// The desktop form's sixteen values; the two volumes are entered in cm³ and
// sent multiplied by 1000.
PatientInput form_input(const std::array<float, 16>& form) {
  // Form position i goes to the i-th scalar field, so the presets depend on the order of
  // kPatientScalarFields. Fields past the first sixteen keep the defaults of PatientInput, whereas
  // a 0 in the form is written as a real value.
  PatientInput input;
  for (std::size_t i = 0; i < form.size(); ++i) {
    float v = form[i];
    // For the control preset, 4.2 becomes 4200 and 18 becomes 18000. Code that sets these fields
    // by name after this point has to use the multiplied unit.
    if (i == 10 || i == 11) v *= 1000.0f;
    input.*kPatientScalarFields[i] = v;
  }
  return input;
}

// The presets are in form units and form order; they need form_input, or form_fields in the
// subclass test, before a model can use them.
const std::array<float, 16> kControlPreset = {45, 1, 30, 29, 0, 0, 48, 1, 0, 0.84f, 4.2f, 18, 0, 0, 0, 0};
const std::array<float, 16> kAlzheimersPreset = {74, 0, 18, 15, 2, 0, 48, 3, 36, 0.69f, 2.1f, 58, 2, 0, 0, 0};
const std::array<float, 16> kMciPreset = {67, 1, 25, 23, 0, 0, 48, 2, 14, 0.76f, 3.2f, 34, 1, 0, 0, 0};
const std::array<float, 16> kMsPreset = {34, 0, 29, 27, 0, 3.5f, 48, 7, 18, 0.81f, 4.0f, 24, 14, 0, 0, 1};
const std::array<float, 16> kParkinsonsPreset = {68, 1, 27, 25, 38, 0, 48, 4, 28, 0.79f, 3.9f, 28, 1, 1, 0, 0};
const std::array<float, 16> kAlsPreset = {59, 1, 29, 28, 0, 1.0f, 26, 8, 12, 0.80f, 4.1f, 23, 0, 0, 1, 0};
// Differs from the MS preset only at positions 9 to 12, for instance 49 instead of 14 at position
// 12, so the tests cover two distinct inputs for the same expected diagnosis.
const std::array<float, 16> kDefaultPatient = {34, 0, 29, 27, 0, 3.5f, 48, 7, 18, 0.85f, 4.5f, 25.7f, 49, 0, 0, 1};

// The numpy reference reads the files on disk, so agreement between it and the embedded models
// proves something only while both hold the same bytes. Sizes are asserted first, because memcmp
// reads on_disk.size() bytes from both buffers.
TEST(BundledModels, EmbeddedBytesAreTheCommittedFiles) {
  for (const char* file : {"classifier.onnx", "ms_subclass_classifier.onnx", "oasis_mri_classifier.onnx",
                           "parkinsons_updrs_classifier.onnx", "als_proact_classifier.onnx",
                           "mri_2d_vision.onnx", "conformal_calibrator.json"}) {
    SCOPED_TRACE(file);
    std::span<const std::uint8_t> embedded = asset(file);
    const std::string on_disk = test::read_file(test::source_dir() / "models" / file);
    ASSERT_EQ(embedded.size(), on_disk.size());
    EXPECT_EQ(0, std::memcmp(embedded.data(), on_disk.data(), on_disk.size()));
  }
}

// Rows that a model must survive: zeros, typical values, huge, infinite and
// NaN entries, and one huge value at a time in each column.
std::vector<float> stress_rows(std::size_t k, std::size_t typical_rows) {
  // The result is row-major with 7 + k + typical_rows rows: seven constant rows, one row per
  // column with a single huge entry, then the random ones. The caller subtracts that 7, so adding
  // a constant row here means changing it there too.
  std::vector<float> rows;
  auto add = [&](float v) { rows.insert(rows.end(), k, v); };
  add(0.0f);
  add(2.5e9f);
  add(-2.5e9f);
  add(std::numeric_limits<float>::infinity());
  add(-std::numeric_limits<float>::infinity());
  add(std::numeric_limits<float>::quiet_NaN());
  add(std::numeric_limits<float>::max());
  // A huge value beside ordinary ones shows whether one column alone can upset the result, which
  // the constant rows cannot tell, as there all columns change together.
  for (std::size_t c = 0; c < k; ++c) {
    std::vector<float> row(k, 1.0f);
    row[c] = 2.5e9f;
    rows.insert(rows.end(), row.begin(), row.end());
  }
  // The seed is fixed and the values come from the raw generator with a modulus. The C++ standard
  // fixes the output of mt19937 but not that of the distribution classes, so the rows do not
  // depend on the standard library in use.
  std::mt19937 gen(20240531u);
  for (std::size_t r = 0; r < typical_rows; ++r) {
    for (std::size_t c = 0; c < k; ++c) {
      // Magnitudes from fractions to tens of thousands, as the features span.
      const double scale = std::pow(10.0, static_cast<double>(gen() % 6) - 1.0);
      // The exponent drawn above runs from -1 to 4. Draws of 5 and 250 give a scale of 10^4 and a
      // value of 10000 * 250 / 1000 = 2500. The two draws stand in separate statements, which
      // fixes their order.
      rows.push_back(static_cast<float>(scale * static_cast<double>(gen() % 1000) / 1000.0));
    }
  }
  return rows;
}

// The expected contract of one model: k input columns and `classes` probabilities per row. A
// retrained model with other dimensions needs a new entry in the table below.
struct TabularModel {
  const char* file;
  std::size_t k;
  std::size_t classes;
};

// Each model is run once on the whole batch, then checked row by row in two ways: the rules for
// any classifier output (finite, not negative, sum of 1, label equal to the largest probability)
// and closeness to the numpy evaluation of the same rows.
TEST(BundledModels, TabularContractsAndNumpyAgreement) {
  const TabularModel models[] = {{"classifier.onnx", 22, 6}, {"ms_subclass_classifier.onnx", 26, 5},
                                 {"oasis_mri_classifier.onnx", 8, 2},
                                 {"parkinsons_updrs_classifier.onnx", 19, 2},
                                 {"als_proact_classifier.onnx", 9, 2}};
  for (const TabularModel& m : models) {
    SCOPED_TRACE(m.file);
    OnnxSession session = embedded_session(m.file);
    // The main model gets batches of up to 256 rows.
    const std::vector<float> rows = stress_rows(m.k, 256 - 7 - m.k);
    // 256 for each model, since the typical rows fill up whatever the 7 constant and k
    // single-column rows leave. For k = 22 that is 7 + 22 + 227.
    const std::size_t n = rows.size() / m.k;
    const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(n), static_cast<std::int64_t>(m.k)};
    Result<std::vector<OnnxTensor>> out = session.run(rows, shape);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 2u);
    const OnnxTensor& label = (*out)[0];
    const OnnxTensor& probs = (*out)[1];
    // Element types are asserted before data<T>() is used further down, so the typed views match
    // what the tensors hold. Label must come first and probabilities second.
    ASSERT_EQ(label.element_type(), static_cast<int>(ort::ElementType::kInt64));
    ASSERT_EQ(label.shape(), (std::vector<std::int64_t>{static_cast<std::int64_t>(n)}));
    ASSERT_EQ(probs.element_type(), static_cast<int>(ort::ElementType::kFloat));
    ASSERT_EQ(probs.shape(),
              (std::vector<std::int64_t>{static_cast<std::int64_t>(n), static_cast<std::int64_t>(m.classes)}));
    const std::vector<std::string> ref = numpy_reference(m.file, rows, m.k);
    ASSERT_EQ(ref.size(), n);
    for (std::size_t r = 0; r < n; ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      // Row r starts at r * classes in the flat tensor: with 6 classes, row 2 covers entries 12 to
      // 17.
      std::span<const float> p = probs.data<float>().subspan(r * m.classes, m.classes);
      double sum = 0.0;
      for (float v : p) {
        // Fatal, unlike the range check after it: with a NaN or an infinity in the row, the sum
        // and the position of the maximum would tell nothing.
        ASSERT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
        sum += v;
      }
      EXPECT_NEAR(sum, 1.0, 1e-5);
      EXPECT_EQ(static_cast<std::size_t>(label.data<std::int64_t>()[r]), argmax(p));
      const std::vector<double> expected = numbers(ref[r]);
      // A reference line has one leading number before the class probabilities, hence classes + 1
      // entries and the shift to c + 1 in the comparison.
      ASSERT_EQ(expected.size(), m.classes + 1);
      for (std::size_t c = 0; c < m.classes; ++c) EXPECT_NEAR(p[c], expected[c + 1], 2e-5) << "class " << c;
    }
  }
}

// One input with the diagnosis it must get and a floor for that class's probability. The floor is
// 0.98 for clear profiles and 0.5 for the MCI preset and the empty input, where the winner only
// has to hold half of the mass.
struct MainCase {
  const char* name;
  std::optional<std::array<float, 16>> form;  // nullopt: the empty input
  const char* expected;
  float min_probability;
};

// Each input takes two routes that must agree: the model called directly on the 22 features, and
// the whole pipeline through predict. The direct call gives label and probability, so a failure in
// the second part alone points to the steps around the model.
TEST(BundledModels, MainModelOnPresetsDefaultPatientAndEmptyInput) {
  const MainCase cases[] = {
      {"control preset", kControlPreset, "Control", 0.98f},
      {"alzheimers preset", kAlzheimersPreset, "Alzheimers", 0.98f},
      {"mci preset", kMciPreset, "MCI", 0.5f},
      {"ms preset", kMsPreset, "Multiple_Sclerosis", 0.98f},
      {"parkinsons preset", kParkinsonsPreset, "Parkinsons", 0.98f},
      {"als preset", kAlsPreset, "ALS", 0.98f},
      {"default patient", kDefaultPatient, "Multiple_Sclerosis", 0.98f},
      {"empty input", std::nullopt, "Control", 0.5f},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    // PatientInput{} is not the same as a form of sixteen zeros: nothing is written, so the
    // defaults apply wherever the features are built.
    const PatientInput input = c.form ? form_input(*c.form) : PatientInput{};
    Result<MainPrediction> p = engine().models().predict_main(
        build_feature_vector_22(input, compute_derived_indices(input)));
    ASSERT_TRUE(p) << p.error();
    // Both bounds are fatal because the label is used as an index next; a negative label converted
    // to size_t would become a huge one.
    ASSERT_GE(p->label, 0);
    ASSERT_LT(p->label, 6);
    EXPECT_EQ(kMainClasses[static_cast<std::size_t>(p->label)], c.expected);
    EXPECT_EQ(static_cast<std::size_t>(p->label), argmax(p->probabilities));
    EXPECT_GE(p->probabilities[static_cast<std::size_t>(p->label)], c.min_probability);
    // The whole pipeline names the same diagnosis.
    Result<ClinicalResult> result = engine().predict(input);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->diagnosis, c.expected);
  }
}

TEST(BundledModels, MainModelGivesSplitProbabilitiesOnMixedProfiles) {
  // Profiles on the way from the MCI preset to the Alzheimer preset, and a
  // young patient with a slight EDSS and a growing number of T2 lesions: some
  // step on each way leaves real mass on both classes, and the 90 % set then
  // cannot single out one diagnosis.
  struct Path {
    const char* name;
    // Indices into kMainClasses of the two classes that must share the probability; `step` maps 0
    // to 20 onto a point of the path.
    std::size_t a, b;
    std::function<PatientInput(int)> step;
  };
  const Path paths[] = {
      {"MCI towards Alzheimers", 1, 3,
       [](int i) {
         std::array<float, 16> form{};
         // Twenty steps of 0.05 lead from the first preset to the second. At step 10, position 2
         // is 25 + (18 - 25) * 0.5 = 21.5.
         const float t = 0.05f * static_cast<float>(i);
         for (std::size_t k = 0; k < 16; ++k) form[k] = kMciPreset[k] + (kAlzheimersPreset[k] - kMciPreset[k]) * t;
         // Position 1 is a 0/1 code, 1 in the MCI preset and 0 in the other. Blending it would
         // feed the model values such as 0.5, so it stays at the starting value.
         form[1] = kMciPreset[1];
         return form_input(form);
       }},
      {"few lesions", 2, 4,
       [](int i) {
         PatientInput input;
         for (auto [name, value] : std::initializer_list<std::pair<const char*, float>>{
                  {"age", 38}, {"gender", 0}, {"mmse", 29}, {"moca", 27}, {"edss_score", 1}}) {
           set_field(input, name, value);
         }
         // Integer division: steps 0 and 1 give no lesion, steps 2 and 3 give one, and step 20
         // gives ten.
         input.t2_lesions_count = static_cast<float>(i / 2);
         return input;
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    bool split = false;
    // The walk ends at the first step that qualifies, so the pipeline with its prediction set is
    // run at most once per path.
    for (int i = 0; i <= 20 && !split; ++i) {
      const PatientInput input = path.step(i);
      Result<MainPrediction> p =
          engine().models().predict_main(build_feature_vector_22(input, compute_derived_indices(input)));
      ASSERT_TRUE(p) << p.error();
      // Both classes need at least 0.25, so neither can exceed about 0.75. Which step gets there
      // may shift with a retrained model; the test asks only that one does.
      if (p->probabilities[path.a] < 0.25f || p->probabilities[path.b] < 0.25f) continue;
      split = true;
      // The 0.1 is the allowed error rate, which makes this the 90 % set. The set must hold two
      // classes or more and be flagged as ambiguous.
      Result<ClinicalResult> result =
          engine().predict_with_options(input, DiagnosticMode::MultimodalAll, 0.1f, ConformalMethod::SplitLac);
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->conformal.is_ambiguous) << "step " << i;
      EXPECT_GE(result->conformal.prediction_set.size(), 2u) << "step " << i;
    }
    // Without this check a model that jumps straight from one class to the other would skip every
    // step and pass with nothing tested.
    EXPECT_TRUE(split);
  }
}

TEST(BundledModels, CorrectingAMarkerDoesNotRaiseItsDisease) {
  // The counterfactual suggestions move findings towards normal; for the
  // disease a finding marks, that never makes the disease more probable.
  struct Case {
    const char* name;
    std::array<float, 16> form;
    const char* field;
    // In the units of PatientInput, not of the form, since set_field does no scaling: the
    // hippocampus target is 4100, against 2.1 * 1000 = 2100 in the preset.
    float target;
    std::size_t disease;
  };
  const Case cases[] = {
      {"alzheimers preset", kAlzheimersPreset, "mmse", 28.5f, 1},
      {"alzheimers preset", kAlzheimersPreset, "moca", 27.5f, 1},
      {"alzheimers preset", kAlzheimersPreset, "hippocampus_vol", 4100, 1},
      {"alzheimers preset", kAlzheimersPreset, "ventricles_vol", 24000, 1},
      {"alzheimers preset", kAlzheimersPreset, "n_wbv", 0.8f, 1},
      {"ms preset", kMsPreset, "edss_score", 1, 4},
      {"ms preset", kMsPreset, "t2_lesions_count", 1, 4},
      {"ms preset", kMsPreset, "oligoclonal_bands", 0, 4},
      {"default patient", kDefaultPatient, "edss_score", 1, 4},
      {"default patient", kDefaultPatient, "t2_lesions_count", 1, 4},
      {"default patient", kDefaultPatient, "oligoclonal_bands", 0, 4},
      {"parkinsons preset", kParkinsonsPreset, "updrs_motor", 8, 5},
      {"parkinsons preset", kParkinsonsPreset, "swi_swallow_tail_loss", 0, 5},
      {"als preset", kAlsPreset, "alsfrs_r", 46, 0},
      {"als preset", kAlsPreset, "motor_cortex_atrophy", 0.05f, 0},
  };
  // The derived indices are computed anew for each input, so a changed field acts through them as
  // well as directly. Errors are thrown because a lambda that returns a value cannot use ASSERT.
  auto probability = [](const PatientInput& input, std::size_t c) {
    Result<MainPrediction> p =
        engine().models().predict_main(build_feature_vector_22(input, compute_derived_indices(input)));
    if (!p) throw std::runtime_error(p.error());
    return p->probabilities[c];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.field);
    const PatientInput before = form_input(c.form);
    PatientInput after = before;
    set_field(after, c.field, c.target);
    // Only one field differs between the two inputs. The small allowance covers float rounding
    // where a probability is already close to 0 or 1 and hardly moves.
    EXPECT_LE(probability(after, c.disease), probability(before, c.disease) + 1e-5f);
  }
}

// Inputs are given by field name rather than as a form, which lets a case leave fields at their
// defaults and reach those the sixteen-value form does not have.
struct MsCase {
  const char* name;
  std::vector<std::pair<const char*, float>> fields;
  const char* expected;
};

// Checks the subclass model in two settings: directly on its 26 features for one profile per
// class, with RRMS twice, and through the pipeline, where the profile must be attached both to an
// MS patient and to other patients who have some T2 lesions.
TEST(BundledModels, SubclassModelProfiles) {
  auto form_fields = [](const std::array<float, 16>& form) {
    std::vector<std::pair<const char*, float>> f;
    for (std::size_t i = 0; i < 16; ++i) {
      // Repeats the scaling of form_input, so both must change together if the form's units do.
      // The stored pointer is read later as a C string, so each field name has to be
      // zero-terminated.
      f.emplace_back(kPatientFieldNames[i].data(), (i == 10 || i == 11) ? form[i] * 1000.0f : form[i]);
    }
    return f;
  };
  const MsCase cases[] = {
      {"ms preset", form_fields(kMsPreset), "RRMS"},
      {"default patient", form_fields(kDefaultPatient), "RRMS"},
      {"no lesions", {{"age", 40}, {"gender", 0}, {"edss_score", 0}, {"t2_lesions_count", 0}, {"oligoclonal_bands", 0}},
       "Control"},
      {"few lesions, short course, no dissemination in time",
       {{"age", 29}, {"gender", 0}, {"edss_score", 1.5f}, {"t2_lesions_count", 3}, {"symptom_duration_months", 4},
        {"oligoclonal_bands", 0}, {"gd_enhancing_lesions", 0}},
       "CIS"},
      {"long course, EDSS 6.5, rare relapses",
       {{"age", 53}, {"gender", 0}, {"edss_score", 6.5f}, {"t2_lesions_count", 35}, {"symptom_duration_months", 220},
        {"relapse_rate_arr", 0.1f}, {"oligoclonal_bands", 1}},
       "SPMS"},
      {"older, progressive onset, spinal lesions, no relapses",
       {{"age", 55}, {"gender", 1}, {"edss_score", 4.5f}, {"t2_lesions_count", 12}, {"relapse_rate_arr", 0},
        {"spinal_cord_lesions", 3}, {"periventricular_lesions", 5}, {"juxtacortical_lesions", 2},
        {"onset_presentation", 2}, {"symptom_duration_months", 60}, {"oligoclonal_bands", 1}},
       "PPMS"},
  };
  for (const MsCase& c : cases) {
    SCOPED_TRACE(c.name);
    PatientInput input;
    for (const auto& [name, value] : c.fields) set_field(input, name, value);
    Result<std::optional<MsPrediction>> p = engine().models().predict_ms(build_ms_feature_vector_26(input).values);
    // Two layers have to be checked before **p: the Result can hold an error, and a successful one
    // can still hold an empty optional.
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->has_value());
    const MsPrediction& m = **p;
    ASSERT_GE(m.label, 0);
    ASSERT_LT(m.label, 5);
    EXPECT_EQ(kMsClasses[static_cast<std::size_t>(m.label)], c.expected);
    EXPECT_EQ(static_cast<std::size_t>(m.label), argmax(m.probabilities));
  }
  // The pipeline attaches the same profile to the default patient.
  Result<ClinicalResult> result = engine().predict(form_input(kDefaultPatient));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->ms_subclass.has_value());
  EXPECT_EQ(result->ms_subclass->primary_subclass, "RRMS");

  // The other cohorts' presets with a few T2 lesions (white-matter
  // hyperintensities) get the profile, and it says "Control", not a course.
  const std::pair<const char*, std::array<float, 16>> presets[] = {
      {"alzheimers preset", kAlzheimersPreset}, {"parkinsons preset", kParkinsonsPreset}, {"als preset", kAlsPreset},
      {"mci preset", kMciPreset},               {"control preset", kControlPreset}};
  for (const auto& [name, form] : presets) {
    for (const float lesions : {2.0f, 4.0f}) {
      SCOPED_TRACE(std::string(name) + ", T2 " + std::to_string(static_cast<int>(lesions)));
      PatientInput input = form_input(form);
      // Replaces the preset's own lesion count, which is 0, 1 or 2 in these five presets, so each
      // is tried with 2 and with 4.
      input.t2_lesions_count = lesions;
      Result<ClinicalResult> r = engine().predict(input);
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(r->ms_subclass.has_value());
      EXPECT_EQ(r->ms_subclass->primary_subclass, "Control");
    }
  }
}

// The cohort models each have two classes, and their vectors are built by separate functions from
// the same PatientInput. Label 0 is expected for empty inputs and the clear voice, label 1 for the
// disease presets and the dysphonic voice.
TEST(BundledModels, CohortModelProfiles) {
  const OnnxEngine& models = engine().models();
  // Unwraps both layers, checks that label and probabilities fit together, and returns the label.
  // An empty optional counts as a failure here, since all models are embedded.
  auto label_of = [](const Result<std::optional<CohortPrediction>>& p) -> std::int64_t {
    if (!p) throw std::runtime_error(p.error());
    if (!p->has_value()) throw std::runtime_error("cohort model absent");
    const CohortPrediction& c = **p;
    EXPECT_EQ(static_cast<std::size_t>(c.label), argmax(c.probabilities));
    EXPECT_NEAR(c.probabilities[0] + c.probabilities[1], 1.0f, 1e-5f);
    return c.label;
  };
  const PatientInput empty;
  EXPECT_EQ(label_of(models.predict_oasis_mri(build_oasis_vector(empty))), 0) << "OASIS defaults";
  EXPECT_EQ(label_of(models.predict_oasis_mri(build_oasis_vector(form_input(kAlzheimersPreset)))), 1);
  // This model has no class of its own for MCI; the preset has to fall on the same side as the
  // Alzheimer one.
  EXPECT_EQ(label_of(models.predict_oasis_mri(build_oasis_vector(form_input(kMciPreset)))), 1);
  EXPECT_EQ(label_of(models.predict_als(build_als_vector(empty))), 0) << "PRO-ACT defaults";
  EXPECT_EQ(label_of(models.predict_als(build_als_vector(form_input(kAlsPreset)))), 1);

  // A clear and a markedly dysphonic sustained vowel (layout in tools/models/README.md).
  PatientInput clear;
  clear.age = 65;
  clear.gender = 1;
  clear.voice_features = std::array<float, 16>{0.0035f, 0.000025f, 0.0016f, 0.0018f, 0.0048f, 0.020f,
                                               0.18f,   0.010f,    0.011f,  0.016f,  0.030f,  0.010f,
                                               25.5f,   0.46f,     0.62f,   0.15f};
  // Copied from the clear case so that age and gender stay equal; the change of label can then
  // come only from the voice values.
  PatientInput dysphonic = clear;
  dysphonic.voice_features = std::array<float, 16>{0.0120f, 0.000090f, 0.0065f, 0.0068f, 0.0195f, 0.065f,
                                                   0.60f,   0.034f,    0.039f,  0.055f,  0.102f,  0.080f,
                                                   15.0f,   0.64f,     0.71f,   0.33f};
  EXPECT_EQ(label_of(models.predict_parkinsons(build_parkinsons_vector(clear))), 0);
  EXPECT_EQ(label_of(models.predict_parkinsons(build_parkinsons_vector(dysphonic))), 1);
}

// The script draws test slices, prints their labels, and writes pixels and lesion masks to two
// files. The model's probabilities and activation maps are then compared with the numpy
// evaluation, and finally with the labels and masks themselves.
TEST(BundledModels, VisionModelOnPhantomSlices) {
  test::TempDir dir;
  const fs::path script = test::source_dir() / "tools" / "models" / "reference_eval.py";
  test::CommandResult made = test::run_command(std::string(test::kPython) + " " +
                                               test::shell_quote(script.string()) + " phantoms 4242 3 " +
                                               test::shell_quote((dir / "slices.f32").string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::vector<double> labels = numbers(made.output);
  const std::string raw = test::read_file(dir / "slices.f32");
  // 16384 is 128 * 128 pixels per slice, as floats here and as single bytes in the mask file. Both
  // sizes are asserted before the buffers are indexed by slice.
  ASSERT_EQ(raw.size(), labels.size() * 16384 * sizeof(float));
  std::vector<float> pixels(raw.size() / sizeof(float));
  std::memcpy(pixels.data(), raw.data(), raw.size());
  const std::string masks = test::read_file(dir / "slices.f32.mask");
  ASSERT_EQ(masks.size(), labels.size() * 16384);
  const std::vector<std::string> ref = numpy_reference("mri_2d_vision.onnx", pixels, 16384);
  ASSERT_EQ(ref.size(), 2 * labels.size());
  std::size_t correct = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE("slice " + std::to_string(i));
    Result<Vision2DOutput> out =
        engine().models().predict_vision_2d(std::span<const float>(pixels).subspan(i * 16384, 16384));
    ASSERT_TRUE(out) << out.error();
    // Four maps of 32 x 32 cells, one per class and stored one after the other.
    ASSERT_EQ(out->extra_values.size(), 4u * 32u * 32u);
    const std::vector<double> probs = numbers(ref[2 * i]);
    const std::vector<double> maps = numbers(ref[2 * i + 1]);
    ASSERT_EQ(probs.size(), 4u);
    ASSERT_EQ(maps.size(), 4096u);
    double sum = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_NEAR(out->probabilities[c], probs[c], 1e-4);
      sum += out->probabilities[c];
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    for (std::size_t j = 0; j < maps.size(); ++j) {
      // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.001 for a value
      // of 0.2, but 0.05 for a value of 50. It is fatal so that a wrong map does not print
      // thousands of failures.
      ASSERT_NEAR(out->extra_values[j], maps[j], 1e-3 * std::max(1.0, std::abs(maps[j]))) << "map value " << j;
    }
    const std::size_t predicted = argmax(out->probabilities);
    correct += predicted == static_cast<std::size_t>(labels[i]);
    // The location is checked only where the model recognised the class; a misclassified slice is
    // already counted against `correct`.
    if (labels[i] == 3 && predicted == 3) {
      // The hottest cell of the Multiple_Sclerosis map (32 x 32 cells of 4 x 4
      // pixels) lies on a spot or next to one.
      std::span<const float> ms_map(out->extra_values.data() + 3 * 1024, 1024);
      const std::size_t cell = argmax(ms_map);
      // Row and column of the cell: cell 497 is row 15, column 17, as 15 * 32 + 17 = 497.
      const int cy = static_cast<int>(cell / 32), cx = static_cast<int>(cell % 32);
      bool on_spot = false;
      // Covers the cell's own 4 pixels and one neighbouring cell on each side. Row 15 gives pixels
      // 56 to 67; at the border, row 0 gives 0 to 7 and row 31 gives 120 to 127.
      for (int y = std::max(0, 4 * cy - 4); y < std::min(128, 4 * cy + 8); ++y) {
        for (int x = std::max(0, 4 * cx - 4); x < std::min(128, 4 * cx + 8); ++x) {
          on_spot = on_spot || masks[i * 16384 + static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)] != 0;
        }
      }
      EXPECT_TRUE(on_spot) << "hottest cell " << cy << ", " << cx;
    }
  }
  // One wrong slice is tolerated. With no slices the unsigned subtraction wraps to a huge number,
  // so an empty list cannot pass here.
  EXPECT_GE(correct, labels.size() - 1) << "of " << labels.size();

  // Degenerate pictures still give finite outputs.
  for (float v : {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // A constant picture has no contrast, so any scaling by its range or spread would divide by
    // zero; the NaN picture checks that bad pixels do not spread to the outputs.
    std::vector<float> flat(16384, v);
    Result<Vision2DOutput> out = engine().models().predict_vision_2d(flat);
    ASSERT_TRUE(out) << out.error();
    for (float p : out->probabilities) EXPECT_TRUE(std::isfinite(p));
    for (float a : out->extra_values) ASSERT_TRUE(std::isfinite(a));
  }
}

// Real healthy brains the model never saw in training (axial slices of the
// Colin 27 templates of mricron-data, written as 8-bit PNG pictures by the
// model tools; training used the ITK examples' slices), through the loader,
// the out-of-distribution gate and the model. Every one should be "Control";
// the bundled model reaches 30 of the 34 (tools/models/README.md), and no
// retrained model may do worse. No slice is rejected as out of distribution.
TEST(BundledModels, VisionModelCallsHeldOutHealthySlicesControl) {
  // The templates come from a system package, so a machine without it skips the test instead of
  // failing.
  if (!fs::exists("/usr/share/mricron/templates/ch2.nii.gz")) GTEST_SKIP() << "mricron-data missing";
  test::TempDir dir;
  const fs::path script = test::source_dir() / "tools" / "models" / "vision.py";
  const test::CommandResult made = test::run_command(std::string(test::kPython) + " " +
                                                     test::shell_quote(script.string()) + " heldout " +
                                                     test::shell_quote((dir / "slices").string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // Lets the slice classifier call the bundled model without knowing the engine. It captures
  // nothing, as engine() returns a static.
  const Vision2DPredictor model = [](std::span<const float> pixels) {
    return engine().models().predict_vision_2d(pixels);
  };
  std::size_t slices = 0, control = 0;
  std::string others;
  // The order of directory entries is unspecified; the test only counts, so it does not matter.
  for (const auto& entry : fs::directory_iterator(dir / "slices")) {
    SCOPED_TRACE(entry.path().filename().string());
    const auto image = load_2d_image_file(entry.path());
    ASSERT_TRUE(image.has_value()) << image.error();
    const Vision2DResult r = classify_2d_slice_array(image->width, image->height, nullptr, image->luma, "heldout",
                                                     false, model);
    EXPECT_FALSE(r.is_ood) << r.ood_reason.value_or("");
    ++slices;
    if (r.label == "Control") ++control;
    else others += " " + entry.path().filename().string() + ": " + r.label;
  }
  // The exact number gives the limit of 30 its meaning: with fewer pictures written, the share of
  // misses allowed would be another one.
  EXPECT_EQ(slices, 34u);
  EXPECT_GE(control, 30u) << "not Control:" << others;
}

// The calibration is checked against the main model's class order, against its own counts, and
// against the quantiles that the calibrator computes from the stored scores.
TEST(BundledModels, CalibrationMatchesItsOwnSummary) {
  ASSERT_TRUE(engine().calibrator().has_value());
  const ConformalCalibrator& cal = *engine().calibrator();
  EXPECT_EQ(cal.classes, std::vector<std::string>(kMainClasses.begin(), kMainClasses.end()));
  EXPECT_EQ(cal.n_cal, 1080u);
  EXPECT_EQ(cal.cal_scores.size(), 1080u);
  EXPECT_EQ(cal.aps_scores.size(), 1080u);
  // The six counts add up to the 1080 above: 173 + 172 + 216 + 173 + 173 + 173. Recalibrating with
  // other data changes both.
  const std::map<std::string, std::size_t> split = {{"ALS", 173},     {"Alzheimers", 172},
                                                    {"Control", 216}, {"MCI", 173},
                                                    {"Multiple_Sclerosis", 173}, {"Parkinsons", 173}};
  // Equal sizes here, together with at(), which throws on an absent name, prove that the
  // calibration has exactly these classes and no further one.
  ASSERT_EQ(cal.mondrian_scores.size(), split.size());
  for (const auto& [name, count] : split) EXPECT_EQ(cal.mondrian_scores.at(name).size(), count) << name;

  // Parsed a second time as plain JSON because the key order and the summary blocks are compared
  // directly with the file; the ordered type keeps the keys as they are written.
  Result<OrderedJson> doc = parse_ordered_json_strict(*find_asset_text("models/conformal_calibrator.json"));
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"classes", "n_cal", "quantiles", "cal_scores", "aps_scores",
                                            "mondrian_scores", "class_coverage_stats"}));
  // The informational summary holds what the quantile rules give.
  const std::pair<const char*, float> levels[] = {{"0.1", 0.1f}, {"0.05", 0.05f}, {"0.01", 0.01f}};
  for (const auto& [text, alpha] : levels) {
    // Exact equality on purpose: the number in the file must read back as the very float that the
    // calibrator computes, so a summary rounded too far fails.
    EXPECT_EQ((*doc)["quantiles"][text].get<float>(), cal.quantile(alpha)) << text;
  }
  for (const auto& [name, count] : split) {
    SCOPED_TRACE(name);
    // The stored names give the coverage, the calls the error rate: q90 belongs to 0.1, q95 to
    // 0.05 and q99 to 0.01. These quantiles use only the scores of the one class, unlike the
    // overall ones above.
    const OrderedJson& stats = (*doc)["class_coverage_stats"][name];
    EXPECT_EQ(stats["n_cal"].get<std::size_t>(), count);
    EXPECT_EQ(stats["q90_mondrian"].get<float>(), cal.mondrian_quantile(name, 0.1f));
    EXPECT_EQ(stats["q95_mondrian"].get<float>(), cal.mondrian_quantile(name, 0.05f));
    EXPECT_EQ(stats["q99_mondrian"].get<float>(), cal.mondrian_quantile(name, 0.01f));
  }
}

}  // namespace
}  // namespace cortexa
