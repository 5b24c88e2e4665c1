#pragma once
// An OpenGL 3.3 core context without a window (EGL on Mesa's surfaceless
// platform) drawing into a framebuffer object with RGBA8 colour and a 24-bit
// depth buffer, for tests of GL drawing code.

#include <cstdint>
#include <string>
#include <vector>

namespace cortexa::test {

class OffscreenGl {
 public:
  // Creates the context and a width x height framebuffer, bound and
  // viewported; `samples` > 0 makes it multisampled (read_rgba then resolves).
  OffscreenGl(int width, int height, int samples = 0);
  ~OffscreenGl();
  OffscreenGl(const OffscreenGl&) = delete;
  OffscreenGl& operator=(const OffscreenGl&) = delete;

  // False (with error()) when no context could be made.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Clears colour (to the given RGBA bytes) and depth.
  void clear(std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0, std::uint8_t a = 0);
  // The framebuffer as RGBA bytes, row 0 at the top.
  std::vector<std::uint8_t> read_rgba() const;

 private:
  bool ok_ = false;
  std::string error_;
  int width_ = 0;
  int height_ = 0;
  int samples_ = 0;
  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned fbo_ = 0;
  unsigned colour_ = 0;
  unsigned depth_ = 0;
};

}  // namespace cortexa::test
