// Surface extraction: kernel, edge vertices, marching tetrahedra, smoothing,
// display frame, normals, and the whole brain surface checked against an
// independent divergence-theorem volume in numpy.

#include "cortexa/imaging/isosurface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "cortexa/imaging/obj_export.hpp"
#include "imaging/mask_fixtures.hpp"

namespace cortexa {
namespace {

// Signed volume of a closed mesh (divergence theorem).
double enclosed_volume(const std::vector<Vec3f>& v, const std::vector<MeshFace>& f) {
  double sum = 0.0;
  for (const MeshFace& t : f) {
    const Vec3f& a = v[t[0]];
    const Vec3f& b = v[t[1]];
    const Vec3f& c = v[t[2]];
    sum += static_cast<double>(a[0]) * (static_cast<double>(b[1]) * c[2] - static_cast<double>(b[2]) * c[1]) -
           static_cast<double>(a[1]) * (static_cast<double>(b[0]) * c[2] - static_cast<double>(b[2]) * c[0]) +
           static_cast<double>(a[2]) * (static_cast<double>(b[0]) * c[1] - static_cast<double>(b[1]) * c[0]);
  }
  return sum / 6.0;
}

// Every edge used once in each direction: closed and consistently wound.
bool closed_and_consistent(const std::vector<MeshFace>& f) {
  std::map<std::pair<std::size_t, std::size_t>, int> directed;
  for (const MeshFace& t : f)
    for (int e = 0; e < 3; ++e)
      if (++directed[{t[e], t[(e + 1) % 3]}] > 1) return false;
  for (const auto& [edge, n] : directed)
    if (!directed.count({edge.second, edge.first})) return false;
  return true;
}

// Triangles whose corners are collinear or coincide.
std::size_t zero_area_count(const std::vector<Vec3f>& v, const std::vector<MeshFace>& f) {
  std::size_t n = 0;
  for (const MeshFace& t : f) {
    const Vec3f a = v[t[0]], b = v[t[1]], c = v[t[2]];
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
    n += uy * wz - uz * wy == 0.0f && uz * wx - ux * wz == 0.0f && ux * wy - uy * wx == 0.0f;
  }
  return n;
}

// A field with plateaus: 1 inside a box, `level` on a shell around it and on
// a step on its top, 0 outside, on a 14^3 grid.
std::vector<float> plateau_field(float level) {
  const std::size_t g = 14;
  std::vector<float> f(g * g * g, 0.0f);
  auto within = [](std::size_t a, std::size_t lo, std::size_t hi) { return a >= lo && a <= hi; };
  for (std::size_t k = 0; k < g; ++k)
    for (std::size_t j = 0; j < g; ++j)
      for (std::size_t i = 0; i < g; ++i) {
        float v = 0.0f;
        if (within(i, 3, 10) && within(j, 3, 10) && within(k, 3, 10)) v = level;
        if (within(i, 4, 9) && within(j, 4, 9) && within(k, 4, 9)) v = 1.0f;
        if (within(i, 6, 9) && within(j, 4, 9) && k == 10) v = level;
        f[i + g * (j + g * k)] = v;
      }
  return f;
}

TEST(Isosurface, GaussianKernel) {
  struct Case {
    float sigma;
    std::size_t taps;
  };
  for (const Case& c : {Case{0.95f, 7}, Case{0.35f, 5}, Case{1.2f, 9}, Case{0.1f, 3}}) {
    SCOPED_TRACE(c.sigma);
    const std::vector<float> k = gaussian_kernel_1d(c.sigma);
    ASSERT_EQ(k.size(), c.taps);
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0f), 1.0f, 1e-6f);
    for (std::size_t i = 0; i < k.size() / 2; ++i) EXPECT_EQ(k[i], k[k.size() - 1 - i]);
    EXPECT_EQ(*std::max_element(k.begin(), k.end()), k[k.size() / 2]);
  }
}

TEST(Isosurface, EdgeVerticesAreSharedAndInterpolated) {
  EdgeVertexCache cache;
  std::vector<Vec3f> vertices;
  // Equal values: midpoint.
  EXPECT_EQ(get_edge_vertex(cache, vertices, 4, 9, {0, 0, 0}, {2, 0, 0}, 0.7f, 0.7f), 0u);
  EXPECT_EQ(vertices[0], (Vec3f{1, 0, 0}));
  // Interpolated at 0.45 between 0.9 and 0.0: t = 0.5.
  EXPECT_EQ(get_edge_vertex(cache, vertices, 10, 3, {0, 0, 0}, {0, 4, 0}, 0.9f, 0.0f), 1u);
  EXPECT_FLOAT_EQ(vertices[1][1], 2.0f);
  // The same edge in either direction returns the cached vertex.
  EXPECT_EQ(get_edge_vertex(cache, vertices, 3, 10, {0, 4, 0}, {0, 0, 0}, 0.0f, 0.9f), 1u);
  EXPECT_EQ(get_edge_vertex(cache, vertices, 9, 4, {9, 9, 9}, {9, 9, 9}, 0.0f, 1.0f), 0u);
  EXPECT_EQ(vertices.size(), 2u);
  EXPECT_EQ(cache.size(), 2u);
  // Many edges force the table to grow; lookups stay right.
  for (std::size_t i = 0; i < 5000; ++i) get_edge_vertex(cache, vertices, 100 + i, 20000 + i, {0, 0, 0}, {1, 0, 0}, 1, 0);
  EXPECT_EQ(vertices.size(), 5002u);
  for (std::size_t i = 0; i < 5000; i += 97) {
    const std::size_t* found = cache.find(20000 + i, 100 + i);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, i + 2);
  }
}

TEST(Isosurface, MarchingTetrahedraOnSimpleFields) {
  // Uniform cubes emit nothing.
  for (float value : {0.0f, 1.0f}) {
    const std::vector<float> field(27, value);
    EXPECT_TRUE(extract_isosurface_tetra(field, {3, 3, 3}, {1, 1, 1}, 0.45f).faces.empty());
  }
  // One inside point in the middle of a 3x3x3 grid: a closed little
  // octahedron-like surface around it, wound outwards.
  std::vector<float> one(27, 0.0f);
  one[13] = 1.0f;
  const TriangleMesh dot = extract_isosurface_tetra(one, {3, 3, 3}, {1, 1, 1}, 0.45f);
  EXPECT_FALSE(dot.faces.empty());
  EXPECT_TRUE(closed_and_consistent(dot.faces));
  EXPECT_GT(enclosed_volume(dot.vertices, dot.faces), 0.0);

  // A ball of radius 10 mm sampled at 1 mm: closed, outward, volume near
  // 4/3 pi r^3, every crossed edge holding one vertex.
  const std::size_t g = 28;
  std::vector<float> ball(g * g * g);
  for (std::size_t k = 0; k < g; ++k)
    for (std::size_t j = 0; j < g; ++j)
      for (std::size_t i = 0; i < g; ++i) {
        const float x = i - 13.5f, y = j - 13.5f, z = k - 13.5f;
        // Linear in the distance, 0.45 at r = 10.
        ball[i + g * (j + g * k)] = 0.45f + 0.1f * (10.0f - std::sqrt(x * x + y * y + z * z));
      }
  const TriangleMesh sphere = extract_isosurface_tetra(ball, {g, g, g}, {1, 1, 1}, 0.45f);
  EXPECT_TRUE(closed_and_consistent(sphere.faces));
  const double volume = enclosed_volume(sphere.vertices, sphere.faces);
  EXPECT_NEAR(volume, 4.0 / 3.0 * M_PI * 1000.0, 0.02 * 4.0 / 3.0 * M_PI * 1000.0);
  for (const Vec3f& p : sphere.vertices) {
    const float r = std::sqrt((p[0] - 13.5f) * (p[0] - 13.5f) + (p[1] - 13.5f) * (p[1] - 13.5f) +
                              (p[2] - 13.5f) * (p[2] - 13.5f));
    ASSERT_NEAR(r, 10.0f, 0.35f);
  }
  // Anisotropic cells scale positions.
  const TriangleMesh stretched = extract_isosurface_tetra(ball, {g, g, g}, {1, 1, 2}, 0.45f);
  EXPECT_NEAR(enclosed_volume(stretched.vertices, stretched.faces), 2.0 * volume, 1e-3 * volume);
}

// Grid points at the level, or a float step from it, would put several edge
// vertices on one spot: zero-area triangles wound either way, edges run twice
// in one direction. Such a point is one vertex instead, and the surface stays
// closed, consistently wound and free of flat triangles; every vertex is an
// interpolated crossing or such a point.
TEST(Isosurface, CornersAtOrNextToTheLevel) {
  const float iso = 0.45f;
  struct Case {
    const char* name;
    float level;
  };
  const Case cases[] = {{"at the level", iso},
                        {"a float step above", std::nextafter(iso, 1.0f)},
                        {"a float step below", std::nextafter(iso, 0.0f)},
                        {"a hair above", iso + 1e-4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> field = plateau_field(c.level);
    const TriangleMesh m = extract_isosurface_tetra(field, {14, 14, 14}, {1, 1, 1}, iso);
    ASSERT_FALSE(m.faces.empty());
    EXPECT_TRUE(closed_and_consistent(m.faces));
    EXPECT_EQ(zero_area_count(m.vertices, m.faces), 0u);
    EXPECT_GT(enclosed_volume(m.vertices, m.faces), 0.0);
    for (const Vec3f& p : m.vertices) {
      const float fractional = std::fabs(p[0] - std::round(p[0])) + std::fabs(p[1] - std::round(p[1])) +
                               std::fabs(p[2] - std::round(p[2]));
      const bool on_point = fractional == 0.0f;
      // Crossings between the plateau and 0, or 1 and 0: t = 0.45 or ~0.
      ASSERT_TRUE(on_point || fractional > 0.001f) << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

// A zero-area triangle in rounded positions goes by collapsing its shortest
// edge: an octahedron whose edge 0-1 was split at a vertex 6 lying on top of
// vertex 0.
TEST(Isosurface, ZeroAreaTrianglesCollapseWhileTheMeshStaysClosed) {
  const std::vector<Vec3f> v{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}};
  std::vector<MeshFace> octahedron{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {1, 0, 5}, {2, 1, 5}, {3, 2, 5}, {0, 3, 5}};
  ASSERT_TRUE(closed_and_consistent(octahedron));
  std::vector<MeshFace> split{{0, 6, 4}, {6, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4},
                              {1, 6, 5}, {6, 0, 5}, {2, 1, 5}, {3, 2, 5}, {0, 3, 5}};
  ASSERT_TRUE(closed_and_consistent(split));
  ASSERT_EQ(zero_area_count(v, split), 2u);
  collapse_zero_area_triangles(v, split);
  EXPECT_EQ(split.size(), 8u);
  EXPECT_EQ(zero_area_count(v, split), 0u);
  EXPECT_TRUE(closed_and_consistent(split));
  EXPECT_NEAR(enclosed_volume(v, split), enclosed_volume(v, octahedron), 1e-6);
  // A mesh without flat triangles is left as it is.
  std::vector<MeshFace> same = octahedron;
  collapse_zero_area_triangles(v, same);
  EXPECT_EQ(same, octahedron);
}

TEST(Isosurface, SmoothingKeepsCentroidAndSpread) {
  std::vector<float> box(16 * 16 * 16, 0.0f);
  for (std::size_t k = 3; k < 13; ++k)
    for (std::size_t j = 4; j < 11; ++j)
      for (std::size_t i = 2; i < 14; ++i) box[i + 16 * (j + 16 * k)] = 1.0f;
  TriangleMesh mesh = extract_isosurface_tetra(box, {16, 16, 16}, {1, 1, 1}, 0.45f);
  auto stats = [](const std::vector<Vec3f>& v) {
    std::array<double, 3> c{0, 0, 0};
    for (const Vec3f& p : v)
      for (int a = 0; a < 3; ++a) c[a] += p[a];
    for (double& x : c) x /= static_cast<double>(v.size());
    double s = 0;
    for (const Vec3f& p : v)
      for (int a = 0; a < 3; ++a) s += (p[a] - c[a]) * (p[a] - c[a]);
    return std::pair{c, std::sqrt(s / static_cast<double>(v.size()))};
  };
  const auto [c0, r0] = stats(mesh.vertices);
  const std::vector<Vec3f> before = mesh.vertices;
  smooth_mesh_laplacian(mesh.vertices, mesh.faces);
  const auto [c1, r1] = stats(mesh.vertices);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(c1[a], c0[a], 1e-4);
  EXPECT_NEAR(r1, r0, 1e-4);
  EXPECT_NE(mesh.vertices, before);
  // Without faces nothing moves.
  std::vector<Vec3f> lone = before;
  smooth_mesh_laplacian(lone, {});
  EXPECT_EQ(lone, before);
}

TEST(Isosurface, DisplayFrameAndNormals) {
  // Extents x 10, y 4, z 2 mm: scale 0.175, axes (x, z, y).
  std::vector<Vec3f> v{{0, 0, 0}, {10, 0, 0}, {0, 4, 0}, {0, 0, 2}, {10, 4, 2}};
  const DisplayFrame frame = to_display_frame(v);
  EXPECT_EQ(frame.centre, (Vec3f{5, 2, 1}));
  EXPECT_FLOAT_EQ(frame.scale, 0.175f);
  EXPECT_EQ(v[0], (Vec3f{-0.875f, -0.175f, -0.35f}));
  EXPECT_EQ(v[4], (Vec3f{0.875f, 0.175f, 0.35f}));
  std::vector<Vec3f> none;
  EXPECT_EQ(to_display_frame(none).scale, 1.0f);

  // An inward-wound tetrahedron is turned outwards; an unused vertex keeps a
  // zero normal.
  std::vector<Vec3f> tv{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}};
  for (Vec3f& p : tv)
    for (float& c : p) c -= 0.25f;
  std::vector<MeshFace> inward{{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};  // normals point in
  const std::vector<Vec3f> n = compute_outward_normals(tv, inward);
  EXPECT_GT(enclosed_volume(tv, inward), 0.0);
  EXPECT_EQ(n[4], (Vec3f{0, 0, 0}));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::sqrt(n[i][0] * n[i][0] + n[i][1] * n[i][1] + n[i][2] * n[i][2]), 1.0, 0.001);
  EXPECT_EQ(n[0], (Vec3f{-0.577f, -0.577f, -0.577f}));
}

TEST(DensityGrid, SamplingAndGroove) {
  struct Case {
    VolumeDims dims;
    std::size_t step;
    std::array<std::size_t, 3> grid;
  };
  const Case cases[] = {
      {{256, 256, 30}, 2, {130, 130, 32}},
      {{99, 40, 5}, 1, {101, 42, 7}},
      {{250, 250, 4}, 2, {127, 127, 6}},
      {{301, 20, 3}, 3, {103, 9, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dims[0]);
    const Mask3D brain(c.dims[0] * c.dims[1] * c.dims[2], 1);
    const DensityGrid g = build_density_grid(brain, c.dims);
    EXPECT_EQ(g.step, c.step);
    EXPECT_EQ(g.dims, c.grid);
    const std::size_t gx = g.dims[0], gy = g.dims[1], gz = g.dims[2];
    const std::size_t nys = gy - 2, nz = gz - 2;
    for (std::size_t k = 0; k < gz; ++k)
      for (std::size_t j = 0; j < gy; ++j)
        for (std::size_t i = 0; i < gx; ++i) {
          const float v = g.values[i + gx * (j + gy * k)];
          const bool border = i == 0 || j == 0 || k == 0 || i + 1 == gx || j + 1 == gy || k + 1 == gz;
          if (border) {
            ASSERT_EQ(v, 0.0f);
            continue;
          }
          // The groove lowers a point by at most 0.28, never in the lowest
          // 35 % of the slices nor in the first and last 15 % of y.
          ASSERT_GE(v, 0.72f - 1e-6f);
          ASSERT_LE(v, 1.0f);
          const float slice = static_cast<float>(k - 1), row = static_cast<float>(j - 1);
          if (slice <= 0.35f * nz || row <= 0.15f * nys || row >= 0.85f * nys) {
            ASSERT_EQ(v, 1.0f);
          }
        }
  }
  // Voxels outside the brain stay 0.
  const VolumeDims d{10, 10, 10};
  Mask3D one(1000, 0);
  one[5 + 10 * (5 + 10 * 5)] = 1;
  const DensityGrid g = build_density_grid(one, d);
  EXPECT_EQ(std::count_if(g.values.begin(), g.values.end(), [](float v) { return v != 0.0f; }), 1);
  EXPECT_GT(g.values[6 + 12 * (6 + 12 * 6)], 0.7f);
}

TEST(Isosurface, LongTrianglesAreDroppedButTheirVerticesStay) {
  const std::vector<Vec3f> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {20, 0, 0}, {0, 0, 1}};
  const std::vector<MeshFace> f{{0, 1, 2}, {0, 3, 2}, {0, 1, 4}};
  EXPECT_EQ(drop_long_triangles(v, f, 8.0f), (std::vector<MeshFace>{{0, 1, 2}, {0, 1, 4}}));
  std::vector<MeshFace> kept = drop_long_triangles(v, f, 8.0f);
  const std::vector<Vec3f> n = compute_outward_normals(v, kept);
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[3], (Vec3f{0, 0, 0}));  // used only by the dropped triangle
}

TEST(BrainSurface, PhantomSurfaceMatchesItsMaskAndIsClosed) {
  const VolumeDims d{96, 90, 72};
  const MriVolume phantom = test::brain_phantom(d);
  const float sz = phantom.spacing[2];
  const BrainSurface s = build_brain_surface(phantom.data, d, phantom.spacing[0], phantom.spacing[1], sz);
  ASSERT_FALSE(s.faces.empty());
  ASSERT_EQ(s.normals.size(), s.vertices.size());

  // Display frame: within +-0.875, longest extent 1.75, three decimals.
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const Vec3f& p : s.vertices)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
      ASSERT_NEAR(p[a] * 1000.0f, std::round(p[a] * 1000.0f), 1e-2f);
    }
  EXPECT_NEAR(std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}), 1.75f, 0.002f);
  for (int a = 0; a < 3; ++a) {
    EXPECT_GE(lo[a], -0.8755f);
    EXPECT_LE(hi[a], 0.8755f);
  }
  for (const Vec3f& n : s.normals) {
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    ASSERT_TRUE(len == 0.0f || std::fabs(len - 1.0f) < 0.002f);
  }
  EXPECT_TRUE(closed_and_consistent(s.faces));

  // The enclosed volume, back in millimetres, is within a few percent of the
  // brain mask's volume; numpy computes it independently from the OBJ file.
  const Mask3D mask = segment_brain_for_surface(phantom.data, d);
  const double mask_mm3 = static_cast<double>(std::count(mask.begin(), mask.end(), 1)) *
                          phantom.spacing[0] * phantom.spacing[1] * sz;
  const double scale3 = std::pow(static_cast<double>(s.frame.scale), 3);
  const double ours = enclosed_volume(s.vertices, s.faces) / scale3;
  EXPECT_NEAR(ours, mask_mm3, 0.05 * mask_mm3);

  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  test::TempDir dir;
  const auto obj = dir / "brain.obj";
  write_obj_mesh(obj, s.vertices, s.normals, s.faces, "phantom");
  const std::string script = R"(
import sys, numpy as np, collections
V, F = [], []
for line in open(sys.argv[1]):
    p = line.split()
    if p and p[0] == 'v': V.append([float(x) for x in p[1:4]])
    if p and p[0] == 'f': F.append([int(x.split('//')[0]) - 1 for x in p[1:4]])
V = np.array(V); F = np.array(F)
d = collections.Counter()
for a, b, c in F:
    for e in ((a, b), (b, c), (c, a)): d[e] += 1
closed = all(n == 1 and d.get((e[1], e[0]), 0) == 1 for e, n in d.items())
vol = np.einsum('ij,ij->i', V[F[:, 0]], np.cross(V[F[:, 1]], V[F[:, 2]])).sum() / 6.0
print(int(closed), repr(vol))
)";
  test::write_file(dir / "check.py", script);
  const auto r = test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "check.py").string()) +
                                   " " + test::shell_quote(obj.string()));
  ASSERT_EQ(r.exit_code, 0);
  int closed = 0;
  double numpy_volume = 0.0;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "%d %lf", &closed, &numpy_volume), 2);
  EXPECT_EQ(closed, 1);
  EXPECT_NEAR(numpy_volume / scale3, mask_mm3, 0.05 * mask_mm3);
}

// Brain-like masks with plateaus (flat walls, terraces, a step) and the
// phantom: the whole surface is closed, every edge runs once each way, no
// triangle is flat in the three-decimal display positions, and every used
// vertex has a unit normal.
TEST(BrainSurface, BrainLikeMasksGiveACleanSurface) {
  struct Case {
    std::string name;
    MriVolume volume;
  };
  std::vector<Case> cases;
  cases.push_back({"phantom", test::brain_phantom({80, 92, 72})});
  {
    const VolumeDims d{64, 72, 60};
    MriVolume v;
    v.dims = d;
    v.data.assign(d[0] * d[1] * d[2], 0.0f);
    test::fill_box(v.data, d, 10, 10, 8, 44, 52, 42);
    test::fill_box(v.data, d, 22, 18, 50, 20, 36, 6);  // a step on top
    for (float& x : v.data) x *= 800.0f;
    cases.push_back({"box with a step", std::move(v)});
  }
  {
    const VolumeDims d{70, 84, 70};
    MriVolume v;
    v.dims = d;
    v.spacing = {1.2f, 1.0f, 1.5f};
    v.data.assign(d[0] * d[1] * d[2], 0.0f);
    for (std::size_t z = 0; z < d[2]; ++z)
      for (std::size_t y = 0; y < d[1]; ++y)
        for (std::size_t x = 0; x < d[0]; ++x) {
          const float ux = (x - 35.0f) / 28, uy = (y - 42.0f) / 35, uz = (z - 35.0f) / 28;
          const float e = ux * ux + uy * uy + uz * uz;
          // Terraces: every other band of slices is drawn in a little.
          if (e < ((z / 4) % 2 == 0 ? 0.9f : 1.0f)) v.data[x + d[0] * (y + d[1] * z)] = 700.0f;
        }
    cases.push_back({"terraced ellipsoid", std::move(v)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MriVolume& v = c.volume;
    const BrainSurface s = build_brain_surface(v.data, v.dims, v.spacing[0], v.spacing[1], v.spacing[2]);
    ASSERT_FALSE(s.faces.empty());
    EXPECT_TRUE(closed_and_consistent(s.faces));
    EXPECT_EQ(zero_area_count(s.vertices, s.faces), 0u);
    std::vector<bool> used(s.vertices.size(), false);
    for (const MeshFace& f : s.faces)
      for (std::size_t i : f) used[i] = true;
    std::size_t bad_normals = 0;
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
      const Vec3f& n = s.normals[i];
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      bad_normals += used[i] && !(std::fabs(len - 1.0f) < 0.002f);
    }
    EXPECT_EQ(bad_normals, 0u);
  }
}

TEST(BrainSurface, NoBrainTissueGivesNoFaces) {
  const VolumeDims d{12, 12, 12};
  EXPECT_TRUE(build_brain_surface(std::vector<float>(1728, 0.0f), d, 1, 1, 1).faces.empty());
  // Fewer than 101 values above 20 use the fixed threshold 50: values of 40
  // are not brain.
  std::vector<float> faint(1728, 0.0f);
  for (std::size_t i = 0; i < 100; ++i) faint[i + 500] = 40.0f;
  const Mask3D m = segment_brain_for_surface(faint, d);
  EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0);
  EXPECT_TRUE(build_brain_surface(faint, d, 1, 1, 1).faces.empty());
}

}  // namespace
}  // namespace cortexa
