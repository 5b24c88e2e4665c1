/*
 * Moves slice images into GL textures and frees them again. An upload either creates the slot's
 * texture or reuses its GL name, and the size stored in the slot decides between a cheap sub-image
 * update and a new allocation. The caller's 2D binding and unpack alignment are put back
 * afterwards, so uploads can sit between other GL work.
 */
#include "render/mpr_textures.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

namespace cortexa::gui {
namespace {

void delete_texture(std::optional<MprTexture>& slot) {
  if (slot && slot->gl_name != 0) {
    const GLuint name = slot->gl_name;
    glDeleteTextures(1, &name);
  }
  slot.reset();
}

}  // namespace

bool upload_mpr_texture(std::optional<MprTexture>& slot, const SliceImage& image) {
  if (!is_uploadable(image)) return false;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLint previous_alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previous_alignment);
  if (!slot) {
    GLuint name = 0;
    glGenTextures(1, &name);
    // Nothing has been bound or changed yet, so this exit has no state to restore and leaves the
    // slot empty.
    if (name == 0) return false;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    slot = MprTexture{name, 0, 0};
  } else {
    glBindTexture(GL_TEXTURE_2D, slot->gl_name);
  }
  // Rows are tightly packed. An inherited alignment of 8 would skip 4 bytes after each row of odd
  // width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const auto w = static_cast<GLsizei>(image.width);
  const auto h = static_cast<GLsizei>(image.height);
  // A new slot holds 0 x 0, which differs from the image, so its first upload allocates storage.
  if (slot->width == image.width && slot->height == image.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    slot->width = image.width;
    slot->height = image.height;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, previous_alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return true;
}

void release_mpr_textures(NativeMprState& state) {
  delete_texture(state.axial_texture);
  delete_texture(state.coronal_texture);
  delete_texture(state.sagittal_texture);
  state.clear_pane_keys();
}

}  // namespace cortexa::gui
