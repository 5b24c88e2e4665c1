// 3D reconstruction of a 256 x 256 x 170 phantom with its lesion mask,
// single threaded: the surface and lesions, the whole call with loading and
// the OBJ file, the OBJ text alone, and marching tetrahedra beside
// scikit-image's marching_cubes on the same grid. Then a brain-sized 1 mm
// volume (182 x 218 x 182, int16 .nii.gz as scanners' T1 images come): the
// whole reconstruction, and the isosurface of its own density field beside
// scikit-image's marching_cubes on that field in the same run
// (BM_IsosurfaceVsScikitImage: `ours_ms`, `skimage_ms`, `ratio` = ours /
// scikit-image, best of three each).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "bench/reference_timing.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "cortexa/imaging/obj_export.hpp"
#include "imaging/mask_fixtures.hpp"
#include "imaging/volume_fixtures.hpp"

namespace cortexa {
namespace {

// Times each stage of the brain reconstruction on synthetic volumes. Inputs are built once, on
// first use, by accessors that keep them in function-local statics, and each benchmark fetches its
// input before its timing loop, so generating and writing the phantoms stays out of the loop's
// time. Stage benchmarks work on the in-memory arrays, while the whole-call benchmarks read the
// NIfTI files that the fixtures wrote. The scikit-image comparisons hand the same field values to
// an external reference script.
const VolumeDims kDims{256, 256, 170};

struct Fixture {
  MriVolume volume;
  MriVolume mask;
  test::TempDir dir;
  test::TempDir cache;
  Fixture() {
    Fixture& out = *this;
    std::vector<float> lesions;
    // Fills `lesions` as well as the volume, so it has to run before the mask, which takes over
    // that vector and copies the volume's spacing.
    out.volume = test::brain_phantom(kDims, &lesions);
    out.mask = test::mask_volume(kDims, std::move(lesions), out.volume.spacing);
    // Pairs hold pointers, so neither voxel array is copied just to be encoded. Both files land in
    // the same directory.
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
    // The lesions are extracted with the frame of the surface just built, so the surface has to
    // come first and its cost is part of each iteration.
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
    // Only the volume's path is passed in, yet a result without lesions counts as a failure: the
    // timing is meant to include lesion work.
    if (!r.success || r.lesions.empty()) state.SkipWithError("reconstruction failed");
  }
}
BENCHMARK(BM_WholeReconstructionWithLoadAndObj)->Unit(benchmark::kMillisecond);

void BM_ObjText(benchmark::State& state) {
  Fixture& f = fixture();
  const VolumeSpacing& sp = f.volume.spacing;
  // Static because the library may call this function several times while choosing an iteration
  // count; the surface is then built only once.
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
          // The indices turn into floats before the subtraction, so cells below the centre give
          // negative coordinates instead of wrapping around.
          const float x = (i - 65.0f) / 55.0f, y = (j - 65.0f) / 58.0f, z = (k - 86.0f) / 70.0f;
          // x varies fastest, then y, then z. Without the sine term the value is 0.95 at the
          // centre (65, 65, 86) and exactly 0.45 on the ellipsoid, for example at i = 120, j = 65,
          // k = 86. The sines shift it by at most 0.04, which folds the 0.45 surface but keeps it
          // closed inside the grid.
          v[i + gx * (j + gy * k)] =
              0.45f + 0.5f * (1.0f - (x * x + y * y + z * z)) + 0.04f * std::sin(0.5f * i) * std::sin(0.4f * k);
        }
    return v;
  }();
  return field;
}

void BM_MarchingTetrahedra(benchmark::State& state) {
  const std::vector<float>& field = folded_field();
  // The level 0.45 is the constant term of the field's formula; another level would cut a
  // different surface.
  for (auto _ : state) benchmark::DoNotOptimize(extract_isosurface_tetra(field, {130, 130, 172}, {2, 2, 1.2f}, 0.45f));
}
BENCHMARK(BM_MarchingTetrahedra)->Unit(benchmark::kMillisecond);

void BM_ScikitImageMarchingCubes(benchmark::State& state) {
  test::time_reference_script(state, "marching_cubes_time", {130, 130, 172}, test::as_bytes(folded_field()));
}
// Manual time makes the library report the durations set for each iteration rather than the loop's
// own elapsed time.
BENCHMARK(BM_ScikitImageMarchingCubes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A brain-sized 1 mm volume written as int16 .nii.gz.
struct Brain1mm {
  VolumeDims dims{182, 218, 182};
  MriVolume volume;
  DensityGrid field;
  Vec3f cell{1, 1, 1};
  test::TempDir dir;
  test::TempDir cache;
  std::string path;
  Brain1mm() {
    volume = test::brain_phantom(dims);
    volume.spacing = {1, 1, 1};
    // Conversion to int16 drops the fractions, so the file holds whole numbers while `volume.data`
    // keeps its floats.
    std::vector<std::int16_t> values(volume.data.begin(), volume.data.end());
    test::NiftiFields n;
    n.dim = {3, 182, 218, 182, 1, 1, 1, 1};
    // Must agree with the int16 values encoded below.
    n.datatype = 4;
    n.pixdim = {1, 1, 1, 1, 1, 1, 1, 1};
    n.data = test::encode_values(values);
    path = path_to_text(dir / "brain_1mm.nii.gz");
    test::write_file(dir / "brain_1mm.nii.gz", test::gzip_bytes(test::nifti_bytes(n), 6));
    // Segmentation, gridding and smoothing all happen here, so the isosurface benchmark times
    // extraction alone. The cell size needs the grid's step, and smoothing needs the cell size,
    // hence the order.
    field = build_density_grid(segment_brain_for_surface(volume.data, dims), dims);
    cell = {static_cast<float>(field.step), static_cast<float>(field.step), 1.0f};
    smooth_density_grid(field, cell[0], cell[2]);
  }
};

Brain1mm& brain_1mm() {
  static Brain1mm b;
  return b;
}

void BM_WholeReconstruction1mmBrain(benchmark::State& state) {
  Brain1mm& b = brain_1mm();
  for (auto _ : state) {
    const Brain3DResponse r = generate_3d_brain_mesh_native(b.path, std::nullopt, b.cache.path());
    if (!r.success) state.SkipWithError("reconstruction failed");
  }
}
BENCHMARK(BM_WholeReconstruction1mmBrain)->Unit(benchmark::kMillisecond);

void BM_IsosurfaceVsScikitImage(benchmark::State& state) {
  Brain1mm& b = brain_1mm();
  const auto& g = b.field.dims;
  double ours = 1e9;
  std::size_t faces = 0;
  for (auto _ : state) {
    // Keeps the fastest of three runs. The clock is read before `m` is destroyed, so freeing the
    // mesh is not counted.
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const TriangleMesh m = extract_isosurface_tetra(b.field.values, g, b.cell, 0.45f);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      faces = m.faces.size();
    }
  }
  test::TempDir dir;
  const std::string out = test::run_reference(dir, "marching_cubes_time", {g[0], g[1], g[2]}, test::as_bytes(b.field.values));
  double skimage = -1.0;
  // The script's answer is taken as one raw double in seconds. Output of any other length leaves
  // -1 in place, which the next check turns into an error.
  if (out.size() == 8) std::memcpy(&skimage, out.data(), 8);
  if (skimage <= 0) {
    state.SkipWithError("scikit-image reference failed");
    return;
  }
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["skimage_ms"] = skimage * 1e3;
  // Below 1 means the code here is faster: 0.03 s against 0.06 s gives 0.5.
  state.counters["ratio"] = ours / skimage;
  state.counters["faces"] = static_cast<double>(faces);
}
// One iteration already holds the three runs, so the library's own time column covers their sum;
// the counters carry the comparison.
BENCHMARK(BM_IsosurfaceVsScikitImage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
