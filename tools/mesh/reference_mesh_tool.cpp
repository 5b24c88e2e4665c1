// Builds the template brain surface embedded in the core: an implicit
// brain-like shape (two hemispheres over a joining base, a midline fissure,
// folded cortex), extracted with the core's marching tetrahedra, moved into
// the display frame with outward normals, and written as JSON with three
// decimals.
//
// usage: reference_mesh_tool OUTPUT.json [GRID_X GRID_Y GRID_Z]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cortexa/common/numbers.hpp"
#include "cortexa/imaging/isosurface.hpp"

namespace {

using cortexa::Vec3f;

// Ellipsoid field: 1 at the centre, 0 on the surface.
float ellipsoid(float x, float y, float z, float cx, float cy, float cz, float rx, float ry, float rz) {
  const float u = (x - cx) / rx, v = (y - cy) / ry, w = (z - cz) / rz;
  return 1.0f - (u * u + v * v + w * w);
}

// Smooth maximum (union) with blending width k.
float smooth_union(float a, float b, float k) {
  const float h = std::clamp(0.5f + 0.5f * (a - b) / k, 0.0f, 1.0f);
  return b + (a - b) * h + k * h * (1.0f - h);
}

// The shape in volume axes: x left-right, y posterior-anterior, z inferior-
// superior; the surface is the 0 level.
float brain_field(float x, float y, float z) {
  float left = ellipsoid(x, y, z, -0.36f, 0.0f, 0.05f, 0.50f, 0.74f, 0.50f);
  float right = ellipsoid(x, y, z, 0.36f, 0.0f, 0.05f, 0.50f, 0.74f, 0.50f);
  float hemispheres = smooth_union(left, right, 0.25f);
  // The base joining the hemispheres (corpus callosum, brainstem region).
  const float base = ellipsoid(x, y, z, 0.0f, -0.05f, -0.18f, 0.40f, 0.55f, 0.28f);
  float field = smooth_union(hemispheres, base, 0.2f);
  // Midline fissure: a groove along y in the upper part.
  const float upper = std::clamp((z + 0.05f) / 0.45f, 0.0f, 1.0f);
  field -= 0.5f * std::exp(-(x * x) / (2.0f * 0.018f * 0.018f)) * upper;
  // Folds: gyri and sulci as a sum of waves, stronger towards the top.
  const float folds = std::sin(11.0f * y + 3.0f * std::sin(4.0f * z)) * std::sin(9.0f * z + 2.0f * x) +
                      0.6f * std::sin(13.0f * x + 5.0f * y) * std::cos(10.0f * z - 2.0f * y);
  field += 0.07f * folds * (0.5f + 0.5f * upper);
  return field;
}

std::string number(float v) {
  const float r = cortexa::round_to(v, 3);
  return cortexa::format_float_point(r == 0.0f ? 0.0f : r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json [GRID_X GRID_Y GRID_Z]\n", argv[0]);
    return 2;
  }
  const std::size_t gx = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 72;
  const std::size_t gy = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 68;
  const std::size_t gz = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 48;
  // Sample the box [-0.95, 0.95] x [-0.85, 0.85] x [-0.6, 0.65]; the outer
  // layer of points is forced outside so the surface closes.
  const float x0 = -0.95f, x1 = 0.95f, y0 = -0.85f, y1 = 0.85f, z0 = -0.6f, z1 = 0.65f;
  const Vec3f cell{(x1 - x0) / static_cast<float>(gx - 1), (y1 - y0) / static_cast<float>(gy - 1),
                   (z1 - z0) / static_cast<float>(gz - 1)};
  const float iso = 0.45f;
  std::vector<float> field(gx * gy * gz, 0.0f);
  for (std::size_t k = 1; k + 1 < gz; ++k)
    for (std::size_t j = 1; j + 1 < gy; ++j)
      for (std::size_t i = 1; i + 1 < gx; ++i) {
        const float x = x0 + cell[0] * static_cast<float>(i);
        const float y = y0 + cell[1] * static_cast<float>(j);
        const float z = z0 + cell[2] * static_cast<float>(k);
        // Level 0 of the shape becomes the iso level; grid values are kept
        // away from the level so no vertex sits on a grid point (no slivers).
        float v = iso + brain_field(x, y, z);
        if (std::fabs(v - iso) < 0.02f) v = v < iso ? iso - 0.02f : iso + 0.02f;
        field[i + gx * (j + gy * k)] = v;
      }
  cortexa::TriangleMesh mesh = cortexa::extract_isosurface_tetra(field, {gx, gy, gz}, cell, iso);
  cortexa::to_display_frame(mesh.vertices);
  const std::vector<Vec3f> normals = cortexa::compute_outward_normals(mesh.vertices, mesh.faces);

  std::string out = "{\"vertices\": [";
  auto vec3 = [&](const Vec3f& v) { out += "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + "]"; };
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (i) out += ", ";
    vec3(mesh.vertices[i]);
  }
  out += "], \"faces\": [";
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    if (i) out += ", ";
    const auto& f = mesh.faces[i];
    out += "[" + std::to_string(f[0]) + ", " + std::to_string(f[1]) + ", " + std::to_string(f[2]) + "]";
  }
  out += "], \"normals\": [";
  for (std::size_t i = 0; i < normals.size(); ++i) {
    if (i) out += ", ";
    vec3(normals[i]);
  }
  out += "], \"num_vertices\": " + std::to_string(mesh.vertices.size()) +
         ", \"num_faces\": " + std::to_string(mesh.faces.size()) + "}";
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "Failed to write %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu vertices, %zu faces, %zu bytes\n", mesh.vertices.size(), mesh.faces.size(), out.size());
  return 0;
}
