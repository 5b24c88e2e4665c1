#pragma once
// The template brain surface built into the core, shown when a study has no
// volume (2D images): a closed, outward-wound mesh in the display frame.

#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/imaging/isosurface.hpp"

namespace cortexa {

// The embedded template's asset name.
inline constexpr std::string_view kReferenceMeshAsset = "assets/mesh/reference_brain.json";

struct ReferenceMeshJson {
  std::vector<Vec3f> vertices;   // display frame
  std::vector<MeshFace> faces;   // zero-based, counter-clockwise seen from outside
  std::vector<Vec3f> normals;    // one unit normal per vertex
};

// Reads the JSON form: one object with "vertices", "faces" and "normals"
// (lists of three-number lists, in any order; other keys skipped). A missing
// or repeated field, a list entry that is not three numbers (faces:
// non-negative integers) or trailing text is an error.
[[nodiscard]] Result<ReferenceMeshJson> parse_reference_mesh(std::string_view text);

// Parses the embedded template afresh; an error when it is missing or damaged.
[[nodiscard]] Result<ReferenceMeshJson> load_reference_mesh();

}  // namespace cortexa
