// Model-free volumetry and 6-neighbourhood binary morphology.
//
// Index:
//   1. Flood-fill queue and neighbour walk
//   2. Morphology: erosion, dilation, labelling, largest component, holes
//   3. Otsu threshold
//   4. Volumetry

#include "cortexa/imaging/volumetry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"

namespace cortexa {

namespace {

// ---------------------------------------------------------------------------
// 1. Flood-fill queue and neighbour walk

std::size_t voxel_count(const VolumeDims& dims) { return dims[0] * dims[1] * dims[2]; }

// Calls visit(neighbour index) for each existing face neighbour of `index`,
// in the order x-1, x+1, y-1, y+1, z-1, z+1.
template <class Visit>
inline void for_each_face_neighbour(std::size_t index, const VolumeDims& dims, Visit&& visit) {
  const std::size_t nx = dims[0];
  const std::size_t ny = dims[1];
  const std::size_t nxy = nx * ny;
  const std::size_t z = index / nxy;
  const std::size_t rest = index - z * nxy;
  const std::size_t y = rest / nx;
  const std::size_t x = rest - y * nx;
  if (x > 0) visit(index - 1);
  if (x + 1 < nx) visit(index + 1);
  if (y > 0) visit(index - nx);
  if (y + 1 < ny) visit(index + nx);
  if (z > 0) visit(index - nxy);
  if (z + 1 < dims[2]) visit(index + nxy);
}

// Breadth-first flood from `seed` over face neighbours accepted by `accept`
// (which also marks them); `seed` must already be marked. Calls on_voxel for
// every voxel in the order it leaves the queue. `queue` is scratch space.
template <class Accept, class OnVoxel>
void flood_6(std::size_t seed, const VolumeDims& dims, std::vector<std::size_t>& queue,
             Accept&& accept, OnVoxel&& on_voxel) {
  queue.clear();
  queue.push_back(seed);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t v = queue[head];
    on_voxel(v);
    for_each_face_neighbour(v, dims, [&](std::size_t n) {
      if (accept(n)) queue.push_back(n);
    });
  }
}

// Run-length connected components: the voxels of each row (fixed y, z) that
// pass `member` form runs along x; runs of face-adjacent rows (y - 1 or
// z - 1) that overlap in x are joined with a union-find whose root is always
// the lowest run number. Runs are numbered in voxel order, so a component's
// root is its first run and roots ascend in order of each component's first
// voxel. Far fewer operations than a per-voxel flood for large solid regions.
struct RunComponents {
  std::vector<std::uint32_t> x0, x1;       // run [x0, x1) of its row
  std::vector<std::size_t> row;            // row index y + ny * z of the run
  std::vector<std::size_t> parent;         // union-find links

  std::size_t root(std::size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    if (a < b) {
      parent[b] = a;
    } else {
      parent[a] = b;
    }
  }
};

template <class Member>
RunComponents run_components_6(std::span<const std::uint8_t> mask, const VolumeDims& dims, Member&& member) {
  const std::size_t nx = dims[0], ny = dims[1], rows = dims[1] * dims[2];
  RunComponents rc;
  std::vector<std::size_t> row_begin(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    row_begin[r] = rc.x0.size();
    const std::uint8_t* m = mask.data() + r * nx;
    for (std::size_t x = 0; x < nx;) {
      if (!member(m[x])) {
        ++x;
        continue;
      }
      const std::size_t start = x;
      while (x < nx && member(m[x])) ++x;
      rc.x0.push_back(static_cast<std::uint32_t>(start));
      rc.x1.push_back(static_cast<std::uint32_t>(x));
      rc.row.push_back(r);
    }
  }
  row_begin[rows] = rc.x0.size();
  rc.parent.resize(rc.x0.size());
  for (std::size_t i = 0; i < rc.parent.size(); ++i) rc.parent[i] = i;
  // Joins overlapping runs of rows a (earlier) and b.
  auto link_rows = [&](std::size_t a, std::size_t b) {
    std::size_t i = row_begin[a], j = row_begin[b];
    const std::size_t i_end = row_begin[a + 1], j_end = row_begin[b + 1];
    while (i < i_end && j < j_end) {
      if (rc.x0[i] < rc.x1[j] && rc.x0[j] < rc.x1[i]) rc.join(i, j);
      if (rc.x1[i] < rc.x1[j]) {
        ++i;
      } else {
        ++j;
      }
    }
  };
  for (std::size_t r = 0; r < rows; ++r) {
    if (row_begin[r] == row_begin[r + 1]) continue;
    const std::size_t y = r % ny;
    if (y > 0) link_rows(r - 1, r);
    if (r >= ny) link_rows(r - ny, r);
  }
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Morphology

Mask3D morph_erode_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims) {
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  Mask3D out(mask.size(), 0);
  if (nx < 3 || ny < 3 || nz < 3 || mask.size() < voxel_count(dims)) return out;
  const std::size_t nxy = nx * ny;
  for (std::size_t z = 1; z + 1 < nz; ++z) {
    for (std::size_t y = 1; y + 1 < ny; ++y) {
      const std::size_t row = nx * (y + ny * z);
      for (std::size_t x = 1; x + 1 < nx; ++x) {
        const std::size_t i = row + x;
        out[i] = mask[i] == 1 && mask[i - 1] == 1 && mask[i + 1] == 1 && mask[i - nx] == 1 &&
                 mask[i + nx] == 1 && mask[i - nxy] == 1 && mask[i + nxy] == 1;
      }
    }
  }
  return out;
}

Mask3D morph_dilate_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims) {
  Mask3D out(mask.begin(), mask.end());
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (mask.size() < voxel_count(dims) || nx == 0) return out;
  const std::size_t nxy = nx * ny;
  // Gathered per voxel (1 when any existing face neighbour equals 1, else the
  // input value), which equals scattering 1 from every voxel equal to 1 and
  // lets the compiler vectorise the rows.
  for (std::size_t z = 0; z < nz; ++z) {
    for (std::size_t y = 0; y < ny; ++y) {
      const std::size_t row = nx * (y + ny * z);
      const std::uint8_t* m = mask.data() + row;
      const std::uint8_t* below_y = y > 0 ? m - nx : nullptr;
      const std::uint8_t* above_y = y + 1 < ny ? m + nx : nullptr;
      const std::uint8_t* below_z = z > 0 ? m - nxy : nullptr;
      const std::uint8_t* above_z = z + 1 < nz ? m + nxy : nullptr;
      std::uint8_t* o = out.data() + row;
      for (std::size_t x = 0; x < nx; ++x) {
        bool hit = (x > 0 && m[x - 1] == 1) || (x + 1 < nx && m[x + 1] == 1);
        hit = hit || (below_y && below_y[x] == 1) || (above_y && above_y[x] == 1);
        hit = hit || (below_z && below_z[x] == 1) || (above_z && above_z[x] == 1);
        if (hit) o[x] = 1;
      }
    }
  }
  return out;
}

ComponentLabelling label_components_6(std::span<const std::uint8_t> mask, const VolumeDims& dims) {
  ComponentLabelling result;
  result.labels.assign(mask.size(), 0);
  const std::size_t total = voxel_count(dims);
  if (dims[0] * dims[1] == 0 || mask.size() < total) return result;
  RunComponents rc = run_components_6(mask.first(total), dims, [](std::uint8_t v) { return v == 1; });
  // Runs come in voxel order and a root is its component's first run, so
  // numbering roots as they appear numbers components by their first voxel.
  std::vector<std::uint32_t> label_of(rc.x0.size(), 0);
  const std::size_t nx = dims[0];
  for (std::size_t i = 0; i < rc.x0.size(); ++i) {
    const std::size_t r = rc.root(i);
    if (label_of[r] == 0) {
      result.sizes.push_back(0);
      label_of[r] = static_cast<std::uint32_t>(result.sizes.size());
    }
    const std::uint32_t label = label_of[r];
    result.sizes[label - 1] += rc.x1[i] - rc.x0[i];
    std::fill(result.labels.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x0[i]),
              result.labels.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x1[i]), label);
  }
  return result;
}

Mask3D keep_largest_component_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims) {
  Mask3D out(mask.size(), 0);
  const std::size_t total = voxel_count(dims);
  if (dims[0] * dims[1] == 0 || mask.size() < total) return out;
  RunComponents rc = run_components_6(mask.first(total), dims, [](std::uint8_t v) { return v == 1; });
  // Component sizes at their roots; roots ascend in order of first voxel, so
  // the first strictly larger one wins ties. An empty mask has no component
  // and the result stays empty rather than the whole grid.
  std::vector<std::size_t> size(rc.x0.size(), 0);
  for (std::size_t i = 0; i < rc.x0.size(); ++i) size[rc.root(i)] += rc.x1[i] - rc.x0[i];
  std::size_t best = 0, best_size = 0;
  for (std::size_t i = 0; i < rc.x0.size(); ++i) {
    if (rc.parent[i] == i && size[i] > best_size) {
      best_size = size[i];
      best = i;
    }
  }
  if (best_size == 0) return out;
  const std::size_t nx = dims[0];
  for (std::size_t i = 0; i < rc.x0.size(); ++i) {
    if (rc.root(i) != best) continue;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x0[i]),
              out.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x1[i]), 1);
  }
  return out;
}

Mask3D fill_holes_3d(std::span<const std::uint8_t> mask, const VolumeDims& dims) {
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx == 0 || ny == 0 || nz == 0 || mask.size() < voxel_count(dims)) return {};
  const std::size_t total = voxel_count(dims);
  // Background runs (value 0); a component reaching the grid border is
  // outside, every other voxel is filled.
  RunComponents rc = run_components_6(mask.first(total), dims, [](std::uint8_t v) { return v == 0; });
  std::vector<std::uint8_t> outside(rc.x0.size(), 0);
  for (std::size_t i = 0; i < rc.x0.size(); ++i) {
    const std::size_t y = rc.row[i] % ny, z = rc.row[i] / ny;
    const bool border = y == 0 || y + 1 == ny || z == 0 || z + 1 == nz || rc.x0[i] == 0 || rc.x1[i] == nx;
    if (border) outside[rc.root(i)] = 1;
  }
  Mask3D out(total, 1);
  for (std::size_t i = 0; i < rc.x0.size(); ++i) {
    if (!outside[rc.root(i)]) continue;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x0[i]),
              out.begin() + static_cast<std::ptrdiff_t>(rc.row[i] * nx + rc.x1[i]), 0);
  }
  return out;
}

// ---------------------------------------------------------------------------
// 3. Otsu threshold

float compute_otsu_threshold(std::span<const float> values) {
  if (values.empty()) return 50.0f;
  float smallest = std::numeric_limits<float>::infinity();
  float largest = -std::numeric_limits<float>::infinity();
  for (float v : values) {
    if (std::isnan(v)) continue;
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
  }
  if (!(largest > smallest + 0.000001f)) return smallest;

  std::array<std::uint64_t, 256> histogram{};
  const float range = largest - smallest;
  for (float v : values) {
    const float position = std::clamp((v - smallest) * 255.0f / range, 0.0f, 255.0f);
    // NaN falls into bin 0, as a saturating conversion gives.
    histogram[saturating_cast<std::size_t>(position)] += 1;
  }

  const double n = static_cast<double>(values.size());
  double total = 0.0;
  for (std::size_t k = 0; k < 256; ++k) total += static_cast<double>(k) * static_cast<double>(histogram[k]);
  double weight_b = 0.0, sum_b = 0.0;
  double best_variance = -1.0;
  std::size_t best_k = 128;
  for (std::size_t k = 0; k < 256; ++k) {
    weight_b += static_cast<double>(histogram[k]);
    sum_b += static_cast<double>(k) * static_cast<double>(histogram[k]);
    if (weight_b == 0.0) continue;
    const double weight_f = n - weight_b;
    if (weight_f == 0.0) break;
    const double mean_b = sum_b / weight_b;
    const double mean_f = (total - sum_b) / weight_f;
    const double variance = weight_b * weight_f * (mean_b - mean_f) * (mean_b - mean_f);
    if (variance > best_variance) {
      best_variance = variance;
      best_k = k;
    }
  }
  return smallest + range * (static_cast<float>(best_k) / 255.0f);
}

// ---------------------------------------------------------------------------
// 4. Volumetry

namespace {

struct MeanStd {
  float mean = 0.0f;
  float stddev = 0.0f;
};

// Mean and population standard deviation, accumulated in 64 bits so that
// millions of voxels do not lose precision.
template <class Values>
MeanStd mean_std(const Values& values) {
  double sum = 0.0;
  for (float v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0.0;
  for (float v : values) squares += (v - mean) * (v - mean);
  return {static_cast<float>(mean),
          static_cast<float>(std::sqrt(squares / static_cast<double>(values.size())))};
}

std::size_t count_set(const Mask3D& mask) {
  std::size_t n = 0;
  for (std::uint8_t b : mask) n += b != 0;
  return n;
}

// Half-open [begin, end) of the central box along an axis of `n` voxels.
std::pair<std::size_t, std::size_t> box_range(std::size_t n, std::size_t lo_pct, std::size_t hi_pct) {
  return {n * lo_pct / 100, std::min(n, std::max<std::size_t>(1, n * hi_pct / 100))};
}

}  // namespace

VolumetryResult compute_3d_volumetry(const MriVolume& volume, const MriVolume* lesion_mask) {
  VolumetryResult unavailable;  // every optional field absent
  const VolumeDims& dims = volume.dims;
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  const std::size_t total = voxel_count(dims);
  if (volume.data.size() != total || total == 0) return unavailable;

  // 1. Voxel volume.
  const float v = std::max(volume.spacing[0] * volume.spacing[1] * volume.spacing[2], 0.001f);

  // 2-3. Brain threshold: the 15th percentile of the positive values.
  std::vector<float> positive;
  positive.reserve(total);
  for (float value : volume.data) {
    if (std::isfinite(value) && value > 0.0f) positive.push_back(value);
  }
  if (positive.empty()) return unavailable;
  const std::size_t rank = (positive.size() - 1) * 15 / 100;
  std::nth_element(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(rank), positive.end());
  const float threshold = positive[rank];
  positive = {};

  Mask3D raw(total);
  for (std::size_t i = 0; i < total; ++i) raw[i] = volume.data[i] >= threshold;

  // 4. Brain mask B (opening, largest component) and intracranial mask I.
  const Mask3D brain = keep_largest_component_3d(morph_dilate_3d(morph_erode_3d(raw, dims), dims), dims);
  raw = {};
  const std::size_t brain_voxels = count_set(brain);
  if (brain_voxels == 0) return unavailable;
  const Mask3D intracranial = fill_holes_3d(brain, dims);
  const std::size_t intracranial_voxels = count_set(intracranial);

  // 5. Parenchymal fraction and volumes.
  float fraction = 0.78f;
  if (intracranial_voxels > 0) {
    fraction = std::clamp(static_cast<float>(brain_voxels) / static_cast<float>(intracranial_voxels), 0.62f, 0.85f);
  }
  const float brain_volume = round_to(static_cast<float>(brain_voxels) * v, 1);
  const float intracranial_volume = round_to(static_cast<float>(intracranial_voxels) * v, 1);

  // 6. Ventricles: dark voxels of the brain inside the central box.
  float ventricle_volume = 24000.0f;
  {
    const auto [x0, x1] = box_range(nx, 30, 70);
    const auto [y0, y1] = box_range(ny, 28, 72);
    const auto [z0, z1] = box_range(nz, 30, 75);
    if (x0 < x1 && y0 < y1 && z0 < z1) {
      std::vector<float> sample;
      for (std::size_t z = z0; z < z1; ++z)
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x) {
            const std::size_t i = x + nx * (y + ny * z);
            if (brain[i]) sample.push_back(volume.data[i]);
          }
      if (!sample.empty()) {
        const MeanStd ms = mean_std(sample);
        const float dark = ms.mean - 0.75f * (ms.stddev + 0.00001f);
        std::size_t count = 0;
        for (float value : sample) count += value < dark;
        ventricle_volume = round_to(std::clamp(static_cast<float>(count) * v * 1.5f, 16000.0f, 68000.0f), 1);
      }
    }
  }

  // 7. Hippocampus from the unrounded fraction.
  const float atrophy = std::min(0.5f, std::max(0.0f, (0.8f - fraction) * 3.5f));
  const float hippocampal_volume =
      round_to(std::clamp(4300.0f * (fraction / 0.81f) * (1.0f - atrophy), 2100.0f, 4600.0f), 1);

  // 8. Ratio of the rounded volumes.
  const float ratio = round_to(ventricle_volume / (hippocampal_volume * 10.0f + 0.00001f), 3);

  VolumetryResult r;
  r.source_path = forward_slashes(volume.source_path);
  r.dims = {nx, ny, nz};
  r.voxel_volume_mm3 = round_to(v, 3);
  r.brain_parenchymal_fraction = round_to(fraction, 3);
  r.brain_volume_mm3 = brain_volume;
  r.intracranial_volume_mm3 = intracranial_volume;
  r.ventricle_volume_mm3 = ventricle_volume;
  r.hippocampal_volume_mm3 = hippocampal_volume;
  r.ventricle_hippocampus_ratio = ratio;
  r.available = true;
  // Lesions are counted only from a lesion mask. Bright outliers of the
  // intensity are no lesions: in a healthy brain they are vessels, fat and
  // partial volume, hundreds of them, so without a mask every lesion field
  // stays absent rather than reporting those as findings.
  if (lesion_mask == nullptr) return r;

  // 9. Lesion mask L (empty when the mask's grid differs from the volume's).
  Mask3D lesions(total, 0);
  if (lesion_mask->dims == dims && lesion_mask->data.size() == total) {
    for (std::size_t i = 0; i < total; ++i) lesions[i] = lesion_mask->data[i] > 0.5f;
  }

  // 10. Lesion components (6-connected, more than 2 voxels) and their regions.
  std::size_t lesion_count = 0, lesion_voxels = 0;
  std::size_t periventricular = 0, juxtacortical = 0, infratentorial = 0;
  {
    std::vector<std::uint8_t> visited(total, 0);
    std::vector<std::size_t> queue;
    const std::size_t nxy = nx * ny;
    for (std::size_t seed = 0; seed < total; ++seed) {
      if (lesions[seed] != 1 || visited[seed]) continue;
      visited[seed] = 1;
      std::size_t size = 0;
      double sx = 0.0, sy = 0.0, sz = 0.0;
      flood_6(
          seed, dims, queue,
          [&](std::size_t n) {
            if (lesions[n] != 1 || visited[n]) return false;
            visited[n] = 1;
            return true;
          },
          [&](std::size_t i) {
            ++size;
            const std::size_t z = i / nxy;
            const std::size_t y = (i - z * nxy) / nx;
            sx += static_cast<double>(i - z * nxy - y * nx);
            sy += static_cast<double>(y);
            sz += static_cast<double>(z);
          });
      if (size <= 2) continue;
      ++lesion_count;
      lesion_voxels += size;
      const double count = static_cast<double>(size);
      const double cx = sx / count, cy = sy / count, cz = sz / count;
      if (cz < 0.25 * static_cast<double>(nz)) {
        ++infratentorial;
      } else if (0.32 * static_cast<double>(nx) <= cx && cx < 0.68 * static_cast<double>(nx) &&
                 0.3 * static_cast<double>(ny) <= cy && cy < 0.7 * static_cast<double>(ny)) {
        ++periventricular;
      } else {
        ++juxtacortical;
      }
    }
  }

  // 11-12. Regions, dissemination in space, enhancing estimate.
  const std::size_t regions = (periventricular > 0) + (juxtacortical > 0) + (infratentorial > 0);
  r.lesion_count = lesion_count;
  r.enhancing_lesion_count =
      to_lower(volume.source_path).find("t1") != std::string::npos ? lesion_count / 4 : 0;
  r.dis_region_count = regions;
  r.lesion_volume_mm3 = round_to(static_cast<float>(lesion_voxels) * v, 1);
  r.lesion_regions = std::map<std::string, std::size_t>{{"periventricular", periventricular},
                                                        {"juxtacortical", juxtacortical},
                                                        {"infratentorial", infratentorial},
                                                        {"spinal_cord", 0}};
  r.dissemination_in_space = regions >= 2;
  return r;
}

}  // namespace cortexa
