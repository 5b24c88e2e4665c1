// Longitudinal lesion comparison: 26-connected components of both visits,
// overlap pairing in the baseline grid, change classes and summary.

#include "cortexa/imaging/longitudinal.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/sorting.hpp"

namespace cortexa {

namespace {

// Compares two lesion masks and reports what appeared, grew, stayed or vanished. The follow-up is
// resampled onto the baseline grid, so both visits share voxel indexes and one voxel volume.
// Components are extracted from each, and their label arrays let either visit look up the other's
// lesion at the same index. Follow-up components are classified first and write their change
// labels; barely covered baseline components then fill the voxels still blank. Sorted items,
// counts, totals and the summary text follow from these lists.
constexpr const char* kNoLesionsSummary =
    "Очаговых поражений в базовом и контрольном исследованиях не выявлено. "
    "Активность по МРТ отсутствует (NEDA-3 MRI-free).";

// Zero, negative or non-finite spacing becomes 1, so a bad header value cannot make the volumes
// zero, negative or NaN.
float sanitized_spacing(float s) { return std::isfinite(s) && s > 0.0f ? s : 1.0f; }

// Rank of a status in the item order: New, Enlarged, Regressed, Stable.
int sort_rank(LesionChangeStatus s) {
  switch (s) {
    case LesionChangeStatus::New: return 0;
    case LesionChangeStatus::Enlarged: return 1;
    case LesionChangeStatus::Regressed: return 2;
    case LesionChangeStatus::Stable: return 3;
  }
  return 3;
}

// Voxel codes for the diff volume, independent of sort_rank; 0 is left for voxels without a
// lesion. The regressed pass in compare_longitudinal_masks writes 4 directly, so changing that
// code means changing both places.
std::uint8_t change_label(LesionChangeStatus s) {
  switch (s) {
    case LesionChangeStatus::Stable: return 1;
    case LesionChangeStatus::New: return 2;
    case LesionChangeStatus::Enlarged: return 3;
    case LesionChangeStatus::Regressed: return 4;
  }
  return 0;
}

// Lesion flags of `mask` on the baseline grid `dims`: voxel by voxel when the
// grids agree, else each baseline voxel reads the nearest mask voxel.
std::vector<std::uint8_t> binarize_on_grid(const MriVolume& mask, const VolumeDims& dims) {
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  std::vector<std::uint8_t> flags(nx * ny * nz, 0);
  const VolumeDims& m = mask.dims;
  const std::size_t mask_total = m[0] * m[1] * m[2];
  if (mask.data.size() < mask_total) return flags;  // inconsistent volume: no lesion
  if (m == dims) {
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = mask.data[i] > 0.5f;
    return flags;
  }
  if (mask_total == 0) return flags;
  // The x and y lookups are the same for every slice, so they are computed once. Only indexes and
  // grid sizes enter the mapping, not spacing, which presumes that both volumes span the same
  // field of view.
  std::vector<std::size_t> map_x(nx), map_y(ny);
  for (std::size_t x = 0; x < nx; ++x) map_x[x] = map_nearest_coord(x, nx, m[0]);
  for (std::size_t y = 0; y < ny; ++y) map_y[y] = map_nearest_coord(y, ny, m[1]);
  for (std::size_t z = 0; z < nz; ++z) {
    const std::size_t mz = map_nearest_coord(z, nz, m[2]);
    for (std::size_t y = 0; y < ny; ++y) {
      // Start of the source row in the mask's own x-fastest layout; the destination row uses the
      // baseline sizes, so the two strides must not be mixed.
      const std::size_t src_row = m[0] * (map_y[y] + m[1] * mz);
      const std::size_t dst_row = nx * (y + ny * z);
      for (std::size_t x = 0; x < nx; ++x) flags[dst_row + x] = mask.data[src_row + map_x[x]] > 0.5f;
    }
  }
  return flags;
}

std::size_t rounded_mean(double sum, std::size_t count, std::size_t size) {
  // Halves round away from zero: coordinates 2 and 3 average 2.5 and give 3.
  const double mean = std::round(sum / static_cast<double>(count));
  const std::size_t limit = size > 0 ? size - 1 : 0;
  // Also catches NaN from a zero count, which must not reach the cast to an unsigned type.
  if (!(mean > 0.0)) return 0;
  return std::min(limit, static_cast<std::size_t>(mean));
}

}  // namespace

// Labels 26-connected groups of set flags, so voxels touching only at a corner belong together.
// Component k in the list carries label k + 1, and 0 means no kept component; the comparison
// relies on this to turn labels back into list positions.
Components3D extract_components_3d(std::span<const std::uint8_t> flags, const VolumeDims& dims,
                                   float voxel_volume_mm3) {
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  const std::size_t total = std::min(flags.size(), nx * ny * nz);
  Components3D out;
  out.labels.assign(flags.size(), 0);
  std::vector<std::uint8_t> visited(total, 0);
  std::vector<std::size_t> queue;
  const std::size_t nxy = nx * ny;
  for (std::size_t seed = 0; seed < total; ++seed) {
    if (!flags[seed] || visited[seed]) continue;
    // Set on queueing, so the queue ends up holding each voxel of the component exactly once and
    // its size is the voxel count.
    visited[seed] = 1;
    queue.clear();
    queue.push_back(seed);
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t v = queue[head];
      // Inverts x + nx * (y + ny * z). On a 10 by 10 slice, index 234 gives z = 2, y = 3, x = 4.
      const std::size_t z = v / nxy;
      const std::size_t y = (v - z * nxy) / nx;
      const std::size_t x = v - z * nxy - y * nx;
      sx += static_cast<double>(x);
      sy += static_cast<double>(y);
      sz += static_cast<double>(z);
      for (int dz = -1; dz <= 1; ++dz) {
        // Border steps are skipped before the index is formed, as the unsigned coordinates cannot
        // go below zero.
        if ((dz < 0 && z == 0) || (dz > 0 && z + 1 >= nz)) continue;
        for (int dy = -1; dy <= 1; ++dy) {
          if ((dy < 0 && y == 0) || (dy > 0 && y + 1 >= ny)) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0 && dz == 0) continue;
            if ((dx < 0 && x == 0) || (dx > 0 && x + 1 >= nx)) continue;
            // A negative offset converts to a huge unsigned value and the addition wraps back: x =
            // 4 with dx = -1 gives 3.
            const std::size_t n = (x + dx) + nx * ((y + dy) + ny * (z + dz));
            if (flags[n] && !visited[n]) {
              visited[n] = 1;
              queue.push_back(n);
            }
          }
        }
      }
    }
    // Groups of one or two voxels keep label 0, so they count neither as lesions nor as overlap in
    // the comparison.
    if (queue.size() < 3) continue;
    Component3D c;
    // Copied rather than moved, because the queue's size is still needed below and its storage
    // serves the next seed.
    c.voxels = queue;
    // A mean position on the grid; for a curved lesion it may fall on a voxel outside the lesion.
    c.centroid = {rounded_mean(sx, queue.size(), nx), rounded_mean(sy, queue.size(), ny),
                  rounded_mean(sz, queue.size(), nz)};
    c.volume_mm3 = static_cast<float>(queue.size()) * voxel_volume_mm3;
    // Taken before the push, so the first component gets 1.
    const auto number = static_cast<std::int32_t>(out.components.size() + 1);
    for (std::size_t v : c.voxels) out.labels[v] = number;
    out.components.push_back(std::move(c));
  }
  return out;
}

// Classifies each follow-up component by its overlap with the baseline, then adds the baseline
// components that have nearly disappeared. The returned label volume is on the baseline grid,
// whatever grid the follow-up came on.
std::pair<LongitudinalDiffResult, LongitudinalDiffVolume> compare_longitudinal_masks(
    const MriVolume& baseline, const MriVolume& followup, std::string baseline_label,
    std::string followup_label) {
  LongitudinalDiffResult result;
  result.baseline_label = std::move(baseline_label);
  result.followup_label = std::move(followup_label);
  LongitudinalDiffVolume diff;
  diff.dims = baseline.dims;

  const VolumeDims& dims = baseline.dims;
  const std::size_t total = dims[0] * dims[1] * dims[2];
  if (baseline.data.empty() || total == 0 || baseline.data.size() < total) {
    result.summary = kNoLesionsSummary;
    result.neda3_mri_free = true;
    return {std::move(result), std::move(diff)};
  }

  // 2-3. Both visits on the baseline grid, measured with the baseline voxel.
  std::vector<std::uint8_t> base_flags(total);
  for (std::size_t i = 0; i < total; ++i) base_flags[i] = baseline.data[i] > 0.5f;
  const std::vector<std::uint8_t> follow_flags = binarize_on_grid(followup, dims);
  // One voxel volume serves both visits, so equal voxel counts give equal volumes and a differing
  // follow-up spacing cannot pass for growth.
  const float voxel_volume = sanitized_spacing(baseline.spacing[0]) * sanitized_spacing(baseline.spacing[1]) *
                             sanitized_spacing(baseline.spacing[2]);
  const Components3D base = extract_components_3d(base_flags, dims, voxel_volume);
  const Components3D follow = extract_components_3d(follow_flags, dims, voxel_volume);

  diff.labels.assign(total, 0);
  std::vector<LesionChangeItem> items;

  // 4. Follow-up lesions: new, or matched to the baseline lesions they overlap.
  for (const Component3D& f : follow.components) {
    // Voxels of this follow-up lesion per baseline label; covered is their sum over all baseline
    // lesions.
    std::unordered_map<std::int32_t, std::size_t> overlap;
    std::size_t covered = 0;
    for (std::size_t v : f.voxels) {
      const std::int32_t b = base.labels[v];
      if (b > 0) {
        ++overlap[b];
        ++covered;
      }
    }
    LesionChangeItem item;
    item.centroid = f.centroid;
    item.followup_volume_mm3 = f.volume_mm3;
    // The share is of the follow-up lesion's own voxels: 4 of 50 is 8 percent and New, 6 of 50 is
    // matched. Past this test covered is above zero, so overlap has at least one entry.
    if (static_cast<float>(covered) / static_cast<float>(f.voxels.size()) < 0.1f) {
      item.status = LesionChangeStatus::New;
      item.volume_change_pct = 100.0f;
    } else {
      // Baseline lesions whose own voxels lie at least 10 % inside F, in
      // component order so the float sum does not depend on hashing.
      float base_volume = 0.0f;
      bool any = false;
      std::int32_t best = 0;
      std::size_t best_overlap = 0;
      for (std::size_t k = 0; k < base.components.size(); ++k) {
        const auto number = static_cast<std::int32_t>(k + 1);
        const auto it = overlap.find(number);
        if (it == overlap.end()) continue;
        const Component3D& b = base.components[k];
        // This share is of the baseline lesion's size, so a large lesion that is only grazed does
        // not add its whole volume: 10 voxels of 200 are 5 percent and left out.
        if (static_cast<float>(it->second) >= 0.1f * static_cast<float>(b.voxels.size())) {
          base_volume += b.volume_mm3;
          any = true;
        }
        // Strictly greater, so the lowest component number wins a tie.
        if (it->second > best_overlap) {
          best_overlap = it->second;
          best = number;
        }
      }
      // Fallback when no baseline lesion passes its own 10 percent test, as when 8 of 50 follow-up
      // voxels lie in a lesion of 200. The largest overlap is used; best is at least 1 here
      // because overlap is not empty.
      if (!any) base_volume = base.components[static_cast<std::size_t>(best - 1)].volume_mm3;
      item.baseline_volume_mm3 = base_volume;
      // Growth to 125 from 100 is Enlarged. Everything below the 1.2 ratio is Stable, shrinkage
      // included, so 45 against 100 stays Stable with a change of -55 percent.
      item.status = f.volume_mm3 >= 1.2f * base_volume ? LesionChangeStatus::Enlarged : LesionChangeStatus::Stable;
      item.volume_change_pct = (f.volume_mm3 - base_volume) / std::max(base_volume, 1e-5f) * 100.0f;
    }
    const std::uint8_t label = change_label(item.status);
    // Follow-up components share no voxels, so no label written here replaces another.
    for (std::size_t v : f.voxels) diff.labels[v] = label;
    items.push_back(item);
  }

  // 5. Baseline lesions that the follow-up barely covers have regressed.
  for (const Component3D& b : base.components) {
    std::size_t covered = 0;
    // Each comparison adds 0 or 1; the lookup works because both label arrays use the baseline
    // grid.
    for (std::size_t v : b.voxels) covered += follow.labels[v] > 0;
    // A baseline lesion that is still covered gets no item of its own; it is represented through
    // the follow-up lesions that overlap it.
    if (static_cast<float>(covered) / static_cast<float>(b.voxels.size()) >= 0.1f) continue;
    // Only blank voxels are filled, so where a regressed lesion slightly overlaps a follow-up one,
    // the follow-up's label stays.
    for (std::size_t v : b.voxels)
      if (diff.labels[v] == 0) diff.labels[v] = 4;
    LesionChangeItem item;
    item.centroid = b.centroid;
    item.baseline_volume_mm3 = b.volume_mm3;
    item.volume_change_pct = -100.0f;
    item.status = LesionChangeStatus::Regressed;
    items.push_back(item);
  }

  // 6. Order: status rank, then the larger of the two volumes, descending.
  stable_sort_by(items, [](const LesionChangeItem& a, const LesionChangeItem& b) {
    const int ra = sort_rank(a.status), rb = sort_rank(b.status);
    if (ra != rb) return ra < rb;
    // The larger volume is used because New items have no baseline volume and Regressed items no
    // follow-up volume.
    return std::max(a.baseline_volume_mm3, a.followup_volume_mm3) >
           std::max(b.baseline_volume_mm3, b.followup_volume_mm3);
  });
  // Numbered after sorting, so ids start at 1 and follow the item order.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].id = i + 1;

  // 7. Counts and totals.
  result.baseline_lesion_count = base.components.size();
  result.followup_lesion_count = follow.components.size();
  // New, enlarged and stable counts add up to the follow-up lesion count; regressed ones come from
  // the baseline and are not part of it.
  for (const LesionChangeItem& item : items) {
    switch (item.status) {
      case LesionChangeStatus::New: ++result.new_count; break;
      case LesionChangeStatus::Enlarged: ++result.enlarged_count; break;
      case LesionChangeStatus::Stable: ++result.stable_count; break;
      case LesionChangeStatus::Regressed: ++result.regressed_count; break;
    }
  }
  // Totals come from the components, not the items, because one baseline lesion can enter several
  // items when it splits.
  for (const Component3D& b : base.components) result.baseline_total_volume_mm3 += b.volume_mm3;
  for (const Component3D& f : follow.components) result.followup_total_volume_mm3 += f.volume_mm3;
  result.volume_change_mm3 = result.followup_total_volume_mm3 - result.baseline_total_volume_mm3;
  // Without baseline volume a ratio is undefined, so any follow-up volume is reported as 100
  // percent; with neither, the field keeps its initial value.
  if (result.baseline_total_volume_mm3 > 0.0f) {
    result.volume_change_pct = result.volume_change_mm3 / result.baseline_total_volume_mm3 * 100.0f;
  } else if (result.followup_total_volume_mm3 > 0.0f) {
    result.volume_change_pct = 100.0f;
  }
  result.items = std::move(items);

  // 8. Verdicts and summary.
  const std::string base_total = format_fixed(result.baseline_total_volume_mm3, 1);
  const std::string follow_total = format_fixed(result.followup_total_volume_mm3, 1);
  const std::string change = format_signed_fixed(result.volume_change_pct, 1);
  // A single new or enlarged lesion decides the verdict, even if the total volume fell; regression
  // alone does not count as activity.
  if (result.new_count > 0 || result.enlarged_count > 0) {
    result.dit_met = true;
    result.neda3_mri_free = false;
    result.summary = "Выявлена радиологическая активность (критерий DIT McDonald 2017 выполнен): новых очагов — " +
                     std::to_string(result.new_count) + ", увеличившихся — " +
                     std::to_string(result.enlarged_count) + ", стабильных — " +
                     std::to_string(result.stable_count) + ", регрессировавших — " +
                     std::to_string(result.regressed_count) + ". Суммарный объем очагов изменился с " +
                     base_total + " до " + follow_total + " мм3 (" + change +
                     "%). Статус NEDA-3 (MRI-free) не достигнут.";
  } else if (result.baseline_lesion_count > 0 || result.followup_lesion_count > 0) {
    result.dit_met = false;
    result.neda3_mri_free = true;
    result.summary =
        "Признаков новой или прогрессирующей очаговой активности не выявлено (критерий DIT не выполнен; "
        "статус NEDA-3 MRI-free сохранен). Стабильных очагов — " +
        std::to_string(result.stable_count) + ", регрессировавших — " + std::to_string(result.regressed_count) +
        ". Суммарный объем очагов: " + base_total + " -> " + follow_total + " мм3 (" + change + "%).";
  } else {
    // Reached when neither visit has a component of three or more voxels, even if smaller specks
    // were present.
    result.dit_met = false;
    result.neda3_mri_free = true;
    result.summary = kNoLesionsSummary;
  }
  return {std::move(result), std::move(diff)};
}

}  // namespace cortexa
