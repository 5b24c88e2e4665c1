// 3D reconstruction of a 256 x 256 x 170 phantom with its lesion mask,
// single threaded: the surface and lesions, the whole call with loading and
// the OBJ file, the OBJ text alone, and marching tetrahedra beside
// scikit-image's marching_cubes on the same grid.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "cortexa/imaging/obj_export.hpp"
#include "imaging/mask_fixtures.hpp"
#include "imaging/volume_fixtures.hpp"

namespace cortexa {
namespace {

const VolumeDims kDims{256, 256, 170};

struct Fixture {
  MriVolume volume;
  MriVolume mask;
  test::TempDir dir;
  test::TempDir cache;
  Fixture() {
    Fixture& out = *this;
    std::vector<float> lesions;
    out.volume = test::brain_phantom(kDims, &lesions);
    out.mask = test::mask_volume(kDims, std::move(lesions), out.volume.spacing);
    for (const auto& [name, data] : {std::pair{"bench_t1.nii", &out.volume.data}, std::pair{"bench_t1_lesion.nii", &out.mask.data}}) {
      test::NiftiFields n;
      n.dim = {3, 256, 256, 170, 1, 1, 1, 1};
      n.pixdim = {1, out.volume.spacing[0], out.volume.spacing[1], out.volume.spacing[2], 1, 1, 1, 1};
      n.data = test::encode_values(*data);
      test::write_file(out.dir / name, test::nifti_bytes(n));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SurfaceAndLesions(benchmark::State& state) {
  Fixture& f = fixture();
  const VolumeSpacing& sp = f.volume.spacing;
  for (auto _ : state) {
    BrainSurface s = build_brain_surface(f.volume.data, kDims, sp[0], sp[1], sp[2]);
    benchmark::DoNotOptimize(extract_lesions_3d(&f.mask, kDims, sp, sp[2], s.frame));
    state.counters["faces"] = static_cast<double>(s.faces.size());
  }
}
BENCHMARK(BM_SurfaceAndLesions)->Unit(benchmark::kMillisecond);

void BM_WholeReconstructionWithLoadAndObj(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = path_to_text(f.dir / "bench_t1.nii");
  for (auto _ : state) {
    const Brain3DResponse r = generate_3d_brain_mesh_native(path, std::nullopt, f.cache.path());
    if (!r.success || r.lesions.empty()) state.SkipWithError("reconstruction failed");
  }
}
BENCHMARK(BM_WholeReconstructionWithLoadAndObj)->Unit(benchmark::kMillisecond);

void BM_ObjText(benchmark::State& state) {
  Fixture& f = fixture();
  const VolumeSpacing& sp = f.volume.spacing;
  static const BrainSurface s = build_brain_surface(f.volume.data, kDims, sp[0], sp[1], sp[2]);
  for (auto _ : state) benchmark::DoNotOptimize(obj_mesh_text(s.vertices, s.normals, s.faces, "bench"));
  state.counters["vertices"] = static_cast<double>(s.vertices.size());
}
BENCHMARK(BM_ObjText)->Unit(benchmark::kMillisecond);

// A folded ellipsoid field on the density grid of this volume (130 x 130 x 172).
const std::vector<float>& folded_field() {
  static const std::vector<float> field = [] {
    const std::size_t gx = 130, gy = 130, gz = 172;
    std::vector<float> v(gx * gy * gz);
    for (std::size_t k = 0; k < gz; ++k)
      for (std::size_t j = 0; j < gy; ++j)
        for (std::size_t i = 0; i < gx; ++i) {
          const float x = (i - 65.0f) / 55.0f, y = (j - 65.0f) / 58.0f, z = (k - 86.0f) / 70.0f;
          v[i + gx * (j + gy * k)] =
              0.45f + 0.5f * (1.0f - (x * x + y * y + z * z)) + 0.04f * std::sin(0.5f * i) * std::sin(0.4f * k);
        }
    return v;
  }();
  return field;
}

void BM_MarchingTetrahedra(benchmark::State& state) {
  const std::vector<float>& field = folded_field();
  for (auto _ : state) benchmark::DoNotOptimize(extract_isosurface_tetra(field, {130, 130, 172}, {2, 2, 1.2f}, 0.45f));
}
BENCHMARK(BM_MarchingTetrahedra)->Unit(benchmark::kMillisecond);

void BM_ScikitImageMarchingCubes(benchmark::State& state) {
  const std::vector<float>& field = folded_field();
  test::TempDir dir;
  for (auto _ : state) {
    const std::string out = test::run_reference(dir, "marching_cubes_time", {130, 130, 172}, test::as_bytes(field));
    double seconds = -1.0;
    if (out.size() == 8) std::memcpy(&seconds, out.data(), 8);
    if (seconds < 0) {
      state.SkipWithError("reference script failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ScikitImageMarchingCubes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
