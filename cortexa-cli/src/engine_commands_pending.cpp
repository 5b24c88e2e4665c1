// Placeholder handlers until the clinical engine is part of the build.
#include <cstdio>

#include "console.hpp"

namespace cortexa::cli {

int run_predict(const PredictOptions&, const std::filesystem::path&) {
  return report_failure("Prediction is not available in this build");
}

int run_benchmark(const BenchmarkOptions&, const std::filesystem::path&) {
  std::fprintf(stderr, "Benchmark is not available in this build\n");
  return 1;
}

}  // namespace cortexa::cli
