#pragma once
// Benchmarks that report the time a reference script (scipy, scikit-image)
// measured for itself, as the manual time of each iteration.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "imaging/mask_fixtures.hpp"

namespace cortexa::test {

// Runs `op` of the morphology reference script on `input` once per
// iteration; the script writes the seconds it took as one 64-bit float.
inline void time_reference_script(benchmark::State& state, const std::string& op, const VolumeDims& dims,
                                  const std::string& input) {
  TempDir dir;
  for (auto _ : state) {
    const std::string out = run_reference(dir, op, dims, input);
    double seconds = -1.0;
    if (out.size() == 8) std::memcpy(&seconds, out.data(), 8);
    if (seconds < 0) {
      state.SkipWithError("reference script failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace cortexa::test
