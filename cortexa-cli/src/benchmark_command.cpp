/*
 * Measures how long one prediction takes by running the same fixed patient through a single engine
 * again and again. An unmeasured prediction comes first, then each pass of the loop stores one
 * latency in milliseconds, and the statistics are worked out from the stored list once the loop is
 * over. A failed prediction ends the run before any figures are printed.
 */
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "benchmark_patient.hpp"
#include "console.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa::cli {

namespace {

void print_line(const std::string& line) { write_stdout(line + "\n"); }

}  // namespace

int run_benchmark(const BenchmarkOptions& options, const std::optional<std::filesystem::path>& models_dir) {
  const std::string count = std::to_string(options.iterations);
  print_line("Starting Cortexa Native Benchmark (iterations=" + count + ")...");
  // Pushes the start line out before the engine is built, so it shows during the wait even when
  // standard output is buffered.
  flush_stdout();

  const auto engine = create_engine(models_dir);
  if (!engine) {
    std::fprintf(stderr, "Failed to init engine: %s\n", engine.error().c_str());
    return 0;
  }
  const PatientInput patient = benchmark_patient();
  // The first prediction may carry one-off set-up cost, so its time stays out of the samples.
  if (const auto warm_up = engine.value().predict(patient); !warm_up) {
    std::fprintf(stderr, "%s\n", warm_up.error().c_str());
    return 1;
  }

  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(options.iterations));
  for (std::uint64_t i = 0; i < options.iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      // The timed span: the prediction and the release of its result.
      const auto result = engine.value().predict(patient);
      if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
      }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Whole microseconds, fraction dropped: 1234567 ns becomes 1234 us and is stored as 1.234 ms,
    // which matches the three decimals printed.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    samples.push_back(static_cast<double>(micros) / 1000.0);
  }

  double sum = 0.0;
  double min = std::numeric_limits<double>::infinity();
  double max = 0.0;
  for (const double s : samples) {
    sum += s;
    if (s < min) min = s;
    if (s > max) max = s;
  }
  // Zero iterations give NaN for the average and the throughput, inf for
  // the minimum.
  const double average = sum / static_cast<double>(options.iterations);
  // Milliseconds per prediction turned into predictions per second: an average of 2.5 ms gives
  // 400.
  const double throughput = 1000.0 / average;

  const std::string rule(50, '-');
  print_line(rule);
  print_line("Cortexa Native Korvan ONNX Inference Benchmark:");
  print_line("Iterations: " + count);
  print_line("Average Latency: " + format_fixed(average, 3) + " ms");
  print_line("Min Latency:     " + format_fixed(min, 3) + " ms");
  print_line("Max Latency:     " + format_fixed(max, 3) + " ms");
  print_line("Throughput:      " + format_fixed(throughput, 0) + " inferences/sec");
  print_line(rule);
  flush_stdout();
  return 0;
}

}  // namespace cortexa::cli
