// Engine construction from a models folder: files before embedded copies,
// corrupt files, warm-up failures, the calibration and its fallback.

#include "cortexa/inference/clinical_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "inference/onnx_test_models.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The six slots filled from fixtures with the right input widths.
const std::vector<std::pair<std::string, std::string>> kFixtureFolder = {
    {"classifier.onnx", "main_linear.onnx"},
    {"ms_subclass_classifier.onnx", "ms_linear.onnx"},
    {"oasis_mri_classifier.onnx", "oasis_linear.onnx"},
    {"parkinsons_updrs_classifier.onnx", "parkinsons_linear.onnx"},
    {"als_proact_classifier.onnx", "als_linear.onnx"},
    {"mri_2d_vision.onnx", "vision_two_outputs.onnx"},
};

// Copies the six fixtures into dir under the file names the engine looks up, creating the folder
// if needed. Tests that want a damaged or unusual model call this first and then replace single
// files, so the one changed slot is the only difference from a working folder. A fixture that
// cannot be copied throws, which ends the calling test.
void fill_models(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& [name, fixture] : kFixtureFolder) {
    fs::copy_file(test::test_data("onnx/" + fixture), dir / name, fs::copy_options::overwrite_existing);
  }
}

// Shows where the models came from by their answers, since a successful build alone would also
// pass with the embedded copies.
TEST(EngineConstruction, ModelsComeFromTheFolder) {
  TempDir dir;
  fill_models(dir.path());
  Result<ClinicalEngine> engine = ClinicalEngine::create(dir.path());
  ASSERT_TRUE(engine.has_value()) << engine.error();
  // The folder's models answer, not the embedded ones: the fixture 2D model
  // has a second output and the fixture subclass model five classes.
  std::vector<float> pixels(kVision2DPixels, 0.25f);
  Result<Vision2DOutput> vision = engine->models().predict_vision_2d(pixels);
  ASSERT_TRUE(vision.has_value()) << vision.error();
  EXPECT_EQ(vision->extra_values.size(), kVision2DPixels);

  // Opens the same classifier in a session of its own, so the raw model output can be compared
  // with what the engine reports. The empty last argument offers no bytes to fall back on, so this
  // session can only come from the file. The engine was built above, which is why the environment
  // is dereferenced without a check.
  Result<OnnxSession> direct = load_session_from_path_or_bytes(**get_ort_env(), dir / "classifier.onnx", {});
  ASSERT_TRUE(direct.has_value());
  MainFeatures features{};
  // All other features stay zero; two nonzero inputs are enough to make the answer depend on what
  // is passed in.
  features[0] = 70;
  features[10] = 3500;
  // One row of 22 columns, which has to match the length of MainFeatures.
  const std::int64_t shape[] = {1, 22};
  Result<std::vector<OnnxTensor>> expected = direct->run(features, shape);
  ASSERT_TRUE(expected.has_value());
  Result<MainPrediction> got = engine->models().predict_main(features);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Output 1 of the raw run holds the probabilities. The comparison is exact because both sides
  // run the same file on the same input, so any rescaling or reordering inside predict_main would
  // show here.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(got->probabilities[i], (*expected)[1].data<float>()[i]);
}

// The embedded models alone: the same engine as from an empty folder.
TEST(EngineConstruction, EmbeddedModelsAlone) {
  // This folder exists but holds no files, so each model slot and the calibration have to fall
  // through to the embedded copies.
  TempDir empty;
  Result<ClinicalEngine> from_folder = ClinicalEngine::create(empty.path());
  Result<ClinicalEngine> embedded = ClinicalEngine::create_embedded();
  ASSERT_TRUE(from_folder.has_value()) << from_folder.error();
  ASSERT_TRUE(embedded.has_value()) << embedded.error();
  // Without this check both engines could lack a calibrator, and the quantiles below would agree
  // merely because both came from the fallback curve.
  ASSERT_TRUE(embedded->calibrator().has_value());
  EXPECT_EQ(embedded->conformal_quantile(0.05f), from_folder->conformal_quantile(0.05f));
  PatientInput input;
  input.age = 74.0f;
  input.mmse = 18.0f;
  input.t2_lesions_count = 2.0f;
  Result<ClinicalResult> a = embedded->predict(input);
  Result<ClinicalResult> b = from_folder->predict(input);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->diagnosis, b->diagnosis);
  EXPECT_EQ(a->probabilities, b->probabilities);
}

// A file that is present but unusable must stop construction with an error instead of being
// replaced by its embedded copy. Only an absent file, or an absent folder, leads to the embedded
// copy.
TEST(EngineConstruction, FailuresAndFallbacks) {
  struct Case {
    const char* name;
    std::string corrupt_file;  // written with junk bytes; empty for none
    bool fill = true;          // copy the six fixtures first
    bool create_folder = true;
    // A text is searched for in the error, while "?" demands a failure but leaves its wording
    // open.
    std::string expected_error_part;  // empty: builds (when every slot has a source)
  };
  const std::vector<Case> cases = {
      {"corrupt main model: no fallback", "classifier.onnx", true, true, "classifier.onnx"},
      {"corrupt subclass model", "ms_subclass_classifier.onnx", true, true, "ms_subclass_classifier.onnx"},
      {"corrupt 2D model", "mri_2d_vision.onnx", true, true, "mri_2d_vision.onnx"},
      {"a folder where a model should be", "als_proact_classifier.onnx/", true, true, "?"},
      {"empty folder", "", false, true, ""},
      {"missing folder", "", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path dir = root / "models";
    if (c.create_folder) fs::create_directories(dir);
    if (c.fill) fill_models(dir);
    if (!c.corrupt_file.empty()) {
      // A trailing slash in the table asks for a directory in place of the model. The fixture file
      // copied earlier has to go first, because a directory cannot be created over a regular file;
      // the name is cut by one character to address that file.
      if (c.corrupt_file.back() == '/') {
        fs::remove(dir / c.corrupt_file.substr(0, c.corrupt_file.size() - 1));
        fs::create_directories(dir / c.corrupt_file);
      } else {
        test::write_file(dir / c.corrupt_file, "not an onnx model");
      }
    }
    Result<ClinicalEngine> engine = ClinicalEngine::create(dir);
    if (!c.expected_error_part.empty()) {
      ASSERT_FALSE(engine.has_value());
      if (c.expected_error_part != "?") {
        EXPECT_NE(engine.error().find(c.expected_error_part), std::string::npos) << engine.error();
      }
      continue;
    }
    // Every model then comes from its embedded copy; a model that is not
    // bundled has no source at all.
    std::optional<std::string> missing;
    // The first slot without an asset is the one the error must name, so the order of
    // kFixtureFolder has to follow the order in which the engine loads its models.
    for (const auto& [name, fixture] : kFixtureFolder) {
      if (!find_asset("models/" + name)) {
        missing = name;
        break;
      }
    }
    if (!missing) {
      ASSERT_TRUE(engine.has_value()) << engine.error();
      EXPECT_EQ(engine->calibrator().has_value(), ConformalCalibrator::embedded_default().has_value());
    } else {
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error(), "Failed to load " + *missing + ": not found in " + dir.string() +
                                    " and no embedded copy");
    }
  }
}

TEST(EngineConstruction, WarmUpFailuresDoNotStopConstruction) {
  TempDir dir;
  fill_models(dir.path());
  // Refuses the warm-up batch of 256 rows, and a subclass model that fails
  // every run.
  fs::copy_file(test::test_data("onnx/main_fixed_batch1.onnx"), dir / "classifier.onnx",
                fs::copy_options::overwrite_existing);
  // This model replaces the subclass slot only; nothing below asks for a subclass prediction.
  fs::copy_file(test::test_data("onnx/constant_one_probability.onnx"), dir / "ms_subclass_classifier.onnx",
                fs::copy_options::overwrite_existing);
  Result<ClinicalEngine> engine = ClinicalEngine::create(dir.path());
  ASSERT_TRUE(engine.has_value()) << engine.error();
  // A single row fits the fixed batch of one, so the main model stays usable even though its
  // warm-up batch was refused.
  EXPECT_TRUE(engine->models().predict_main(MainFeatures{}).has_value());
}

TEST(EngineConstruction, CalibrationFileThenEmbeddedDefault) {
  const std::string reference = test::read_file(test::test_data("conformal/reference_calibration.json"));
  // The cases below keep pointers to this optional and to embedded, so both must outlive the
  // table.
  std::optional<ConformalCalibrator> from_reference = ConformalCalibrator::from_json_str(reference);
  ASSERT_TRUE(from_reference.has_value());
  const std::optional<ConformalCalibrator> embedded = ConformalCalibrator::embedded_default();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    const std::optional<ConformalCalibrator>* expected;
  };
  // Only the first case has a usable calibration. Broken JSON and an empty score list are treated
  // like a missing file: construction succeeds and the embedded default is used.
  const std::vector<Case> cases = {
      {"calibration file in the folder", reference, &from_reference},
      {"calibration that does not parse", std::string("{\"cal_scores\": [0.1,"), &embedded},
      {"calibration without scores", std::string("{\"classes\": [], \"cal_scores\": [], \"n_cal\": 0}"), &embedded},
      {"no calibration file", std::nullopt, &embedded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill_models(dir.path());
    if (c.file) test::write_file(dir / "conformal_calibrator.json", *c.file);
    Result<ClinicalEngine> engine = ClinicalEngine::create(dir.path());
    ASSERT_TRUE(engine.has_value()) << engine.error();
    // Fatal on mismatch, because the checks further down dereference both optionals on the
    // strength of one of them.
    ASSERT_EQ(engine->calibrator().has_value(), c.expected->has_value());
    // Alphas off the fallback curve's knots, so calibrated and uncalibrated
    // quantiles differ.
    for (float alpha : {0.03f, 0.1f, 0.2f}) {
      // With no calibrator on either side, the engine has to answer with the fallback curve
      // itself.
      const float expected_q = c.expected->has_value() ? (*c.expected)->quantile(alpha) : fallback_quantile(alpha);
      EXPECT_EQ(engine->conformal_quantile(alpha), expected_q) << alpha;
    }
    if (c.expected->has_value()) {
      EXPECT_EQ(engine->calibrator()->cal_scores, (*c.expected)->cal_scores);
      EXPECT_EQ(engine->calibrator()->n_cal, (*c.expected)->n_cal);
    }
  }
  // Keeps the table meaningful: if the reference quantile equalled the fallback at 0.2, an engine
  // that ignored the calibration file could go unnoticed at that alpha.
  EXPECT_NE(from_reference->quantile(0.2f), fallback_quantile(0.2f));
}

// The hand-encoded models the pipeline tests use are valid ONNX.
TEST(EngineConstruction, HandEncodedTestModelsPassTheOnnxChecker) {
  TempDir dir;
  const float probabilities[] = {0.1f, 0.2f, 0.3f, 0.15f, 0.15f, 0.1f};
  test::write_file(dir / "constant.onnx", test::constant_classifier(3, probabilities));
  // Besides running the checker, the script reads the first attribute of each graph node as a
  // tensor. It therefore relies on node 0 holding the label and node 1 the row of probabilities.
  const std::string script =
      "import sys, onnx\n"
      "from onnx import numpy_helper\n"
      "m = onnx.load(sys.argv[1])\n"
      "onnx.checker.check_model(m)\n"
      "vals = [numpy_helper.to_array(n.attribute[0].t) for n in m.graph.node]\n"
      "print(m.ir_version, m.opset_import[0].version, int(vals[0][0]), ' '.join('%.2f' % v for v in vals[1][0]))\n";
  test::CommandResult out = test::run_command(std::string(test::kPython) + " -c " + test::shell_quote(script) + " " +
                                              test::shell_quote((dir / "constant.onnx").string()));
  ASSERT_EQ(out.exit_code, 0) << out.output;
  // IR version 8, opset 17, label 3, then the six probabilities to two decimals.
  EXPECT_EQ(out.output, "8 17 3 0.10 0.20 0.30 0.15 0.15 0.10\n");
}

// Without any runtime the engine cannot exist; run in a copy of this program
// placed where no runtime is found.
TEST(EngineConstruction, WithoutRuntimeConstructionFails) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "work");
  // The copy sits alone in bin, so a search next to the binary finds no library, and the empty
  // work folder does the same for searches from the current directory.
  const fs::path copy = dir / "bin" / "child_test";
  fs::copy_file("/proc/self/exe", copy);
  // env -i below wipes the environment, including ORT_DYLIB_PATH. Sanitizer settings are carried
  // over by hand so that the child runs under the same options as its parent.
  std::string sanitizer_env;
  for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) sanitizer_env += std::string(" ") + name + "=" + test::shell_quote(value);
  }
  test::CommandResult child = test::run_command(
      "cd " + test::shell_quote((dir / "work").string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
      test::shell_quote(dir.path().string()) + sanitizer_env + " " + test::shell_quote(copy.string()) +
      " --gtest_also_run_disabled_tests --gtest_filter=EngineConstruction.DISABLED_ChildWithoutRuntime 2>&1");
  EXPECT_EQ(child.exit_code, 0) << child.output;
  // The exit code is not enough, since a filter that matches no test can also end with 0. The
  // summary line proves that the child test ran.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Disabled because in a normal run the runtime can be found and construction would succeed.
// WithoutRuntimeConstructionFails starts it by its full name, so a rename must be made in that
// filter too. The folder is filled with good models to leave the runtime as the only cause of
// failure.
TEST(EngineConstruction, DISABLED_ChildWithoutRuntime) {
  TempDir dir;
  fill_models(dir.path());
  Result<ClinicalEngine> engine = ClinicalEngine::create(dir.path());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), "libonnxruntime.so.1; not found next to binary, ORT_DYLIB_PATH, or local runtime");
}

}  // namespace
}  // namespace cortexa
