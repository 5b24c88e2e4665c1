#pragma once
// Generated masks and a brain-like phantom for the volumetry, longitudinal
// and 3D reconstruction tests and benchmarks, plus the bridge to the scipy /
// scikit-image reference script (tests/imaging/morphology_reference.py).

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cortexa/imaging/volume.hpp"
#include "support/test_support.hpp"

namespace cortexa::test {

// Deterministic 32-bit linear congruential generator (Numerical Recipes).
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // Uniform in [0, 1).
  float uniform() { return static_cast<float>(next() >> 8) / 16777216.0f; }

 private:
  std::uint32_t state_;
};

inline std::size_t voxel_index(const VolumeDims& d, std::size_t x, std::size_t y, std::size_t z) {
  return x + d[0] * (y + d[1] * z);
}

// A random mask with about `density` foreground voxels.
inline std::vector<std::uint8_t> random_mask(const VolumeDims& d, float density, std::uint32_t seed) {
  Lcg rng(seed);
  std::vector<std::uint8_t> m(d[0] * d[1] * d[2]);
  for (auto& b : m) b = rng.uniform() < density;
  return m;
}

// A mask of random overlapping balls: solid shapes with holes and bridges.
inline std::vector<std::uint8_t> blob_mask(const VolumeDims& d, int balls, std::uint32_t seed) {
  Lcg rng(seed);
  std::vector<std::uint8_t> m(d[0] * d[1] * d[2], 0);
  for (int b = 0; b < balls; ++b) {
    const float cx = rng.uniform() * d[0], cy = rng.uniform() * d[1], cz = rng.uniform() * d[2];
    const float r = 1.0f + rng.uniform() * 0.18f * static_cast<float>(std::min({d[0], d[1], d[2]}));
    const bool carve = b % 5 == 4;  // every fifth ball cuts a cavity
    for (std::size_t z = 0; z < d[2]; ++z)
      for (std::size_t y = 0; y < d[1]; ++y)
        for (std::size_t x = 0; x < d[0]; ++x) {
          const float dx = x - cx, dy = y - cy, dz = z - cz;
          if (dx * dx + dy * dy + dz * dz <= r * r) m[voxel_index(d, x, y, z)] = carve ? 0 : 1;
        }
  }
  return m;
}

// A brain-like phantom: a skull shell, dark fluid, an ellipsoidal brain with
// two dark ventricles and bright lesions, plus mild noise. Intensities lie
// around 0 (air), 300 (skull), 60 (fluid), 500-700 (brain), 1100 (lesions).
// `lesion_mask` receives 1 on the lesion voxels.
inline MriVolume brain_phantom(const VolumeDims& d, std::vector<float>* lesion_mask = nullptr,
                               std::uint32_t seed = 7) {
  Lcg rng(seed);
  MriVolume v;
  v.dims = d;
  v.spacing = {1.0f, 1.0f, 1.2f};
  v.source_path = "/data/phantom_t1.nii.gz";
  v.data.assign(d[0] * d[1] * d[2], 0.0f);
  if (lesion_mask) lesion_mask->assign(v.data.size(), 0.0f);
  const float cx = 0.5f * d[0], cy = 0.5f * d[1], cz = 0.5f * d[2];
  const float ax = 0.40f * d[0], ay = 0.42f * d[1], az = 0.40f * d[2];
  struct Ball {
    float x, y, z, r;
  };
  const Ball lesions[] = {{0.36f, 0.45f, 0.55f, 0.035f}, {0.62f, 0.52f, 0.60f, 0.03f},
                          {0.25f, 0.30f, 0.50f, 0.025f}, {0.50f, 0.50f, 0.18f, 0.03f},
                          {0.70f, 0.65f, 0.70f, 0.02f}};
  for (std::size_t z = 0; z < d[2]; ++z)
    for (std::size_t y = 0; y < d[1]; ++y)
      for (std::size_t x = 0; x < d[0]; ++x) {
        const float ux = (x - cx) / ax, uy = (y - cy) / ay, uz = (z - cz) / az;
        const float e = ux * ux + uy * uy + uz * uz;
        float value = 0.0f;
        if (e <= 1.0f) {
          value = 520.0f + 120.0f * (0.5f + 0.5f * std::sin(0.35f * x + 0.2f * z));
          // Ventricles: two dark ellipsoids beside the midline.
          for (float side : {-1.0f, 1.0f}) {
            const float vx = (x - (cx + side * 0.07f * d[0])) / (0.04f * d[0]);
            const float vy = (y - cy) / (0.16f * d[1]);
            const float vz = (z - (cz + 0.05f * d[2])) / (0.10f * d[2]);
            if (vx * vx + vy * vy + vz * vz <= 1.0f) value = 70.0f;
          }
          for (const Ball& b : lesions) {
            const float lx = x - b.x * d[0], ly = y - b.y * d[1], lz = z - b.z * d[2];
            const float r = b.r * d[0];
            if (lx * lx + ly * ly + lz * lz <= r * r) {
              value = 1100.0f;
              if (lesion_mask) (*lesion_mask)[voxel_index(d, x, y, z)] = 1.0f;
            }
          }
        } else if (e <= 1.12f) {
          value = 60.0f;  // fluid around the brain
        } else if (e <= 1.30f) {
          value = 300.0f;  // skull
        }
        if (value > 0.0f) value += 20.0f * (rng.uniform() - 0.5f);
        v.data[voxel_index(d, x, y, z)] = value;
      }
  const VolumeStats s = compute_volume_stats(v.data);
  v.min_value = s.min_value;
  v.max_value = s.max_value;
  v.p1 = s.p1;
  v.p99 = s.p99;
  return v;
}

inline MriVolume mask_volume(const VolumeDims& d, std::vector<float> data,
                             VolumeSpacing spacing = {1.0f, 1.0f, 1.0f}) {
  MriVolume m;
  m.dims = d;
  m.spacing = spacing;
  m.data = std::move(data);
  return m;
}

// Runs `op` of the reference script on `input` (bytes or float32 written
// raw), returning the raw output bytes; empty with a failure message when
// the script cannot run.
inline std::string run_reference(const TempDir& dir, const std::string& op, const VolumeDims& d,
                                 const std::string& input_bytes) {
  const auto in = dir / (op + "_in.raw");
  const auto out = dir / (op + "_out.raw");
  write_file(in, input_bytes);
  const std::string script = (source_dir() / "tests/imaging/morphology_reference.py").string();
  const std::string cmd = std::string(kPython) + " " + shell_quote(script) + " " + op + " " +
                          std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) +
                          " " + shell_quote(in.string()) + " " + shell_quote(out.string());
  const CommandResult r = run_command(cmd);
  if (r.exit_code != 0) return {};
  return read_file(out);
}

inline std::string as_bytes(const std::vector<std::uint8_t>& m) { return std::string(m.begin(), m.end()); }
inline std::string as_bytes(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

}  // namespace cortexa::test
