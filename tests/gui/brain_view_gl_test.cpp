// The 3D view in real ImGui frames on an offscreen GL context: a synthetic
// pointer hovers, clicks, drags and scrolls; the OpenGL and the software path
// draw the same model into the same place.

#include "ui/brain_view.hpp"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <memory>

#include "app/brain_tab_actions.hpp"
#include "gl_offscreen.hpp"
#include "render/gl_brain.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {
namespace {

// The view is smaller than the window, which leaves room to put the pointer beside it.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr float kViewW = 600;
constexpr float kViewH = 500;

Brain3DResponse sphere_model() {
  Brain3DResponse m;
  m.success = true;
  const UnitSphere s = build_unit_sphere();
  // The sphere's vertices are interleaved, three position floats and then three normal floats,
  // hence the step of 6. The i + 5 bound keeps an incomplete last group from being read.
  for (std::size_t i = 0; i + 5 < s.vertices.size(); i += 6) {
    m.vertices.push_back({s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]});
    m.normals.push_back({s.vertices[i + 3], s.vertices[i + 4], s.vertices[i + 5]});
  }
  for (std::size_t i = 0; i + 2 < s.indices.size(); i += 3) {
    m.faces.push_back({s.indices[i], s.indices[i + 1], s.indices[i + 2]});
  }
  const auto lesion = [](std::size_t id, Vec3f c) {
    Lesion3D l;
    l.id = id;
    l.center = c;
    l.radius = 0.08f;
    l.location = "перивентрикулярная";
    return l;
  };
  // Both centres lie outside the unit sphere on the side facing the viewer. At zoom 1 the scale is
  // 500 * 0.45 = 225, so lesion 4 is at the view's centre and lesion 9 is 225 * 0.6 / 2.3 = 59
  // points to the right and 29 up. Each can be picked within about 20 points, so the two areas do
  // not overlap.
  m.lesions = {lesion(4, {0.0f, 0.0f, 1.05f}), lesion(9, {0.6f, 0.3f, 0.9f})};
  return m;
}

class BrainViewFrames : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown, which therefore checks the context
  // again.
  void SetUp() override {
    ASSERT_TRUE(gl_.ok()) << gl_.error();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    configure_clinical_fonts_and_style();
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    install_brain_renderer(app_);
    ASSERT_TRUE(app_.gl_renderer_ready);
    const Brain3DResponse model = sphere_model();
    app_.brain3d = model;
    app_.brain3d_mesh = std::make_shared<Brain3DMesh>(Brain3DMesh{model.vertices, model.normals, model.faces});
    app_.brain3d_version = 1;
    // With no rotation and zoom 1 the tests can work out screen positions and angle changes by
    // hand.
    app_.brain_yaw = 0.0f;
    app_.brain_pitch = 0.0f;
    app_.brain_zoom = 1.0f;
    app_.cortex_opacity = 1.0f;
    app_.cortex_material = 3;
    app_.show_axes = false;
    app_.selected_lesion.reset();
  }
  void TearDown() override {
    if (!gl_.ok()) return;
    on_exit(app_, true);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    // Read after the clean-up, so an error left behind by the frames or by the release of GL
    // objects fails the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // One frame with the pointer at `pointer` and the primary button as given.
  void frame(ImVec2 pointer, bool down = false, float wheel = 0.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    // The input is written straight into the ImGui state before NewFrame, which derives movement
    // and button edges by comparing it with the previous frame.
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    io.MouseWheel = wheel;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    // NoMove pins the host window, so a drag cannot shift the view under the pointer.
    ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    // The rectangle is kept for the tests, which place the pointer relative to it. At least one
    // frame must run before rect_ or lesion_on_screen is used.
    rect_ = draw_brain_view(app_, ThemeColors::for_mode(true), kViewW, kViewH);
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, kWidth, kHeight);
    gl_.clear(40, 40, 40, 255);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  }

  // Screen position of a lesion with the state's camera.
  ImVec2 lesion_on_screen(std::size_t index) {
    const BrainCamera camera = make_brain_camera(app_.brain_yaw, app_.brain_pitch, app_.brain_zoom, kViewW, kViewH);
    // The projection is centred on the rectangle and does not add brain_pan, so the result holds
    // for a view that has not been panned.
    const Vec2f s = view_to_screen(camera, rect_.centre(), rotate_to_view(camera, app_.brain3d->lesions[index].center));
    return ImVec2(s.x, s.y);
  }

  test::OffscreenGl gl_{kWidth, kHeight};
  CortexaAppGui app_;
  ViewRect rect_;
};

TEST_F(BrainViewFrames, HoverThenAClickWithoutDragSelects) {
  for (int i = 0; i < 3; ++i) frame(ImVec2(5, 5));
  ASSERT_FLOAT_EQ(rect_.width(), kViewW);
  ASSERT_FLOAT_EQ(rect_.height(), kViewH);
  const ImVec2 on = lesion_on_screen(1);
  frame(on);
  frame(on);
  EXPECT_EQ(app_.hovered_lesion, 9u);
  EXPECT_FALSE(app_.selected_lesion);
  // Press and release need a frame each, because ImGui sees a click as a change of the button
  // between frames.
  frame(on, true);
  frame(on, false);
  EXPECT_EQ(app_.selected_lesion, 9u);
  // A click on empty space keeps the selection.
  const ImVec2 empty(rect_.left + 20, rect_.top + 60);
  // This point is 280 left of the view's centre and 190 above it, while the sphere's outline has a
  // radius of about 225 / sqrt(3.2² - 1) = 74, so neither a lesion nor the cortex is under it.
  frame(empty);
  EXPECT_FALSE(app_.hovered_lesion);
  frame(empty, true);
  frame(empty, false);
  EXPECT_EQ(app_.selected_lesion, 9u);
}

TEST_F(BrainViewFrames, DragTurnsAndDoesNotSelect) {
  for (int i = 0; i < 3; ++i) frame(ImVec2(5, 5));
  const ImVec2 on = lesion_on_screen(0);
  frame(on);
  frame(on, true);
  // One move of (50, 20) turns the model by 0.45 and 0.18 radians. Lesion 4 travels with it to
  // about (45, 17) from the centre, so the release below happens within its picking reach and only
  // the drag keeps it from being selected.
  frame(ImVec2(on.x + 50, on.y + 20), true);
  EXPECT_NEAR(app_.brain_yaw, 0.009f * 50, 1e-5f);
  EXPECT_NEAR(app_.brain_pitch, 0.009f * 20, 1e-5f);
  frame(ImVec2(on.x + 50, on.y + 20), false);
  EXPECT_FALSE(app_.selected_lesion) << "a drag that ends on a lesion is not a click";
}

TEST_F(BrainViewFrames, WheelZoomsByLines) {
  for (int i = 0; i < 3; ++i) frame(ImVec2(5, 5));
  const ImVec2 inside(rect_.left + 100, rect_.top + 100);
  frame(inside);
  frame(inside, false, 2.0f);
  // Two wheel lines count as 100 scroll points, which gives a factor of 1.15.
  EXPECT_FLOAT_EQ(app_.brain_zoom, 1.0f * (1.0f + 0.0015f * 100.0f));
  frame(ImVec2(rect_.right + 50, rect_.top + 100), false, 2.0f);
  EXPECT_FLOAT_EQ(app_.brain_zoom, 1.15f) << "the wheel outside the view does nothing";
}

TEST_F(BrainViewFrames, OpenGlAndSoftwarePathsDrawTheSameSilhouette) {
  app_.brain_yaw = 0.785f;
  app_.brain_pitch = 0.38f;
  // A pan differing from zero makes the comparison cover the shift in both paths as well.
  app_.brain_pan = {15.0f, -10.0f};
  app_.show_lesions = false;
  // Reads the framebuffer as it is now, so it must be called after the frame it describes. The
  // margins leave out the strips at the top and bottom of the view, among them the one with the
  // badge.
  const auto mask = [&] {
    const std::vector<std::uint8_t> px = gl_.read_rgba();
    std::vector<bool> out;
    for (int y = static_cast<int>(rect_.top) + 50; y < static_cast<int>(rect_.bottom) - 30; ++y) {
      for (int x = static_cast<int>(rect_.left) + 2; x < static_cast<int>(rect_.right) - 2; ++x) {
        const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        // The view's background is RGB(15, 17, 20); the cortex is far lighter.
        out.push_back(p[0] + p[1] + p[2] > 3 * 60);
      }
    }
    return out;
  };
  // Green text pixels of the "GPU OpenGL 3.3 Core" badge at the top right.
  const auto badge_pixels = [&] {
    const std::vector<std::uint8_t> px = gl_.read_rgba();
    int n = 0;
    for (int y = static_cast<int>(rect_.top) + 12; y < static_cast<int>(rect_.top) + 34; ++y) {
      for (int x = static_cast<int>(rect_.right) - 166; x < static_cast<int>(rect_.right) - 14; ++x) {
        const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        // Counts pixels whose green is bright and well above red, so grey and white pixels do not
        // count.
        n += p[1] > 90 && p[1] > p[0] + 40 ? 1 : 0;
      }
    }
    return n;
  };
  for (int i = 0; i < 3; ++i) frame(ImVec2(5, 5));
  const std::vector<bool> gl = mask();
  EXPECT_GT(badge_pixels(), 20) << "the OpenGL path shows its badge";
  ASSERT_EQ(app_.gl_renderer->renderer->uploaded_mesh_key, 1u) << "the paint callback uploaded the mesh";
  // Switches the path only. The renderer and its uploaded mesh stay in place.
  app_.gl_renderer_ready = false;
  for (int i = 0; i < 2; ++i) frame(ImVec2(5, 5));
  const std::vector<bool> soft = mask();
  EXPECT_EQ(badge_pixels(), 0) << "no badge on the software path";
  int both = 0;
  int either = 0;
  // Compares the masks by intersection over union: 98 shared pixels out of 100 covered by either
  // give 0.98. The few percent of tolerance are for edge pixels, which the two rasterisers may
  // decide differently.
  for (std::size_t i = 0; i < gl.size(); ++i) {
    both += gl[i] && soft[i] ? 1 : 0;
    either += gl[i] || soft[i] ? 1 : 0;
  }
  // Two blank masks would agree perfectly, so a minimum area is required first. It also rules out
  // a division by zero.
  ASSERT_GT(either, 5000);
  const double iou = static_cast<double>(both) / either;
  std::printf("view silhouettes: IoU %.4f over %d pixels\n", iou, either);
  EXPECT_GT(iou, 0.97);
}

TEST_F(BrainViewFrames, PoisonedOrEmptySlotDrawsInSoftware) {
  EXPECT_TRUE(uses_gl_path(app_));
  app_.gl_renderer_ready = false;
  EXPECT_FALSE(uses_gl_path(app_)) << "the user's switch";
  app_.gl_renderer_ready = true;
  app_.gl_renderer->poisoned = true;
  EXPECT_FALSE(uses_gl_path(app_));
  EXPECT_FALSE(renderer_slot_usable(app_.gl_renderer));
  app_.gl_renderer->poisoned = false;
  // Runs here and again in TearDown, so on_exit has to cope with a slot that has already been
  // released.
  on_exit(app_, true);
  EXPECT_FALSE(renderer_slot_usable(app_.gl_renderer));
  // Frames go on without a renderer.
  for (int i = 0; i < 2; ++i) frame(ImVec2(5, 5));
}

}  // namespace
}  // namespace cortexa::gui
