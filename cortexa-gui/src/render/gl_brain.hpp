#pragma once
// The OpenGL 3.3 core renderer of the 3D brain: the cortex surface (opaque or
// see-through, four materials), an optional wireframe, lesions as shaded
// spheres with an x-ray pass for those hidden behind the cortex, and an MRI
// slice drawn as a textured plane at the cut.
//
// Every call needs the thread that owns the GL context, with the context
// current (the paint callback of the 3D view, or the exit handler). The GL
// entry points are the system's (GL_GLEXT_PROTOTYPES), so no function table
// is passed around.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "cortexa/common/result.hpp"
#include "cortexa/imaging/isosurface.hpp"

namespace cortexa::gui {

// One lesion sphere to draw.
struct GlLesionInstance {
  Vec3f centre{0, 0, 0};  // model space
  float radius = 0.0f;    // model units; drawn at least 0.005
  bool selected = false;
  bool hovered = false;
};

// What the 3D view hands to paint() in every frame.
struct GlBrainRenderParams {
  std::vector<GlLesionInstance> lesions;
  std::optional<std::vector<std::uint8_t>> plane_rgba;  // RGBA, row 0 first
  std::uint64_t plane_width = 0;
  std::uint64_t plane_height = 0;
  std::uint64_t plane_key = 0;          // identity of the image; a change uploads it
  std::array<float, 2> pan_px{0, 0};    // x right, y down
  std::array<float, 2> viewport_px{0, 0};
  std::uint64_t clip_axis = 0;          // 0 axial, 1 coronal, 2 (or more) sagittal
  float yaw = 0.0f;                     // radians
  float pitch = 0.0f;                   // radians
  float zoom = 1.0f;
  float opacity = 1.0f;                 // cortex, 0..1
  float clip_plane = 1.1f;              // model units; 1 or more: no cut
  bool is_dark = false;
  bool show_cortex = true;
  bool show_lesions = true;
  bool xray_lesions = true;
  bool show_wireframe = false;
  std::uint8_t show_slice_plane = 0;    // the plane is drawn only when this is 1
  std::uint8_t material = 0;            // 0, 1, 2 (glass), 3 and above (monochrome)
};

// Interleaved position + normal vertices (six floats each) and the indices of
// the lesion sphere: radius 1, 19 rings of 29 vertices, 952 triangles,
// counter-clockwise seen from outside.
struct UnitSphere {
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
};
UnitSphere build_unit_sphere();

// Compiles one shader (`kind` a GL shader type); the error carries the log.
Result<std::uint32_t> compile_shader(std::uint32_t kind, std::string_view source);
// Compiles and links a program, deleting the shaders in every case.
Result<std::uint32_t> compile_and_link_program(std::string_view vertex_source, std::string_view fragment_source);
// The 24-byte position (attribute 0) + normal (attribute 1) layout.
void configure_pos_normal_attribs();
void configure_pos_normal_vao(std::uint32_t vao, std::uint32_t vbo, std::uint32_t ebo);

class GlBrainRenderer {
 public:
  // Compiles the programs and creates every buffer, array and texture.
  static Result<GlBrainRenderer> create();

  // Uploads the cortex unless `mesh_key` is the one already uploaded. Normals
  // are used only when there are as many as vertices (otherwise area-weighted
  // ones are computed); faces with an index out of range are left out; empty
  // vertices or faces clear the cortex.
  void upload_cortex_mesh(std::uint64_t mesh_key, const std::vector<Vec3f>& vertices,
                          const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces);

  // Draws one frame into the current viewport. Only the depth buffer is cleared.
  void paint(const GlBrainRenderParams& params);

  // Frees every GL object once; later calls of any method do nothing.
  void destroy();

  // Fields in the order of the renderer's record; read by tests.
  std::optional<std::uint64_t> uploaded_mesh_key;
  std::optional<std::uint64_t> uploaded_plane_key;
  struct MeshUniforms {
    int sp = -1, cp = -1, sy = -1, cy = -1, scale = -1, pan_px = -1, viewport_px = -1, model_offset = -1,
        model_scale = -1, render_mode = -1, enable_clip = -1, clip_axis = -1, clip_plane = -1, material = -1,
        is_dark = -1, opacity = -1, lesion_state = -1;
  } mesh_uniforms;
  struct PlaneUniforms {
    int sp = -1, cp = -1, sy = -1, cy = -1, scale = -1, pan_px = -1, viewport_px = -1, slice_tex = -1,
        border_col = -1;
  } plane_uniforms;
  std::uint64_t uploaded_plane_width = 0;
  std::uint64_t uploaded_plane_height = 0;
  std::uint32_t mesh_program = 0;
  std::uint32_t cortex_vao = 0, cortex_vbo = 0, cortex_ebo = 0;
  std::uint32_t sphere_vao = 0, sphere_vbo = 0, sphere_ebo = 0;
  std::uint32_t plane_program = 0;
  std::uint32_t plane_vao = 0, plane_vbo = 0;
  std::uint32_t plane_texture = 0;
  std::int32_t cortex_index_count = 0;
  std::int32_t sphere_index_count = 0;
  bool destroyed = false;

 private:
  void bind_mesh_camera_uniforms(const GlBrainRenderParams& params) const;
  void bind_cortex_uniforms(const GlBrainRenderParams& params, int clip_axis_index) const;
  void draw_lesion_pass(int render_mode, int clip_axis_index, const GlBrainRenderParams& params, bool depth_write,
                        std::uint32_t depth_func) const;
  void draw_slice_plane(const GlBrainRenderParams& params);
};

// Start-up: creates the renderer with the current context and puts it in
// the state's slot (its deleter frees the GL objects, so the last owner must
// release it with the context current); a failure leaves the slot empty.
// `gl_renderer_ready` records the outcome.
void install_brain_renderer(CortexaAppGui& app);

// The embedded GLSL sources (GLSL 3.30 core).
extern const char* const kMeshVertexShader;
extern const char* const kMeshFragmentShader;
extern const char* const kSliceVertexShader;
extern const char* const kSliceFragmentShader;

}  // namespace cortexa::gui
