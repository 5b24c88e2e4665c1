// Model calls of the clinical engine.

#include "cortexa/inference/onnx_engine.hpp"

#include <string>
#include <utility>

namespace cortexa {

namespace {

// Label and probabilities of a tabular model run on one row of `width`
// values. `label_limit` > 0 checks the label against 0..label_limit-1.
template <std::size_t N>
Result<ModelPrediction<N>> run_tabular(const OnnxSession& session, std::string_view model,
                                       std::span<const float> row, std::int64_t label_limit) {
  // The tabular models take a batch dimension first, so a single row goes in with shape [1, width]
  // and not as a flat vector.
  const std::int64_t shape[] = {1, static_cast<std::int64_t>(row.size())};
  // The empty name selects the model's first input. OnnxSession::run fails when the model has
  // fewer than the two outputs asked for, so indexes 0 and 1 exist below.
  Result<std::vector<OnnxTensor>> outputs = session.run(row, shape, {}, 2);
  if (!outputs) return make_error(outputs.error());
  const std::string name(model);
  Result<std::span<const std::int64_t>> labels = (*outputs)[0].int64s(name + " label output");
  if (!labels) return make_error(labels.error());
  // front() on an empty span is undefined behaviour, so an empty tensor has to be turned into an
  // error before the label is read.
  if (labels->empty()) return make_error(name + " returned an empty label tensor");
  Result<std::span<const float>> probabilities = (*outputs)[1].floats(name + " probability output");
  if (!probabilities) return make_error(probabilities.error());
  // More than N probabilities are accepted and the surplus is dropped by the copy loop; fewer
  // would make that loop read past the span.
  if (probabilities->size() < N) {
    return make_error(name + " returned " + std::to_string(probabilities->size()) +
                      " probabilities, expected at least " + std::to_string(N));
  }
  ModelPrediction<N> prediction;
  prediction.label = labels->front();
  // With label_limit 3 the labels 0, 1 and 2 pass, while 3 fails with "returned label 3 outside
  // 0..2". A limit of 0 passes the label through unchecked.
  if (label_limit > 0 && (prediction.label < 0 || prediction.label >= label_limit)) {
    return make_error(name + " returned label " + std::to_string(prediction.label) +
                      " outside 0.." + std::to_string(label_limit - 1));
  }
  // The values are copied because the span points into outputs, whose tensors are released when
  // this function returns.
  for (std::size_t i = 0; i < N; ++i) prediction.probabilities[i] = (*probabilities)[i];
  return prediction;
}

// Keeps three outcomes apart: an error when the model ran and failed, an empty optional when the
// model is not loaded, and a filled one on success. Callers have to test the Result first and then
// the optional.
template <std::size_t N, std::size_t K>
Result<std::optional<ModelPrediction<N>>> run_optional(const std::optional<OnnxSession>& session,
                                                       std::string_view model,
                                                       const std::array<float, K>& features,
                                                       std::int64_t label_limit) {
  if (!session) return std::optional<ModelPrediction<N>>();
  Result<ModelPrediction<N>> prediction = run_tabular<N>(*session, model, features, label_limit);
  if (!prediction) return make_error(prediction.error());
  return std::optional<ModelPrediction<N>>(*prediction);
}

}  // namespace

// The main session is required, while each of the others may be nullopt. Sessions are taken by
// value and moved in, so the engine becomes their owner.
OnnxEngine::OnnxEngine(OnnxSession main, std::optional<OnnxSession> ms,
                       std::optional<OnnxSession> oasis, std::optional<OnnxSession> parkinsons,
                       std::optional<OnnxSession> als, std::optional<OnnxSession> vision_2d)
    : main_(std::move(main)),
      ms_(std::move(ms)),
      oasis_(std::move(oasis)),
      parkinsons_(std::move(parkinsons)),
      als_(std::move(als)),
      vision_2d_(std::move(vision_2d)) {}

Result<MainPrediction> OnnxEngine::predict_main(const MainFeatures& features) const {
  return run_tabular<kMainClassCount>(main_, kMainModelFile, features,
                                      static_cast<std::int64_t>(kMainClassCount));
}

// Joins the rows into one [n, kMainFeatureCount] tensor and runs the model once for the whole
// batch. Unlike predict_main it returns probabilities alone and neither reads nor checks the
// labels.
Result<std::vector<MainProbabilities>> OnnxEngine::predict_main_batch(
    std::span<const MainFeatures> rows) const {
  std::vector<MainProbabilities> result;
  // No rows is a success with an empty result, and the model is not called with a zero dimension.
  if (rows.empty()) return result;
  const std::size_t n = rows.size();
  std::vector<float> input;
  input.reserve(n * kMainFeatureCount);
  for (const MainFeatures& row : rows) input.insert(input.end(), row.begin(), row.end());
  const std::int64_t shape[] = {static_cast<std::int64_t>(n),
                                static_cast<std::int64_t>(kMainFeatureCount)};
  // Probabilities are output 1, and run can request just a leading number of outputs, so the label
  // output is fetched too although it goes unused.
  Result<std::vector<OnnxTensor>> outputs = main_.run(input, shape, {}, 2);
  if (!outputs) return make_error(outputs.error());
  const OnnxTensor& tensor = (*outputs)[1];
  Result<std::span<const float>> values =
      tensor.floats(std::string(kMainModelFile) + " probability output");
  if (!values) return make_error(values.error());
  if (values->size() < kMainClassCount * n) {
    return make_error("Unexpected batch probability output length: got " +
                      std::to_string(values->size()) + ", expected at least " +
                      std::to_string(kMainClassCount * n));
  }
  // Rows are read with the output's own width, so a model with more than six
  // classes still gives each vector its own row.
  const std::vector<std::int64_t>& dims = tensor.shape();
  // The length test above is not enough: a flat tensor of n * 6 values would pass it, but has no
  // dims[1] to use as row width. The rank, the row count and the width are therefore checked
  // before any indexing.
  if (dims.size() != 2 || dims[0] != static_cast<std::int64_t>(n) ||
      dims[1] < static_cast<std::int64_t>(kMainClassCount)) {
    std::string shape_text;
    for (std::size_t i = 0; i < dims.size(); ++i) {
      shape_text += (i == 0 ? "" : ", ") + std::to_string(dims[i]);
    }
    return make_error("Unexpected batch probability output shape: got [" + shape_text +
                      "], expected [" + std::to_string(n) + ", C] with C >= 6");
  }
  const std::size_t width = static_cast<std::size_t>(dims[1]);
  result.resize(n);
  // With a width of 8, class 1 of row 2 is read from index 2 * 8 + 1 = 17; classes past
  // kMainClassCount are skipped.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < kMainClassCount; ++c) result[i][c] = (*values)[i * width + c];
  }
  return result;
}

// The label is checked against kMsClassCount here, whereas the three cohort models below pass 0
// and hand their label on as the model gave it.
Result<std::optional<MsPrediction>> OnnxEngine::predict_ms(
    const std::array<float, kMsFeatureCount>& features) const {
  return run_optional<kMsClassCount>(ms_, kMsModelFile, features,
                                     static_cast<std::int64_t>(kMsClassCount));
}

Result<std::optional<CohortPrediction>> OnnxEngine::predict_oasis_mri(
    const std::array<float, kOasisFeatureCount>& features) const {
  return run_optional<kCohortClassCount>(oasis_, kOasisModelFile, features, 0);
}

Result<std::optional<CohortPrediction>> OnnxEngine::predict_parkinsons(
    const std::array<float, kParkinsonsFeatureCount>& features) const {
  return run_optional<kCohortClassCount>(parkinsons_, kParkinsonsModelFile, features, 0);
}

Result<std::optional<CohortPrediction>> OnnxEngine::predict_als(
    const std::array<float, kAlsFeatureCount>& features) const {
  return run_optional<kCohortClassCount>(als_, kAlsModelFile, features, 0);
}

Result<Vision2DOutput> OnnxEngine::predict_vision_2d(std::span<const float> pixels) const {
  // A missing vision model is an error here, not an empty optional as for the other optional
  // models.
  if (!vision_2d_) return make_error("2D Vision ONNX session is not initialized");
  return run_vision_2d_session(*vision_2d_, pixels);
}

// Results and errors are both discarded: a model that fails on zeros does not stop the warm-up and
// will report its error on a real prediction. The 2D vision session is not run here.
void OnnxEngine::warm_up() const {
  auto run_zeros = [](const std::optional<OnnxSession>& session, std::int64_t rows,
                      std::int64_t width) {
    if (!session) return;
    std::vector<float> zeros(static_cast<std::size_t>(rows * width), 0.0f);
    const std::int64_t shape[] = {rows, width};
    (void)session->run(zeros, shape, {}, std::nullopt);
  };
  // The batch of 256 is at least as large as any batch of the attributions,
  // so the runtime has sized its buffers before the first prediction.
  std::vector<float> zeros(256 * kMainFeatureCount, 0.0f);
  const std::int64_t main_shape[] = {256, static_cast<std::int64_t>(kMainFeatureCount)};
  (void)main_.run(zeros, main_shape, {}, std::nullopt);
  run_zeros(ms_, 1, kMsFeatureCount);
  run_zeros(oasis_, 1, kOasisFeatureCount);
  run_zeros(parkinsons_, 1, kParkinsonsFeatureCount);
  run_zeros(als_, 1, kAlsFeatureCount);
}

// Shared by OnnxEngine::predict_vision_2d and predict_vision_2d_shared, so both apply the same
// input and output checks. It holds no lock itself.
Result<Vision2DOutput> run_vision_2d_session(const OnnxSession& session,
                                             std::span<const float> pixels) {
  if (pixels.size() != kVision2DPixels) {
    return make_error("predict_vision_2d expected 16384 pixels, got " +
                      std::to_string(pixels.size()));
  }
  // Value i is row i / 128, column i % 128: the row-major order of the
  // [1, 1, 128, 128] tensor, so the values go in as they are.
  const std::int64_t shape[] = {1, 1, static_cast<std::int64_t>(kVision2DSide),
                                static_cast<std::int64_t>(kVision2DSide)};
  // The input is chosen by name, and nullopt requests every output, because a second output is
  // optional and asking for two would fail on a model with one.
  Result<std::vector<OnnxTensor>> outputs = session.run(pixels, shape, "image", std::nullopt);
  if (!outputs) return make_error(outputs.error());
  if (outputs->empty()) return make_error("Unexpected 2D vision probs output length");
  Result<std::span<const float>> probabilities = (*outputs)[0].floats("2D vision output 0");
  if (!probabilities) return make_error(probabilities.error());
  if (probabilities->size() < 4) return make_error("Unexpected 2D vision probs output length");
  Vision2DOutput result;
  for (std::size_t i = 0; i < 4; ++i) result.probabilities[i] = (*probabilities)[i];
  // Output 1 may be absent, which leaves extra_values as constructed. When present it has to be
  // float, or the whole prediction fails even though the probabilities were read.
  if (outputs->size() >= 2) {
    Result<std::span<const float>> extra = (*outputs)[1].floats("2D vision output 1");
    if (!extra) return make_error(extra.error());
    result.extra_values.assign(extra->begin(), extra->end());
  }
  return result;
}

}  // namespace cortexa
