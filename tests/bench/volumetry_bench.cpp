// Volumetry and slice extraction on a 256 x 256 x 170 phantom, single
// threaded, beside scipy.ndimage doing the same segmentation morphology.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "cortexa/imaging/slices.hpp"
#include "cortexa/imaging/volumetry.hpp"
#include "imaging/mask_fixtures.hpp"

namespace cortexa {
namespace {

// Four benchmarks time the library's own volumetry and slice extraction, and a fifth reports the
// time an external script took for comparable morphology. They share one phantom, which phantom()
// builds on first use and which each benchmark fetches before its timed loop, so building it is
// not measured. The results pass through DoNotOptimize, which keeps the compiler from dropping the
// calls.
const VolumeDims kDims{256, 256, 170};

struct Phantom {
  MriVolume volume;
  MriVolume mask;
};

const Phantom& phantom() {
  static const Phantom p = [] {
    std::vector<float> lesions;
    Phantom out;
    // The phantom builder fills the lesion values through the pointer, so it has to run before
    // they are moved into the mask.
    out.volume = test::brain_phantom(kDims, &lesions);
    out.mask = test::mask_volume(kDims, std::move(lesions));
    return out;
  }();
  return p;
}

void BM_Volumetry(benchmark::State& state) {
  const Phantom& p = phantom();
  for (auto _ : state) benchmark::DoNotOptimize(compute_3d_volumetry(p.volume, &p.mask));
}
BENCHMARK(BM_Volumetry)->Unit(benchmark::kMillisecond);

void BM_VolumetryWithoutMask(benchmark::State& state) {
  const Phantom& p = phantom();
  for (auto _ : state) benchmark::DoNotOptimize(compute_3d_volumetry(p.volume, nullptr));
}
BENCHMARK(BM_VolumetryWithoutMask)->Unit(benchmark::kMillisecond);

void BM_ExtractAxialSliceWithOverlay(benchmark::State& state) {
  const Phantom& p = phantom();
  // Index 85 is the middle of the 170 axial slices.
  for (auto _ : state)
    benchmark::DoNotOptimize(extract_slice_rgba(p.volume, SliceAxis::Axial, 85, 400.0f, 800.0f, &p.mask, true, nullptr));
}
BENCHMARK(BM_ExtractAxialSliceWithOverlay)->Unit(benchmark::kMicrosecond);

void BM_ExtractSagittalSlice(benchmark::State& state) {
  const Phantom& p = phantom();
  for (auto _ : state)
    benchmark::DoNotOptimize(extract_slice_rgba(p.volume, SliceAxis::Sagittal, 128, 400.0f, 800.0f, nullptr, false, nullptr));
}
BENCHMARK(BM_ExtractSagittalSlice)->Unit(benchmark::kMicrosecond);

// scipy's time for the threshold, opening, largest component and hole
// filling on the same volume, reported as the manual time of one iteration.
void BM_ScipySameMorphology(benchmark::State& state) {
  const Phantom& p = phantom();
  test::TempDir dir;
  for (auto _ : state) {
    const std::string out =
        test::run_reference(dir, "volumetry_morphology_time", kDims, test::as_bytes(p.volume.data));
    // The negative start value stays unless exactly 8 bytes arrive, so output of another length
    // ends the benchmark with an error.
    double seconds = -1.0;
    if (out.size() == 8) std::memcpy(&seconds, out.data(), 8);
    if (seconds < 0) {
      state.SkipWithError("reference script failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
// Manual time leaves starting the script out of the reported figure.
BENCHMARK(BM_ScipySameMorphology)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
