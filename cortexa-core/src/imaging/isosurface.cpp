// Brain surface extraction.
//
// Index:
//   1. Gaussian kernel and edge-vertex cache
//   2. Marching tetrahedra
//   3. Laplacian smoothing, display frame, normals
//   4. Brain mask, density grid and the whole surface

#include "cortexa/imaging/isosurface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "cortexa/common/numbers.hpp"

namespace cortexa {

// ---------------------------------------------------------------------------
// 1. Gaussian kernel and edge-vertex cache

std::vector<float> gaussian_kernel_1d(float sigma) {
  const int radius = std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1);
  std::vector<float> taps;
  taps.reserve(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k) {
    const float kf = static_cast<float>(k);
    const float tap = std::exp(-(kf * kf) / (2.0f * sigma * sigma));
    taps.push_back(tap);
    sum += tap;
  }
  for (float& t : taps) t /= sum;
  return taps;
}

namespace {

std::uint64_t mix64(std::uint64_t x) {
  // splitmix64 finaliser: spreads neighbouring grid indices over the table.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

EdgeVertexCache::EdgeVertexCache(std::size_t expected_edges) {
  std::size_t capacity = 16;
  while (capacity < expected_edges * 2) capacity *= 2;
  slots_.resize(capacity);
}

std::size_t EdgeVertexCache::slot_of(std::uint64_t low, std::uint64_t high) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(mix64(low * 0x9e3779b97f4a7c15ull ^ high)) & mask;
  while (slots_[i].used && (slots_[i].low != low || slots_[i].high != high)) i = (i + 1) & mask;
  return i;
}

const std::size_t* EdgeVertexCache::find(std::size_t p, std::size_t q) const {
  const std::uint64_t low = std::min(p, q), high = std::max(p, q);
  const Slot& s = slots_[slot_of(low, high)];
  return s.used ? &s.vertex : nullptr;
}

void EdgeVertexCache::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  for (const Slot& s : old)
    if (s.used) slots_[slot_of(s.low, s.high)] = s;
}

void EdgeVertexCache::insert(std::size_t p, std::size_t q, std::size_t vertex) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t low = std::min(p, q), high = std::max(p, q);
  Slot& s = slots_[slot_of(low, high)];
  if (!s.used) ++count_;
  s = {low, high, vertex, true};
}

namespace {

std::size_t edge_vertex(EdgeVertexCache& cache, std::vector<Vec3f>& vertices, std::size_t p, std::size_t q,
                        const Vec3f& pos_p, const Vec3f& pos_q, float vp, float vq, float iso) {
  if (const std::size_t* found = cache.find(p, q)) return *found;
  float t = 0.5f;
  if (std::fabs(vq - vp) > 1e-7f) t = std::clamp((iso - vp) / (vq - vp), 0.0f, 1.0f);
  vertices.push_back({pos_p[0] + t * (pos_q[0] - pos_p[0]), pos_p[1] + t * (pos_q[1] - pos_p[1]),
                      pos_p[2] + t * (pos_q[2] - pos_p[2])});
  const std::size_t index = vertices.size() - 1;
  cache.insert(p, q, index);
  return index;
}

Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

std::size_t get_edge_vertex(EdgeVertexCache& cache, std::vector<Vec3f>& vertices, std::size_t p, std::size_t q,
                            const Vec3f& pos_p, const Vec3f& pos_q, float vp, float vq) {
  return edge_vertex(cache, vertices, p, q, pos_p, pos_q, vp, vq, 0.45f);
}

// ---------------------------------------------------------------------------
// 2. Marching tetrahedra

TriangleMesh extract_isosurface_tetra(std::span<const float> field, const std::array<std::size_t, 3>& grid_dims,
                                      const Vec3f& cell, float iso) {
  TriangleMesh mesh;
  const std::size_t gx = grid_dims[0], gy = grid_dims[1], gz = grid_dims[2];
  if (gx < 2 || gy < 2 || gz < 2 || field.size() < gx * gy * gz) return mesh;
  EdgeVertexCache cache(gx * gy * 4);
  // Six tetrahedra around the cube diagonal 0-7.
  static constexpr int kTetrahedra[6][4] = {{0, 5, 1, 7}, {0, 1, 3, 7}, {0, 3, 2, 7},
                                            {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}};
  std::array<std::size_t, 8> index{};
  std::array<Vec3f, 8> pos{};
  std::array<float, 8> value{};
  std::array<bool, 8> inside{};

  auto emit = [&](std::size_t a, std::size_t b, std::size_t c, const Vec3f& w) {
    if (a == b || b == c || a == c) return;
    const Vec3f& pa = mesh.vertices[a];
    const Vec3f n = cross(sub(mesh.vertices[b], pa), sub(mesh.vertices[c], pa));
    if (dot(n, w) >= 0.0f) {
      mesh.faces.push_back({a, b, c});
    } else {
      mesh.faces.push_back({a, c, b});  // also when the product is NaN
    }
  };

  for (std::size_t k = 0; k + 1 < gz; ++k) {
    for (std::size_t j = 0; j + 1 < gy; ++j) {
      for (std::size_t i = 0; i + 1 < gx; ++i) {
        int inside_count = 0;
        for (int c = 0; c < 8; ++c) {
          const std::size_t ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
          index[c] = ci + gx * (cj + gy * ck);
          value[c] = field[index[c]];
          inside[c] = value[c] > iso;
          inside_count += inside[c];
        }
        if (inside_count == 0 || inside_count == 8) continue;
        for (int c = 0; c < 8; ++c) {
          const std::size_t ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
          pos[c] = {static_cast<float>(ci) * cell[0], static_cast<float>(cj) * cell[1],
                    static_cast<float>(ck) * cell[2]};
        }
        for (const auto& tet : kTetrahedra) {
          int in[4], out[4];
          int ni = 0, no = 0;
          for (int c : tet) {
            if (inside[c]) {
              in[ni++] = c;
            } else {
              out[no++] = c;
            }
          }
          if (ni == 0 || ni == 4) continue;
          Vec3f mean_in{0, 0, 0}, mean_out{0, 0, 0};
          for (int t = 0; t < ni; ++t)
            for (int a = 0; a < 3; ++a) mean_in[a] += pos[in[t]][a];
          for (int t = 0; t < no; ++t)
            for (int a = 0; a < 3; ++a) mean_out[a] += pos[out[t]][a];
          Vec3f w;
          for (int a = 0; a < 3; ++a)
            w[a] = mean_out[a] / static_cast<float>(no) - mean_in[a] / static_cast<float>(ni);
          auto e = [&](int a, int b) {
            return edge_vertex(cache, mesh.vertices, index[a], index[b], pos[a], pos[b], value[a], value[b], iso);
          };
          if (ni == 1) {
            const std::size_t A = e(in[0], out[0]);
            const std::size_t B = e(in[0], out[1]);
            const std::size_t C = e(in[0], out[2]);
            emit(A, B, C, w);
          } else if (ni == 3) {
            const std::size_t A = e(in[0], out[0]);
            const std::size_t B = e(in[1], out[0]);
            const std::size_t C = e(in[2], out[0]);
            emit(A, B, C, w);
          } else {
            const std::size_t P = e(in[0], out[0]);
            const std::size_t Q = e(in[0], out[1]);
            const std::size_t R = e(in[1], out[0]);
            const std::size_t S = e(in[1], out[1]);
            emit(P, R, S, w);
            emit(P, S, Q, w);
          }
        }
      }
    }
  }
  return mesh;
}

// ---------------------------------------------------------------------------
// 3. Laplacian smoothing, display frame, normals

namespace {

struct CentroidSpread {
  std::array<double, 3> centroid{0, 0, 0};
  double spread = 0.0;
};

CentroidSpread centroid_spread(const std::vector<Vec3f>& v) {
  CentroidSpread r;
  if (v.empty()) return r;
  for (const Vec3f& p : v)
    for (int a = 0; a < 3; ++a) r.centroid[a] += p[a];
  const double n = static_cast<double>(v.size());
  for (double& c : r.centroid) c /= n;
  double sum = 0.0;
  for (const Vec3f& p : v) {
    for (int a = 0; a < 3; ++a) {
      const double d = p[a] - r.centroid[a];
      sum += d * d;
    }
  }
  r.spread = std::sqrt(sum / n);
  return r;
}

}  // namespace

void smooth_mesh_laplacian(std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces) {
  if (faces.empty() || vertices.empty()) return;
  const std::size_t n = vertices.size();
  // Adjacency in compressed rows, neighbours in triangle order.
  std::vector<std::size_t> start(n + 1, 0);
  for (const MeshFace& f : faces)
    for (std::size_t v : f) start[v + 1] += 2;
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  std::vector<std::size_t> neighbours(start[n]);
  for (const MeshFace& f : faces) {
    const std::size_t a = f[0], b = f[1], c = f[2];
    neighbours[fill[a]++] = b;
    neighbours[fill[a]++] = c;
    neighbours[fill[b]++] = a;
    neighbours[fill[b]++] = c;
    neighbours[fill[c]++] = a;
    neighbours[fill[c]++] = b;
  }

  const CentroidSpread before = centroid_spread(vertices);
  std::vector<Vec3f> previous;
  for (int iteration = 0; iteration < 3; ++iteration) {
    previous = vertices;
    for (std::size_t v = 0; v < n; ++v) {
      const std::size_t k = start[v + 1] - start[v];
      if (k == 0) continue;
      Vec3f sum{0, 0, 0};
      for (std::size_t e = start[v]; e < start[v + 1]; ++e)
        for (int a = 0; a < 3; ++a) sum[a] += previous[neighbours[e]][a];
      const float inv = 1.0f / static_cast<float>(k);
      for (int a = 0; a < 3; ++a) vertices[v][a] = previous[v][a] + 0.3f * (sum[a] * inv - previous[v][a]);
    }
  }
  const CentroidSpread after = centroid_spread(vertices);
  const double factor = std::max(before.spread, 1e-6) / std::max(after.spread, 1e-6);
  for (Vec3f& p : vertices)
    for (int a = 0; a < 3; ++a)
      p[a] = static_cast<float>((p[a] - after.centroid[a]) * factor + before.centroid[a]);
}

DisplayFrame to_display_frame(std::vector<Vec3f>& vertices) {
  DisplayFrame frame;
  if (vertices.empty()) return frame;
  Vec3f lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()};
  Vec3f hi{-lo[0], -lo[1], -lo[2]};
  for (const Vec3f& p : vertices)
    for (int a = 0; a < 3; ++a) {
      if (std::isnan(p[a])) continue;
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  float extent = 0.0f;
  for (int a = 0; a < 3; ++a) {
    frame.centre[a] = (lo[a] + hi[a]) / 2.0f;
    extent = std::max(extent, hi[a] - lo[a]);
  }
  frame.scale = 1.75f / std::max(extent, 0.001f);
  const float s = frame.scale;
  const Vec3f& c = frame.centre;
  for (Vec3f& p : vertices) {
    const Vec3f mm = p;
    p = {round_to((mm[0] - c[0]) * s, 3), round_to((mm[2] - c[2]) * s, 3), round_to((mm[1] - c[1]) * s, 3)};
  }
  return frame;
}

std::vector<Vec3f> compute_outward_normals(const std::vector<Vec3f>& vertices, std::vector<MeshFace>& faces) {
  std::vector<Vec3f> normals(vertices.size(), Vec3f{0, 0, 0});
  for (const MeshFace& f : faces) {
    const Vec3f n = cross(sub(vertices[f[1]], vertices[f[0]]), sub(vertices[f[2]], vertices[f[0]]));
    for (std::size_t v : f)
      for (int a = 0; a < 3; ++a) normals[v][a] += n[a];
  }
  for (Vec3f& n : normals) {
    const float length = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-6f);
    for (float& c : n) c /= length;
  }
  double outward = 0.0;
  for (std::size_t v = 0; v < vertices.size(); ++v)
    for (int a = 0; a < 3; ++a) outward += static_cast<double>(normals[v][a]) * vertices[v][a];
  if (outward < 0.0) {
    for (Vec3f& n : normals)
      for (float& c : n) c = -c;
    for (MeshFace& f : faces) std::swap(f[1], f[2]);
  }
  for (Vec3f& n : normals)
    for (float& c : n) c = round_to(c, 3);
  return normals;
}

// ---------------------------------------------------------------------------
// 4. Brain mask, density grid and the whole surface

Mask3D segment_brain_for_surface(std::span<const float> data, const VolumeDims& dims) {
  std::vector<float> bright;
  for (float v : data)
    if (std::isfinite(v) && v > 20.0f) bright.push_back(v);
  const float threshold = bright.size() <= 100 ? 50.0f : 0.32f * compute_otsu_threshold(bright);
  bright = {};
  Mask3D mask(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) mask[i] = data[i] > threshold;
  mask = keep_largest_component_3d(mask, dims);
  mask = fill_holes_3d(mask, dims);
  for (int i = 0; i < 3; ++i) mask = morph_erode_3d(mask, dims);
  mask = keep_largest_component_3d(mask, dims);
  for (int i = 0; i < 2; ++i) mask = morph_dilate_3d(mask, dims);
  return fill_holes_3d(mask, dims);
}

namespace {

// One separable smoothing pass along `axis` over the padded grid; taps
// falling outside the grid are skipped without renormalising.
std::vector<float> smooth_axis(const std::vector<float>& in, const std::array<std::size_t, 3>& g, int axis,
                               const std::vector<float>& taps) {
  std::vector<float> out(in.size(), 0.0f);
  const std::size_t stride = axis == 0 ? 1 : axis == 1 ? g[0] : g[0] * g[1];
  const std::size_t length = g[static_cast<std::size_t>(axis)];
  const auto radius = static_cast<std::ptrdiff_t>(taps.size() / 2);
  for (std::size_t k = 0; k < g[2]; ++k)
    for (std::size_t j = 0; j < g[1]; ++j)
      for (std::size_t i = 0; i < g[0]; ++i) {
        const std::size_t p = i + g[0] * (j + g[1] * k);
        const auto coord = static_cast<std::ptrdiff_t>(axis == 0 ? i : axis == 1 ? j : k);
        float sum = 0.0f;
        for (std::size_t t = 0; t < taps.size(); ++t) {
          const std::ptrdiff_t c = coord + static_cast<std::ptrdiff_t>(t) - radius;
          if (c < 0 || c >= static_cast<std::ptrdiff_t>(length)) continue;
          sum += taps[t] * in[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) +
                                                      (static_cast<std::ptrdiff_t>(t) - radius) *
                                                          static_cast<std::ptrdiff_t>(stride))];
        }
        out[p] = sum;
      }
  return out;
}

float length_between(const Vec3f& a, const Vec3f& b) {
  const Vec3f d = sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

DensityGrid build_density_grid(std::span<const std::uint8_t> brain, const VolumeDims& dims) {
  DensityGrid grid;
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  grid.step = std::max<std::size_t>(nx / 100, 1);
  const std::size_t step = grid.step;
  const std::size_t sxn = (nx + step - 1) / step, syn = (ny + step - 1) / step;
  grid.dims = {sxn + 2, syn + 2, nz + 2};
  const auto& g = grid.dims;
  grid.values.assign(g[0] * g[1] * g[2], 0.0f);
  if (brain.size() < nx * ny * nz) return grid;
  const float fx = static_cast<float>(sxn), fy = static_cast<float>(syn), fz = static_cast<float>(nz);
  const float groove_width = std::max(0.028f * fx, 1.8f);
  for (std::size_t k = 0; k < nz; ++k) {
    const float Z = std::pow(std::clamp((static_cast<float>(k) - 0.35f * fz) / (0.65f * fz), 0.0f, 1.0f), 1.3f);
    for (std::size_t j = 0; j < syn; ++j) {
      const float yr = std::clamp((static_cast<float>(j) - 0.15f * fy) / (0.7f * fy), 0.0f, 1.0f);
      const float Y = std::clamp(std::sin(std::numbers::pi_v<float> * yr), 0.0f, 1.0f);
      for (std::size_t i = 0; i < sxn; ++i) {
        if (!brain[i * step + nx * (j * step + ny * k)]) continue;
        const float d = std::fabs(static_cast<float>(i) - 0.5f * fx) / groove_width;
        grid.values[(i + 1) + g[0] * ((j + 1) + g[1] * (k + 1))] = 1.0f - 0.28f * std::exp(-0.5f * d * d) * Y * Z;
      }
    }
  }
  return grid;
}

void smooth_density_grid(DensityGrid& grid, float cx, float cz) {
  const std::vector<float> kxy = gaussian_kernel_1d(0.95f);
  const std::vector<float> kz =
      gaussian_kernel_1d(std::min(std::max(cx / std::max(cz, 0.001f) * 0.95f, 0.35f), 1.2f));
  grid.values = smooth_axis(grid.values, grid.dims, 0, kxy);
  grid.values = smooth_axis(grid.values, grid.dims, 1, kxy);
  grid.values = smooth_axis(grid.values, grid.dims, 2, kz);
}

std::vector<MeshFace> drop_long_triangles(const std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces,
                                          float max_edge) {
  std::vector<MeshFace> kept;
  kept.reserve(faces.size());
  for (const MeshFace& f : faces) {
    const Vec3f& a = vertices[f[0]];
    const Vec3f& b = vertices[f[1]];
    const Vec3f& c = vertices[f[2]];
    const float longest = std::max({length_between(a, b), length_between(b, c), length_between(c, a)});
    if (longest <= max_edge) kept.push_back(f);
  }
  return kept;
}

BrainSurface build_brain_surface(std::span<const float> data, const VolumeDims& dims, float sx, float sy, float sz) {
  BrainSurface surface;
  const std::size_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx == 0 || ny == 0 || nz == 0 || data.size() < nx * ny * nz) return surface;

  // Steps 1-2: brain mask. Step 3: density grid with the midline groove.
  DensityGrid grid = build_density_grid(segment_brain_for_surface(data.first(nx * ny * nz), dims), dims);

  // Step 4: separable smoothing; cell size in mm per grid step.
  const float cx = sx * static_cast<float>(grid.step), cy = sy * static_cast<float>(grid.step), cz = sz;
  smooth_density_grid(grid, cx, cz);

  // Step 5: marching tetrahedra at 0.45.
  TriangleMesh mesh = extract_isosurface_tetra(grid.values, grid.dims, {cx, cy, cz}, 0.45f);
  grid.values = {};

  // Step 6: undo the padding.
  for (Vec3f& v : mesh.vertices) {
    v[0] -= cx;
    v[1] -= cy;
    v[2] -= cz;
  }

  // Step 7: drop overlong triangles (the vertex list stays as it is).
  std::vector<MeshFace> kept = drop_long_triangles(mesh.vertices, mesh.faces, 8.0f * std::max({cx, cy, cz}));

  // Steps 8-10.
  smooth_mesh_laplacian(mesh.vertices, kept);
  surface.frame = to_display_frame(mesh.vertices);
  surface.normals = compute_outward_normals(mesh.vertices, kept);
  surface.vertices = std::move(mesh.vertices);
  surface.faces = std::move(kept);
  return surface;
}

}  // namespace cortexa
