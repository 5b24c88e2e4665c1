// Loading a compressed NIfTI volume of about 7 million voxels: our reader
// against a bare zlib inflate of the same file and against nibabel.
//
//   build/bin/nifti_load_bench --benchmark_min_time=2
//
// The nibabel figure comes from /usr/bin/python3 timing its own loads
// (np.asanyarray(img.dataobj) after nib.load) and is reported as manual time.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cortexa/imaging/volume.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using cortexa::test::NiftiFields;

constexpr std::int16_t kNx = 192, kNy = 192, kNz = 190;  // 7.0 million voxels

// A head-like int16 volume: an ellipsoid of "brain" with smooth tissue
// contrast, a darker ventricle core, a bright skull shell and mild noise.
std::vector<std::int16_t> synthetic_brain() {
  std::vector<std::int16_t> v(static_cast<std::size_t>(kNx) * kNy * kNz);
  std::uint32_t rng = 12345;
  std::size_t i = 0;
  for (int z = 0; z < kNz; ++z)
    for (int y = 0; y < kNy; ++y)
      for (int x = 0; x < kNx; ++x, ++i) {
        const double dx = (x - kNx / 2.0) / (kNx * 0.42), dy = (y - kNy / 2.0) / (kNy * 0.47),
                     dz = (z - kNz / 2.0) / (kNz * 0.40);
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        rng = rng * 1664525u + 1013904223u;
        const int noise = static_cast<int>((rng >> 24) % 9) - 4;
        double value = 0;
        if (r < 0.25) value = 300;
        else if (r < 0.85) value = 600 + 200 * std::sin(x * 0.21) * std::cos(y * 0.17) + 100 * std::sin(z * 0.13);
        else if (r < 0.95) value = 1400;
        if (value > 0) value += noise * 3;
        v[i] = static_cast<std::int16_t>(value);
      }
  return v;
}

struct Fixture {
  cortexa::test::TempDir dir;
  std::filesystem::path file;
  std::string compressed;
  std::size_t raw_size = 0;
  Fixture() {
    NiftiFields f;
    f.dim = {3, kNx, kNy, kNz, 1, 1, 1, 1};
    f.datatype = 4;
    f.pixdim = {1, 1, 1, 1.2f, 1, 1, 1, 1};
    f.sform_code = 1;  // left-handed storage, as most scanners write: x is flipped on load
    f.srow = {{{-1, 0, 0, 96}, {0, 1, 0, -96}, {0, 0, 1.2f, -110}}};
    f.data = cortexa::test::encode_values(synthetic_brain());
    const auto bytes = cortexa::test::nifti_bytes(f);
    raw_size = bytes.size();
    const auto gz = cortexa::test::gzip_bytes(bytes, 6);
    compressed.assign(gz.begin(), gz.end());
    file = dir / "brain.nii.gz";
    cortexa::test::write_file(file, gz);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadNiftiGz(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto volume = cortexa::MriVolume::load_nifti(f.file);
    if (!volume) state.SkipWithError(volume.error().c_str());
    benchmark::DoNotOptimize(volume);
  }
  state.counters["voxels"] = static_cast<double>(kNx) * kNy * kNz;
}
BENCHMARK(BM_LoadNiftiGz)->Unit(benchmark::kMillisecond);

// Reading the file and inflating it whole into a buffer of the known size:
// the floor for any reader of this file.
void BM_BareInflate(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<std::uint8_t> out(f.raw_size);
  for (auto _ : state) {
    const std::string bytes = cortexa::test::read_file(f.file);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond);

// nibabel's load of the same file, timed by Python (best of 5 per iteration).
void BM_NibabelLoad(benchmark::State& state) {
  const auto& f = fixture();
  const std::string command = std::string(cortexa::test::kPython) + " -c " + cortexa::test::shell_quote(R"(
import sys, time, numpy as np, nibabel as nib
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    img = nib.load(sys.argv[1])
    np.asanyarray(img.dataobj)
    best = min(best, time.perf_counter() - t)
print(best)
)") + " " + cortexa::test::shell_quote(f.file.string());
  for (auto _ : state) {
    const auto r = cortexa::test::run_command(command);
    if (r.exit_code != 0) {
      state.SkipWithError("nibabel is not available");
      break;
    }
    state.SetIterationTime(std::stod(r.output));
  }
}
BENCHMARK(BM_NibabelLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
