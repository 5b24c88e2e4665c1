// Reading the embedded template brain mesh.

#include "cortexa/imaging/reference_mesh.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/json.hpp"

namespace cortexa {

namespace {

// Turns the JSON text of a template mesh into typed vertices, faces and normals, or into an error
// naming the field at fault. load_reference_mesh fetches the embedded text and hands it to
// parse_reference_mesh, which checks the overall shape before the two readers convert each list.
// The first problem found ends the parse, so a caller never receives a partly filled mesh.
Result<std::vector<Vec3f>> read_vectors(const Json& list, const char* key) {
  if (!list.is_array()) return make_error(std::string("Reference mesh field \"") + key + "\" is not a list");
  std::vector<Vec3f> out;
  out.reserve(list.size());
  for (const Json& entry : list) {
    if (!entry.is_array() || entry.size() != 3)
      return make_error(std::string("Reference mesh field \"") + key + "\" has an entry that is not three numbers");
    Vec3f v;
    for (std::size_t a = 0; a < 3; ++a) {
      if (!entry[a].is_number())
        return make_error(std::string("Reference mesh field \"") + key + "\" has a non-numeric entry");
      // Read as double and then narrowed, so digits beyond float precision are lost here.
      v[a] = static_cast<float>(entry[a].get<double>());
    }
    out.push_back(v);
  }
  return out;
}

// Keeps indices exactly as stored, with no shift of their base. An empty list is accepted and
// gives an empty result.
Result<std::vector<MeshFace>> read_faces(const Json& list) {
  if (!list.is_array()) return make_error("Reference mesh field \"faces\" is not a list");
  std::vector<MeshFace> out;
  out.reserve(list.size());
  for (const Json& entry : list) {
    if (!entry.is_array() || entry.size() != 3)
      return make_error("Reference mesh field \"faces\" has an entry that is not three indices");
    MeshFace f;
    for (std::size_t a = 0; a < 3; ++a) {
      if (!entry[a].is_number_unsigned())
        return make_error("Reference mesh field \"faces\" has an index that is not a non-negative integer");
      f[a] = entry[a].get<std::size_t>();
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace

Result<ReferenceMeshJson> parse_reference_mesh(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return Error{parsed.error()};
  const Json& root = *parsed;
  if (!root.is_object()) return make_error("Reference mesh is not a JSON object");
  // All three names are checked before any lookup, so a missing field gets its own message instead
  // of a complaint about its type.
  for (const char* key : {"vertices", "faces", "normals"})
    if (!root.contains(key)) return make_error(std::string("Reference mesh lacks the field \"") + key + "\"");
  // Fields are read in the order vertices, faces, normals; with several bad fields, the earliest
  // in that order is the one reported.
  auto vertices = read_vectors(root["vertices"], "vertices");
  if (!vertices) return Error{vertices.error()};
  auto faces = read_faces(root["faces"]);
  if (!faces) return Error{faces.error()};
  auto normals = read_vectors(root["normals"], "normals");
  if (!normals) return Error{normals.error()};
  // The lists are moved out of their results, which must not be read afterwards.
  return ReferenceMeshJson{std::move(*vertices), std::move(*faces), std::move(*normals)};
}

Result<ReferenceMeshJson> load_reference_mesh() {
  const auto text = find_asset_text(kReferenceMeshAsset);
  if (!text) return make_error("Reference mesh asset is missing: " + std::string(kReferenceMeshAsset));
  return parse_reference_mesh(*text);
}

}  // namespace cortexa
