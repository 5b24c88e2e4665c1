/*
 * Turns the chosen slice image into a GL texture in two steps: decoded pixels are stored in
 * app.slice_pixels, and the upload builds a fresh texture from that store, so it can run again
 * without another decode.
 */
#include "ui/slice_texture.hpp"

#include <GL/gl.h>

#include <utility>

#include "app/core_actions.hpp"
#include "platform/image_rgba.hpp"

namespace cortexa::gui {

void refresh_slice_image(CortexaAppGui& app) {
  std::optional<SliceImageChoice> choice = choose_slice_image(app, app.workspace_root);
  if (!choice) return;
  auto image = load_png_rgba(choice->path);
  if (!image) return;  // tried again next frame
  app.slice_pixels = SlicePixels{std::move(image->pixels), image->width, image->height};
  app.slice_texture_key = std::move(choice->key);
  update_slice_texture(app);
}

void update_slice_texture(CortexaAppGui& app) {
  if (!app.slice_pixels) return;
  const std::uint64_t width = app.slice_pixels->width;
  const std::uint64_t height = app.slice_pixels->height;
  // The size check below divides instead of multiplying, so huge dimensions cannot overflow it: 2
  // x 3 pixels need 24 / 4 / 2 = 3 rows, and 23 bytes give only 2.
  const std::vector<std::uint8_t> bytes = slice_display_pixels(app);
  // glTexImage2D reads width x height x 4 bytes whatever the vector holds.
  if (width == 0 || height == 0 || bytes.size() / 4 / width < height) return;

  // The 2D binding found here is put back after the upload, because surrounding GL code may still
  // rely on it.
  GLint previous_binding = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_binding);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_binding));
  if (app.slice_texture) {
    const GLuint old = *app.slice_texture;
    glDeleteTextures(1, &old);
  }
  app.slice_texture = texture;
}

}  // namespace cortexa::gui
