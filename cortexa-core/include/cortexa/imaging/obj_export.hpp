#pragma once
// Wavefront OBJ export of a brain surface: vertices, per-vertex normals and
// triangles, numbers in fixed point with four decimals.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/imaging/isosurface.hpp"

namespace cortexa {

// The OBJ text: a "# Cortexa 3D Brain Reconstruction (<title>)" header,
// "o Brain_Cortex", "v x y z" and "vn x y z" lines (4 decimals, never an
// exponent, "-" kept on negative zero), "s 1", and "f a//a b//b c//c" lines
// with one-based indices. Lines end in a single line feed.
std::string obj_mesh_text(const std::vector<Vec3f>& vertices, const std::vector<Vec3f>& normals,
                          const std::vector<MeshFace>& faces, std::string_view title);

// Writes obj_mesh_text to `path` in one write, creating missing parent
// folders. Every failure is swallowed (the caller reports the path anyway).
void write_obj_mesh(const std::filesystem::path& path, const std::vector<Vec3f>& vertices,
                    const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces, std::string_view title);

}  // namespace cortexa
