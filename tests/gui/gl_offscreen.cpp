/*
 * The constructor makes a display, a context and a framebuffer in that order; a failure that ends
 * it is written to error_ and leaves ok_ false. clear() and read_rgba() then work on the
 * framebuffer the constructor left bound, so they need its context to be current. read_rgba()
 * resolves samples if there are any, binds the drawing framebuffer again and turns the rows over.
 * The destructor uses the stored handles to release only what was reached.
 */
#include "gl_offscreen.hpp"

#include <algorithm>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

namespace cortexa::test {

OffscreenGl::OffscreenGl(int width, int height, int samples) : width_(width), height_(height), samples_(samples) {
  const auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    error_ = "eglGetPlatformDisplayEXT is missing";
    return;
  }
  EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE) {
    error_ = "no surfaceless EGL display";
    return;
  }
  // Stored only after initialisation succeeded, so the destructor never terminates a display that
  // was not initialised.
  display_ = display;
  eglBindAPI(EGL_OPENGL_API);
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                   EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // No matching config is not an error yet: a null config is passed on, which EGL accepts where
  // contexts without a config are supported. Otherwise creation fails and is reported below.
  if (eglChooseConfig(display, config_attribs, &config, 1, &count) != EGL_TRUE || count == 0) config = nullptr;
  const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) {
    error_ = "no OpenGL 3.3 core context";
    return;
  }
  context_ = context;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    error_ = "eglMakeCurrent failed";
    return;
  }
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glGenRenderbuffers(1, &colour_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  // A sample count of 0 gives ordinary single-sampled storage, so one call serves both modes.
  // Colour and depth must use the same count for the framebuffer to be complete.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error_ = "framebuffer incomplete";
    return;
  }
  glViewport(0, 0, width, height);
  ok_ = true;
}

OffscreenGl::~OffscreenGl() {
  if (context_ != nullptr) {
    // fbo_ is still 0 when the context could not be made current, and then no GL call may be made.
    if (fbo_ != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo_);
      glDeleteRenderbuffers(1, &colour_);
      glDeleteRenderbuffers(1, &depth_);
    }
    // The GL objects are deleted before this line, as deleting them needs the context to be
    // current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  if (display_ != nullptr) eglTerminate(display_);
}

void OffscreenGl::clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<std::uint8_t> OffscreenGl::read_rgba() const {
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height_));
  GLuint resolved = 0;
  GLuint resolved_colour = 0;
  if (samples_ > 0) {
    // A multisampled buffer is read through a single-sampled copy.
    glGenFramebuffers(1, &resolved);
    glBindFramebuffer(GL_FRAMEBUFFER, resolved);
    glGenRenderbuffers(1, &resolved_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, resolved_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved_colour);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
    // Copying from a multisampled to a single-sampled framebuffer merges the samples of each
    // pixel. Both rectangles must have the same size for that.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, resolved);
  }
  // Rows are packed without padding, which matches the row size computed above; afterwards 4, GL's
  // initial value, is put back.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (resolved != 0) {
    // Later drawing and clearing expect the drawing framebuffer to be bound, not the temporary
    // copy.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glDeleteFramebuffers(1, &resolved);
    glDeleteRenderbuffers(1, &resolved_colour);
  }
  std::vector<std::uint8_t> top_down(bottom_up.size());
  // GL returns the bottom row first. In an image 400 rows high, output row 0 is copied from row
  // 399.
  for (int y = 0; y < height_; ++y) {
    std::copy_n(bottom_up.begin() + static_cast<std::ptrdiff_t>(row * (height_ - 1 - y)), row,
                top_down.begin() + static_cast<std::ptrdiff_t>(row * y));
  }
  return top_down;
}

}  // namespace cortexa::test
