// The embedded template brain mesh: every property the reconstruction relies
// on (closed, outward counter-clockwise winding, unit normals, three
// decimals, display frame), and the reader's acceptance rules.

#include "cortexa/imaging/reference_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "cortexa/common/assets.hpp"

namespace cortexa {
namespace {

TEST(ReferenceMesh, EmbeddedTemplateHasEveryProperty) {
  const auto text = find_asset_text(kReferenceMeshAsset);
  ASSERT_TRUE(text.has_value());
  auto mesh = load_reference_mesh();
  ASSERT_TRUE(mesh) << mesh.error();
  const auto& v = mesh->vertices;
  const auto& f = mesh->faces;
  const auto& n = mesh->normals;

  // Counts are ours: 10 to 20 thousand vertices, one normal per vertex.
  EXPECT_GE(v.size(), 10000u);
  EXPECT_LE(v.size(), 20000u);
  EXPECT_EQ(n.size(), v.size());
  for (const MeshFace& face : f)
    for (std::size_t i : face) ASSERT_LT(i, v.size());

  // Key order and the two count keys the reader skips.
  const std::size_t kv = text->find("\"vertices\""), kf = text->find("\"faces\""), kn = text->find("\"normals\"");
  const std::size_t knv = text->find("\"num_vertices\": " + std::to_string(v.size()));
  const std::size_t knf = text->find("\"num_faces\": " + std::to_string(f.size()));
  EXPECT_EQ(kv, 1u);
  EXPECT_LT(kv, kf);
  EXPECT_LT(kf, kn);
  EXPECT_LT(kn, knv);
  EXPECT_LT(knv, knf);
  EXPECT_NE(knf, std::string::npos);

  // At most three decimals and never an exponent in any number of the text.
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < text->size();) {
    const char c = (*text)[i];
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < text->size() && std::string_view("-0123456789.eE+").find((*text)[j]) != std::string_view::npos) ++j;
      const std::string_view token = text->substr(i, j - i);
      ASSERT_EQ(token.find_first_of("eE"), std::string_view::npos) << token;
      const std::size_t dot = token.find('.');
      if (dot != std::string_view::npos) {
        ASSERT_LE(token.size() - dot - 1, 3u) << token;
      }
      ++numbers;
      i = j;
    } else {
      ++i;
    }
  }
  EXPECT_GT(numbers, 6 * v.size());

  // Display frame: the first axis spans exactly -0.875..0.875 and is the longest.
  std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const Vec3f& p : v)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  EXPECT_EQ(lo[0], -0.875f);
  EXPECT_EQ(hi[0], 0.875f);
  EXPECT_LT(hi[1] - lo[1], 1.75f);
  EXPECT_LT(hi[2] - lo[2], 1.75f);

  // Closed: every edge in exactly two triangles, once in each direction.
  std::map<std::pair<std::size_t, std::size_t>, int> directed;
  for (const MeshFace& face : f)
    for (int e = 0; e < 3; ++e) ++directed[{face[e], face[(e + 1) % 3]}];
  for (const auto& [edge, count] : directed) {
    ASSERT_EQ(count, 1) << edge.first << "-" << edge.second;
    ASSERT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
  }

  // Unit normals; each triangle's (v[j]-v[i]) x (v[k]-v[i]) agrees with the
  // normals of its three corners (counter-clockwise seen from outside).
  for (const Vec3f& nn : n) ASSERT_NEAR(std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]), 1.0, 0.001);
  for (const MeshFace& face : f) {
    const Vec3f& a = v[face[0]];
    const Vec3f& b = v[face[1]];
    const Vec3f& c = v[face[2]];
    const Vec3f ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3f cr{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    for (std::size_t corner : face) {
      const Vec3f& nn = n[corner];
      ASSERT_GT(cr[0] * nn[0] + cr[1] * nn[1] + cr[2] * nn[2], 0.0f);
    }
  }

  // Parsed afresh each time: equal meshes.
  auto again = load_reference_mesh();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->vertices, v);
  EXPECT_EQ(again->faces, f);
}

TEST(ReferenceMesh, ReaderRules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"keys in any order, extras skipped",
       R"({"num_faces": 1, "normals": [[0,0,1],[0,0,1],[0,0,1]], "faces": [[2, 1, 0]], "vertices": [[0,0,0],[1,0,0],[0,1,0]], "num_vertices": 3})",
       true},
      {"missing normals", R"({"vertices": [[0,0,0]], "faces": []})", false},
      {"field twice", R"({"vertices": [], "faces": [], "normals": [], "faces": []})", false},
      {"trailing text", R"({"vertices": [], "faces": [], "normals": []} x)", false},
      {"two numbers", R"({"vertices": [[0,0]], "faces": [], "normals": []})", false},
      {"negative index", R"({"vertices": [], "faces": [[0,-1,2]], "normals": []})", false},
      {"fractional index", R"({"vertices": [], "faces": [[0,1.5,2]], "normals": []})", false},
      {"not an object", R"([1, 2, 3])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_reference_mesh(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
  }
  auto ok = parse_reference_mesh(cases[0].text);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->faces, (std::vector<MeshFace>{{2, 1, 0}}));
  EXPECT_EQ(ok->vertices[1], (Vec3f{1, 0, 0}));
}

}  // namespace
}  // namespace cortexa
