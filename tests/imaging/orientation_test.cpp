// Reorientation to RAS, volume statistics and nearest-voxel mapping.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cortexa/imaging/volume.hpp"

namespace cortexa {
namespace {

// A 2x3x4 grid whose values encode their coordinates: 100x + 10y + z.
VoxelGrid coded_grid() {
  VoxelGrid g;
  // Three different extents and three different spacings, so an output with swapped axes shows up
  // in dims and spacing before any voxel is compared.
  g.dims = {2, 3, 4};
  g.spacing = {0.5f, 1.5f, 3.0f};
  // x runs fastest, then y, then z, the order at() assumes. Voxel (1, 2, 3) lands at 1 + 2 * (2 +
  // 3 * 3) = 23 and holds 123.
  for (std::size_t z = 0; z < 4; ++z)
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < 2; ++x) g.data.push_back(static_cast<float>(100 * x + 10 * y + z));
  return g;
}

// Takes the strides from the grid's own dims, so it reads both the input and a permuted output. It
// does no bounds check; callers must stay inside dims.
float at(const VoxelGrid& g, std::size_t x, std::size_t y, std::size_t z) {
  return g.data[x + g.dims[0] * (y + g.dims[1] * z)];
}

TEST(ReorientToRas, PermutationsAndFlips) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    OrientationColumns columns;
    VolumeDims dims;
    VolumeSpacing spacing;
    // source coordinate of output voxel (x, y, z): axis and flip per output axis
    std::array<int, 3> source_axis;
    std::array<bool, 3> flipped;
  };
  // Column i gives the world direction of input axis i. In the (1,2,0) case world x comes from
  // input axis 1, so output x has 3 voxels of 1.5. Length does not matter, only direction: -2
  // flips just as -1 does. A zero column or a NaN entry turns the whole reorientation off, which
  // is why the -1 in another column of those two rows causes no flip.
  const Case cases[] = {
      {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {false, false, false}},
      {"positive diagonal", {{{0.5f, 0, 0}, {0, 1.5f, 0}, {0, 0, 3}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {false, false, false}},
      {"flip x", {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {true, false, false}},
      {"flip x and z", {{{-2, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {true, false, true}},
      // column 0 along world z, column 1 along world x, column 2 along world y
      {"permutation (1,2,0)", {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}, {3, 4, 2}, {1.5f, 3.0f, 0.5f}, {1, 2, 0}, {false, false, false}},
      {"swap y z with flip", {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, {2, 4, 3}, {0.5f, 3.0f, 1.5f}, {0, 2, 1}, {false, false, true}},
      // 45 degrees between x and y: (0,1,2) and (1,0,2) score alike; the first wins
      {"45 degree tie", {{{0.7071068f, 0.7071068f, 0}, {-0.7071068f, 0.7071068f, 0}, {0, 0, 1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {false, false, false}},
      {"zero column", {{{0, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {false, false, false}},
      {"NaN entry", {{{-1, 0, 0}, {0, nan, 0}, {0, 0, 1}}}, {2, 3, 4}, {0.5f, 1.5f, 3.0f}, {0, 1, 2}, {false, false, false}},
  };
  const VoxelGrid input = coded_grid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoxelGrid out = reorient_to_ras(input, c.columns);
    EXPECT_EQ(out.dims, c.dims);
    EXPECT_EQ(out.spacing, c.spacing);
    // Must hold before the loops below index the data by out.dims.
    ASSERT_EQ(out.data.size(), input.data.size());
    for (std::size_t z = 0; z < out.dims[2]; ++z)
      for (std::size_t y = 0; y < out.dims[1]; ++y)
        for (std::size_t x = 0; x < out.dims[0]; ++x) {
          const std::size_t o[3] = {x, y, z};
          std::size_t src[3] = {0, 0, 0};
          for (int w = 0; w < 3; ++w) {
            const std::size_t a = static_cast<std::size_t>(c.source_axis[w]);
            // Works back from the output voxel to its source. With y and z swapped and flipped,
            // output (0, 0, 0) reads source y = 3 - 1 - 0 = 2 and z = 0, which holds 20.
            src[a] = c.flipped[w] ? out.dims[w] - 1 - o[w] : o[w];
          }
          // Exact equality is right here: voxels are moved, not interpolated, and the coded values
          // are whole numbers.
          ASSERT_EQ(at(out, x, y, z), at(input, src[0], src[1], src[2])) << x << "," << y << "," << z;
        }
  }
}

TEST(ComputeVolumeStats, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Zeros outnumber the ramp five to one. If they counted towards the percentiles, p1 would be 0
  // rather than 2.
  std::vector<float> ramp_with_zeros(500, 0.0f);
  for (int v = 1; v <= 100; ++v) ramp_with_zeros.push_back(static_cast<float>(v));
  struct Case {
    const char* name;
    std::vector<float> data;
    VolumeStats expected;
  };
  // Zeros count for the minimum and maximum but not for p1 and p99. For the ramp, 100 non-zero
  // values give k = 99: index nearest(0.99) = 1 holds 2, and nearest(98.01) = 98 holds 99. Data
  // with no finite or no non-zero value gives all zeros.
  const Case cases[] = {
      {"empty", {}, {0, 0, 0, 0}},
      {"all zero", std::vector<float>(50, 0.0f), {0, 0, 0, 0}},
      {"only non-finite", {nan, inf, -inf}, {0, 0, 0, 0}},
      {"1..100 plus zeros", ramp_with_zeros, {0, 100, 2, 99}},
      {"negative values and NaN", {-5.0f, nan, 3.0f, 0.0f}, {-5, 3, -5, 3}},
      {"single value", {7.0f}, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VolumeStats s = compute_volume_stats(c.data);
    EXPECT_EQ(s.min_value, c.expected.min_value);
    EXPECT_EQ(s.max_value, c.expected.max_value);
    EXPECT_EQ(s.p1, c.expected.p1);
    EXPECT_EQ(s.p99, c.expected.p99);
  }
}

TEST(ComputeVolumeStats, StridedSampleOfLargeVolume) {
  // 300000 non-zero values 1..300000: stride 3 takes members 0, 3, 6, ...,
  // i.e. the values 1, 4, 7, ...; k = 99999, p1 index nearest(999.99) = 1000,
  // p99 index nearest(98999.01) = 98999.
  std::vector<float> data(300000);
  // Whole numbers up to 300000 are exact in a float, so the comparisons below need no tolerance.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i + 1);
  const VolumeStats s = compute_volume_stats(data);
  EXPECT_EQ(s.min_value, 1.0f);
  // The largest value sits at index 299999, which the stride steps over (the last sampled index is
  // 299997). The maximum must therefore come from a pass over all values, not from the sample.
  EXPECT_EQ(s.max_value, 300000.0f);
  EXPECT_EQ(s.p1, static_cast<float>(1 + 3 * 1000));
  EXPECT_EQ(s.p99, static_cast<float>(1 + 3 * 98999));
}

TEST(MapNearestCoord, Cases) {
  struct Case {
    std::size_t index, source, destination, expected;
  };
  // The results follow voxel centres: (5 + 0.5) * 20 / 10 = 11, and (0 + 0.5) * 7 / 3 = 1.17 gives
  // 1, where scaling the bare index would give 0. An index past the source end is held to the last
  // destination voxel, as 15 of 10 gives 9, and a zero source or destination size gives 0.
  const Case cases[] = {
      {5, 10, 20, 11}, {19, 20, 10, 9}, {3, 1, 5, 4}, {7, 12, 1, 0}, {0, 12, 1, 0},
      {4, 10, 10, 4}, {15, 10, 10, 9}, {2, 0, 5, 0}, {3, 4, 0, 0}, {0, 3, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.source << " " << c.destination);
    EXPECT_EQ(map_nearest_coord(c.index, c.source, c.destination), c.expected);
  }
}

}  // namespace
}  // namespace cortexa
