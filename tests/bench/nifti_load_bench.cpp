// Loading compressed NIfTI volumes of brain size: our reader against the
// floor that libdeflate's whole-buffer inflate of the same file sets, in one
// run, on four generated head volumes (uint8 and int16, 1 mm and 0.5 mm);
// then, on the 1 mm int16 volume, against a bare zlib inflate and nibabel.
//
//   build/release/bin/nifti_load_bench
//
// BM_LoadVsLibdeflate alternates the two on the same file and keeps the best
// of each (page cache warm for both): `ours_ms` is MriVolume::load_nifti with
// its statistics, `libdeflate_ms` reads the file and inflates it whole into a
// fresh buffer of the known size, `ratio` is ours / libdeflate.
//
// The nibabel figure comes from /usr/bin/python3 timing its own loads
// (np.asanyarray(img.dataobj) after nib.load) and is reported as manual time.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cortexa/imaging/volume.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using cortexa::test::NiftiFields;

struct Shape {
  const char* name;
  std::int16_t nx, ny, nz;
  float mm;
  bool int16;
};

// MNI-sized grids at 1 mm (182 x 218 x 182) and 0.5 mm.
constexpr Shape kShapes[] = {{"uint8_1mm", 182, 218, 182, 1.0f, false},
                             {"int16_1mm", 182, 218, 182, 1.0f, true},
                             {"uint8_05mm", 364, 436, 364, 0.5f, false},
                             {"int16_05mm", 364, 436, 364, 0.5f, true}};

// A head-like volume: a folded "cortex" over white matter, dark ventricles, a
// bright scalp shell, low background noise in part of the field of view and
// tissue noise, as a scanner's T1 image looks to a compressor. Values span
// 0..255 (uint8) or 0..~1500 (int16).
template <class T>
std::vector<T> synthetic_head(const Shape& s) {
  const std::size_t n = static_cast<std::size_t>(s.nx) * s.ny * s.nz;
  std::vector<T> v(n);
  std::uint32_t rng = 12345;
  const double full = s.int16 ? 1500.0 : 255.0;
  std::size_t i = 0;
  for (int z = 0; z < s.nz; ++z)
    for (int y = 0; y < s.ny; ++y)
      for (int x = 0; x < s.nx; ++x, ++i) {
        const double dx = (x - s.nx / 2.0) / (s.nx * 0.40), dy = (y - s.ny / 2.0) / (s.ny * 0.44),
                     dz = (z - s.nz / 2.0) / (s.nz * 0.42);
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        rng = rng * 1664525u + 1013904223u;
        const double noise = static_cast<double>((rng >> 24) % 17) - 8.0;
        const double mmx = x * s.mm, mmy = y * s.mm, mmz = z * s.mm;
        const double folds = std::sin(mmx * 0.31) * std::sin(mmy * 0.27) * std::sin(mmz * 0.23);
        double value = 0;
        if (r < 0.80 + 0.04 * folds) {
          const double vx = std::fabs(dx) - 0.12, vy = dy / 0.45, vz = (dz - 0.1) / 0.35;
          const bool ventricle = vx * vx / 0.01 + vy * vy + vz * vz < 1.0;
          value = ventricle ? 0.15 : (r < 0.62 + 0.08 * folds ? 0.62 : 0.45 + 0.05 * folds);
          value = value * full + noise * full / 255.0 * 2.0;
        } else if (r < 0.88) {
          value = 0.08 * full + noise * full / 255.0;
        } else if (r < 0.97) {
          value = 0.9 * full + noise * full / 255.0 * 3.0;
        } else if (y < s.ny / 2) {
          value = std::max(0.0, noise) * full / 255.0 * 0.4;  // background noise in part of the view
        }
        v[i] = static_cast<T>(std::clamp(value, 0.0, full));
      }
  return v;
}

struct Volume {
  std::filesystem::path file;
  std::size_t raw_size = 0;
  std::size_t file_size = 0;
};

struct Fixtures {
  cortexa::test::TempDir dir;
  std::vector<Volume> volumes;
  Fixtures() {
    for (const Shape& s : kShapes) {
      NiftiFields f;
      f.dim = {3, s.nx, s.ny, s.nz, 1, 1, 1, 1};
      f.datatype = s.int16 ? 4 : 2;
      f.pixdim = {1, s.mm, s.mm, s.mm, 1, 1, 1, 1};
      f.sform_code = 1;  // left-handed storage, as most scanners write: x is flipped on load
      f.srow = {{{-s.mm, 0, 0, 90}, {0, s.mm, 0, -126}, {0, 0, s.mm, -72}}};
      f.data = s.int16 ? cortexa::test::encode_values(synthetic_head<std::int16_t>(s))
                       : cortexa::test::encode_values(synthetic_head<std::uint8_t>(s));
      const auto bytes = cortexa::test::nifti_bytes(f);
      const auto gz = cortexa::test::gzip_bytes(bytes, 6);
      Volume v;
      v.file = dir / (std::string(s.name) + ".nii.gz");
      v.raw_size = bytes.size();
      v.file_size = gz.size();
      cortexa::test::write_file(v.file, gz);
      volumes.push_back(v);
    }
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file and inflates it whole with libdeflate into a fresh buffer
// of the known size: what any reader of this file has to pay at least.
bool libdeflate_inflate(const Volume& v) {
  const std::string bytes = cortexa::test::read_file(v.file);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[v.raw_size]);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const libdeflate_result rc = libdeflate_gzip_decompress(d, bytes.data(), bytes.size(), out.get(), v.raw_size, &got);
  libdeflate_free_decompressor(d);
  benchmark::DoNotOptimize(out.get());
  return rc == LIBDEFLATE_SUCCESS && got == v.raw_size;
}

void BM_LoadVsLibdeflate(benchmark::State& state) {
  const Volume& v = fixtures().volumes[static_cast<std::size_t>(state.range(0))];
  double ours = 1e9, floor = 1e9;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    {
      auto volume = cortexa::MriVolume::load_nifti(v.file);
      ours = std::min(ours, seconds_since(t));
      if (!volume) {
        state.SkipWithError(volume.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(volume);
    }  // the volume is freed before the reference runs
    t = std::chrono::steady_clock::now();
    if (!libdeflate_inflate(v)) {
      state.SkipWithError("libdeflate failed");
      break;
    }
    floor = std::min(floor, seconds_since(t));
  }
  state.SetLabel(kShapes[state.range(0)].name);
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["libdeflate_ms"] = floor * 1e3;
  state.counters["ratio"] = ours / floor;
  state.counters["file_MB"] = static_cast<double>(v.file_size) / 1e6;
  state.counters["raw_MB"] = static_cast<double>(v.raw_size) / 1e6;
}
BENCHMARK(BM_LoadVsLibdeflate)->DenseRange(0, 3)->Iterations(15)->Unit(benchmark::kMillisecond);

// Peak memory growth while loading a 1.1 MB cut-off .nii.gz that declares
// 1024^3 uint8 voxels (4 GiB as floats), measured in a forked child.
void BM_TruncatedGzipPeakMemory(benchmark::State& state) {
  cortexa::test::TempDir dir;
  NiftiFields f;
  f.dim = {3, 1024, 1024, 1024, 1, 1, 1, 1};
  f.datatype = 2;
  f.data.resize(1200000);
  std::uint32_t rng = 99;
  for (auto& b : f.data) b = static_cast<std::uint8_t>((rng = rng * 1664525u + 1013904223u) >> 24);
  auto gz = cortexa::test::gzip_bytes(cortexa::test::nifti_bytes(f), 1);
  gz.resize(1100000);
  const auto path = dir / "cut_1024.nii.gz";
  cortexa::test::write_file(path, gz);
  std::optional<std::size_t> growth;
  for (auto _ : state) growth = cortexa::test::peak_memory_growth([&] { (void)cortexa::MriVolume::load_nifti(path); });
  if (!growth) {
    state.SkipWithError("could not measure the child");
    return;
  }
  state.counters["peak_growth_MB"] = static_cast<double>(*growth) / 1e6;
  state.counters["file_MB"] = static_cast<double>(gz.size()) / 1e6;
}
BENCHMARK(BM_TruncatedGzipPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reading the file and inflating it whole with zlib into a buffer of the
// known size (int16, 1 mm).
void BM_BareZlibInflate(benchmark::State& state) {
  const Volume& v = fixtures().volumes[1];
  std::vector<std::uint8_t> out(v.raw_size);
  for (auto _ : state) {
    const std::string bytes = cortexa::test::read_file(v.file);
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
BENCHMARK(BM_BareZlibInflate)->Unit(benchmark::kMillisecond);

// nibabel's load of the same file (int16, 1 mm), timed by Python (best of 5).
void BM_NibabelLoad(benchmark::State& state) {
  const Volume& v = fixtures().volumes[1];
  const std::string command = std::string(cortexa::test::kPython) + " -c " + cortexa::test::shell_quote(R"(
import sys, time, numpy as np, nibabel as nib
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    img = nib.load(sys.argv[1])
    np.asanyarray(img.dataobj)
    best = min(best, time.perf_counter() - t)
print(best)
)") + " " + cortexa::test::shell_quote(v.file.string());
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
