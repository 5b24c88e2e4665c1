#pragma once
// GL textures of the multiplanar panes: RGBA8, linear filtering without
// mipmaps (a mipmap minification filter on a texture without mipmaps samples
// as incomplete, i.e. black), clamped edges, replaced in place. Every call
// needs the GL context current on the calling (UI) thread.

#include <optional>

#include "app/mpr_state.hpp"
#include "cortexa/imaging/slices.hpp"

namespace cortexa::gui {

// Uploads an image into the texture of `slot`: created on the first call,
// its image replaced on the same GL name later (the size may change). An
// image that is not exactly width*height*4 bytes, or empty, uploads nothing
// and returns false.
bool upload_mpr_texture(std::optional<MprTexture>& slot, const SliceImage& image);

// Deletes the three pane textures and forgets their keys.
void release_mpr_textures(NativeMprState& state);

}  // namespace cortexa::gui
