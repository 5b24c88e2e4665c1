/*
 * The constructor takes the EGL set-up steps in order and returns at the first that fails, so
 * ready() stays false and the members hold the handles reached so far. The destructor reads those
 * handles to decide what to release, which lets a half-built object be destroyed like a complete
 * one. GL calls need ready() to be true first.
 */
#pragma once
// An OpenGL 3.3 core context without any window (EGL on Mesa's surfaceless
// platform), for tests and benchmarks of code that uploads textures.

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace cortexa::test {

class SurfacelessGlContext {
 public:
  SurfacelessGlContext() {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) return;
    display_ = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, config_attributes, &config, 1, &count) || count == 0) return;
    // EGL starts with OpenGL ES as its current API, so this has to come before the context is
    // created.
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attributes);
    if (context_ == EGL_NO_CONTEXT) return;
    // No surface is bound, so drawing needs a framebuffer object; texture uploads do not.
    ready_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
  }
  ~SurfacelessGlContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    // A context that is still current is only marked for deletion, so it is released first.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  SurfacelessGlContext(const SurfacelessGlContext&) = delete;
  SurfacelessGlContext& operator=(const SurfacelessGlContext&) = delete;

  bool ready() const { return ready_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ready_ = false;
};

}  // namespace cortexa::test
