// The software projection of the 3D brain view: camera, shading, culling,
// picking, paint order and overlay geometry, without a window.

#include "app/brain_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cortexa::gui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Finite values below 0.05 are raised to it, while NaN and both infinities fall back to 1, so
// minus infinity is not treated as a small zoom. There is no upper limit at 4.5 here. For a 400 x
// 300 view at zoom 1 the scale is 300 * 0.45 = 135.
TEST(BrainCamera, ZoomIsClampedLikeTheShaders) {
  struct Case {
    float zoom;
    float drawn;
  } cases[] = {{1.0f, 1.0f}, {0.05f, 0.05f}, {0.01f, 0.05f}, {0.0f, 0.05f}, {-2.0f, 0.05f},
               {kNaN, 1.0f}, {kInf, 1.0f},   {-kInf, 1.0f}, {4.5f, 4.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    EXPECT_EQ(effective_zoom(c.zoom), c.drawn);
    EXPECT_FLOAT_EQ(make_brain_camera(0, 0, c.zoom, 400, 300).scale, 300 * 0.45f * c.drawn);
  }
}

// The eye is 3.2 in front of the model's centre, so depth is 3.2 minus the rotated z, and a screen
// offset is scale * coordinate / depth. For x = 1 this gives 180 / 3.2 = 56.25 to the right.
// Screen y grows downwards, so the model's y enters with a minus sign.
TEST(BrainCamera, ProjectsModelPointsOntoTheScreen) {
  const float half_pi = 1.5707964f;
  struct Case {
    const char* name;
    float yaw, pitch;
    Vec3f point;
    float depth;
    float sx, sy;  // origin (200, 200), scale 180
  } cases[] = {
      {"origin", 0, 0, {0, 0, 0}, 3.2f, 200, 200},
      {"right at yaw 0", 0, 0, {1, 0, 0}, 3.2f, 200 + 180 / 3.2f, 200},
      {"superior goes up the screen", 0, 0, {0, 1, 0}, 3.2f, 200, 200 - 180 / 3.2f},
      {"anterior comes nearer", 0, 0, {0, 0, 1}, 2.2f, 200, 200},
      {"yaw a quarter turn takes right away from the viewer", half_pi, 0, {1, 0, 0}, 4.2f, 200, 200},
      {"yaw a quarter turn brings anterior to the right", half_pi, 0, {0, 0, 1}, 3.2f, 200 + 180 / 3.2f, 200},
      {"pitch a quarter turn (seen from above) puts anterior at the bottom", 0, half_pi, {0, 0, 1}, 3.2f, 200, 200 + 180 / 3.2f},
      {"seen from above, superior comes nearer", 0, half_pi, {0, 1, 0}, 2.2f, 200, 200},
      {"a point behind the eye divides by 0.2", 0, 0, {1, 0, 3.1f}, 0.1f, 200 + 180 / 0.2f, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BrainCamera camera = make_brain_camera(c.yaw, c.pitch, 1, 400, 400);
    const Vec3f view = rotate_to_view(camera, c.point);
    // The depth is reported without the floor of 0.2 that the division uses: the last case has
    // depth 0.1 but is divided by 0.2, landing 900 points to the right.
    EXPECT_NEAR(view_depth(view), c.depth, 1e-5f);
    const Vec2f s = view_to_screen(camera, {200, 200}, view);
    EXPECT_NEAR(s.x, c.sx, 1e-3f);
    EXPECT_NEAR(s.y, c.sy, 1e-3f);
  }
}

// Axis 0 cuts along y, 1 along z and 2 along x. An unknown axis is treated like 2.
TEST(BrainCamera, ClipAxisPicksTheModelCoordinate) {
  const Vec3f p{1, 2, 3};
  EXPECT_EQ(clip_axis_coordinate(p, 0), 2);
  EXPECT_EQ(clip_axis_coordinate(p, 1), 3);
  EXPECT_EQ(clip_axis_coordinate(p, 2), 1);
  EXPECT_EQ(clip_axis_coordinate(p, 9), 1);
}

TEST(SoftwareShading, FrontFaceColoursByMaterialAndPalette) {
  // Worked out with numpy from the lighting model (key and fill lights, half
  // vector, rim); ±1 level for truncation.
  struct Case {
    const char* name;
    Vec3f n;
    // The initialisers give, in order, the material, the light palette flag, the opacity and the
    // clip plane.
    CortexStyle style;
    Rgba8 colour;
  } cases[] = {
      {"anatomy, light", {0, 0, 1}, {0, true, 0.92f, 1.1f}, {175, 151, 143, 234}},
      {"anatomy, dark", {0, 0, 1}, {0, false, 0.92f, 1.1f}, {159, 135, 131, 234}},
      {"surgery", {0, 0, 1}, {1, true, 0.88f, 1.1f}, {65, 117, 185, 224}},
      {"glass", {0, 0, 1}, {2, true, 0.45f, 1.1f}, {54, 113, 134, 40}},
      {"monochrome, light", {0, 0, 1}, {3, true, 1.0f, 1.1f}, {191, 195, 202, 255}},
      {"monochrome, dark", {0, 0, 1}, {3, false, 0.95f, 1.1f}, {155, 159, 167, 242}},
      {"edge-on normal lifted to z 0.02", {1, 0, 0}, {0, true, 0.92f, 1.1f}, {155, 136, 134, 234}},
      {"glass, tilted, dark", {0.3f / 0.8367f, -0.5f / 0.8367f, 0.6f / 0.8367f}, {2, false, 0.45f, 1.1f}, {34, 66, 81, 54}},
      {"material 7 as anatomy", {0, 0, 1}, {7, true, 0.92f, 1.1f}, {175, 151, 143, 234}},
      {"opacity floor of 10", {0.6f / 0.8718f, 0.6f / 0.8718f, 0.2f / 0.8718f}, {1, false, 0.05f, 1.1f}, {81, 149, 239, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgba8 got = shade_front_face(c.n, c.style);
    EXPECT_NEAR(got.r, c.colour.r, 1);
    EXPECT_NEAR(got.g, c.colour.g, 1);
    EXPECT_NEAR(got.b, c.colour.b, 1);
    EXPECT_NEAR(got.a, c.colour.a, 1);
  }
  // Opacity is scaled by 255 and truncated, 0.92 * 255 = 234.6 giving 234, and the result is held
  // between 10 and 255.
  EXPECT_EQ(cortex_alpha(0.0f), 10);
  EXPECT_EQ(cortex_alpha(0.92f), 234);
  EXPECT_EQ(cortex_alpha(2.0f), 255);
}

// Two triangles in the plane z = 0.5: one wound counter-clockwise seen from
// the viewer (front), one clockwise (back).
struct TwoFaces {
  // The triangles lie side by side in x, so neither hides the other. Their highest y is exactly
  // 0.5, which matters for the cut at 0.5 in the test below: a vertex on the plane is kept.
  std::vector<Vec3f> vertices{{-0.5f, 0, 0.5f}, {0, 0, 0.5f}, {-0.5f, 0.5f, 0.5f},
                              {0.1f, 0, 0.5f},  {0.6f, 0.5f, 0.5f}, {0.6f, 0, 0.5f}};
  std::vector<MeshFace> faces{{0, 1, 2}, {3, 4, 5}};
};

// Runs the projection and the triangle builder with an unrotated camera, without sorting, so the
// result follows the order of the faces. With no normals given, they are derived from the faces.
std::vector<Primitive3D> paint_faces(const std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces,
                                     const CortexStyle& style, std::size_t clip_axis = 0,
                                     const std::vector<Vec3f>& normals = {}) {
  const BrainCamera camera = make_brain_camera(0, 0, 1, 400, 400);
  const auto verts = project_vertices(camera, {200, 200}, vertices, normals, faces, clip_axis, style.clip_plane);
  return build_cortex_triangles(verts, faces, style);
}

// Back faces appear when the model is cut or the opacity is low enough. Whether it counts as cut
// follows from the plane's value and not from what was removed: 0.99 removes nothing here and
// still shows them, while 1.1 does not. They get a flat colour for the material and palette. Glass
// halves the alpha, 0.45 * 255 = 114 becoming 57, with a floor of 15.
TEST(SoftwareShading, BackFacesOnlyWhenCutOrThin) {
  const TwoFaces mesh;
  struct Case {
    const char* name;
    CortexStyle style;
    bool back_drawn;
    Rgba8 back;
  } cases[] = {
      {"whole model at 0.92: skipped", {0, true, 0.92f, 1.1f}, false, {}},
      {"whole model at 1.0: skipped", {3, false, 1.0f, 1.1f}, false, {}},
      {"opacity 0.65 shows them", {0, true, 0.65f, 1.1f}, true, {165, 125, 120, 165}},
      {"opacity 0.5, dark anatomy", {0, false, 0.5f, 1.1f}, true, {115, 80, 80, 127}},
      {"cut at 0.5, opaque surgery", {1, true, 1.0f, 0.5f}, true, {100, 135, 180, 255}},
      {"cut, dark surgery", {1, false, 1.0f, 0.9f}, true, {50, 80, 120, 255}},
      {"glass halves the alpha", {2, true, 0.45f, 1.1f}, true, {50, 120, 160, 57}},
      {"glass alpha floor of 15", {2, true, 0.05f, 1.1f}, true, {50, 120, 160, 15}},
      {"monochrome cut, light", {3, true, 0.95f, 0.99f}, true, {160, 175, 195, 242}},
      {"monochrome cut, dark", {3, false, 0.95f, 0.99f}, true, {65, 80, 105, 242}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prims = paint_faces(mesh.vertices, mesh.faces, c.style);
    // A fatal check, because prims[1] is read below whenever a back face is expected.
    ASSERT_EQ(prims.size(), c.back_drawn ? 2u : 1u);
    EXPECT_EQ(prims[0].colour, shade_front_face({0, 0, 1}, c.style)) << "the front face keeps its shading";
    if (c.back_drawn) {
      EXPECT_EQ(prims[1].colour, c.back);
    }
  }
}

TEST(SoftwareShading, TrianglesThatCannotBeDrawnAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<Vec3f> vertices;
    std::vector<MeshFace> faces;
    float clip_plane;
    std::size_t clip_axis;
  } cases[] = {
      {"a vertex above the axial cut", {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 2}}, 0.4f, 0},
      {"a vertex beyond the coronal cut", {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0.6f}}, {{0, 1, 2}}, 0.4f, 1},
      {"a vertex beyond the sagittal cut", {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 2}}, 0.4f, 2},
      {"a vertex at depth 0.2", {{0, 0, 3.0f}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 2}}, 5.0f, 0},
      {"a vertex not finite", {{kNaN, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 2}}, 1.1f, 0},
      {"a degenerate triangle", {{0, 0, 0}, {0.5f, 0, 0}, {1.0f, 0, 0}}, {{0, 1, 2}}, 1.1f, 0},
      {"an index out of range", {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 3}}, 1.1f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(paint_faces(c.vertices, c.faces, {0, true, 1.0f, c.clip_plane}, c.clip_axis).empty());
  }
  // The same triangle is drawn when nothing is wrong with it.
  EXPECT_EQ(paint_faces({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, {{0, 1, 2}}, {0, true, 1.0f, 1.1f}).size(), 1u);
}

TEST(SoftwareShading, ShortNormalListsAreReplacedByFaceNormals) {
  // A triangle facing the viewer; response normals pointing sideways.
  const std::vector<Vec3f> vertices{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}};
  const std::vector<MeshFace> faces{{0, 1, 2}};
  const CortexStyle style{0, true, 1.0f, 1.1f};
  const Rgba8 facing = shade_front_face({0, 0, 1}, style);
  // As long as the vertex list, so these normals are taken. With two entries for three vertices
  // the list is ignored altogether and not filled up.
  const std::vector<Vec3f> sideways(3, Vec3f{1, 0, 0});
  EXPECT_NE(paint_faces(vertices, faces, style, 0, sideways)[0].colour, facing) << "full list is used";
  const std::vector<Vec3f> short_list(2, Vec3f{1, 0, 0});
  EXPECT_EQ(paint_faces(vertices, faces, style, 0, short_list)[0].colour, facing);
  EXPECT_EQ(paint_faces(vertices, faces, style, 0, {})[0].colour, facing);

  // An isolated vertex keeps (0, 0, 1) after the rotation guard.
  const BrainCamera camera = make_brain_camera(0.5f, 0.3f, 1, 400, 400);
  const auto verts = project_vertices(camera, {0, 0}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0.3f, 0.3f, 0.3f}},
                                      {}, faces, 0, 1.1f);
  // Exact equality shows that the fallback is in view space: a model normal of (0, 0, 1) would
  // have been turned by the yaw of 0.5 and the pitch of 0.3.
  EXPECT_EQ(verts[3].normal, (Vec3f{0, 0, 1}));
}

Lesion3D lesion_at(std::size_t id, Vec3f centre, float radius) {
  Lesion3D l;
  l.id = id;
  l.center = centre;
  l.radius = radius;
  return l;
}

TEST(LesionPicking, NearestUnderThePointerWins) {
  const BrainCamera camera = make_brain_camera(0, 0, 1, 400, 400);
  const ViewRect rect{0, 0, 400, 400};
  const std::vector<Lesion3D> lesions{
      lesion_at(1, {0, 0, -0.2f}, 0.1f),   // behind
      lesion_at(2, {0, 0, 0.2f}, 0.1f),    // in front, same screen place
      lesion_at(3, {0, 0.6f, 0}, 0.1f),    // above the axial cut at 0.5
      lesion_at(4, {0.5f, 0, 0}, 0.001f),  // tiny: radius clamps to 4 points
      lesion_at(5, {0.5f, 0, 0}, 0.001f),  // same place and depth as 4
  };
  // Lesion 3 has y = 0.6, above the cut at 0.5, and is left out. The result is therefore shorter
  // than the input, and each entry keeps its position in the original list in index.
  const auto projected = project_lesions(camera, {200, 200}, lesions, 0, 0.5f);
  ASSERT_EQ(projected.size(), 4u);
  EXPECT_EQ(projected[2].index, 3u);  // lesion 3 is cut away
  EXPECT_FLOAT_EQ(projected[2].radius, 4.0f);
  // At 200 + 180 * 0.5 / 3.2 = 228.1, about 28 points from the overlapping pair. The pair's reach
  // is 20 as well, so it does not interfere with the cases around this point.
  const Vec2f tiny = projected[2].centre;

  struct Case {
    const char* name;
    std::optional<Vec2f> pointer;
    std::optional<std::size_t> lesion_id;
  } cases[] = {
      {"two lesions overlap: the nearer", Vec2f{200, 200}, 2},
      {"a lesion beyond the cut cannot be hovered", Vec2f{200, 200 - 180 * 0.6f / 3.2f}, std::nullopt},
      {"equal depth: first in the list", tiny, 4},
      {"reach is max(radius, 12) + 8", Vec2f{tiny.x + 19.9f, tiny.y}, 4},
      {"just beyond the reach", Vec2f{tiny.x + 20.1f, tiny.y}, std::nullopt},
      {"pointer outside the view", Vec2f{-1, 200}, std::nullopt},
      {"no pointer", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = pick_lesion(projected, c.pointer, rect);
    ASSERT_EQ(hit.has_value(), c.lesion_id.has_value());
    if (hit) {
      // Two steps lead back to the lesion: the hit is a position in projected, and its index is a
      // position in lesions.
      EXPECT_EQ(lesions[projected[*hit].index].id, *c.lesion_id);
    }
  }
}

// The radius is scaled like any length, 0.5 * 180 / 3.2 = 28.1, and then held between 4 and 42.
// Unclamped, the third lesion would come to 281.
TEST(LesionPicking, ScreenRadiusIsClamped) {
  const BrainCamera camera = make_brain_camera(0, 0, 1, 400, 400);
  const std::vector<Lesion3D> lesions{lesion_at(1, {0, 0, 0}, 0.0f), lesion_at(2, {0, 0, 0}, 0.5f),
                                      lesion_at(3, {0, 0, 0}, 5.0f)};
  const auto p = project_lesions(camera, {0, 0}, lesions, 0, 1.1f);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0].radius, 4.0f);
  EXPECT_FLOAT_EQ(p[1].radius, 0.5f * 180 / 3.2f);
  EXPECT_FLOAT_EQ(p[2].radius, 42.0f);
}

// The kind keeps its default, which the planner treats as a triangle.
Primitive3D triangle(float depth, Vec2f a, Vec2f b, Vec2f c) {
  Primitive3D p;
  p.depth = depth;
  p.points = {a, b, c};
  return p;
}

// Each pair of cases sits on both sides of a limit. Legs of 0.2 and 0.2 give twice the area as
// 0.04, below 0.05, and legs of 0.4 and 0.2 give 0.08. The points at -299 and -305 lie on either
// side of a margin of 300 around the rectangle, and one point inside it is enough to keep the
// triangle.
TEST(SoftwarePaint, DropsTrianglesThatWouldNotShow) {
  const ViewRect rect{0, 0, 400, 300};
  struct Case {
    const char* name;
    std::array<Vec2f, 3> points;
    bool dropped;
  } cases[] = {
      {"ordinary", {{{10, 10}, {20, 10}, {10, 20}}}, false},
      {"twice the area below 0.05", {{{10, 10}, {10.2f, 10}, {10, 10.2f}}}, true},
      {"twice the area 0.08 is kept", {{{10, 10}, {10.4f, 10}, {10, 10.2f}}}, false},
      {"an edge longer than 350", {{{0, 0}, {351, 0}, {0, 10}}}, true},
      {"an edge of 349 is kept", {{{0, 0}, {349, 0}, {0, 10}}}, false},
      {"wholly beyond the grown rectangle", {{{-310, 10}, {-305, 10}, {-305, 20}}}, true},
      {"one point inside the grown rectangle", {{{-299, 10}, {-305, 10}, {-305, 20}}}, false},
      {"not finite", {{{kNaN, 10}, {20, 10}, {10, 20}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triangle_dropped(c.points, rect), c.dropped);
  }
}

// The list holds 20001 triangles, a lesion, three small triangles and one without area. At three
// vertices each, 20000 triangles fill the first batch and the remaining one starts a second. The
// lesion closes that batch, so triangles after it are painted over it, and the last batch holds
// three because the fourth is dropped.
TEST(SoftwarePaint, BatchesStayUnderTheVertexLimitAndLesionsSplitThem) {
  const ViewRect rect{0, 0, 400, 400};
  std::vector<Primitive3D> prims;
  for (int i = 0; i < 20001; ++i) prims.push_back(triangle(5.0f, {10, 10}, {20, 10}, {10, 20}));
  Primitive3D lesion;
  lesion.kind = Primitive3D::Kind::Lesion;
  lesion.depth = 5.0f;
  prims.push_back(lesion);
  for (int i = 0; i < 3; ++i) prims.push_back(triangle(5.0f, {10, 10}, {11, 10}, {10, 11}));  // twice area 1
  prims.push_back(triangle(5.0f, {10, 10}, {10, 10}, {10, 10}));                              // dropped

  const auto steps = plan_software_paint(prims, rect, true);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, PaintStep::Kind::Batch);
  EXPECT_EQ(steps[0].triangles.size() * 3, kMaxBatchVertices);
  EXPECT_EQ(steps[0].wired.size(), 20000u);
  EXPECT_EQ(steps[1].triangles.size(), 1u);
  EXPECT_EQ(steps[2].kind, PaintStep::Kind::Lesion);
  // The step refers to the lesion by its position in the list passed in, so that list must stay
  // unchanged until the steps have been painted.
  EXPECT_EQ(steps[2].primitive, 20001u);
  EXPECT_EQ(steps[3].triangles.size(), 3u);
  EXPECT_TRUE(steps[3].wired.empty()) << "edges only where twice the area exceeds 2";
  for (const PaintStep& s : steps) EXPECT_LE(s.triangles.size() * 3, kMaxBatchVertices);
  EXPECT_TRUE(plan_software_paint(prims, rect, false)[0].wired.empty());
}

// Painting has no depth buffer, so the farthest primitive must come first for nearer ones to cover
// it.
TEST(SoftwarePaint, SortsFarthestFirst) {
  std::vector<Primitive3D> prims{triangle(1.0f, {}, {}, {}), triangle(4.0f, {}, {}, {}), triangle(2.5f, {}, {}, {})};
  sort_primitives(prims);
  EXPECT_EQ(prims[0].depth, 4.0f);
  EXPECT_EQ(prims[1].depth, 2.5f);
  EXPECT_EQ(prims[2].depth, 1.0f);
}

// The label goes to the left when fewer than 110 points remain to the right edge: 400 - 291 = 109
// flips it, 400 - 290 = 110 does not. The box is 7.5 per byte plus 26 wide, but at least 42: "#7"
// would need 41 and gets 42, while "#12345" gets 71.
TEST(LesionMarkerGeometry, LabelSideAndBox) {
  struct Case {
    const char* name;
    Vec2f p;
    std::size_t id;
    float leader;
    float box_width;
  } cases[] = {
      {"room on the right", {200, 200}, 7, 28, 42},
      {"within 110 of the right edge: label to the left", {291, 200}, 7, -28, 42},
      {"exactly 110 from the edge stays right", {290, 200}, 7, 28, 42},
      {"six-byte label", {200, 200}, 12345, 28, 7.5f * 6 + 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LesionMarker m = make_lesion_marker(c.p, 10, 400, c.id, 0.0);
    EXPECT_EQ(m.leader, c.leader);
    EXPECT_FLOAT_EQ(m.label_box.width(), c.box_width);
    EXPECT_FLOAT_EQ(m.label_box.height(), 22);
    EXPECT_FLOAT_EQ(m.anchor.y, c.p.y - 12);
    EXPECT_FLOAT_EQ(m.end.x, c.p.x + c.leader);
    EXPECT_FLOAT_EQ(m.end.y, c.p.y - 12 - 38);
    EXPECT_FLOAT_EQ(m.elbow.x, c.p.x + 0.55f * c.leader);
    // The side of the box that faces the lesion. It starts 4 points beyond the end of the leader,
    // in whichever direction the leader runs.
    const float near_edge = c.leader > 0 ? m.label_box.left : m.label_box.right;
    EXPECT_FLOAT_EQ(near_edge, m.end.x + (c.leader > 0 ? 4 : -4));
    EXPECT_FLOAT_EQ(m.label_edge_middle.x, near_edge);
  }
  EXPECT_EQ(make_lesion_marker({0, 0}, 5, 400, 7, 0).label, "#7");
}

TEST(LesionMarkerGeometry, PulseAndBobFollowTheClock) {
  const LesionMarker start = make_lesion_marker({0, 0}, 10, 400, 1, 0.0);
  EXPECT_FLOAT_EQ(start.pulse_radius, 13);
  EXPECT_EQ(start.pulse_alpha, 200);
  EXPECT_FLOAT_EQ(start.bob_radius, 18.5f);
  // About 0.14 seconds on, the ring has grown from 13 to 18.5 while its alpha has dropped from 200
  // to 150. The alpha may be one level off through rounding.
  const LesionMarker half = make_lesion_marker({0, 0}, 10, 400, 1, 0.25 / 1.8);
  EXPECT_NEAR(half.pulse_radius, 13 + 5.5f, 1e-4f);
  EXPECT_NEAR(half.pulse_alpha, 150, 1);
}

TEST(OrientationAxes, IsometricEnds) {
  const BrainCamera camera = make_brain_camera(0.785f, 0.38f, 1.05f, 800, 600);
  const auto ends = orientation_axis_ends(camera, {46, 554});
  // Offsets from the origin at (46, 554), with y growing downwards. They match axes 28 points
  // long: 28 * cos(0.785) = 19.8 for the first, 28 * cos(0.38) = 26.0 upwards for the second and
  // 28 * sin(0.38) = 10.4 downwards for the third.
  const float expected[3][2] = {{19.8f, 0.0f}, {7.3f, -26.0f}, {18.4f, 10.4f}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(ends[k].x - 46, expected[k][0], 0.06f);
    EXPECT_NEAR(ends[k].y - 554, expected[k][1], 0.06f);
  }
}

TEST(ViewInput, DragTurnsOrPansAndTheWheelZooms) {
  BrainViewCamera c;
  // Ten points turn the model by 0.09 radians, so the pitch reaches its limit of 1.52, just short
  // of a quarter turn, after a few calls, while the yaw goes on to about 90.8.
  for (int i = 0; i < 1000; ++i) apply_view_drag(c, {10, 10}, true, false);
  EXPECT_FLOAT_EQ(c.pitch, 1.52f) << "pitch stops during long drags";
  EXPECT_NEAR(c.yaw, 0.785f + 1000 * 0.09f, 1e-2f) << "yaw is not wrapped while dragging";
  for (int i = 0; i < 1000; ++i) apply_view_drag(c, {0, -10}, true, false);
  EXPECT_FLOAT_EQ(c.pitch, -1.52f);

  // With the pan flag set instead of the turn flag, the shift is added to the pan point for point.
  apply_view_drag(c, {5, -3}, false, true);
  EXPECT_EQ(c.pan.x, 5);
  EXPECT_EQ(c.pan.y, -3);

  // One line is a change of 0.075, so ten lines up from 4.4 would give 7.7 and stop at 4.5. Twenty
  // lines down make the factor 1 - 1.5 = -0.5, and the lower limit of 0.25 also catches the
  // negative zoom that follows.
  struct Case {
    float zoom, lines, expected;
  } wheel[] = {{1.05f, 1, 1.05f * 1.075f}, {1.05f, -1, 1.05f * 0.925f}, {4.4f, 10, 4.5f},
               {0.3f, -20, 0.25f},        {2.0f, 0, 2.0f}};
  for (const Case& w : wheel) {
    SCOPED_TRACE(w.lines);
    BrainViewCamera z;
    z.zoom = w.zoom;
    apply_view_scroll(z, w.lines * kScrollPointsPerLine);
    EXPECT_FLOAT_EQ(z.zoom, w.expected);
  }
}

}  // namespace
}  // namespace cortexa::gui
