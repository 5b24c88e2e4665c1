#pragma once
// Brain surface of an MRI volume: threshold and morphology, a padded,
// in-plane downsampled density grid with a midline groove, separable
// Gaussian smoothing, marching tetrahedra at the 0.45 level, a long-edge
// triangle filter, volume-preserving Laplacian smoothing, the display frame
// (centred, longest extent 1.75, axes volume x, z, y) and outward normals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cortexa/imaging/volume.hpp"
#include "cortexa/imaging/volumetry.hpp"

namespace cortexa {

using Vec3f = std::array<float, 3>;
// Zero-based vertex indices of one triangle.
using MeshFace = std::array<std::size_t, 3>;

// Taps of a normalised 1D Gaussian: radius max(ceil(3 sigma), 1), 2r + 1 taps.
std::vector<float> gaussian_kernel_1d(float sigma);

// One vertex per grid edge crossed by the surface, keyed by the edge's two
// grid point indices (open addressing).
class EdgeVertexCache {
 public:
  explicit EdgeVertexCache(std::size_t expected_edges = 1024);
  // The vertex of edge {p, q}, or nothing yet.
  const std::size_t* find(std::size_t p, std::size_t q) const;
  void insert(std::size_t p, std::size_t q, std::size_t vertex);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t low = 0, high = 0;
    std::size_t vertex = 0;
    bool used = false;
  };
  std::size_t slot_of(std::uint64_t low, std::uint64_t high) const;
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The vertex on the edge between grid points p and q (positions in mm, field
// values vp, vq) where the field crosses 0.45: cached, or appended to
// `vertices` at the interpolated position (the midpoint when the values are
// within 1e-7).
std::size_t get_edge_vertex(EdgeVertexCache& cache, std::vector<Vec3f>& vertices, std::size_t p, std::size_t q,
                            const Vec3f& pos_p, const Vec3f& pos_q, float vp, float vq);

// An indexed triangle mesh.
struct TriangleMesh {
  std::vector<Vec3f> vertices;
  std::vector<MeshFace> faces;
};

// Marching tetrahedra over every cube of a grid of `grid_dims` points (index
// i + gx*(j + gy*k)), point (i, j, k) at (i*cell x, j*cell y, k*cell z) mm; a
// point is inside when its value > `iso`. Triangles face from inside to
// outside, wound by the cube's geometry, so the mesh is closed and every edge
// runs once each way. A grid point at or next to the level (every crossing
// on its edges within 1 % of it) is one vertex at the point instead of a cap
// of tiny triangles; triangles with a repeated vertex are dropped. Cubes are
// visited k outermost, i innermost.
TriangleMesh extract_isosurface_tetra(std::span<const float> field, const std::array<std::size_t, 3>& grid_dims,
                                      const Vec3f& cell, float iso);

// Laplacian smoothing (3 iterations, factor 0.3, neighbours through
// triangles with repetitions), then rescaled about the centroid so that the
// centroid and the RMS spread are those before. No-op without faces.
void smooth_mesh_laplacian(std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces);

// Display normalisation: the bounding-box centre (mm, volume axes) and the
// scale that makes the longest extent 1.75.
struct DisplayFrame {
  Vec3f centre{0.0f, 0.0f, 0.0f};
  float scale = 1.0f;
};

// Moves millimetre vertices (volume axes x, y, z) into the display frame:
// (round3((x-bx)s), round3((z-bz)s), round3((y-by)s)). An empty list gives
// the identity frame (centre 0, scale 1).
DisplayFrame to_display_frame(std::vector<Vec3f>& vertices);

// Removes the triangles of zero area (in the given, already rounded
// positions) by collapsing each one's shortest edge where that keeps the mesh
// a closed manifold (the edge's two end points share exactly the two
// vertices opposite it) and turns no other triangle over; the faces of the
// removed vertex move to the kept one, which stays where it is. The vertex
// list is left as it is (the removed vertex is no longer used).
void collapse_zero_area_triangles(const std::vector<Vec3f>& vertices, std::vector<MeshFace>& faces);

// Area-weighted vertex normals (unit, or 0 for unused vertices); when they
// point inwards on the whole (sum of normal . position < 0) they are negated
// and every face's winding reversed. Components rounded to 3 decimals.
std::vector<Vec3f> compute_outward_normals(const std::vector<Vec3f>& vertices, std::vector<MeshFace>& faces);

// The brain mask of the surface: voxels above 0.32 * Otsu of the values > 20
// (50 when at most 100 such values), then largest component, hole filling,
// three erosions, largest component, two dilations, hole filling.
Mask3D segment_brain_for_surface(std::span<const float> data, const VolumeDims& dims);

// The padded density grid of a brain mask: x and y sampled every `step` =
// max(nx / 100, 1) voxels, every slice kept, one layer of zero points around;
// point (i+1, j+1, k+1) holds 1 - 0.28 exp(-d^2/2) Y Z for a brain voxel (the
// midline groove of the upper brain) and 0 elsewhere. Index i + gx*(j + gy*k).
struct DensityGrid {
  std::vector<float> values;
  std::array<std::size_t, 3> dims{0, 0, 0};  // (nx' + 2, ny' + 2, nz + 2)
  std::size_t step = 1;
};
DensityGrid build_density_grid(std::span<const std::uint8_t> brain, const VolumeDims& dims);

// Separable Gaussian smoothing of the grid: sigma 0.95 along x and y and
// clamp(cx / cz * 0.95, 0.35, 1.2) along z (cx, cz: mm per grid step); taps
// outside the grid are skipped without renormalising.
void smooth_density_grid(DensityGrid& grid, float cx, float cz);

// Keeps the triangles whose longest edge is at most `max_edge` (mm), in
// order; the vertex list is left as it is.
std::vector<MeshFace> drop_long_triangles(const std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces,
                                          float max_edge);

// The brain surface in the display frame with its normals, and the frame
// (centre in mm along the volume axes with z at `spacing_z`, and the scale).
struct BrainSurface {
  std::vector<Vec3f> vertices;
  std::vector<Vec3f> normals;
  std::vector<MeshFace> faces;
  DisplayFrame frame;
};

// Builds the surface of a volume (x fastest) with voxel size sx, sy and the
// working z spacing sz (mm). Without brain voxels the result has no faces.
BrainSurface build_brain_surface(std::span<const float> data, const VolumeDims& dims, float sx, float sy, float sz);

}  // namespace cortexa
