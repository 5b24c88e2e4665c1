// Lesion extraction for the 3D model: 6-connected flood, measures, shape and
// location texts, volume order.

#include "cortexa/imaging/lesions3d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/sorting.hpp"

namespace cortexa {

namespace {

// Finds the separate lesions in a mask volume and turns each into a measured, described record. A
// flood from each unreached lesion voxel gathers coordinate sums, a bounding box and per-slice
// counts, from which the centre, volume, shape and texts are derived. The rounded centres then go
// through locate for the region texts. Ids follow scan order and are set before the final sort by
// volume, so they need not match list positions.
constexpr float kFourPi = 12.566371f;

struct LesionShape {
  const char* location;
  const char* lesion_class;
};

// Location from the rounded display centre (X, Y vertical, Z anterior) and
// the rounded millimetre centre.
LesionShape locate(const Vec3f& c, const std::vector<float>& mm) {
  const float X = c[0], Y = c[1], Z = c[2];
  // The tests run in priority order: a low centre is infratentorial however lateral it is. With Y
  // = 0.1, X = 0.1 is periventricular, 0.35 deep white matter and 0.45 juxtacortical.
  if (Y < -0.3f || mm[2] < -35.0f) return {"Инфратенториальная область (ствол/мозжечок)", "Инфратенториальный"};
  if (std::fabs(X) > 0.42f || std::fabs(mm[0]) > 45.0f) {
    if (Z < -0.35f) return {"Юкстакортикальная / затылочная зона", "Юкстакортикальный / кортикальный"};
    if (Z > 0.35f) return {"Юкстакортикальная / лобная зона", "Юкстакортикальный / кортикальный"};
    return {"Юкстакортикальная / височно-теменная зона", "Юкстакортикальный / кортикальный"};
  }
  if (std::fabs(X) < 0.28f && std::fabs(Y) < 0.3f) return {"Перивентрикулярное БВ (пальцы Доусона)", "Перивентрикулярный"};
  return {"Глубокое белое вещество полушарий", "Глубокое белое вещество"};
}

}  // namespace

LesionExtraction extract_lesions_3d(const MriVolume* mask, const VolumeDims& dims, const VolumeSpacing& spacing,
                                    float working_sz, const DisplayFrame& frame) {
  LesionExtraction result;
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  const std::size_t total = nx * ny * nz;
  // No mask means no lesions; a mask on another grid is not read (callers
  // align a paired mask with the volume first).
  if (mask == nullptr || mask->dims != dims || mask->data.size() < total || total == 0) return result;

  const float sx = spacing[0], sy = spacing[1], sz = spacing[2];
  const float voxel_true = sx * sy * sz;
  const float voxel_display = sx * sy * working_sz;
  const float s = frame.scale;
  const Vec3f& b = frame.centre;
  // The surface centre's z was measured with the working spacing.
  const float z_true_per_working = sz / working_sz;

  std::vector<std::uint8_t> reached(total, 0);
  std::vector<std::size_t> queue;
  std::size_t next_id = 1;
  const std::size_t nxy = nx * ny;
  for (std::size_t seed = 0; seed < total; ++seed) {
    // The negated comparison also treats NaN as background.
    if (!(mask->data[seed] > 0.5f) || reached[seed]) continue;
    reached[seed] = 1;
    queue.clear();
    queue.push_back(seed);
    std::size_t n = 0;
    float sum_x = 0.0f, sum_y = 0.0f, sum_z = 0.0f;
    std::size_t min_x = nx, max_x = 0, min_y = ny, max_y = 0, min_z = nz, max_z = 0;
    // Ordered by slice, which the ascending slices list and the tie rule below rely on.
    std::map<std::size_t, std::size_t> per_slice;
    auto visit = [&](std::size_t i) {
      if (mask->data[i] > 0.5f && !reached[i]) {
        // Marked when queued, not when read, so a voxel reached from several neighbours is counted
        // once.
        reached[i] = 1;
        queue.push_back(i);
      }
    };
    // Walks by index because visit appends to the queue during the loop and may reallocate it.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t v = queue[head];
      const std::size_t z = v / nxy, y = (v - z * nxy) / nx, x = v - z * nxy - y * nx;
      ++n;
      sum_x += static_cast<float>(x);
      sum_y += static_cast<float>(y);
      sum_z += static_cast<float>(z);
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      min_z = std::min(min_z, z), max_z = std::max(max_z, z);
      ++per_slice[z];
      // The edge tests stop a step from wrapping into the next row or slice, or below zero.
      if (x > 0) visit(v - 1);
      if (x + 1 < nx) visit(v + 1);
      if (y > 0) visit(v - nx);
      if (y + 1 < ny) visit(v + nx);
      if (z > 0) visit(v - nxy);
      if (z + 1 < nz) visit(v + nxy);
    }
    // Dropped before next_id advances, so small specks leave no gaps in the ids.
    if (n < 3) continue;

    Lesion3D lesion;
    lesion.id = next_id++;
    const float count = static_cast<float>(n);
    const float mx = sum_x / count, my = sum_y / count, mz = sum_z / count;
    // Display position with the working z spacing, millimetres with the true one.
    const float rx = mx * sx - b[0], ry = my * sy - b[1], rz_display = mz * working_sz - b[2];
    const float rz_true = mz * sz - b[2] * z_true_per_working;
    lesion.center_mm = {round_to(rx, 1), round_to(ry, 1), round_to(rz_true, 1)};
    // Display axes swap the last two: vertical comes from volume z, depth from volume y.
    lesion.center = {round_to(rx * s, 3), round_to(rz_display * s, 3), round_to(ry * s, 3)};

    const float volume = count * voxel_true;
    lesion.voxel_count = n;
    lesion.volume_mm3 = round_to(volume, 1);
    const float display_volume = count * voxel_display;
    // Radius of the sphere with equal display volume, with a floor for tiny lesions.
    lesion.radius = round_to(std::max(s * std::cbrt(3.0f * display_volume / kFourPi), 0.022f), 3);

    // The +1 counts both end voxels, so a one-slice lesion is one sz thick.
    const float ex = static_cast<float>(max_x - min_x + 1) * sx;
    const float ey = static_cast<float>(max_y - min_y + 1) * sy;
    const float ez = static_cast<float>(max_z - min_z + 1) * sz;
    lesion.feret_diameter_mm = round_to(std::sqrt(ex * ex + ey * ey + ez * ez), 1);
    const float a = std::max(ex / 2.0f, 0.5f), bb = std::max(ey / 2.0f, 0.5f), c = std::max(ez / 2.0f, 0.5f);
    const float p = 1.6075f;
    // Approximate surface of the ellipsoid that fits the bounding box; 0.622084 is 1/p.
    const float area =
        kFourPi * std::pow((std::pow(a * bb, p) + std::pow(bb * c, p) + std::pow(c * a, p)) / 3.0f, 0.622084f);
    // Voxel volume is set against the ellipsoid's area, so boxy lesions can exceed 1: a full 10 mm
    // cube gives about 1.54, clamped to 1.
    const float psi = std::cbrt(std::numbers::pi_v<float>) * std::pow(6.0f * volume, 2.0f / 3.0f) / std::max(area, 1e-6f);
    const float sphericity = round_to(std::min(std::max(psi, 0.1f), 1.0f), 2);
    lesion.sphericity = sphericity;

    if (volume > 500.0f) {
      lesion.morphology = "Конгломерат (сливной очаг)";
    } else if (ez >= 1.25f * std::min(ex, ey)) {
      lesion.morphology = "Овоидный (пальцы Доусона)";
    } else if (sphericity > 0.75f) {
      lesion.morphology = "Сферический";
    } else {
      lesion.morphology = "Субкортикальный фокус";
    }

    std::size_t best_slice = 0, best_count = 0;
    for (const auto& [z, k] : per_slice) {
      lesion.slices.push_back(z);
      if (k >= best_count) {  // ascending order: the larger index wins a tie
        best_count = k;
        best_slice = z;
      }
    }
    lesion.representative_slice = best_slice;
    lesion.x_range = {min_x, max_x};
    lesion.y_range = {min_y, max_y};

    const LesionShape where = locate(lesion.center, lesion.center_mm);
    lesion.location = where.location;
    lesion.lesion_class = where.lesion_class;
    // Adds the unrounded volume, so the total may differ slightly from the sum of the listed
    // values.
    result.total_volume_mm3 += volume;
    result.lesions.push_back(std::move(lesion));
  }
  stable_sort_by(result.lesions, [](const Lesion3D& x, const Lesion3D& y) { return x.volume_mm3 > y.volume_mm3; });
  return result;
}

}  // namespace cortexa
