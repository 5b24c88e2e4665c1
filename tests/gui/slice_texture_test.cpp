// The slice texture on a real GL context (EGL, no window): what is uploaded,
// that the old texture is released, and that short pixel data is refused.

#include "ui/slice_texture.hpp"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "egl_context.hpp"

namespace cortexa::gui {
namespace {

std::vector<std::uint8_t> read_back(GLuint texture, int width, int height) {
  // A framebuffer around the texture reads it back (core profile has no
  // glGetTexImage restrictions, but this also checks it is complete).
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return out;
}

TEST(SliceTexture, UploadsTheWindowedPixelsAndReleasesTheOldTexture) {
  test::SurfacelessGlContext gl;
  if (!gl.ready()) GTEST_SKIP() << "no surfaceless EGL context";
  CortexaAppGui app;
  update_slice_texture(app);  // no pixels: nothing
  EXPECT_FALSE(app.slice_texture.has_value());

  // 2 x 1: grey 40 and grey 120 with their own alpha.
  app.slice_pixels = SlicePixels{{40, 40, 40, 255, 120, 120, 120, 128}, 2, 1};
  app.slice_display_mode = 3;  // native
  update_slice_texture(app);
  ASSERT_TRUE(app.slice_texture.has_value());
  const GLuint first = *app.slice_texture;
  EXPECT_TRUE(glIsTexture(first));
  EXPECT_EQ(read_back(first, 2, 1), (std::vector<std::uint8_t>{40, 40, 40, 255, 120, 120, 120, 128}));

  app.slice_display_mode = 0;  // window 80 wide at 40: 40 -> 127, 120 -> 255
  update_slice_texture(app);
  ASSERT_TRUE(app.slice_texture.has_value());
  const GLuint second = *app.slice_texture;
  EXPECT_FALSE(glIsTexture(first));
  EXPECT_EQ(read_back(second, 2, 1), (std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255, 255, 128}));

  // Fewer bytes than width x height x 4 (and a zero size): refused, the
  // texture on screen stays.
  for (SlicePixels short_pixels : {SlicePixels{{1, 2, 3, 4, 5, 6, 7}, 2, 1}, SlicePixels{{}, 0, 0},
                                   SlicePixels{std::vector<std::uint8_t>(16), 2, 3}}) {
    app.slice_pixels = short_pixels;
    update_slice_texture(app);
    EXPECT_EQ(app.slice_texture, second);
    EXPECT_TRUE(glIsTexture(second));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace cortexa::gui
