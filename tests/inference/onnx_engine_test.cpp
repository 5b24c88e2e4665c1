// Model calls on small fixture models (tools/fixtures/make_onnx_fixtures.py).
// The linear models' outputs are recomputed from the model files with numpy.

#include "cortexa/inference/onnx_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// Throws on failure because a function returning a reference has nothing valid to return;
// GoogleTest reports the exception as a failure of the running test.
const OrtEnvironment& environment() {
  Result<const OrtEnvironment*> env = get_ort_env();
  if (!env) throw std::runtime_error(env.error());
  return **env;
}

// Loads a fixture by file name. The fixture name goes into the exception text, so that an engine
// built from six models shows which one could not be loaded.
OnnxSession session(const std::string& fixture) {
  Result<OnnxSession> s =
      load_session_from_path_or_bytes(environment(), test::test_data("onnx/" + fixture), {});
  if (!s) throw std::runtime_error(fixture + ": " + s.error());
  // Moves the session out of the Result, so the returned object takes over what was loaded and no
  // copy is needed.
  return std::move(s).value();
}

// An empty name stands for a model that is not installed and gives an empty optional. A wrong name
// still throws, so a misspelt fixture cannot pass for an absent one.
std::optional<OnnxSession> maybe(const std::string& fixture) {
  if (fixture.empty()) return std::nullopt;
  return session(fixture);
}

// Names the model for each slot. A test changes the fields it cares about and leaves the rest on
// working models. All but main may be set to an empty string.
struct Fixtures {
  std::string main = "main_linear.onnx";
  std::string ms = "ms_linear.onnx";
  std::string oasis = "oasis_linear.onnx";
  std::string parkinsons = "parkinsons_linear.onnx";
  std::string als = "als_linear.onnx";
  std::string vision = "vision_two_outputs.onnx";
};

// The last five arguments have the same type, so swapping two of them compiles and shows up just
// as wrong widths or results. Their order is subclass, dementia, Parkinson's, ALS, vision.
OnnxEngine engine(const Fixtures& f = {}) {
  return OnnxEngine(session(f.main), maybe(f.ms), maybe(f.oasis), maybe(f.parkinsons), maybe(f.als),
                    maybe(f.vision));
}

// softmax(x W + b) of a linear fixture for each row, computed by numpy from
// the weights stored in the model file.
std::vector<std::vector<double>> numpy_softmax(const std::string& fixture,
                                               const std::vector<std::vector<float>>& rows) {
  std::ostringstream data;
  // Nine significant digits are enough to restore a float exactly, so numpy computes on the same
  // inputs as the engine.
  data.precision(9);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Rows are joined by semicolons and values by commas, the separators at which the script
    // splits its second argument.
    if (r > 0) data << ';';
    for (std::size_t i = 0; i < rows[r].size(); ++i) data << (i ? "," : "") << rows[r][i];
  }
  // Works in float64 to be more precise than the float results it judges. Subtracting the row
  // maximum first leaves the softmax unchanged but keeps exp from overflowing, which matters for
  // rows with inputs near 1000.
  const std::string script =
      "import sys, numpy as np, onnx\n"
      "from onnx import numpy_helper\n"
      "m = onnx.load(sys.argv[1])\n"
      "w = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}\n"
      "x = np.array([[float(v) for v in r.split(',')] for r in sys.argv[2].split(';')], dtype=np.float32)\n"
      "z = (x.astype(np.float64) @ w['W'].astype(np.float64)) + w['B'].astype(np.float64)\n"
      "z = z - z.max(axis=1, keepdims=True)\n"
      "p = np.exp(z) / np.exp(z).sum(axis=1, keepdims=True)\n"
      "for row in p: print(' '.join(repr(float(v)) for v in row))\n";
  test::CommandResult out = test::run_command(
      std::string(test::kPython) + " -c " + test::shell_quote(script) + " " +
      test::shell_quote(test::test_data("onnx/" + fixture).string()) + " " + test::shell_quote(data.str()));
  // Without this, an error text from Python would be read as rows with no numbers in them and blur
  // the cause.
  if (out.exit_code != 0) throw std::runtime_error("numpy failed: " + out.output);
  std::vector<std::vector<double>> result;
  std::istringstream lines(out.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    double v;
    while (values >> v) row.push_back(v);
    result.push_back(row);
  }
  return result;
}

// Makes a varied but repeatable input. The factor (i * 7) % 11 runs through 0 to 10 in mixed
// order, so values lie between -3 and 10 x scale - 3; with scale 0.7, element 1 is 0.7 x 7 - 3 =
// 1.9. Neighbouring values differ, so a shifted or swapped input changes the result.
std::vector<float> ramp(std::size_t n, float scale) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>((i * 7) % 11) - 3.0f;
  return v;
}

template <std::size_t N>
std::array<float, N> to_array(const std::vector<float>& v) {
  // v must hold at least N values, since nothing checks it; surplus values are dropped silently.
  std::array<float, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = v[i];
  return a;
}

// The strict comparison keeps the first index when several values are equal. An empty vector gives
// 0.
std::size_t argmax(const std::vector<double>& v) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] > v[best]) best = i;
  }
  return best;
}

// ---------------------------------------------------------------------------

TEST(ModelCalls, TabularCallsMatchNumpy) {
  // One engine serves the five tabular models, each in its own slot, so the test also shows that
  // each call reaches the right session.
  const OnnxEngine e = engine();
  const std::vector<float> main_in = {70, 1, 22, 20, 10, 2, 40, 3, 12, 0.7f, 3500, 30000,
                                      4, 0.5f, 0.1f, 1, 0.6f, 0.2f, 0.3f, 0.1f, 0.2f, 0.4f};
  struct Case {
    const char* name;
    std::string fixture;
    std::vector<float> input;
  };
  const std::vector<Case> cases = {
      {"main", "main_linear.onnx", main_in},
      {"subclass", "ms_linear.onnx", ramp(26, 0.7f)},
      {"dementia", "oasis_linear.onnx", {1, 75, 12, 3, 22, 1500, 0.7f, 1.2f}},
      {"parkinsons", "parkinsons_linear.onnx", ramp(19, 0.3f)},
      {"als", "als_linear.onnx", {60, 1, 0, 6, 36, 80, 2, 50, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One input makes one row; at(0) throws if the script printed none.
    std::vector<double> expected = numpy_softmax(c.fixture, {c.input}).at(0);
    // No class has this number, so a label that was never assigned cannot match.
    std::int64_t label = -1;
    std::vector<float> probabilities;
    // The calls differ in input width and result type, so the fixture name selects the call and
    // its answer is copied into a common label and vector. Only the main model returns its
    // prediction directly; the others wrap it in an optional because the model may be absent.
    if (c.fixture == "main_linear.onnx") {
      Result<MainPrediction> p = e.predict_main(to_array<22>(c.input));
      ASSERT_TRUE(p.has_value()) << p.error();
      label = p->label;
      probabilities.assign(p->probabilities.begin(), p->probabilities.end());
    } else if (c.fixture == "ms_linear.onnx") {
      Result<std::optional<MsPrediction>> p = e.predict_ms(to_array<26>(c.input));
      // Two levels have to be checked: the Result says whether the call worked, the optional
      // whether the model exists.
      ASSERT_TRUE(p.has_value() && p->has_value());
      label = (*p)->label;
      probabilities.assign((*p)->probabilities.begin(), (*p)->probabilities.end());
    } else {
      Result<std::optional<CohortPrediction>> p =
          c.fixture == "oasis_linear.onnx"  ? e.predict_oasis_mri(to_array<8>(c.input))
          : c.fixture == "als_linear.onnx" ? e.predict_als(to_array<9>(c.input))
                                           : e.predict_parkinsons(to_array<19>(c.input));
      ASSERT_TRUE(p.has_value() && p->has_value());
      label = (*p)->label;
      probabilities.assign((*p)->probabilities.begin(), (*p)->probabilities.end());
    }
    // Stops before the loop, which would otherwise read past the end of a shorter result.
    ASSERT_EQ(probabilities.size(), expected.size());
    // The engine returns floats while numpy computed in double, so a small difference is expected.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(probabilities[i], expected[i], 2e-6);
    EXPECT_EQ(label, static_cast<std::int64_t>(argmax(expected)));
  }
}

// The rows differ widely, from all zeros to values up to 997, so a row that was read from the
// wrong place in the output would not match by chance.
TEST(ModelCalls, BatchRowsMatchNumpyAndSingleCalls) {
  const std::vector<std::vector<float>> rows = {
      std::vector<float>(22, 0.0f), ramp(22, 1.5f), ramp(22, 100.0f),
      {70, 1, 22, 20, 10, 2, 40, 3, 12, 0.7f, 3500, 30000, 4, 0.5f, 0.1f, 1, 0.6f, 0.2f, 0.3f, 0.1f, 0.2f, 0.4f}};
  std::vector<MainFeatures> batch;
  for (const auto& r : rows) batch.push_back(to_array<22>(r));
  struct Case {
    const char* name;
    std::string fixture;
  };
  // Seven classes: each row starts at 7i in the output, not 6i.
  for (const Case& c : {Case{"six classes", "main_linear.onnx"}, Case{"seven classes", "main_seven_probabilities.onnx"}}) {
    SCOPED_TRACE(c.name);
    Fixtures f;
    f.main = c.fixture;
    const OnnxEngine e = engine(f);
    // All rows go through the model in one call and come back as one flat output that the engine
    // has to cut into rows.
    Result<std::vector<MainProbabilities>> out = e.predict_main_batch(batch);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->size(), rows.size());
    std::vector<std::vector<double>> expected = numpy_softmax(c.fixture, rows);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The first six classes are compared, also for the seven-class model. Its row is cut, not
      // rescaled, so the six values need not add up to 1.
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR((*out)[r][i], expected[r][i], 2e-6) << r << "," << i;
      Result<MainPrediction> single = e.predict_main(batch[r]);
      ASSERT_TRUE(single.has_value()) << single.error();
      // Exact equality: batching must not change even the last bit for these models.
      EXPECT_EQ(single->probabilities, (*out)[r]);
    }
  }
}

// The output length is checked against six values per row. The constant model returns eight values
// whatever the batch size: enough for one row, too few for the 12 that two rows need.
TEST(ModelCalls, BatchEdgeCases) {
  struct Case {
    const char* name;
    std::string fixture;
    // Zero is a valid batch size and gives an empty result without running the model.
    std::size_t rows;
    std::string expected_error;  // empty: success; "?" any runtime text
  };
  const std::vector<Case> cases = {
      // A model that fails every run shows that no run happens.
      {"no vectors, no run", "constant_one_probability.onnx", 0, ""},
      {"one row of eight values", "constant_label1.onnx", 1, ""},
      {"too few values for two rows", "constant_label1.onnx", 2,
       "Unexpected batch probability output length: got 8, expected at least 12"},
      {"too few values for one row", "constant_five_probabilities.onnx", 1,
       "Unexpected batch probability output length: got 5, expected at least 6"},
      {"fixed batch of one refuses two", "main_fixed_batch1.onnx", 2, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixtures f;
    f.main = c.fixture;
    const OnnxEngine e = engine(f);
    std::vector<MainFeatures> batch(c.rows, MainFeatures{});
    Result<std::vector<MainProbabilities>> out = e.predict_main_batch(batch);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(out->size(), c.rows);
      if (c.rows == 1) {
        // The six values that come first among the eight; the other two are ignored.
        EXPECT_EQ((*out)[0], (MainProbabilities{0.05f, 0.6f, 0.1f, 0.1f, 0.1f, 0.05f}));
      }
      continue;
    }
    ASSERT_FALSE(out.has_value());
    // Messages marked "?" come from ONNX Runtime and may change with its version, so just their
    // presence is checked.
    if (c.expected_error != "?") {
      EXPECT_EQ(out.error(), c.expected_error);
    }
    EXPECT_FALSE(out.error().empty());
  }
}

// The same fixture is placed in the main and the subclass slot, because the two calls have
// different class counts: five probabilities are too few for the main model but enough for the
// subclass model. The errors name the model by its role, not by the fixture that was loaded.
TEST(ModelCalls, OutputContractsOfTheMainAndSubclassModels) {
  struct Case {
    const char* name;
    std::string fixture;
    std::string main_error;  // empty: success
    std::string ms_error;
  };
  const std::vector<Case> cases = {
      {"int32 label", "main_int32_label.onnx",
       "classifier.onnx label output has element type int32, expected int64", "?"},
      {"label outside the classes", "constant_label7.onnx", "classifier.onnx returned label 7 outside 0..5",
       "ms_subclass_classifier.onnx returned label 7 outside 0..4"},
      {"five probabilities", "constant_five_probabilities.onnx",
       "classifier.onnx returned 5 probabilities, expected at least 6", ""},
      {"empty label", "constant_empty_label.onnx", "classifier.onnx returned an empty label tensor",
       "ms_subclass_classifier.onnx returned an empty label tensor"},
      {"eight probabilities: the first six are used", "constant_label1.onnx", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixtures f;
    f.main = c.fixture;
    // The int32 model takes 22 inputs only; the constants take any width.
    f.ms = c.fixture == "main_int32_label.onnx" ? "" : c.fixture;
    const OnnxEngine e = engine(f);
    // Zero features are sufficient, since the rows test the shape, type and range of the output
    // and not its values.
    Result<MainPrediction> main = e.predict_main(MainFeatures{});
    if (c.main_error.empty()) {
      ASSERT_TRUE(main.has_value()) << main.error();
      EXPECT_EQ(main->label, 1);
      EXPECT_EQ(main->probabilities, (MainProbabilities{0.05f, 0.6f, 0.1f, 0.1f, 0.1f, 0.05f}));
    } else {
      ASSERT_FALSE(main.has_value());
      EXPECT_EQ(main.error(), c.main_error);
    }
    // Here "?" means that the subclass call is left out, because no model was loaded for it.
    if (c.ms_error == "?") continue;
    // Empty braces give an array filled with zeros.
    Result<std::optional<MsPrediction>> ms = e.predict_ms({});
    if (c.ms_error.empty()) {
      ASSERT_TRUE(ms.has_value() && ms->has_value()) << (ms ? "" : ms.error());
    } else {
      ASSERT_FALSE(ms.has_value());
      EXPECT_EQ(ms.error(), c.ms_error);
    }
  }
}

// Unlike the main and subclass calls, the cohort calls do not check the label's range: 7 comes
// back although there are just two probabilities. Code that uses the label as an index has to
// check it first.
TEST(ModelCalls, CohortLabelsPassThroughAndShortOutputsFail) {
  Fixtures f;
  f.oasis = "constant_label7.onnx";
  f.parkinsons = "constant_one_probability.onnx";
  f.als = "";
  const OnnxEngine e = engine(f);
  Result<std::optional<CohortPrediction>> oasis = e.predict_oasis_mri({});
  ASSERT_TRUE(oasis.has_value() && oasis->has_value());
  EXPECT_EQ((*oasis)->label, 7);
  // The fixture gives more than two values; the first two are kept.
  EXPECT_EQ((*oasis)->probabilities, (std::array<float, 2>{0.1f, 0.2f}));
  Result<std::optional<CohortPrediction>> parkinsons = e.predict_parkinsons({});
  ASSERT_FALSE(parkinsons.has_value());
  EXPECT_EQ(parkinsons.error(), "parkinsons_updrs_classifier.onnx returned 1 probabilities, expected at least 2");
  Result<std::optional<CohortPrediction>> als = e.predict_als({});
  // An absent model is not an error: the call succeeds and holds an empty optional, unlike the
  // Parkinson's call above, where a loaded model gave too little.
  ASSERT_TRUE(als.has_value());
  EXPECT_FALSE(als->has_value());
}

// The tabular calls report a missing model as an empty success, so value() does not throw. The
// vision call has no such case in its result type and returns an error.
TEST(ModelCalls, AbsentOptionalSessionsReturnNothing) {
  Fixtures f;
  f.ms = f.oasis = f.parkinsons = f.als = f.vision = "";
  const OnnxEngine e = engine(f);
  EXPECT_FALSE(e.predict_ms({}).value().has_value());
  EXPECT_FALSE(e.predict_oasis_mri({}).value().has_value());
  EXPECT_FALSE(e.predict_parkinsons({}).value().has_value());
  EXPECT_FALSE(e.predict_als({}).value().has_value());
  // The pixel count is correct, so the error can come just from the missing session.
  std::vector<float> pixels(kVision2DPixels, 0.0f);
  Result<Vision2DOutput> vision = e.predict_vision_2d(pixels);
  ASSERT_FALSE(vision.has_value());
  EXPECT_EQ(vision.error(), "2D Vision ONNX session is not initialized");
}

// A NaN is not treated as a failure, so a caller has to test the probabilities before ranking or
// showing them.
TEST(ModelCalls, NanProbabilitiesAreReturnedAsTheyAre) {
  Fixtures f;
  f.main = "constant_nan.onnx";
  // The engine is a temporary that is destroyed at the end of this statement, so the prediction
  // must own its values.
  Result<MainPrediction> p = engine(f).predict_main(MainFeatures{});
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->label, 1);
  // NaN is unequal to itself, so an equality check could not succeed here.
  EXPECT_TRUE(std::isnan(p->probabilities[1]));
  EXPECT_FLOAT_EQ(p->probabilities[3], 0.3f);
}

TEST(ModelCalls, VisionCalls) {
  // The multiplier 31 is odd, so 256 consecutive pixels take each grey level once. The image
  // consists of 64 such runs, which makes the mean 127.5 / 255 = 0.5 up to rounding.
  std::vector<float> pixels(kVision2DPixels);
  double sum = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<float>((i * 31) % 256) / 255.0f;
    sum += pixels[i];
  }
  // The fixture computes softmax(mean * w + b) with w = (2, -1, 0.5, -3),
  // b = (0.1, 0.2, -0.3, 0.4); its second output is the image transposed.
  const double mean = sum / static_cast<double>(pixels.size());
  const double w[] = {2.0, -1.0, 0.5, -3.0}, b[] = {0.1, 0.2, -0.3, 0.4};
  double z[4], total = 0;
  // z holds the exponentials, not the sums, and is divided by total later. With a mean of 0.5 the
  // exponents are 1.1, -0.3, -0.05 and -1.1, so the first class is the most likely.
  for (int i = 0; i < 4; ++i) total += (z[i] = std::exp(mean * w[i] + b[i]));
  struct Case {
    const char* name;
    std::string fixture;
    // Set apart from the fixture, because the length is checked by the engine and its message
    // names both counts.
    std::size_t pixel_count;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"two outputs", "vision_two_outputs.onnx", kVision2DPixels, ""},
      {"one output", "vision_one_output.onnx", kVision2DPixels, ""},
      {"one pixel short", "vision_one_output.onnx", 16383, "predict_vision_2d expected 16384 pixels, got 16383"},
      {"one pixel too many", "vision_one_output.onnx", 16385, "predict_vision_2d expected 16384 pixels, got 16385"},
      {"no input named image", "main_linear.onnx", kVision2DPixels, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixtures f;
    f.vision = c.fixture;
    const OnnxEngine e = engine(f);
    // std::min keeps the copy inside the image when one pixel too many is asked for; resize then
    // adds the missing one as 0. For 16383 the last pixel is left out.
    std::vector<float> input(pixels.begin(), pixels.begin() + static_cast<long>(std::min(c.pixel_count, pixels.size())));
    input.resize(c.pixel_count, 0.0f);
    Result<Vision2DOutput> out = e.predict_vision_2d(input);
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(out.has_value());
      if (c.expected_error != "?") {
        EXPECT_EQ(out.error(), c.expected_error);
      }
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out->probabilities[i], z[i] / total, 2e-6);
    // A model with a single output is valid, and its extra values stay empty.
    if (c.fixture == "vision_one_output.onnx") {
      EXPECT_TRUE(out->extra_values.empty());
      continue;
    }
    ASSERT_EQ(out->extra_values.size(), kVision2DPixels);
    // Pixel i sits at row i / 128, column i % 128: transposed, it is found
    // at column * 128 + row.
    for (std::size_t i = 0; i < kVision2DPixels; i += 97) {
      // For i = 194 the pixel is at row 1, column 66, and is found at 66 x 128 + 1 = 8449. Exact
      // equality holds because the values are moved, not computed. The step of 97 shares no factor
      // with 128, so the samples spread over rows and columns.
      EXPECT_EQ(out->extra_values[(i % 128) * 128 + i / 128], pixels[i]) << i;
    }
  }
}

// The image itself is valid, so the errors come from the model's output: too few probabilities, or
// an integer tensor where floats are read.
TEST(ModelCalls, VisionOutputContracts) {
  struct Case {
    const char* name;
    std::string fixture;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"three probabilities", "vision_three_probabilities.onnx", "Unexpected 2D vision probs output length"},
      {"label as output 0", "vision_label_first.onnx",
       "2D vision output 0 has element type int64, expected float"},
  };
  std::vector<float> pixels(kVision2DPixels, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixtures f;
    f.vision = c.fixture;
    Result<Vision2DOutput> out = engine(f).predict_vision_2d(pixels);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.expected_error);
  }
}

// Both kinds of trouble are set up at once: a main model that rejects the warm-up batch and a
// subclass model that returns a single probability. warm_up reports neither, and the call
// afterwards shows that the main session still answers for one patient.
TEST(ModelCalls, WarmUpSwallowsFailuresAndLeavesTheEngineUsable) {
  Fixtures f;
  f.main = "main_fixed_batch1.onnx";  // refuses the batch of 256
  // The subclass labels run from 0 to 4, so one probability cannot form an answer.
  f.ms = "constant_one_probability.onnx";
  const OnnxEngine e = engine(f);
  e.warm_up();
  Result<MainPrediction> p = e.predict_main(MainFeatures{});
  EXPECT_TRUE(p.has_value()) << p.error();
}

}  // namespace
}  // namespace cortexa
