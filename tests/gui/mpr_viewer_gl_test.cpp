// The multiplanar view under a real GL context (EGL surfaceless, Mesa):
// pane textures are RGBA8, linear, clamped and replaced in place; ImGui frames
// with a synthetic pointer move the crosshair, step slices and set the window
// the way the state's rules say.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <vector>

#include "app/mpr_state.hpp"
#include "render/mpr_textures.hpp"
#include "ui/mpr_viewer.hpp"

namespace cortexa::gui {
namespace {

// A GL 3.3 core context without a surface.
class EglContext {
 public:
  EglContext() {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display != nullptr) display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_API);
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display_, config_attribs, &config, 1, &count);
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attribs);
    if (context_ != EGL_NO_CONTEXT) ok_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~EglContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  bool ok() const { return ok_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

SliceImage solid(std::size_t w, std::size_t h, std::uint8_t value) {
  return SliceImage{w, h, std::vector<std::uint8_t>(w * h * 4, value)};
}

std::vector<std::uint8_t> read_back(GLuint name, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> out(w * h * 4);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

TEST(MprTextures, Rgba8LinearClampedAndReplacedInPlace) {
  EglContext gl;
  if (!gl.ok()) GTEST_SKIP() << "no EGL surfaceless GL context";
  std::optional<MprTexture> slot;
  EXPECT_FALSE(upload_mpr_texture(slot, SliceImage{}));
  EXPECT_FALSE(upload_mpr_texture(slot, SliceImage{2, 2, std::vector<std::uint8_t>(15)}));
  EXPECT_FALSE(slot);

  SliceImage first = solid(3, 2, 10);
  first.rgba[4] = 200;  // pixel (row 0, column 1), red
  ASSERT_TRUE(upload_mpr_texture(slot, first));
  ASSERT_TRUE(slot);
  const GLuint name = slot->gl_name;
  EXPECT_EQ(read_back(name, 3, 2), first.rgba);
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, name);
  const std::pair<GLenum, GLint> params[] = {{GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                                             {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                             {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                             {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}};
  for (const auto& [param, expected] : params) {
    glGetTexParameteriv(GL_TEXTURE_2D, param, &value);
    EXPECT_EQ(value, expected);
  }
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
  EXPECT_EQ(value, GL_RGBA8);

  const SliceImage same_size = solid(3, 2, 77);
  ASSERT_TRUE(upload_mpr_texture(slot, same_size));
  EXPECT_EQ(slot->gl_name, name);
  EXPECT_EQ(read_back(name, 3, 2), same_size.rgba);
  const SliceImage bigger = solid(5, 4, 33);
  ASSERT_TRUE(upload_mpr_texture(slot, bigger));
  EXPECT_EQ(slot->gl_name, name);
  EXPECT_EQ(slot->width, 5u);
  EXPECT_EQ(read_back(name, 5, 4), bigger.rgba);
  // A wrong-shaped image leaves the texture as it was.
  EXPECT_FALSE(upload_mpr_texture(slot, SliceImage{5, 4, std::vector<std::uint8_t>(8)}));
  EXPECT_EQ(read_back(name, 5, 4), bigger.rgba);

  NativeMprState state;
  state.axial_texture = slot;
  state.axial_key = PaneTextureKey{};
  release_mpr_textures(state);
  EXPECT_FALSE(state.axial_texture || state.axial_key);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ImGui without a platform back end: frames are fed a pointer by hand and
// the draw data is discarded (nothing here needs pixels).
class ImGuiFrames {
 public:
  ImGuiFrames() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1320, 860);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(); }
  // One frame drawing the view in a full-window panel.
  std::optional<std::string> frame(NativeMprState& state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    auto message = render_native_mpr_view(state, true, true, ImVec4(0.2f, 0.4f, 0.9f, 1), ImVec4(0.9f, 0.2f, 0.3f, 1),
                                          ImVec4(0.2f, 0.8f, 0.4f, 1), ImVec4(0.9f, 0.7f, 0.1f, 1));
    ImGui::End();
    ImGui::Render();
    ImGui::GetIO().MouseWheel = 0.0f;
    return message;
  }
};

// The screen rectangle of the child window whose id starts with `id`.
MprRect child_rect(const char* id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (ImGuiWindow* w : g.Windows) {
    if (std::strstr(w->Name, id) != nullptr) return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
  }
  ADD_FAILURE() << "no window " << id;
  return {};
}

TEST(MprViewFrames, PointerDrivesTheCrosshairSlicesAndWindow) {
  EglContext gl;
  if (!gl.ok()) GTEST_SKIP() << "no EGL surfaceless GL context";
  ImGuiFrames ui;
  ImGuiIO& io = ImGui::GetIO();

  MriVolume v;
  v.dims = {64, 48, 20};
  v.data.assign(64 * 48 * 20, 50.0f);
  v.p1 = 0.0f;
  v.p99 = 100.0f;
  MriVolume mask = v;
  std::fill(mask.data.begin(), mask.data.end(), 0.0f);
  for (std::size_t x = 10; x < 14; ++x)
    for (std::size_t y = 30; y < 34; ++y) mask.data[x + 64 * (y + 48 * 7)] = 1.0f;
  NativeMprState state;
  state.set_volume(std::make_shared<const MriVolume>(v), std::make_shared<const MriVolume>(mask));
  ASSERT_EQ(state.cursor_z, 7u);

  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  ui.frame(state);
  ASSERT_TRUE(state.axial_texture && state.coronal_texture && state.sagittal_texture);
  EXPECT_EQ(state.axial_texture->width, 64u);
  EXPECT_EQ(state.coronal_texture->height, 20u);
  EXPECT_EQ(state.axial_key, pane_texture_key(state, SliceAxis::Axial, true));

  // A click on the bottom edge of the axial image: y 0; x under the pointer.
  const MprRect axial = fit_pane_image(child_rect("mpr_pane_axial"), slice_aspect(v, SliceAxis::Axial));
  io.MousePos = ImVec2(axial.x + axial.width * (40.5f / 64.0f), axial.y + axial.height);
  io.MouseDown[0] = true;
  ui.frame(state);
  io.MouseDown[0] = false;
  ui.frame(state);
  EXPECT_EQ(state.cursor_y, 0u);
  EXPECT_EQ(state.cursor_x, 40u);
  EXPECT_EQ(state.cursor_z, 7u);

  // One wheel notch over the coronal pane steps its slice (y) only.
  const MprRect coronal = child_rect("mpr_pane_coronal");
  io.MousePos = ImVec2(coronal.x + coronal.width / 2, coronal.y + coronal.height / 2);
  ui.frame(state);
  io.MouseWheel = 1.0f;
  ui.frame(state);
  EXPECT_EQ(state.cursor_y, 1u);
  EXPECT_EQ(state.cursor_x, 40u);
  ui.frame(state);
  EXPECT_EQ(state.cursor_y, 1u);  // the delta was one frame's

  // A 100-point right drag widens the window by 100 * (p99 - p1) * 0.005.
  const float width_before = state.window_width;
  io.MouseDown[1] = true;
  ui.frame(state);
  io.MousePos.x += 100.0f;
  ui.frame(state);
  io.MouseDown[1] = false;
  ui.frame(state);
  EXPECT_FLOAT_EQ(state.window_width, width_before + 50.0f);
  EXPECT_EQ(state.axial_key, pane_texture_key(state, SliceAxis::Axial, true));  // re-rendered with the new window

  release_mpr_textures(state);
}

}  // namespace
}  // namespace cortexa::gui
