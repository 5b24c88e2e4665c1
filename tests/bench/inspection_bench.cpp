// Inspecting a study of one synthetic 256 x 256 x 170 volume with its lesion
// mask: load, mask pairing, lesion slices and boxes, volumetry, preview.
//
//   build/bin/inspection_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "cortexa/imaging/inspection.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

constexpr std::int16_t kNx = 256, kNy = 256, kNz = 170;

// Building a Study writes both files and points XDG_CACHE_HOME at its own temporary folder, so it
// must exist before the inspection runs and outlive it.
struct Study {
  cortexa::test::TempDir dir;
  cortexa::test::TempDir cache;
  Study() {
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    const std::size_t n = static_cast<std::size_t>(kNx) * kNy * kNz;
    std::vector<std::int16_t> image(n, 0);
    std::vector<std::uint8_t> mask(n, 0);
    // i advances with x fastest, then y, then z, the voxel order NIfTI stores, so image and mask
    // need no reordering.
    std::size_t i = 0;
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x, ++i) {
          // Offsets are scaled by half-axes of 100, 115 and 75 voxels, so r is 1 on the head's
          // ellipsoid surface; voxels from there outwards stay 0.
          const double dx = (x - kNx / 2.0) / 100.0, dy = (y - kNy / 2.0) / 115.0, dz = (z - kNz / 2.0) / 75.0;
          const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
          if (r < 0.2) image[i] = 250;
          else if (r < 0.88) image[i] = static_cast<std::int16_t>(600 + 150 * std::sin(x * 0.2) * std::cos(y * 0.15));
          else if (r < 1.0) image[i] = 1300;
          // a dozen periventricular lesions
          for (int k = 0; k < 12; ++k) {
            // Steps of 0.52 rad spread twelve centres around a circle of radius 40 voxels.
            const double lx = kNx / 2.0 + 40 * std::cos(k * 0.52), ly = kNy / 2.0 + 40 * std::sin(k * 0.52);
            // k % 3 - 1 cycles through -1, 0, 1, which puts centres at z = 73, 85 and 97.
            const double lz = kNz / 2.0 + (k % 3 - 1) * 12;
            const double d = (x - lx) * (x - lx) + (y - ly) * (y - ly) + (z - lz) * (z - lz);
            // d is a squared distance, so radii grow from 3 voxels (k = 0) to about 4.5 (k = 11).
            if (d < 9.0 + k) mask[i] = 1;
          }
        }
    cortexa::test::NiftiFields f;
    f.dim = {3, kNx, kNy, kNz, 1, 1, 1, 1};
    f.datatype = 4;
    f.pixdim = {1, 1, 1, 1, 1, 1, 1, 1};
    f.data = cortexa::test::encode_values(image);
    cortexa::test::write_file(dir / "sub01_flair.nii.gz", cortexa::test::gzip_bytes(cortexa::test::nifti_bytes(f), 6));
    // The mask reuses the image's dimensions and spacing; only the type (2, uint8) and the data
    // change.
    f.datatype = 2;
    f.data = mask;
    cortexa::test::write_file(dir / "sub01_flair_lesion.nii.gz", cortexa::test::gzip_bytes(cortexa::test::nifti_bytes(f), 6));
  }
};

void BM_InspectStudy(benchmark::State& state) {
  // The library may call this function repeatedly to settle the iteration count; static builds the
  // study once, outside the timed loop.
  static Study study;
  const std::string paths = study.dir.path().string();
  for (auto _ : state) {
    auto response = cortexa::inspect_mri_native(paths, "auto");
    if (!response.success || response.files.size() != 2) state.SkipWithError("inspection failed");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_InspectStudy)->Unit(benchmark::kMillisecond);

}  // namespace
