// The OpenGL brain renderer drawn offscreen (EGL surfaceless, a framebuffer
// object), checked by its pixels and its GL objects, and compared with the
// software painter of the 3D view on the same mesh.

#include "render/gl_brain.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "app/brain_view.hpp"
#include "cortexa/imaging/reference_mesh.hpp"
#include "gl_offscreen.hpp"
#include "ui/frame.hpp"

namespace cortexa::gui {
namespace {

constexpr int kSize = 400;

// vertices and normals run in parallel and faces index into them. The normals may be empty or too
// short on purpose, as some tests pass them.
struct Mesh {
  std::vector<Vec3f> vertices;
  std::vector<Vec3f> normals;
  std::vector<MeshFace> faces;
};

// Unpacks the interleaved sphere: six floats a vertex, position first and then normal, and three
// indices a face.
Mesh sphere_mesh() {
  const UnitSphere s = build_unit_sphere();
  Mesh m;
  // Adding 5 to i, rather than subtracting from the size, keeps the unsigned comparison right for
  // an empty list and skips an incomplete last vertex.
  for (std::size_t i = 0; i + 5 < s.vertices.size(); i += 6) {
    m.vertices.push_back({s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]});
    m.normals.push_back({s.vertices[i + 3], s.vertices[i + 4], s.vertices[i + 5]});
  }
  for (std::size_t i = 0; i + 2 < s.indices.size(); i += 3) {
    m.faces.push_back({s.indices[i], s.indices[i + 1], s.indices[i + 2]});
  }
  return m;
}

// The view of the checks: the unit sphere head-on, opaque monochrome cortex
// on the light palette, no cut.
GlBrainRenderParams front_params() {
  GlBrainRenderParams p;
  p.viewport_px = {kSize, kSize};
  p.yaw = 0.0f;
  p.pitch = 0.0f;
  p.zoom = 1.0f;
  p.opacity = 1.0f;
  p.material = 3;
  p.is_dark = false;
  // The sphere ends at y = 1, so a plane at 1.1 lies above all of it.
  p.clip_plane = 1.1f;
  p.show_cortex = true;
  p.show_lesions = true;
  p.xray_lesions = false;
  return p;
}

struct Pixels {
  std::vector<std::uint8_t> rgba;
  // Rows run from the top, four bytes a pixel, and x and y must lie in 0 to 399. Pixel (200, 200)
  // starts at byte (200 * 400 + 200) * 4 = 320800.
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4]; }
  // draw() clears alpha to 0, so an alpha above 127 means that something at least about half
  // opaque was drawn here.
  bool covered(int x, int y) const { return at(x, y)[3] > 127; }
  int covered_count() const {
    int n = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) n += covered(x, y) ? 1 : 0;
    }
    return n;
  }
};

// Each test gets its own context and renderer. Tests fill the renderer with upload(), get a
// picture from draw(), and both check for GL errors at once, so an error is reported at the step
// that raised it.
class GlBrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes GoogleTest skip the test body, so tests can use the context
    // and renderer without checking them again.
    ASSERT_TRUE(gl_.ok()) << gl_.error();
    Result<GlBrainRenderer> created = GlBrainRenderer::create();
    ASSERT_TRUE(created) << created.error();
    renderer_ = std::move(created).value();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, and without a context there is nothing for GL calls
    // to act on.
    if (!gl_.ok()) return;
    // Destroyed here by hand, while the context is current, so that the check below also sees
    // errors raised by the clean-up.
    renderer_.destroy();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  Pixels draw(const GlBrainRenderParams& params) {
    // Clearing to transparent black first keeps the pixels of an earlier draw out of this picture,
    // which covered() relies on.
    gl_.clear();
    renderer_.paint(params);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return Pixels{gl_.read_rgba()};
  }
  void upload(std::uint64_t key, const Mesh& m) {
    renderer_.upload_cortex_mesh(key, m.vertices, m.normals, m.faces);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Asks GL for the byte size of the buffer's storage, which shows whether an upload really
  // replaced it. The binding goes back to 0 so that later drawing does not find this buffer bound.
  GLint buffer_size(GLuint buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
  }

  // Declared before the renderer, so the context is destroyed after it.
  test::OffscreenGl gl_{kSize, kSize};
  GlBrainRenderer renderer_;
};

TEST(UnitSphere, HasTheRingLayoutAndFacesOutwards) {
  const Mesh m = sphere_mesh();
  EXPECT_EQ(m.vertices.size(), 551u);
  EXPECT_EQ(m.faces.size(), 952u);
  for (std::size_t i = 0; i < m.vertices.size(); ++i) {
    const Vec3f& v = m.vertices[i];
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0f, 1e-5f) << "vertex " << i;
  }
  // The cross product of two edges gives the face normal, and its dot product with the corner sum
  // (three times the centroid) is positive when it points away from the origin. For corners
  // (1,0,0), (0,1,0), (0,0,1) the normal is (1,1,1), the sum is (1,1,1) and the result is 3;
  // swapping two corners gives -3.
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const Vec3f& a = m.vertices[m.faces[f][0]];
    const Vec3f& b = m.vertices[m.faces[f][1]];
    const Vec3f& c = m.vertices[m.faces[f][2]];
    const Vec3f e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3f e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3f n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float outward = n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) + n[2] * (a[2] + b[2] + c[2]);
    EXPECT_GT(outward, 0.0f) << "face " << f << " is wound inwards";
  }
}

TEST_F(GlBrainTest, UnitSphereIsTheProjectedDiscShadedLikeTheFrontNormal) {
  upload(1, sphere_mesh());
  const Pixels px = draw(front_params());
  // Silhouette of the unit sphere seen from 3.2: scale * sin / (3.2 - cos) at
  // cos = 1 / 3.2, scale 0.45 * 400.
  const double c = 1.0 / 3.2;
  const double radius = 180.0 * std::sqrt(1.0 - c * c) / (3.2 - c);
  ASSERT_NEAR(radius, 59.2, 0.05);
  // About 11016 pixels. The 3 percent, some 330 pixels, leaves room for the flat faces, which lie
  // inside the true sphere, and for pixels on the edge.
  const double area = std::numbers::pi * radius * radius;
  EXPECT_NEAR(px.covered_count(), area, 0.03 * area);

  // In the middle of the disc the sphere's normal points straight at the viewer, which is why the
  // software painter can be asked for the normal (0, 0, 1) below.
  const std::uint8_t* centre = px.at(200, 200);
  EXPECT_NEAR(centre[0], 192, 2);
  EXPECT_NEAR(centre[1], 196, 2);
  EXPECT_NEAR(centre[2], 202, 2);
  EXPECT_EQ(centre[3], 255);
  // The software painter shades the same normal to the same colour.
  const Rgba8 soft = shade_front_face({0, 0, 1}, CortexStyle{3, true, 1.0f, 1.1f});
  EXPECT_NEAR(soft.r, centre[0], 2);
  EXPECT_NEAR(soft.g, centre[1], 2);
  EXPECT_NEAR(soft.b, centre[2], 2);
}

TEST_F(GlBrainTest, MissingOrMismatchedNormalsAreComputedFromTheFaces) {
  const Mesh with = sphere_mesh();
  upload(1, with);
  const Pixels reference = draw(front_params());
  struct Case {
    const char* name;
    std::size_t normal_count;
  } cases[] = {{"no normals", 0}, {"one normal short", with.vertices.size() - 1}};
  // Key 1 already holds the reference mesh. A repeated key uploads nothing, so each case needs a
  // new one, or the reference would be compared with itself.
  std::uint64_t key = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = with;
    // Both counts only shrink the list, to 0 or from 551 to 550, so the fill value is never used.
    // The second case leaves a list that no longer matches the vertices.
    m.normals.resize(c.normal_count, Vec3f{1, 0, 0});
    upload(key++, m);
    const Pixels px = draw(front_params());
    // Probes off the seam at x = 0, where the duplicated vertices get the
    // faces of one side only.
    const int probes[][2] = {{225, 200}, {175, 215}, {215, 170}};
    for (const auto& q : probes) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(px.at(q[0], q[1])[k], reference.at(q[0], q[1])[k], 2) << q[0] << "," << q[1];
    }
  }
}

TEST_F(GlBrainTest, ZoomAndViewportGuards) {
  upload(1, sphere_mesh());
  // Pairs that must give the same picture.
  struct Case {
    const char* name;
    float zoom;
    float same_as;
  } cases[] = {{"zoom 0 draws as 0.05", 0.0f, 0.05f},
               {"negative zoom draws as 0.05", -3.0f, 0.05f},
               {"NaN draws as 1", std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {"infinity draws as 1", std::numeric_limits<float>::infinity(), 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlBrainRenderParams a = front_params();
    a.zoom = c.zoom;
    GlBrainRenderParams b = front_params();
    b.zoom = c.same_as;
    const Pixels pa = draw(a);
    const Pixels pb = draw(b);
    // Without this, two empty pictures would pass the comparison below.
    EXPECT_GT(pb.covered_count(), 0);
    // The bytes must match exactly, with no tolerance, since both draws should end up with the
    // very same zoom.
    EXPECT_EQ(pa.rgba, pb.rgba);
  }
  // A side of 1 pixel or less, or one that is not a number, draws nothing. The first pair shows
  // that exactly 1 is already refused.
  const float bad_sizes[][2] = {{1.0f, 400.0f}, {400.0f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 400.0f}};
  for (const auto& size : bad_sizes) {
    GlBrainRenderParams p = front_params();
    p.viewport_px = {size[0], size[1]};
    EXPECT_EQ(draw(p).covered_count(), 0) << size[0] << " x " << size[1];
  }
}

TEST_F(GlBrainTest, AxialCutRemovesTheCortexAboveAndTheLesionsBeyondIt) {
  upload(1, sphere_mesh());
  GlBrainRenderParams p = front_params();
  const Pixels whole = draw(p);
  p.clip_plane = 0.2f;
  const Pixels cut = draw(p);
  // A point at y = 0.2 rises at most 180 * 0.2 / (3.2 - 1) = 16.4 px above the
  // centre row; the cut sphere's open inside shows below that.
  const int highest_allowed = static_cast<int>(std::floor(200.0 - 180.0 * 0.2 / 2.2 - 1.0));
  int whole_above = 0;
  int cut_above = 0;
  // highest_allowed is floor(200 - 16.36 - 1) = 182, so rows 0 to 181 are counted. The whole
  // sphere reaches up to about row 200 - 59 = 141, which puts some 40 of its rows in this range.
  for (int y = 0; y < highest_allowed; ++y) {
    for (int x = 0; x < kSize; ++x) {
      whole_above += whole.covered(x, y) ? 1 : 0;
      cut_above += cut.covered(x, y) ? 1 : 0;
    }
  }
  // Shows that these rows were well filled before the cut, so the zero below is the work of the
  // plane.
  EXPECT_GT(whole_above, 1000);
  EXPECT_EQ(cut_above, 0);
  EXPECT_TRUE(cut.covered(200, 230));

  // Lesions alone: the one above the plane is not drawn.
  p.show_cortex = false;
  // The order matters, as the lines below index it: the first lesion is at y = 0.5, above the
  // plane at 0.2, and the second at y = -0.5, below it.
  p.lesions = {GlLesionInstance{{-0.4f, 0.5f, 0.0f}, 0.1f, false, false},
               GlLesionInstance{{0.4f, -0.5f, 0.0f}, 0.1f, false, false}};
  const BrainCamera camera = make_brain_camera(0, 0, 1, kSize, kSize);
  // The software view's camera finds the pixels to probe. Its angles, zoom and size must match
  // front_params(), and (200, 200) is the middle of the viewport, as no pan is set.
  const auto screen = [&](const Vec3f& c) { return view_to_screen(camera, {200, 200}, rotate_to_view(camera, c)); };
  const Vec2f above = screen(p.lesions[0].centre);
  const Vec2f below = screen(p.lesions[1].centre);
  const Pixels lesions = draw(p);
  EXPECT_FALSE(lesions.covered(static_cast<int>(above.x), static_cast<int>(above.y)));
  // Stops the test if nothing was drawn, as the colour check after it would then read the cleared
  // background.
  ASSERT_TRUE(lesions.covered(static_cast<int>(below.x), static_cast<int>(below.y)));
  const std::uint8_t* red = lesions.at(static_cast<int>(below.x), static_cast<int>(below.y));
  EXPECT_GT(red[0], 2 * red[1]);  // the lesion core RGB(225,29,72)
  // With the plane raised above everything the first lesion appears at the same pixel, which
  // proves that the plane hid it before and the probe was in the right place.
  p.clip_plane = 1.1f;
  EXPECT_TRUE(draw(p).covered(static_cast<int>(above.x), static_cast<int>(above.y)));
}

TEST_F(GlBrainTest, SeeThroughCortexShowsALesionInside) {
  upload(1, sphere_mesh());
  GlBrainRenderParams p = front_params();
  p.lesions = {GlLesionInstance{{0, 0, 0}, 0.3f, false, false}};
  const Pixels opaque = draw(p);
  // Only the opacity changes between the two pictures, so a difference at the centre comes from
  // what lies behind the front surface.
  p.opacity = 0.5f;
  const Pixels thin = draw(p);
  const std::uint8_t* o = opaque.at(200, 200);
  const std::uint8_t* t = thin.at(200, 200);
  EXPECT_NEAR(o[0], 192, 2);  // the cortex hides it
  // The opaque cortex has red 4 below green here (192 against 196), so a lead of more than 40 can
  // only come from the lesion.
  EXPECT_GT(static_cast<int>(t[0]) - static_cast<int>(t[1]), 40) << "red lesion under half-opaque cortex";
}

TEST_F(GlBrainTest, RepeatedMeshKeyUploadsNothing) {
  upload(7, sphere_mesh());
  const GLint sphere_bytes = buffer_size(renderer_.cortex_vbo);
  // The buffer takes 24 bytes a vertex, so 13224 here, and the index count is three for each of
  // the 952 faces.
  EXPECT_EQ(sphere_bytes, 551 * 24);
  EXPECT_EQ(renderer_.cortex_index_count, 2856);

  const Mesh triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}};
  // Different data under the key already in use is ignored: the renderer compares the key and not
  // the contents, so a changed mesh must come with a new key.
  upload(7, triangle);
  EXPECT_EQ(buffer_size(renderer_.cortex_vbo), sphere_bytes);
  EXPECT_EQ(renderer_.cortex_index_count, 2856);

  // The buffer shrinks to 72 bytes, so its storage is replaced and not just overwritten at the
  // front. It keeps 24 bytes a vertex although no normals are given.
  upload(8, triangle);
  EXPECT_EQ(buffer_size(renderer_.cortex_vbo), 3 * 24);
  EXPECT_EQ(renderer_.cortex_index_count, 3);

  // Faces out of range are left out; an empty list clears the cortex.
  const Mesh partly_bad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}, {0, 1, 3}, {9, 1, 2}}};
  // Three vertices allow the indices 0 to 2. The faces that name vertex 3 and vertex 9 are dropped
  // whole, which leaves one face and three indices.
  upload(9, partly_bad);
  EXPECT_EQ(renderer_.cortex_index_count, 3);
  upload(10, Mesh{{{0, 0, 0}}, {}, {}});
  EXPECT_EQ(renderer_.cortex_index_count, 0);
  EXPECT_EQ(draw(front_params()).covered_count(), 0);
}

// A solid image of `side` x `side` pixels.
std::vector<std::uint8_t> solid(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba;
  // Four bytes a pixel with full alpha, so a side of 8 gives 256 bytes.
  for (int i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  return rgba;
}

GlBrainRenderParams plane_params(std::vector<std::uint8_t> rgba, std::uint64_t w, std::uint64_t h,
                                 std::uint64_t key) {
  GlBrainRenderParams p = front_params();
  p.pitch = 0.9f;  // looking down onto the axial plane
  // With the cortex hidden, the probed pixel shows the slice plane alone.
  p.show_cortex = false;
  p.clip_plane = 0.2f;
  p.show_slice_plane = 1;
  p.plane_rgba = std::move(rgba);
  p.plane_width = w;
  p.plane_height = h;
  p.plane_key = key;
  return p;
}

TEST_F(GlBrainTest, SlicePlaneIsUploadedOncePerKeyAndSize) {
  const Pixels white = draw(plane_params(solid(8, 255, 255, 255), 8, 8, 5));
  const std::uint8_t* w = white.at(200, 200);
  EXPECT_GT(w[0], 200);
  EXPECT_GT(w[1], 200);
  EXPECT_EQ(renderer_.uploaded_plane_key, 5u);

  // Same key and size: the texture keeps the white image.
  const Pixels still_white = draw(plane_params(solid(8, 255, 0, 0), 8, 8, 5));
  // A red texture would leave green near 0, so a high green value proves that the second image was
  // not uploaded.
  EXPECT_GT(still_white.at(200, 200)[1], 200);

  // The same red image under a new key does replace the texture.
  const Pixels red = draw(plane_params(solid(8, 255, 0, 0), 8, 8, 6));
  EXPECT_GT(red.at(200, 200)[0], 200);
  EXPECT_LT(red.at(200, 200)[1], 30);

  // Same key, new size: uploaded again.
  const Pixels green = draw(plane_params(solid(4, 0, 255, 0), 4, 4, 6));
  // The key is still 6 but the image is now 4 x 4, so the size counts as well as the key.
  EXPECT_GT(green.at(200, 200)[1], 200);
  EXPECT_EQ(renderer_.uploaded_plane_width, 4u);
}

TEST_F(GlBrainTest, SlicePlaneNeedsAWholeImageAndTheFlagAtOne) {
  // A whole image needs width * height * 4 bytes, 64 for 4 x 4. In the overflow case the product
  // is 2^80 pixels, which wraps to 0 in 64 bits, so a plain multiplication would take 64 bytes for
  // enough.
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint64_t w, h;
    std::uint8_t flag;
    bool drawn;
  } cases[] = {
      {"whole 4 x 4 image", 64, 4, 4, 1, true},
      {"one byte short", 63, 4, 4, 1, false},
      {"zero width", 64, 0, 4, 1, false},
      {"overflowing size", 64, std::uint64_t{1} << 40, std::uint64_t{1} << 40, 1, false},
      {"flag 2 is not 1", 64, 4, 4, 2, false},
      {"flag 0", 64, 4, 4, 0, false},
  };
  // A new key for each case, so a refused image cannot be mistaken for the texture that an earlier
  // case left behind.
  std::uint64_t key = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rgba = solid(4, 255, 255, 255);
    // solid() returns 64 bytes, so only the case with 63 changes: it loses the last alpha byte.
    rgba.resize(c.bytes, 255);
    GlBrainRenderParams p = plane_params(rgba, c.w, c.h, key++);
    p.show_slice_plane = c.flag;
    // The first case proves that the plane covers this pixel, which gives the false cases their
    // meaning.
    EXPECT_EQ(draw(p).covered(200, 200), c.drawn);
  }
}

TEST_F(GlBrainTest, SecondDestroySparesObjectsMadeAfterTheFirst) {
  upload(1, sphere_mesh());
  renderer_.destroy();
  EXPECT_FALSE(glIsProgram(renderer_.mesh_program));
  // GL hands out the freed names again.
  GLuint buffers[5] = {};
  glGenBuffers(5, buffers);
  // glGenBuffers only reserves names. A buffer object exists from its first binding, and until
  // then glIsBuffer would report false.
  for (GLuint b : buffers) glBindBuffer(GL_ARRAY_BUFFER, b);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLuint program = glCreateProgram();
  // If destroy() kept its old names, this call would delete the new buffers and program that may
  // have been given the same names.
  renderer_.destroy();
  for (GLuint b : buffers) EXPECT_TRUE(glIsBuffer(b)) << "buffer " << b;
  EXPECT_TRUE(glIsProgram(program));
  // Calls after destroy do nothing.
  renderer_.upload_cortex_mesh(2, sphere_mesh().vertices, {}, sphere_mesh().faces);
  // The key of the first upload is still there, so the upload after destroy() returned before
  // recording key 2.
  EXPECT_EQ(renderer_.uploaded_mesh_key, 1u);
  EXPECT_EQ(draw(front_params()).covered_count(), 0);
  // These objects belong to the test and not to the renderer, so they are freed here. TearDown
  // then calls destroy() a third time.
  glDeleteBuffers(5, buffers);
  glDeleteProgram(program);
}

TEST(GlBrainSlot, StartUpFillsTheSlotAndExitFreesTheRenderer) {
  // Declared before the app, so the context still exists while the app and whatever it holds are
  // destroyed.
  test::OffscreenGl gl(64, 64);
  ASSERT_TRUE(gl.ok()) << gl.error();
  CortexaAppGui app;
  install_brain_renderer(app);
  ASSERT_TRUE(app.gl_renderer_ready);
  ASSERT_TRUE(app.gl_renderer && app.gl_renderer->renderer);
  // The name is copied out now because the slot is empty after exit, and glIsProgram still has to
  // be asked about it.
  const GLuint program = app.gl_renderer->renderer->mesh_program;
  EXPECT_TRUE(glIsProgram(program));
  on_exit(app, true);
  EXPECT_FALSE(app.gl_renderer->renderer) << "the slot is empty after exit";
  EXPECT_FALSE(glIsProgram(program)) << "the last owner freed the GL objects";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// --- both paths --------------------------------------------------------------

// Pixels whose centre lies inside one of the software painter's triangles.
std::vector<bool> rasterise(const std::vector<Primitive3D>& prims, const std::vector<PaintStep>& steps) {
  // Builds the union of all triangles named by the paint steps. The steps hold indices into prims,
  // so both must come from the same, already sorted list. Colour and depth play no part.
  std::vector<bool> mask(static_cast<std::size_t>(kSize) * kSize, false);
  for (const PaintStep& step : steps) {
    for (std::size_t i : step.triangles) {
      const auto& t = prims[i].points;
      const float minx = std::min({t[0].x, t[1].x, t[2].x});
      const float maxx = std::max({t[0].x, t[1].x, t[2].x});
      const float miny = std::min({t[0].y, t[1].y, t[2].y});
      const float maxy = std::max({t[0].y, t[1].y, t[2].y});
      // Twice the signed area of the triangle a, b, (x, y); the sign tells on which side of the
      // line the point lies. For a = (0,0), b = (10,0) and the point (2,3) it is 10 * 3 - 0 * 2 =
      // 30.
      const auto edge = [](Vec2f a, Vec2f b, float x, float y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      };
      // The bounding box is clamped to the image, so triangles that reach past the edge never
      // index outside the mask.
      for (int y = std::max(0, static_cast<int>(miny)); y <= std::min(kSize - 1, static_cast<int>(maxy)); ++y) {
        for (int x = std::max(0, static_cast<int>(minx)); x <= std::min(kSize - 1, static_cast<int>(maxx)); ++x) {
          const float px = x + 0.5f;
          const float py = y + 0.5f;
          const float e0 = edge(t[0], t[1], px, py);
          const float e1 = edge(t[1], t[2], px, py);
          const float e2 = edge(t[2], t[0], px, py);
          // Either winding is accepted. A centre that lies exactly on a shared edge counts for
          // both triangles, which does no harm as the mask only ever turns true.
          if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
            mask[static_cast<std::size_t>(y) * kSize + x] = true;
          }
        }
      }
    }
  }
  return mask;
}

TEST_F(GlBrainTest, SoftwareAndGlSilhouettesAgree) {
  Result<ReferenceMeshJson> brain = load_reference_mesh();
  ASSERT_TRUE(brain) << brain.error();
  struct Case {
    const char* name;
    Mesh mesh;
    float yaw, pitch, zoom, pan_x, pan_y, clip;
  } cases[] = {
      {"unit sphere, isometric, panned", sphere_mesh(), 0.785f, 0.38f, 1.05f, 12.0f, -8.0f, 1.1f},
      {"template brain, isometric", Mesh{brain->vertices, brain->normals, brain->faces}, 0.785f, 0.38f, 1.05f, 0.0f,
       0.0f, 1.1f},
      {"template brain from the side, zoomed, cut", Mesh{brain->vertices, brain->normals, brain->faces}, -1.57f, 0.2f,
       1.6f, -20.0f, 15.0f, 0.3f},
  };
  std::uint64_t key = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each mesh needs its own key, or the renderer would keep drawing the first one.
    upload(key++, c.mesh);
    GlBrainRenderParams p = front_params();
    p.yaw = c.yaw;
    p.pitch = c.pitch;
    p.zoom = c.zoom;
    p.pan_px = {c.pan_x, c.pan_y};
    p.clip_plane = c.clip;
    const Pixels gl = draw(p);

    // The software half gets the same angles, zoom and cut. Its origin is the middle of the
    // viewport plus the pan, matching pan_px on the GL side.
    const BrainCamera camera = make_brain_camera(c.yaw, c.pitch, c.zoom, kSize, kSize);
    const Vec2f origin{200 + c.pan_x, 200 + c.pan_y};
    const auto verts = project_vertices(camera, origin, c.mesh.vertices, c.mesh.normals, c.mesh.faces, 0, c.clip);
    auto prims = build_cortex_triangles(verts, c.mesh.faces, CortexStyle{3, true, 1.0f, c.clip});
    // Sorting comes before planning because the steps refer to positions in the sorted list.
    sort_primitives(prims);
    const auto soft = rasterise(prims, plan_software_paint(prims, ViewRect{0, 0, kSize, kSize}, false));

    // Counts the intersection and the union of the two silhouettes, pixel by pixel.
    int both = 0;
    int either = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const bool a = gl.covered(x, y);
        const bool b = soft[static_cast<std::size_t>(y) * kSize + x];
        both += a && b ? 1 : 0;
        either += a || b ? 1 : 0;
      }
    }
    // Keeps the division below away from zero and stops two nearly empty pictures from passing as
    // equal.
    ASSERT_GT(either, 1000);
    const double iou = static_cast<double>(both) / either;
    // The key has already moved on in upload(), so key - 1 numbers the properties from iou_1.
    RecordProperty(std::string("iou_") + std::to_string(key - 1), std::to_string(iou));
    std::printf("%s: IoU %.4f over %d pixels\n", c.name, iou, either);
    // With 10000 shared pixels out of 10200 in the union the ratio is 0.980, which passes; 9800
    // shared would give 0.961 and fail.
    EXPECT_GT(iou, 0.97);
  }
}

}  // namespace
}  // namespace cortexa::gui
