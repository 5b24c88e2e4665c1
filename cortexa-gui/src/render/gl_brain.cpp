/*
 * Draws the brain mesh, one textured slice and the lesion spheres with OpenGL, through one shader
 * program for meshes and one for the slice. create() builds the programs and buffers,
 * upload_cortex_mesh() fills the cortex buffers when the mesh key changes, and paint() runs the
 * passes in a fixed order. That order matters: opaque surfaces write depth first, see-through ones
 * blend over them, and the x-ray lesion pass then tests against the depth left behind. These calls
 * need a current OpenGL context. destroy() sets a flag that turns later uploads and paints into
 * no-ops, and install_brain_renderer() ties it to the last shared reference.
 */
#include "render/gl_brain.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "app/brain_view.hpp"

namespace cortexa::gui {

// ---------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------
// Both programs place a model point with the camera of brain_view.hpp: pitch
// about x, yaw about y, divisor d = max(3.2 - z'', 0.2), so that the window
// position equals the software painter's (centre + pan + scale * (x'', -y') / d).
// Depth is ((f + n) d - 2 f n) / (f - n) over w = d, near 0.3, far 8.

const char* const kMeshVertexShader = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
uniform float u_sp;
uniform float u_cp;
uniform float u_sy;
uniform float u_cy;
uniform float u_scale;
uniform vec2 u_pan_px;
uniform vec2 u_viewport_px;
uniform vec3 u_model_offset;
uniform float u_model_scale;
out vec3 v_world;
out vec3 v_normal;

vec3 to_view(vec3 p) {
  float y1 = p.y * u_cp - p.z * u_sp;
  float z1 = p.y * u_sp + p.z * u_cp;
  return vec3(p.x * u_cy + z1 * u_sy, y1, -p.x * u_sy + z1 * u_cy);
}

void main() {
  vec3 world = u_model_offset + a_pos * u_model_scale;
  vec3 v = to_view(world);
  float d = max(3.2 - v.z, 0.2);
  const float n = 0.3;
  const float f = 8.0;
  gl_Position = vec4((2.0 * u_scale * v.x + 2.0 * u_pan_px.x * d) / u_viewport_px.x,
                     (2.0 * u_scale * v.y - 2.0 * u_pan_px.y * d) / u_viewport_px.y,
                     ((f + n) * d - 2.0 * f * n) / (f - n), d);
  v_world = world;
  v_normal = to_view(a_normal);
}
)";

// Clipping uses v_world, so the cut turns with the model, while lighting uses the view-space
// normal, so the lights stay fixed to the viewer. The branches leave in order: clipped fragments,
// wireframe, lesions, back faces as inner walls, then front faces. Wireframe returns before the
// lighting and reads neither material nor opacity. Lesion normals are flipped towards the viewer,
// and front-face normals are held at z >= 0.02, so interpolated normals at the silhouette do not
// turn away. The 1e-4 floors keep pow() off a zero base.
const char* const kMeshFragmentShader = R"(#version 330 core
in vec3 v_world;
in vec3 v_normal;
uniform int u_render_mode;   // 0 cortex, 1 lesion, 2 wireframe, 3 x-ray lesion
uniform int u_enable_clip;
uniform int u_clip_axis;     // 0 y, 1 z, 2 x
uniform float u_clip_plane;
uniform int u_material;
uniform int u_is_dark;
uniform float u_opacity;
uniform int u_lesion_state;  // 0 plain, 1 hovered, 2 selected
out vec4 frag_colour;

vec3 rgb(float r, float g, float b) { return vec3(r, g, b) / 255.0; }

void main() {
  if (u_enable_clip != 0) {
    float c = u_clip_axis == 0 ? v_world.y : (u_clip_axis == 1 ? v_world.z : v_world.x);
    if (c > u_clip_plane) discard;
  }
  bool dark = u_is_dark != 0;
  if (u_render_mode == 2) {
    frag_colour = dark ? vec4(1.0, 1.0, 1.0, 0.14) : vec4(rgb(100.0, 116.0, 139.0), 0.16);
    return;
  }
  vec3 n = length(v_normal) > 1e-5 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
  vec3 L1 = normalize(vec3(0.45, 0.70, 0.55));
  vec3 L2 = normalize(vec3(-0.60, 0.20, 0.40));
  vec3 H = normalize(L1 + vec3(0.0, 0.0, 1.0));

  if (u_render_mode == 1 || u_render_mode == 3) {
    if (n.z < 0.0) n = -n;
    float diffuse = min(max(dot(n, L1), 0.0) + 0.35 * max(dot(n, L2), 0.0), 1.0);
    float spec = pow(max(dot(n, H), 1e-4), 28.0);
    float rim = pow(max(1.0 - clamp(abs(n.z), 0.0, 1.0), 1e-4), 1.9);
    if (u_render_mode == 3) {
      vec3 colour = u_lesion_state == 1 ? rgb(250.0, 204.0, 21.0) : rgb(244.0, 63.0, 94.0);
      float alpha = clamp(0.16 + 0.58 * rim + (u_lesion_state > 0 ? 0.15 : 0.0), 0.0, 0.85);
      frag_colour = vec4(clamp(colour + 0.18 * rim, 0.0, 1.0), alpha);
      return;
    }
    vec3 core = u_lesion_state == 2 ? rgb(244.0, 63.0, 94.0) : rgb(225.0, 29.0, 72.0);
    vec3 rim_colour = u_lesion_state == 1 ? rgb(250.0, 204.0, 21.0)
                    : (u_lesion_state == 2 ? vec3(1.0, 0.85, 0.90) : rgb(251.0, 113.0, 133.0));
    vec3 colour = core * (0.32 + 0.68 * diffuse) + 0.85 * spec
                + rim_colour * rim * (u_lesion_state > 0 ? 0.85 : 0.45);
    frag_colour = vec4(clamp(colour, 0.0, 1.0), 1.0);
    return;
  }

  float a = clamp(u_opacity, 10.0 / 255.0, 1.0);
  if (!gl_FrontFacing) {
    float shade = 0.85 + 0.15 * max(-dot(n, L1), 0.0);
    vec3 wall;
    float alpha = a;
    if (u_material == 0) {
      wall = dark ? rgb(115.0, 80.0, 80.0) : rgb(165.0, 125.0, 120.0);
    } else if (u_material == 1) {
      wall = dark ? rgb(50.0, 80.0, 120.0) : rgb(100.0, 135.0, 180.0);
    } else if (u_material == 2) {
      wall = rgb(50.0, 120.0, 160.0);
      alpha = max(0.5 * a, 15.0 / 255.0);
    } else {
      wall = dark ? rgb(65.0, 80.0, 105.0) : rgb(160.0, 175.0, 195.0);
    }
    frag_colour = vec4(clamp(wall * shade, 0.0, 1.0), alpha);
    return;
  }

  if (n.z < 0.02) {
    n.z = 0.02;
    n = normalize(n);
  }
  float diffuse = min(max(dot(n, L1), 0.0) + 0.35 * max(dot(n, L2), 0.0), 1.0);
  float spec = pow(max(dot(n, H), 1e-4), 22.0);
  float rim = pow(max(1.0 - abs(n.z), 1e-4), 2.5) * 0.55;
  float shade = clamp(0.25 + 0.75 * diffuse, 0.0, 1.0);
  vec3 colour;
  float alpha = a;
  if (u_material == 0) {
    vec3 base = dark ? rgb(195.0, 165.0, 160.0) : rgb(215.0, 185.0, 175.0);
    colour = base * shade + spec * 42.0 / 255.0 + rim * vec3(55.0 * 0.95, 55.0 * 0.90, 55.0 * 1.05) / 255.0;
  } else if (u_material == 1) {
    vec3 base = rgb(75.0, 140.0, 225.0);
    colour = base * shade + spec * 80.0 / 255.0 + rim * vec3(85.0 * 0.45, 85.0 * 0.75, 85.0 * 1.15) / 255.0;
  } else if (u_material == 2) {
    vec3 base = rgb(90.0, 200.0, 240.0);
    float g = pow(max(1.0 - abs(n.z), 1e-4), 1.8) * 0.85;
    alpha = clamp(0.35 * u_opacity + 0.65 * g, 15.0 / 255.0, 1.0);
    colour = base * (0.20 + 0.45 * diffuse) + spec * 110.0 / 255.0 + g * rgb(120.0, 165.0, 215.0);
  } else {
    vec3 base = dark ? rgb(190.0, 195.0, 205.0) : rgb(235.0, 240.0, 248.0);
    colour = base * shade + spec * 45.0 / 255.0 + rim * 45.0 / 255.0;
  }
  frag_colour = vec4(clamp(colour, 10.0 / 255.0, 1.0), alpha);
}
)";

// The projection must stay the same as in the mesh shader, depth included, or the slice would
// drift away from the cut in the cortex. There is no model offset or scale because the corners
// arrive already in world coordinates.
const char* const kSliceVertexShader = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
uniform float u_sp;
uniform float u_cp;
uniform float u_sy;
uniform float u_cy;
uniform float u_scale;
uniform vec2 u_pan_px;
uniform vec2 u_viewport_px;
out vec2 v_uv;

void main() {
  float y1 = a_pos.y * u_cp - a_pos.z * u_sp;
  float z1 = a_pos.y * u_sp + a_pos.z * u_cp;
  vec3 v = vec3(a_pos.x * u_cy + z1 * u_sy, y1, -a_pos.x * u_sy + z1 * u_cy);
  float d = max(3.2 - v.z, 0.2);
  const float n = 0.3;
  const float f = 8.0;
  gl_Position = vec4((2.0 * u_scale * v.x + 2.0 * u_pan_px.x * d) / u_viewport_px.x,
                     (2.0 * u_scale * v.y - 2.0 * u_pan_px.y * d) / u_viewport_px.y,
                     ((f + n) * d - 2.0 * f * n) / (f - n), d);
  v_uv = a_uv;
}
)";

const char* const kSliceFragmentShader = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_slice_tex;
uniform vec3 u_border_col;
out vec4 frag_colour;

void main() {
  vec2 e = min(v_uv, 1.0 - v_uv);
  vec2 w = clamp(1.35 * fwidth(v_uv), 0.002, 0.025);
  float k = max(1.0 - smoothstep(0.0, w.x, e.x), 1.0 - smoothstep(0.0, w.y, e.y));
  if (k > 0.15) {
    frag_colour = vec4(u_border_col, clamp(0.92 * k, 0.0, 1.0));
    return;
  }
  vec4 texel = texture(u_slice_tex, v_uv);
  float luma = 0.299 * texel.r + 0.587 * texel.g + 0.114 * texel.b;
  if (luma < 0.04 || texel.a < 0.04) discard;
  float alpha = clamp(texel.a * mix(0.60, 0.96, smoothstep(0.04, 0.12, luma)), 0.0, 1.0);
  frag_colour = vec4(texel.rgb, alpha);
}
)";

// ---------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------

Result<std::uint32_t> compile_shader(std::uint32_t kind, std::string_view source) {
  // On success the caller owns the returned shader and must delete it; on failure nothing is left
  // to free.
  const GLuint shader = glCreateShader(kind);
  if (shader == 0) return make_error("GLSL shader compile error: glCreateShader failed");
  const GLchar* text = source.data();
  // The length is passed explicitly because a string_view need not end in a null character.
  const GLint size = static_cast<GLint>(source.size());
  glShaderSource(shader, 1, &text, &size);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint log_size = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_size);
    // At least one byte is reserved, so the log call has a valid buffer even when the driver
    // reports length 0. The written count leaves out the terminator, so the resize below trims it
    // off.
    std::string log(static_cast<std::size_t>(std::max(log_size, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    glDeleteShader(shader);
    return make_error("GLSL shader compile error: " + log);
  }
  return shader;
}

// Compiles both stages and links them. Each exit path frees the shaders it made, so the caller
// only ever owns the returned program.
Result<std::uint32_t> compile_and_link_program(std::string_view vertex_source, std::string_view fragment_source) {
  Result<std::uint32_t> vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
  if (!vs) return make_error(vs.error());
  Result<std::uint32_t> fs = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
  if (!fs) {
    glDeleteShader(*vs);
    return make_error(fs.error());
  }
  const GLuint program = glCreateProgram();
  if (program == 0) {
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    return make_error("GLSL program link error: glCreateProgram failed");
  }
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  // A linked program keeps its own executable, so the shaders can go at once. Detaching comes
  // first because deleting an attached shader only marks it for deletion. Doing this before the
  // status check covers success and failure alike.
  glDetachShader(program, *vs);
  glDetachShader(program, *fs);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint log_size = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_size);
    std::string log(static_cast<std::size_t>(std::max(log_size, 1)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    glDeleteProgram(program);
    return make_error("GLSL program link error: " + log);
  }
  return program;
}

// Builds a latitude-longitude sphere of 19 rings from the +y pole to the -y pole, 10 degrees
// apart, with 29 vertices each. The last vertex of a ring repeats the first position, so the strip
// closes without wrapping an index. That makes 551 vertices. The two pole bands give 28 triangles
// each and the 16 bands between give 56 each, so there are 952 triangles or 2856 indices.
UnitSphere build_unit_sphere() {
  constexpr int kRings = 19;
  constexpr int kRingVertices = 29;
  constexpr double kPi = 3.14159265358979323846;
  UnitSphere sphere;
  sphere.vertices.reserve(kRings * kRingVertices * 6);
  for (int j = 0; j < kRings; ++j) {
    const double theta = j * kPi / 18.0;
    for (int k = 0; k < kRingVertices; ++k) {
      const double phi = k * 2.0 * kPi / 28.0;
      const float p[3] = {static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(theta)),
                          static_cast<float>(std::cos(phi) * std::sin(theta))};
      // With radius 1 around the origin the position is also the outward normal, so it is stored
      // twice.
      sphere.vertices.insert(sphere.vertices.end(), {p[0], p[1], p[2], p[0], p[1], p[2]});
    }
  }
  // Index of the first vertex of ring j; the 29 must match kRingVertices.
  const auto ring = [](std::uint32_t j) { return 29u * j; };
  for (std::uint32_t j = 0; j < 18; ++j) {
    for (std::uint32_t m = 0; m < 28; ++m) {
      // All vertices of a pole ring coincide, so a full quad there would hold one triangle of zero
      // area; the pole bands emit only the other one. Triangles run counter-clockwise seen from
      // outside, which the back-face culling in draw_lesion_pass relies on. For j = 1, m = 0 the
      // quad becomes {29, 58, 30} and {58, 59, 30}.
      if (j == 0) {
        sphere.indices.insert(sphere.indices.end(), {ring(1) + m, ring(1) + m + 1, m + 1});
      } else if (j == 17) {
        sphere.indices.insert(sphere.indices.end(), {ring(17) + m, ring(18) + m, ring(17) + m + 1});
      } else {
        sphere.indices.insert(sphere.indices.end(), {ring(j) + m, ring(j) + m + 29, ring(j) + m + 1});
        sphere.indices.insert(sphere.indices.end(), {ring(j) + m + 29, ring(j) + m + 30, ring(j) + m + 1});
      }
    }
  }
  return sphere;
}

// Describes six floats a vertex: position at byte 0, normal at byte 12, stride 24.
// glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER into the bound vertex array,
// so both must be bound before this call.
void configure_pos_normal_attribs() {
  constexpr GLsizei kStride = 6 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(3 * sizeof(float)));
}

void configure_pos_normal_vao(std::uint32_t vao, std::uint32_t vbo, std::uint32_t ebo) {
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  configure_pos_normal_attribs();
  // The vertex array is unbound first because the element buffer binding is part of its state;
  // clearing that binding while it is still bound would leave it with no indices.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

namespace {

// Two triangles of six vertices in total, each with a position (3 floats) and a texture coordinate
// (2 floats): 120 bytes.
constexpr GLsizeiptr kPlaneBytes = 6 * 5 * sizeof(float);

std::string gl_error_text(const char* what) {
  return std::string("OpenGL: ") + what + " failed (error 0x" + [] {
    static const char* kHex = "0123456789abcdef";
    GLenum e = glGetError();
    // Writes the low 16 bits as four hex digits, highest first, so GL_OUT_OF_MEMORY (0x0505)
    // appears as "0505". Reading the error with glGetError also clears it.
    std::string hex;
    for (int shift = 12; shift >= 0; shift -= 4) hex += kHex[(e >> shift) & 0xF];
    return hex;
  }() + ")";
}

}  // namespace

// Builds the GL objects in stages and returns either a complete renderer or an error with the
// earlier objects freed. The cortex buffers stay without storage until upload_cortex_mesh().
Result<GlBrainRenderer> GlBrainRenderer::create() {
  GlBrainRenderer r;
  Result<std::uint32_t> mesh = compile_and_link_program(kMeshVertexShader, kMeshFragmentShader);
  if (!mesh) return make_error(mesh.error());
  r.mesh_program = *mesh;
  Result<std::uint32_t> plane = compile_and_link_program(kSliceVertexShader, kSliceFragmentShader);
  if (!plane) {
    // Only the mesh program exists at this point, so it is deleted directly.
    glDeleteProgram(r.mesh_program);
    return make_error(plane.error());
  }
  r.plane_program = *plane;

  // A name that is not an active uniform yields -1, and the glUniform calls silently ignore that
  // location, so a misspelt name shows up as a missing effect and not as an error.
  const auto mesh_loc = [&](const char* name) { return glGetUniformLocation(r.mesh_program, name); };
  MeshUniforms& mu = r.mesh_uniforms;
  mu.sp = mesh_loc("u_sp");
  mu.cp = mesh_loc("u_cp");
  mu.sy = mesh_loc("u_sy");
  mu.cy = mesh_loc("u_cy");
  mu.scale = mesh_loc("u_scale");
  mu.pan_px = mesh_loc("u_pan_px");
  mu.viewport_px = mesh_loc("u_viewport_px");
  mu.model_offset = mesh_loc("u_model_offset");
  mu.model_scale = mesh_loc("u_model_scale");
  mu.render_mode = mesh_loc("u_render_mode");
  mu.enable_clip = mesh_loc("u_enable_clip");
  mu.clip_axis = mesh_loc("u_clip_axis");
  mu.clip_plane = mesh_loc("u_clip_plane");
  mu.material = mesh_loc("u_material");
  mu.is_dark = mesh_loc("u_is_dark");
  mu.opacity = mesh_loc("u_opacity");
  mu.lesion_state = mesh_loc("u_lesion_state");
  const auto plane_loc = [&](const char* name) { return glGetUniformLocation(r.plane_program, name); };
  PlaneUniforms& pu = r.plane_uniforms;
  pu.sp = plane_loc("u_sp");
  pu.cp = plane_loc("u_cp");
  pu.sy = plane_loc("u_sy");
  pu.cy = plane_loc("u_cy");
  pu.scale = plane_loc("u_scale");
  pu.pan_px = plane_loc("u_pan_px");
  pu.viewport_px = plane_loc("u_viewport_px");
  pu.slice_tex = plane_loc("u_slice_tex");
  pu.border_col = plane_loc("u_border_col");

  // From here on a failure frees what was made so far.
  const auto fail = [&r](const char* what) {
    // The error is read before destroy(), so the message cannot pick up one raised by the clean-up
    // calls.
    std::string text = gl_error_text(what);
    r.destroy();
    return Result<GlBrainRenderer>(make_error(std::move(text)));
  };

  glGenVertexArrays(1, &r.cortex_vao);
  glGenBuffers(1, &r.cortex_vbo);
  glGenBuffers(1, &r.cortex_ebo);
  if (r.cortex_vao == 0 || r.cortex_vbo == 0 || r.cortex_ebo == 0) return fail("creating the cortex buffers");
  // The layout can be recorded while the buffers are still empty: a later glBufferData replaces
  // the storage but keeps the buffer name that the vertex array refers to.
  configure_pos_normal_vao(r.cortex_vao, r.cortex_vbo, r.cortex_ebo);

  const UnitSphere sphere = build_unit_sphere();
  glGenVertexArrays(1, &r.sphere_vao);
  glGenBuffers(1, &r.sphere_vbo);
  glGenBuffers(1, &r.sphere_ebo);
  if (r.sphere_vao == 0 || r.sphere_vbo == 0 || r.sphere_ebo == 0) return fail("creating the sphere buffers");
  glBindVertexArray(r.sphere_vao);
  glBindBuffer(GL_ARRAY_BUFFER, r.sphere_vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sphere.vertices.size() * sizeof(float)),
               sphere.vertices.data(), GL_STATIC_DRAW);
  // Bound while sphere_vao is current, so the vertex array remembers it and drawing needs only the
  // vertex array.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.sphere_ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(sphere.indices.size() * sizeof(std::uint32_t)),
               sphere.indices.data(), GL_STATIC_DRAW);
  configure_pos_normal_attribs();
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  r.sphere_index_count = static_cast<std::int32_t>(sphere.indices.size());

  glGenVertexArrays(1, &r.plane_vao);
  glGenBuffers(1, &r.plane_vbo);
  if (r.plane_vao == 0 || r.plane_vbo == 0) return fail("creating the slice quad");
  glBindVertexArray(r.plane_vao);
  glBindBuffer(GL_ARRAY_BUFFER, r.plane_vbo);
  // Only reserves the storage; draw_slice_plane() writes the six vertices before each draw.
  glBufferData(GL_ARRAY_BUFFER, kPlaneBytes, nullptr, GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<const void*>(3 * sizeof(float)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glGenTextures(1, &r.plane_texture);
  if (r.plane_texture == 0) return fail("creating the slice texture");
  glBindTexture(GL_TEXTURE_2D, r.plane_texture);
  // The default minifying filter expects mipmaps, and none are made here, so the texture would be
  // incomplete without this. Edge clamping below stops linear filtering from mixing in texels of
  // the opposite side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return r;
}

void GlBrainRenderer::destroy() {
  // Makes a second call harmless, which matters because GL may hand the same names out again to
  // other objects.
  if (destroyed) return;
  destroyed = true;
  // Zero names are ignored by the glDelete* calls, so a half-made renderer
  // is freed the same way.
  glDeleteProgram(mesh_program);
  glDeleteProgram(plane_program);
  // Deleting a vertex array does not delete the buffers it refers to, so those are listed
  // separately.
  const GLuint arrays[3] = {cortex_vao, sphere_vao, plane_vao};
  glDeleteVertexArrays(3, arrays);
  const GLuint buffers[5] = {cortex_vbo, cortex_ebo, sphere_vbo, sphere_ebo, plane_vbo};
  glDeleteBuffers(5, buffers);
  glDeleteTextures(1, &plane_texture);
}

// ---------------------------------------------------------------------------
// Mesh upload
// ---------------------------------------------------------------------------

void GlBrainRenderer::upload_cortex_mesh(std::uint64_t mesh_key, const std::vector<Vec3f>& vertices,
                                         const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces) {
  // The key alone decides whether anything is uploaded; the vectors are not compared. A caller
  // that changes the mesh must pass a different key, or the old geometry stays on screen.
  if (destroyed || uploaded_mesh_key == mesh_key) return;
  // The key is stored before the mesh is examined, so an empty or unusable mesh is also remembered
  // and not processed again on the next call.
  uploaded_mesh_key = mesh_key;
  if (vertices.empty() || faces.empty()) {
    // A zero count is what keeps paint() from drawing the cortex; the buffers may still hold the
    // previous mesh.
    cortex_index_count = 0;
    return;
  }
  const std::size_t n = vertices.size();
  std::vector<Vec3f> computed;
  const std::vector<Vec3f>* source = &normals;
  // Supplied normals are used only when there is exactly one for each vertex; otherwise they are
  // ignored and rebuilt from the faces.
  if (normals.size() != n) {
    computed = accumulate_face_normals(vertices, faces);
    for (Vec3f& v : computed) {
      const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Scales to unit length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A vertex whose
      // sum is near zero or not finite, such as one no face uses, gets +z, which avoids a division
      // by zero.
      v = std::isfinite(len) && len > 1e-6f ? Vec3f{v[0] / len, v[1] / len, v[2] / len} : Vec3f{0, 0, 1};
    }
    source = &computed;
  }
  std::vector<float> interleaved;
  interleaved.reserve(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3f& p = vertices[i];
    const Vec3f& q = (*source)[i];
    interleaved.insert(interleaved.end(), {p[0], p[1], p[2], q[0], q[1], q[2]});
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(faces.size() * 3);
  for (const MeshFace& f : faces) {
    // A face with an index past the last vertex is dropped whole, since the GPU would otherwise
    // read outside the vertex buffer. With n = 4, the face {1, 2, 4} is skipped. The check also
    // comes before the narrowing to 32 bits, which could turn a huge index into a small one.
    if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
    for (std::size_t i : f) indices.push_back(static_cast<std::uint32_t>(i));
  }
  // The count is a GLsizei; a mesh beyond it is not drawable.
  if (indices.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) indices.clear();
  cortex_index_count = static_cast<std::int32_t>(indices.size());
  if (cortex_index_count > 0) {
    // The vertex array is bound before the element buffer, so that binding lands in cortex_vao and
    // not in whichever one was current.
    glBindVertexArray(cortex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, cortex_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(interleaved.size() * sizeof(float)), interleaved.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, cortex_ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

void GlBrainRenderer::bind_mesh_camera_uniforms(const GlBrainRenderParams& p) const {
  const BrainCamera c = make_brain_camera(p.yaw, p.pitch, p.zoom, p.viewport_px[0], p.viewport_px[1]);
  const MeshUniforms& u = mesh_uniforms;
  // glUniform writes to the program in use, so this has to precede the calls below. It also leaves
  // the mesh program current for bind_cortex_uniforms() and draw_lesion_pass(), which do not
  // select it themselves.
  glUseProgram(mesh_program);
  glUniform1f(u.sp, c.sp);
  glUniform1f(u.cp, c.cp);
  glUniform1f(u.sy, c.sy);
  glUniform1f(u.cy, c.cy);
  glUniform1f(u.scale, c.scale);
  glUniform2f(u.pan_px, p.pan_px[0], p.pan_px[1]);
  glUniform2f(u.viewport_px, p.viewport_px[0], p.viewport_px[1]);
}

// Uniform values persist in the program between draws, so the identity offset and scale are set
// again here; otherwise the cortex would be placed and scaled like the last lesion drawn. Call it
// after bind_mesh_camera_uniforms().
void GlBrainRenderer::bind_cortex_uniforms(const GlBrainRenderParams& p, int clip_axis_index) const {
  const MeshUniforms& u = mesh_uniforms;
  glUniform3f(u.model_offset, 0.0f, 0.0f, 0.0f);
  glUniform1f(u.model_scale, 1.0f);
  glUniform1i(u.render_mode, 0);
  glUniform1i(u.enable_clip, 1);
  glUniform1i(u.clip_axis, clip_axis_index);
  glUniform1f(u.clip_plane, p.clip_plane);
  glUniform1i(u.material, p.material);
  glUniform1i(u.is_dark, p.is_dark ? 1 : 0);
  glUniform1f(u.opacity, p.opacity);
  glUniform1i(u.lesion_state, 0);
}

// Draws the shared unit sphere once for each lesion, moved and scaled by uniforms. paint() calls
// it twice: mode 1 writes depth and tests with GL_LEQUAL for lesions in view, mode 3 writes none
// and tests with GL_GREATER for hidden ones. The mesh program and camera must already be set.
void GlBrainRenderer::draw_lesion_pass(int render_mode, int clip_axis_index, const GlBrainRenderParams& p,
                                       bool depth_write, std::uint32_t depth_func) const {
  const MeshUniforms& u = mesh_uniforms;
  glUniform1i(u.render_mode, render_mode);
  // Fragment clipping is off because a lesion is shown or hidden as a whole, by its centre, in the
  // loop below.
  glUniform1i(u.enable_clip, 0);
  glUniform1i(u.clip_axis, clip_axis_index);
  glUniform1f(u.clip_plane, p.clip_plane);
  glUniform1i(u.material, p.material);
  glUniform1i(u.is_dark, p.is_dark ? 1 : 0);
  glUniform1f(u.opacity, 1.0f);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDepthMask(depth_write ? GL_TRUE : GL_FALSE);
  glDepthFunc(depth_func);
  glBindVertexArray(sphere_vao);
  for (const GlLesionInstance& lesion : p.lesions) {
    // With the clip plane at 0.2, a centre at 0.3 is skipped, while one at 0.1 is drawn in full
    // even if its sphere reaches past the plane.
    if (p.clip_plane < clip_axis_coordinate(lesion.centre, static_cast<std::size_t>(clip_axis_index))) continue;
    glUniform3f(u.model_offset, lesion.centre[0], lesion.centre[1], lesion.centre[2]);
    // The floor of 0.005 keeps a lesion of zero or tiny radius from collapsing to nothing.
    glUniform1f(u.model_scale, std::max(lesion.radius, 0.005f));
    // Selection wins over hovering when both are set.
    glUniform1i(u.lesion_state, lesion.selected ? 2 : (lesion.hovered ? 1 : 0));
    glDrawElements(GL_TRIANGLES, sphere_index_count, GL_UNSIGNED_INT, nullptr);
  }
  glBindVertexArray(0);
}

// Uploads the slice image when needed and draws it as a quad lying in the clip plane. The caller
// must have checked that plane_rgba is set. Returning early on bad sizes leaves the GL state as it
// was.
void GlBrainRenderer::draw_slice_plane(const GlBrainRenderParams& p) {
  const std::uint64_t w = p.plane_width;
  const std::uint64_t h = p.plane_height;
  if (w == 0 || h == 0) return;
  // Width x height x 4 must fit in memory sizes and in the texture call.
  constexpr std::uint64_t kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<GLsizei>::max());
  // Dividing the limit avoids the overflow that computing w * h * 4 first could cause; h is known
  // to be non-zero here.
  if (w > kMaxSide || h > kMaxSide || w > std::numeric_limits<std::uint64_t>::max() / 4 / h) return;
  // glTexImage2D reads w * h * 4 bytes with no bound of its own, so a shorter buffer would be read
  // past its end. A 512 x 512 slice needs 1,048,576 bytes; a longer buffer is accepted and its
  // tail ignored.
  if (p.plane_rgba->size() < w * h * 4) return;

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, plane_texture);
  // The image is sent again only when its key or size changes, so new pixels of the same size need
  // a new key.
  if (uploaded_plane_key != p.plane_key || uploaded_plane_width != w || uploaded_plane_height != h) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, p.plane_rgba->data());
    // Back to GL's default, since this setting is context-wide and affects later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    uploaded_plane_key = p.plane_key;
    uploaded_plane_width = w;
    uploaded_plane_height = h;
  }

  const float c = p.clip_plane;
  // The quad reaches a little past the -1 to 1 range on its two free axes.
  constexpr float E = 1.02f;
  std::array<Vec3f, 4> corners;  // A, B, C, D
  if (p.clip_axis == 0) {
    corners = {Vec3f{-E, c, -E}, Vec3f{E, c, -E}, Vec3f{E, c, E}, Vec3f{-E, c, E}};
  } else if (p.clip_axis == 1) {
    corners = {Vec3f{-E, -E, c}, Vec3f{E, -E, c}, Vec3f{E, E, c}, Vec3f{-E, E, c}};
  } else {
    corners = {Vec3f{c, -E, -E}, Vec3f{c, -E, E}, Vec3f{c, E, E}, Vec3f{c, E, -E}};
  }
  // Texture row 0 is the first row of the buffer and maps to edge D-C: z = +E for clip axis 0, y =
  // +E for the other two. Column 0 maps to edge A-D: x = -E for axes 0 and 1, z = -E for axis 2.
  // Reordering the corners would mirror or turn the image.
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  // Splits the quad into the triangles A, B, C and A, C, D.
  const int order[6] = {0, 1, 2, 0, 2, 3};
  float quad[30];
  for (int i = 0; i < 6; ++i) {
    const int k = order[i];
    float* q = quad + i * 5;
    q[0] = corners[k][0];
    q[1] = corners[k][1];
    q[2] = corners[k][2];
    q[3] = uv[k][0];
    q[4] = uv[k][1];
  }
  glBindBuffer(GL_ARRAY_BUFFER, plane_vbo);
  glBufferData(GL_ARRAY_BUFFER, kPlaneBytes, quad, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const BrainCamera cam = make_brain_camera(p.yaw, p.pitch, p.zoom, p.viewport_px[0], p.viewport_px[1]);
  const PlaneUniforms& u = plane_uniforms;
  // Replaces the mesh program, so paint() has to bind the mesh camera again before its next mesh
  // pass.
  glUseProgram(plane_program);
  glUniform1f(u.sp, cam.sp);
  glUniform1f(u.cp, cam.cp);
  glUniform1f(u.sy, cam.sy);
  glUniform1f(u.cy, cam.cy);
  glUniform1f(u.scale, cam.scale);
  glUniform2f(u.pan_px, p.pan_px[0], p.pan_px[1]);
  glUniform2f(u.viewport_px, p.viewport_px[0], p.viewport_px[1]);
  glUniform1i(u.slice_tex, 0);
  glUniform3f(u.border_col, 26.0f / 255.0f, 109.0f / 255.0f, 135.0f / 255.0f);
  // The slice must be visible from both sides. It also writes depth, so lesions and see-through
  // cortex drawn later are hidden where they lie behind it.
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glBindVertexArray(plane_vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void GlBrainRenderer::paint(const GlBrainRenderParams& p) {
  if (destroyed) return;
  const float vw = p.viewport_px[0];
  const float vh = p.viewport_px[1];
  // The shaders divide by the viewport size, so values that are not finite, negative or as small
  // as one pixel are refused before any GL state is touched.
  if (!std::isfinite(vw) || !std::isfinite(vh) || vw <= 1.0f || vh <= 1.0f) return;

  // Values other than 0 and 1 count as axis 2, matching the last branch in the shader and in
  // draw_slice_plane().
  const int axis = p.clip_axis == 0 ? 0 : (p.clip_axis == 1 ? 1 : 2);
  // Material 2 blends even at full opacity: where it faces the viewer its alpha is about 0.35 *
  // 1.0, so it cannot go through the opaque pass.
  const bool see_through = p.opacity < 0.99f || p.material == 2;

  glEnable(GL_DEPTH_TEST);
  // glClear obeys the depth mask, so writing must be on before the clear below. Colour is not
  // cleared, which keeps whatever is already in the framebuffer behind the brain.
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glFrontFace(GL_CCW);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // Alpha has its own factors so that coverage adds up properly: 0.5 drawn over 0.5 gives 0.5 +
  // 0.5 * 0.5 = 0.75. Using GL_SRC_ALPHA there as well would give only 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

  // The opaque cortex goes first because its depth hides the parts of the slice and the lesions
  // that lie behind it.
  if (p.show_cortex && !see_through && cortex_index_count > 0) {
    bind_mesh_camera_uniforms(p);
    bind_cortex_uniforms(p, axis);
    // A plane below 1 opens the shell, and the inner walls then seen are back faces, so culling
    // must be off. Otherwise the surface counts as closed and its back faces can be skipped.
    if (p.clip_plane < 1.0f) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    }
    glDepthMask(GL_TRUE);
    glBindVertexArray(cortex_vao);
    glDrawElements(GL_TRIANGLES, cortex_index_count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
  }

  if (p.show_slice_plane == 1 && p.plane_rgba) draw_slice_plane(p);

  const bool lesions = p.show_lesions && !p.lesions.empty() && sphere_index_count > 0;
  if (lesions) {
    // The slice pass may have left its own program in use.
    bind_mesh_camera_uniforms(p);
    draw_lesion_pass(1, axis, p, true, GL_LEQUAL);
  }

  if (p.show_cortex) {
    // The see-through cortex comes after the slice and the lesions so that it blends over them. It
    // writes no depth, so its layers do not hide one another and the x-ray pass does not treat it
    // as an obstacle.
    if (see_through && cortex_index_count > 0) {
      bind_mesh_camera_uniforms(p);
      bind_cortex_uniforms(p, axis);
      glEnable(GL_CULL_FACE);
      glDepthMask(GL_FALSE);
      glDepthFunc(GL_LEQUAL);
      glBindVertexArray(cortex_vao);
      // Back faces are drawn before front faces, so the near wall blends over the far wall without
      // sorting triangles.
      glCullFace(GL_FRONT);
      glDrawElements(GL_TRIANGLES, cortex_index_count, GL_UNSIGNED_INT, nullptr);
      glCullFace(GL_BACK);
      glDrawElements(GL_TRIANGLES, cortex_index_count, GL_UNSIGNED_INT, nullptr);
      glBindVertexArray(0);
    }
    if (p.show_wireframe && cortex_index_count > 0) {
      bind_mesh_camera_uniforms(p);
      const MeshUniforms& u = mesh_uniforms;
      glUniform3f(u.model_offset, 0.0f, 0.0f, 0.0f);
      glUniform1f(u.model_scale, 1.0f);
      glUniform1i(u.render_mode, 2);
      glUniform1i(u.enable_clip, 1);
      glUniform1i(u.clip_axis, axis);
      glUniform1f(u.clip_plane, p.clip_plane);
      glUniform1i(u.is_dark, p.is_dark ? 1 : 0);
      // Lines on the far side are kept when they can be seen, through a see-through cortex or a
      // cut.
      if (see_through || p.clip_plane < 1.0f) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
      }
      glDepthMask(GL_FALSE);
      glDepthFunc(GL_LEQUAL);
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glEnable(GL_POLYGON_OFFSET_LINE);
      // Pulls the lines slightly towards the viewer; at equal depth they would flicker against the
      // filled surface they lie on.
      glPolygonOffset(-1.0f, -1.0f);
      glBindVertexArray(cortex_vao);
      glDrawElements(GL_TRIANGLES, cortex_index_count, GL_UNSIGNED_INT, nullptr);
      glBindVertexArray(0);
      // Polygon mode applies to all later triangles, so it goes back to filled before the x-ray
      // pass draws its spheres.
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
    }
  }

  // Runs last, against the depth of the opaque cortex, the slice and the lesions themselves.
  // GL_GREATER passes only where a lesion lies behind something; one in plain view meets its own
  // equal depth and is not tinted twice.
  if (lesions && p.xray_lesions) {
    bind_mesh_camera_uniforms(p);
    draw_lesion_pass(3, axis, p, false, GL_GREATER);
  }

  // Resets the state the passes changed so that later drawing in the same context does not inherit
  // it. Blending stays enabled, and the final blend function suits premultiplied colours, unlike
  // the one used above.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_POLYGON_OFFSET_LINE);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Unbinding affects the active texture unit only, so unit 0, the one the slice uses, is selected
  // first.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
}

// Creates the renderer and publishes it in the app's shared slot. If creation fails, the slot is
// left as it was and gl_renderer_ready is false.
void install_brain_renderer(CortexaAppGui& app) {
  Result<GlBrainRenderer> created = GlBrainRenderer::create();
  if (!created) {
    std::fprintf(stderr, "cortexa-gui: 3D renderer unavailable, software drawing is used: %s\n",
                 created.error().c_str());
    app.gl_renderer_ready = false;
    return;
  }
  // The deleter frees the GL objects before the memory, so the last reference must be dropped
  // while the context is current.
  std::shared_ptr<GlBrainRenderer> renderer(new GlBrainRenderer(std::move(created).value()),
                                            [](GlBrainRenderer* r) {
                                              r->destroy();
                                              delete r;
                                            });
  // An existing slot is kept and only its contents change, so others holding the same slot see the
  // new renderer.
  if (!app.gl_renderer) app.gl_renderer = std::make_shared<GlRendererSlot>();
  // The renderer and its poisoned flag change together under the lock, so a thread that takes the
  // same mutex never sees the new renderer with the old flag.
  std::lock_guard<std::mutex> lock(app.gl_renderer->mutex);
  app.gl_renderer->renderer = std::move(renderer);
  app.gl_renderer->poisoned = false;
  app.gl_renderer_ready = true;
}

}  // namespace cortexa::gui
