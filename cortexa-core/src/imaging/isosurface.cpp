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
#include <iterator>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <unordered_map>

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
//
// Cubes are split into six tetrahedra around the diagonal from corner 0 to
// corner 7 (corner c at offset (c & 1, (c >> 1) & 1, (c >> 2) & 1)), so every
// edge of the tetrahedral grid runs from a point to one of its seven
// neighbours at offsets with all components 0 or 1.
//
// Two things keep the surface a clean closed manifold where the field meets
// the level at or next to a grid point:
//
// - Winding. A triangle's vertices lie on edges from inside to outside
//   corners at fractions t in [0, 1]; while it is not degenerate its facing
//   against w (from the inside corners to the outside ones) is the same for
//   every t, so it is taken at t = 1/2, from the cube's own geometry. A
//   triangle whose vertices coincide in floating point then cannot come out
//   wound the wrong way.
// - Corners next to the level. When every crossing on the edges of a grid
//   point lies within kSnap of that point (the point sits at or next to the
//   level), those crossings are one vertex at the point: the tiny cap of
//   triangles around it, which rounding and smoothing would turn into
//   zero-area slivers, collapses onto it and the neighbouring triangles fan
//   out from it (triangles with a repeated vertex are dropped, as for any
//   other). Vertices elsewhere stay exactly where the interpolation puts
//   them.

namespace {

// Fraction of an edge within which a crossing counts as at its end point.
constexpr float kSnap = 0.01f;

// The seven edge directions from a point, by the bits of the offset (x = 1,
// y = 2, z = 4): slot `bits` of a point's cache entry; slot 0 is the point's
// own vertex when it is snapped.
constexpr int kSlots = 8;

// The six tetrahedra of a cube, corners in the order the inside and outside
// lists are built.
constexpr int kTetrahedra[6][4] = {{0, 5, 1, 7}, {0, 1, 3, 7}, {0, 3, 2, 7},
                                   {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}};

// What one tetrahedron emits for one pattern of inside corners: the edge
// vertices in the order they are asked for (inside corner, outside corner)
// and the triangles as indices into that list, already wound outwards.
struct TetraCase {
  int edge_count = 0;
  std::array<std::array<int, 2>, 4> edges{};
  int triangle_count = 0;
  std::array<std::array<int, 3>, 2> triangles{};
};

using CaseTable = std::array<std::array<TetraCase, 16>, 6>;

CaseTable build_case_table(const Vec3f& cell) {
  CaseTable table{};
  auto corner = [&](int c) {
    return Vec3f{static_cast<float>(c & 1) * cell[0], static_cast<float>((c >> 1) & 1) * cell[1],
                 static_cast<float>((c >> 2) & 1) * cell[2]};
  };
  for (int t = 0; t < 6; ++t) {
    for (int pattern = 0; pattern < 16; ++pattern) {
      int in[4], out[4], ni = 0, no = 0;
      for (int v = 0; v < 4; ++v) {
        if (pattern & (1 << v)) {
          in[ni++] = kTetrahedra[t][v];
        } else {
          out[no++] = kTetrahedra[t][v];
        }
      }
      TetraCase& c = table[t][pattern];
      if (ni == 0 || ni == 4) continue;
      Vec3f mean_in{0, 0, 0}, mean_out{0, 0, 0};
      for (int i = 0; i < ni; ++i)
        for (int a = 0; a < 3; ++a) mean_in[a] += corner(in[i])[a];
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < 3; ++a) mean_out[a] += corner(out[i])[a];
      Vec3f w;
      for (int a = 0; a < 3; ++a) w[a] = mean_out[a] / static_cast<float>(no) - mean_in[a] / static_cast<float>(ni);
      std::array<std::array<int, 3>, 2> order{};
      if (ni == 1) {
        c.edges = {{{in[0], out[0]}, {in[0], out[1]}, {in[0], out[2]}}};
        c.edge_count = 3;
        order[0] = {0, 1, 2};
        c.triangle_count = 1;
      } else if (ni == 3) {
        c.edges = {{{in[0], out[0]}, {in[1], out[0]}, {in[2], out[0]}}};
        c.edge_count = 3;
        order[0] = {0, 1, 2};
        c.triangle_count = 1;
      } else {
        // P, Q, R, S; triangles (P, R, S) and (P, S, Q).
        c.edges = {{{in[0], out[0]}, {in[0], out[1]}, {in[1], out[0]}, {in[1], out[1]}}};
        c.edge_count = 4;
        order[0] = {0, 2, 3};
        order[1] = {0, 3, 1};
        c.triangle_count = 2;
      }
      for (int k = 0; k < c.triangle_count; ++k) {
        Vec3f p[3];
        for (int v = 0; v < 3; ++v) {
          const auto& e = c.edges[order[k][v]];
          const Vec3f a = corner(e[0]), b = corner(e[1]);
          for (int x = 0; x < 3; ++x) p[v][x] = 0.5f * (a[x] + b[x]);
        }
        const Vec3f n = cross(sub(p[1], p[0]), sub(p[2], p[0]));
        c.triangles[k] = dot(n, w) >= 0.0f ? order[k] : std::array<int, 3>{order[k][0], order[k][2], order[k][1]};
      }
    }
  }
  return table;
}

}  // namespace

TriangleMesh extract_isosurface_tetra(std::span<const float> field, const std::array<std::size_t, 3>& grid_dims,
                                      const Vec3f& cell, float iso) {
  TriangleMesh mesh;
  const std::size_t gx = grid_dims[0], gy = grid_dims[1], gz = grid_dims[2];
  if (gx < 2 || gy < 2 || gz < 2 || field.size() < gx * gy * gz) return mesh;
  const CaseTable table = build_case_table(cell);
  const std::size_t plane = gx * gy;

  // Vertex caches of the two slices a layer of cubes touches, indexed by
  // point in slice and slot; an entry holds vertex + 1 and counts only when
  // it was made after `since` of its slice, so the arrays are reused from
  // layer to layer without clearing.
  std::array<std::vector<std::uint64_t>, 2> caches{std::vector<std::uint64_t>(plane * kSlots, 0),
                                                   std::vector<std::uint64_t>(plane * kSlots, 0)};
  std::array<std::uint64_t, 2> since{0, 0};
  std::size_t lower = 0;  // which cache holds slice k

  auto value_at = [&](std::size_t i, std::size_t j, std::size_t k) { return field[i + gx * (j + gy * k)]; };
  auto position = [&](std::size_t i, std::size_t j, std::size_t k) {
    return Vec3f{static_cast<float>(i) * cell[0], static_cast<float>(j) * cell[1], static_cast<float>(k) * cell[2]};
  };
  // True when every edge from (i, j, k) that crosses the level crosses it
  // within kSnap of the point.
  auto at_level = [&](std::size_t i, std::size_t j, std::size_t k) {
    const float vp = value_at(i, j, k);
    const bool inside = vp > iso;
    for (int bits = 1; bits < 8; ++bits) {
      for (const int sign : {1, -1}) {
        const auto ni = static_cast<std::ptrdiff_t>(i) + sign * (bits & 1);
        const auto nj = static_cast<std::ptrdiff_t>(j) + sign * ((bits >> 1) & 1);
        const auto nk = static_cast<std::ptrdiff_t>(k) + sign * ((bits >> 2) & 1);
        if (ni < 0 || nj < 0 || nk < 0 || ni >= static_cast<std::ptrdiff_t>(gx) ||
            nj >= static_cast<std::ptrdiff_t>(gy) || nk >= static_cast<std::ptrdiff_t>(gz))
          continue;
        const float vr = value_at(static_cast<std::size_t>(ni), static_cast<std::size_t>(nj), static_cast<std::size_t>(nk));
        if ((vr > iso) == inside) continue;
        if (!(std::fabs(vr - vp) > 1e-7f)) return false;
        if (!((vp - iso) / (vp - vr) < kSnap)) return false;
      }
    }
    return true;
  };
  auto new_vertex = [&](const Vec3f& p) {
    mesh.vertices.push_back(p);
    return static_cast<std::uint64_t>(mesh.vertices.size());  // index + 1
  };
  // The vertex of the grid point (i, j, k) itself, made once.
  auto point_vertex = [&](std::size_t i, std::size_t j, std::size_t k, std::size_t slab) {
    std::uint64_t& entry = caches[slab][(i + gx * j) * kSlots];
    if (entry <= since[slab]) entry = new_vertex(position(i, j, k));
    return entry - 1;
  };

  std::array<std::size_t, 8> ci{}, cj{}, ck{};
  std::array<float, 8> value{};
  for (std::size_t k = 0; k + 1 < gz; ++k) {
    const std::size_t upper = 1 - lower;
    since[upper] = static_cast<std::uint64_t>(mesh.vertices.size());
    // Edge vertex for corners a (inside) and b (outside) of the current cube.
    auto edge_vertex_of = [&](int a, int b) -> std::size_t {
      const int low = a & b, high = a | b;  // the edge runs from `low` along +offset
      const std::size_t li = ci[low], lj = cj[low], lk = ck[low];
      const std::size_t slab = lk == k ? lower : upper;
      std::uint64_t& entry = caches[slab][(li + gx * lj) * kSlots + static_cast<std::size_t>(high ^ low)];
      if (entry > since[slab]) return entry - 1;
      const float va = value[a], vb = value[b];
      const bool apart = std::fabs(vb - va) > 1e-7f;
      float t = 0.5f;
      if (apart) t = std::clamp((iso - va) / (vb - va), 0.0f, 1.0f);
      // A crossing next to a corner that sits at the level is that corner;
      // the fractions are computed as at_level computes them, so that every
      // edge of such a corner agrees.
      int near = -1;
      if (apart && (va - iso) / (va - vb) < kSnap) near = a;
      if (apart && (vb - iso) / (vb - va) < kSnap) near = b;
      if (near >= 0 && at_level(ci[near], cj[near], ck[near])) {
        const std::size_t vertex = point_vertex(ci[near], cj[near], ck[near], ck[near] == k ? lower : upper);
        entry = static_cast<std::uint64_t>(vertex + 1);
        return vertex;
      }
      const Vec3f pa = position(ci[a], cj[a], ck[a]), pb = position(ci[b], cj[b], ck[b]);
      entry = new_vertex({pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]), pa[2] + t * (pb[2] - pa[2])});
      return entry - 1;
    };
    for (std::size_t j = 0; j + 1 < gy; ++j) {
      const float* r00 = field.data() + gx * (j + gy * k);
      const float* r10 = r00 + gx;
      const float* r01 = r00 + plane;
      const float* r11 = r01 + gx;
      for (std::size_t i = 0; i + 1 < gx; ++i) {
        value = {r00[i], r00[i + 1], r10[i], r10[i + 1], r01[i], r01[i + 1], r11[i], r11[i + 1]};
        int inside = 0;
        for (int c = 0; c < 8; ++c) inside |= (value[c] > iso) << c;
        if (inside == 0 || inside == 255) continue;
        for (int c = 0; c < 8; ++c) {
          ci[c] = i + (c & 1);
          cj[c] = j + ((c >> 1) & 1);
          ck[c] = k + ((c >> 2) & 1);
        }
        for (int t = 0; t < 6; ++t) {
          const int* tet = kTetrahedra[t];
          const int pattern = ((inside >> tet[0]) & 1) | (((inside >> tet[1]) & 1) << 1) |
                              (((inside >> tet[2]) & 1) << 2) | (((inside >> tet[3]) & 1) << 3);
          const TetraCase& c = table[static_cast<std::size_t>(t)][static_cast<std::size_t>(pattern)];
          if (c.triangle_count == 0) continue;
          std::array<std::size_t, 4> v{};
          for (int e = 0; e < c.edge_count; ++e) v[e] = edge_vertex_of(c.edges[e][0], c.edges[e][1]);
          for (int n = 0; n < c.triangle_count; ++n) {
            const std::size_t a = v[c.triangles[n][0]], b = v[c.triangles[n][1]], d = v[c.triangles[n][2]];
            if (a == b || b == d || a == d) continue;
            mesh.faces.push_back({a, b, d});
          }
        }
      }
    }
    lower = upper;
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

namespace {

bool zero_area(const std::vector<Vec3f>& v, const MeshFace& f) {
  const Vec3f n = cross(sub(v[f[1]], v[f[0]]), sub(v[f[2]], v[f[0]]));
  return n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f;
}

float squared_length(const Vec3f& a, const Vec3f& b) {
  const Vec3f d = sub(a, b);
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

}  // namespace

void collapse_zero_area_triangles(const std::vector<Vec3f>& vertices, std::vector<MeshFace>& faces) {
  for (int round = 0; round < 8; ++round) {
    std::vector<std::size_t> flat;
    for (std::size_t f = 0; f < faces.size(); ++f)
      if (zero_area(vertices, faces[f])) flat.push_back(f);
    if (flat.empty()) return;

    // Faces around each vertex in compressed rows; the faces a vertex takes
    // over from collapsed ones are kept beside them. Dead faces are skipped.
    const std::size_t n = vertices.size();
    std::vector<std::size_t> start(n + 1, 0);
    for (const MeshFace& f : faces)
      for (std::size_t v : f) ++start[v + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::size_t> fill(start.begin(), start.end() - 1), rows(start[n]);
    for (std::size_t f = 0; f < faces.size(); ++f)
      for (std::size_t v : faces[f]) rows[fill[v]++] = f;
    std::unordered_map<std::size_t, std::vector<std::size_t>> taken;  // vertex -> faces taken over
    std::vector<bool> dead(faces.size(), false), gone(n, false);
    auto around = [&](std::size_t v) {
      std::vector<std::size_t> list;
      if (gone[v]) return list;
      for (std::size_t e = start[v]; e < start[v + 1]; ++e)
        if (!dead[rows[e]]) list.push_back(rows[e]);
      if (const auto it = taken.find(v); it != taken.end())
        for (std::size_t g : it->second)
          if (!dead[g]) list.push_back(g);
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      return list;
    };
    auto neighbours = [&](const std::vector<std::size_t>& ring, std::size_t v) {
      std::vector<std::size_t> out;
      for (std::size_t f : ring)
        for (std::size_t w : faces[f])
          if (w != v) out.push_back(w);
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      return out;
    };
    bool changed = false;
    for (std::size_t f : flat) {
      if (dead[f] || !zero_area(vertices, faces[f])) continue;
      const MeshFace t = faces[f];
      // The shortest edge (u, v) goes: v joins u.
      int shortest = 0;
      float best = std::numeric_limits<float>::infinity();
      for (int e = 0; e < 3; ++e) {
        const float l = squared_length(vertices[t[e]], vertices[t[(e + 1) % 3]]);
        if (l < best) {
          best = l;
          shortest = e;
        }
      }
      const std::size_t u = t[shortest], v = t[(shortest + 1) % 3];
      const std::vector<std::size_t> ring_u = around(u), ring_v = around(v);
      // Link condition: u and v share exactly the two vertices opposite
      // their common edge, so the surface stays a closed manifold.
      const std::vector<std::size_t> nu = neighbours(ring_u, u), nv = neighbours(ring_v, v);
      std::vector<std::size_t> common;
      std::set_intersection(nu.begin(), nu.end(), nv.begin(), nv.end(), std::back_inserter(common));
      std::vector<std::size_t> shared;
      std::set_intersection(ring_u.begin(), ring_u.end(), ring_v.begin(), ring_v.end(), std::back_inserter(shared));
      if (common.size() != 2 || shared.size() != 2) continue;
      // No face of v may turn over when v moves onto u.
      bool turns = false;
      for (std::size_t g : ring_v) {
        if (g == shared[0] || g == shared[1]) continue;
        MeshFace moved = faces[g];
        for (std::size_t& w : moved)
          if (w == v) w = u;
        const MeshFace& before = faces[g];
        const Vec3f n0 = cross(sub(vertices[before[1]], vertices[before[0]]), sub(vertices[before[2]], vertices[before[0]]));
        const Vec3f n1 = cross(sub(vertices[moved[1]], vertices[moved[0]]), sub(vertices[moved[2]], vertices[moved[0]]));
        const bool flat_before = n0[0] == 0.0f && n0[1] == 0.0f && n0[2] == 0.0f;
        if (!flat_before && !(dot(n0, n1) > 0.0f)) turns = true;
      }
      if (turns) continue;
      for (std::size_t g : shared) dead[g] = true;
      std::vector<std::size_t>& into = taken[u];
      for (std::size_t g : ring_v) {
        if (dead[g]) continue;
        for (std::size_t& w : faces[g])
          if (w == v) w = u;
        into.push_back(g);
      }
      gone[v] = true;
      changed = true;
    }
    std::vector<MeshFace> kept;
    kept.reserve(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
      if (!dead[f]) kept.push_back(faces[f]);
    faces = std::move(kept);
    if (!changed) return;
  }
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
// falling outside the grid are skipped without renormalising. Every point
// sums its taps in tap order from 0, so the result does not depend on how
// the loops run: along y and z whole rows of x are summed at once.
std::vector<float> smooth_axis(const std::vector<float>& in, const std::array<std::size_t, 3>& g, int axis,
                               const std::vector<float>& taps) {
  std::vector<float> out(in.size(), 0.0f);
  const auto radius = static_cast<std::ptrdiff_t>(taps.size() / 2);
  const auto count = static_cast<std::ptrdiff_t>(taps.size());
  const std::size_t gx = g[0], gy = g[1], gz = g[2];
  // Taps t in [first, last) stay inside a line of `length` points at `coord`.
  auto tap_range = [&](std::size_t coord, std::size_t length) {
    const auto c = static_cast<std::ptrdiff_t>(coord);
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, radius - c);
    const std::ptrdiff_t last = std::min<std::ptrdiff_t>(count, static_cast<std::ptrdiff_t>(length) - c + radius);
    return std::pair{first, last};
  };
  if (axis == 0) {
    for (std::size_t row = 0; row < gy * gz; ++row) {
      const float* src = in.data() + row * gx;
      float* dst = out.data() + row * gx;
      for (std::size_t i = 0; i < gx; ++i) {
        const auto [first, last] = tap_range(i, gx);
        float sum = 0.0f;
        for (std::ptrdiff_t t = first; t < last; ++t)
          sum += taps[static_cast<std::size_t>(t)] * src[static_cast<std::ptrdiff_t>(i) + t - radius];
        dst[i] = sum;
      }
    }
    return out;
  }
  const std::size_t stride = axis == 1 ? gx : gx * gy;
  const std::size_t length = axis == 1 ? gy : gz;
  for (std::size_t k = 0; k < gz; ++k) {
    for (std::size_t j = 0; j < gy; ++j) {
      const std::size_t p = gx * (j + gy * k);
      float* dst = out.data() + p;
      const auto [first, last] = tap_range(axis == 1 ? j : k, length);
      for (std::ptrdiff_t t = first; t < last; ++t) {
        const float w = taps[static_cast<std::size_t>(t)];
        const float* src = in.data() + static_cast<std::ptrdiff_t>(p) + (t - radius) * static_cast<std::ptrdiff_t>(stride);
        for (std::size_t i = 0; i < gx; ++i) dst[i] += w * src[i];
      }
    }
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
  // The three-decimal display positions can flatten a sliver that smoothing
  // drew out of a tiny triangle; its shortest edge goes.
  collapse_zero_area_triangles(mesh.vertices, kept);
  surface.normals = compute_outward_normals(mesh.vertices, kept);
  surface.vertices = std::move(mesh.vertices);
  surface.faces = std::move(kept);
  return surface;
}

}  // namespace cortexa
