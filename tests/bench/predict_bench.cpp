// One full prediction (main model, conformal set, subclass profile, modality
// attribution, cohort checks, attributions and counterfactuals) on the console
// benchmark's built-in patient, single-threaded, on the bundled models.
//
//   build/bin/predict_bench --benchmark_repetitions=10
//
// The engine is built from the repository's "models" folder, or from the
// folder named by CORTEXA_BENCH_MODELS.
//
// The counter "model_runs" is the number of model runs one prediction makes,
// counted by repeating the pipeline's model-calling steps with counting
// wrappers around the same engine.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/cohort.hpp"
#include "cortexa/inference/explainability.hpp"
#include "cortexa/inference/ms_subclass.hpp"
#include "support/test_support.hpp"
// The console benchmark's own patient, from the console program's sources.
#include "../../cortexa-cli/src/benchmark_patient.hpp"

namespace cortexa {
namespace {

const ClinicalEngine* engine() {
  static std::unique_ptr<ClinicalEngine> instance = [] {
    std::unique_ptr<ClinicalEngine> e;
    const char* override_dir = std::getenv("CORTEXA_BENCH_MODELS");
    const std::filesystem::path dir = override_dir != nullptr ? std::filesystem::path(override_dir)
                                                              : test::source_dir() / "models";
    Result<ClinicalEngine> created = ClinicalEngine::create(dir);
    if (!created) {
      std::fprintf(stderr, "Failed to init engine: %s\n", created.error().c_str());
      return e;
    }
    e = std::make_unique<ClinicalEngine>(std::move(created).value());
    return e;
  }();
  return instance.get();
}

class CountingPredictor final : public BatchPredictor {
 public:
  CountingPredictor(const OnnxEngine& models, int& runs) : models_(models), runs_(runs) {}
  Result<std::vector<ClassProbabilities>> predict_batch(std::span<const FeatureVector22> rows) override {
    if (!rows.empty()) ++runs_;
    return models_.predict_main_batch(rows);
  }

 private:
  const OnnxEngine& models_;
  int& runs_;
};

// Model runs of one default prediction of `input`: the same decisions as the
// pipeline, each model call counted.
int count_model_runs(const ClinicalEngine& e, const PatientInput& input) {
  int runs = 1;  // the main model
  const DerivedIndices indices = compute_derived_indices(input);
  const FeatureVector22 features = build_feature_vector_22(input, indices);
  Result<MainPrediction> main = e.models().predict_main(features);
  if (!main) return runs;
  const std::size_t k = static_cast<std::size_t>(main->label);
  const std::string& diagnosis = kDiagnosisClasses[k];
  if (main->probabilities[4] >= 0.15f || diagnosis == "Multiple_Sclerosis" ||
      (input.t2_lesions_count && *input.t2_lesions_count >= 2.0f)) {
    ++runs;  // the subclass model
  }
  const ConformalOutput conformal = predict_conformal_with_method(
      main->probabilities, kDiagnosisClasses, kDefaultAlpha, kDefaultConformalMethod,
      e.calibrator() ? &*e.calibrator() : nullptr);
  CohortModelCalls calls = CohortModelCalls::of(e.models());
  CohortModelCalls counted;
  counted.oasis = [&](const auto& v) { ++runs; return calls.oasis(v); };
  counted.als = [&](const auto& v) { ++runs; return calls.als(v); };
  counted.parkinsons = [&](const auto& v) { ++runs; return calls.parkinsons(v); };
  (void)run_cohort_verifications(counted, input, diagnosis, conformal.prediction_set);
  CountingPredictor predictor(e.models(), runs);
  (void)compute_antithetic_shapley(predictor, features, k);
  (void)compute_counterfactuals(predictor, input, k, main->probabilities[k]);
  return runs;
}

void BM_PredictBuiltinPatient(benchmark::State& state) {
  const ClinicalEngine* e = engine();
  if (e == nullptr) {
    state.SkipWithError("no engine (see standard error)");
    return;
  }
  const PatientInput patient = cli::benchmark_patient();
  if (!e->predict(patient)) {  // untimed warm-up, as the console benchmark does
    state.SkipWithError("prediction failed");
    return;
  }
  for (auto _ : state) {
    Result<ClinicalResult> result = e->predict(patient);
    benchmark::DoNotOptimize(result);
  }
  state.counters["model_runs"] = count_model_runs(*e, patient);
}
BENCHMARK(BM_PredictBuiltinPatient)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cortexa
