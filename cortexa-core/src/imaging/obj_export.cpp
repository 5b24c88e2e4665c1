// OBJ text assembled in one reserved buffer with std::to_chars (locale
// independent, no exponent) and written with a single write.

#include "cortexa/imaging/obj_export.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace cortexa {

namespace {

// Builds Wavefront OBJ text for a triangle mesh and saves it to disk. The small append helpers
// format floats and indices onto one growing string, obj_mesh_text orders the sections, and
// write_obj_mesh creates the parent folder and writes the result. Non-finite coordinates come out
// as the words NaN, inf or -inf.
void append_fixed4(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[64];
  // Fixed notation of the exact float value, rounded to 4 decimals.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  out.append(buffer, r.ptr);
}

void append_index(std::string& out, std::size_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters are enough and the conversion result
  // needs no check.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

void append_vector_line(std::string& out, const char* tag, const Vec3f& v) {
  out += tag;
  for (int a = 0; a < 3; ++a) {
    out += ' ';
    append_fixed4(out, v[a]);
  }
  out += '\n';
}

}  // namespace

std::string obj_mesh_text(const std::vector<Vec3f>& vertices, const std::vector<Vec3f>& normals,
                          const std::vector<MeshFace>& faces, std::string_view title) {
  std::string out;
  // A size estimate only: longer lines make the string grow and do not cut the text.
  out.reserve(64 + title.size() + 48 * (vertices.size() + normals.size()) + 32 * faces.size());
  out += "# Cortexa 3D Brain Reconstruction (";
  out += title;
  out += ")\no Brain_Cortex\n";
  for (const Vec3f& v : vertices) append_vector_line(out, "v", v);
  for (const Vec3f& n : normals) append_vector_line(out, "vn", n);
  out += "s 1\n";
  for (const MeshFace& f : faces) {
    out += 'f';
    for (std::size_t v : f) {
      out += ' ';
      // OBJ counts from 1, and vertex and normal share one index, so face {0, 1, 2} becomes "f
      // 1//1 2//2 3//3". Normals must therefore be in vertex order.
      append_index(out, v + 1);
      out += "//";
      append_index(out, v + 1);
    }
    out += '\n';
  }
  return out;
}

void write_obj_mesh(const std::filesystem::path& path, const std::vector<Vec3f>& vertices,
                    const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces, std::string_view title) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  const std::string text = obj_mesh_text(vertices, normals, faces, title);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A folder error above surfaces here as a file that did not open, and the call ends without a
  // report.
  if (!file) return;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace cortexa
