/*
 * Turns the brain mesh and its lesions into screen triangles, colours and paint steps on the CPU.
 * Vertices are rotated by a BrainCamera, divided by depth and carried as ProjectedVert into
 * triangle building, where faces are culled and shaded; lesion centres take the same projection.
 * Both kinds end up as Primitive3D, which must be sorted farthest first before planning, because
 * paint order alone hides what lies behind. Cortex and lesions need the same camera and origin
 * within a frame, or they drift apart. Nothing is kept between calls.
 */
#include "app/brain_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cortexa::gui {
namespace {

Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vec3f& a) { return std::sqrt(dot(a, a)); }

// Key and fill lights and the half vector of the key light with the eye
// direction (0, 0, 1): the normalised vectors the shaders compute.
constexpr Vec3f kKeyLight{0.4511292f, 0.7017566f, 0.5513802f};
// The lights are fixed in view space, so highlights stay in place on screen while the model turns
// beneath them.
constexpr Vec3f kFillLight{-0.8017837f, 0.26726124f, 0.5345225f};
constexpr Vec3f kHalfVector{0.2561102f, 0.39839363f, 0.88073266f};

// The floor of 10 keeps dark channels off pure black, and the clamp keeps the value within a byte
// before the fraction is cut off.
std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(value, 10.0f, 255.0f)); }

float distance(Vec2f a, Vec2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// --- camera ------------------------------------------------------------------

float effective_zoom(float zoom) {
  // This test must come first: std::max(NaN, 0.05f) returns NaN, which would spread through the
  // scale to every screen position.
  if (!std::isfinite(zoom)) return 1.0f;
  return std::max(zoom, 0.05f);
}

BrainCamera make_brain_camera(float yaw, float pitch, float zoom, float width, float height) {
  BrainCamera camera;
  camera.sp = std::sin(pitch);
  camera.cp = std::cos(pitch);
  camera.sy = std::sin(yaw);
  camera.cy = std::cos(yaw);
  // The shorter side sets the scale, so the model fits in both directions. A 800 by 600 view at
  // zoom 1.05 gives 600 * 0.45 * 1.05 = 283.5.
  camera.scale = std::min(width, height) * 0.45f * effective_zoom(zoom);
  return camera;
}

// Pitch is applied before yaw; swapping them would give a different view. Being a pure rotation,
// it preserves lengths and therefore serves points and normals alike.
Vec3f rotate_to_view(const BrainCamera& c, const Vec3f& p) {
  const float y1 = p[1] * c.cp - p[2] * c.sp;
  const float z1 = p[1] * c.sp + p[2] * c.cp;
  return {p[0] * c.cy + z1 * c.sy, y1, z1 * c.cy - p[0] * c.sy};
}

Vec2f view_to_screen(const BrainCamera& camera, Vec2f origin, const Vec3f& view) {
  // The divisor is held at 0.2 or more, so points at or behind the eye cause no division by zero
  // and no mirrored position. At scale 283.5, a point with view x = 1 and z = 0 lands 283.5 / 3.2
  // = 88.6 points right of the origin.
  const float d = std::max(view_depth(view), kMinDivisor);
  return {origin.x + camera.scale * view[0] / d, origin.y - camera.scale * view[1] / d};
}

float clip_axis_coordinate(const Vec3f& p, std::size_t clip_axis) {
  if (clip_axis == 0) return p[1];
  if (clip_axis == 1) return p[2];
  return p[0];
}

// --- normals -----------------------------------------------------------------

std::vector<Vec3f> accumulate_face_normals(const std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces) {
  std::vector<Vec3f> normals(vertices.size(), Vec3f{0, 0, 0});
  const std::size_t n = vertices.size();
  for (const MeshFace& f : faces) {
    if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
    const Vec3f& a = vertices[f[0]];
    // The cross product is left unnormalised: its length is twice the face's area, so large faces
    // weigh more in the vertex normal than slivers. A vertex no valid face uses keeps a zero sum.
    const Vec3f face_normal = cross(sub(vertices[f[1]], a), sub(vertices[f[2]], a));
    for (std::size_t i : f) {
      for (int k = 0; k < 3; ++k) normals[i][k] += face_normal[k];
    }
  }
  return normals;
}

// --- software projection -----------------------------------------------------

std::vector<ProjectedVert> project_vertices(const BrainCamera& camera, Vec2f origin, const std::vector<Vec3f>& vertices,
                                            const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces,
                                            std::size_t clip_axis, float clip_plane) {
  // A normal list of any other length cannot be matched to the vertices by index, so it is ignored
  // as a whole.
  const bool own_normals = normals.size() == vertices.size();
  std::vector<Vec3f> computed;
  if (!own_normals) computed = accumulate_face_normals(vertices, faces);
  const std::vector<Vec3f>& source = own_normals ? normals : computed;

  std::vector<ProjectedVert> out(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    ProjectedVert& v = out[i];
    v.view = rotate_to_view(camera, vertices[i]);
    v.depth = view_depth(v.view);
    const Vec2f s = view_to_screen(camera, origin, v.view);
    v.screen_x = s.x;
    v.screen_y = s.y;
    const Vec3f n = rotate_to_view(camera, source[i]);
    const float len = length(n);
    // Zero sums and non-finite normals become a normal facing the viewer, which avoids dividing by
    // zero and keeps NaN out of the shading.
    v.normal = len < 1e-6f || !std::isfinite(len) ? Vec3f{0, 0, 1} : Vec3f{n[0] / len, n[1] / len, n[2] / len};
    // The cut is tested on the unrotated model point, so the plane turns with the brain. At 1.1
    // nothing within -1..1 is cut.
    v.clipped = clip_axis_coordinate(vertices[i], clip_axis) > clip_plane;
  }
  return out;
}

std::uint8_t cortex_alpha(float opacity) {
  return static_cast<std::uint8_t>(std::clamp(opacity * 255.0f, 10.0f, 255.0f));
}

Rgba8 shade_front_face(Vec3f n, const CortexStyle& style) {
  // A front face can still have a smoothed normal that points slightly away from the viewer.
  // Raising z to 0.02 and normalising again lights it as a grazing surface.
  if (n[2] < 0.02f) {
    n[2] = 0.02f;
    const float len = length(n);
    n = {n[0] / len, n[1] / len, n[2] / len};
  }
  // The fill light adds at most 35% and the sum is capped at 1, so light below runs from 0.25 to
  // 1. For n = (0, 0, 1), diffuse is 0.551 + 0.35 * 0.535 = 0.738 and light is 0.804.
  const float diffuse = std::min(1.0f, std::max(dot(n, kKeyLight), 0.0f) + 0.35f * std::max(dot(n, kFillLight), 0.0f));
  const float light = std::min(1.0f, 0.25f + 0.75f * diffuse);
  const float spec = std::pow(std::max(dot(n, kHalfVector), 0.0f), 22.0f);
  // Zero where the surface faces the viewer and near 1 at the silhouette; the min keeps the base
  // of the powers below from going negative through rounding.
  const float rim0 = 1.0f - std::min(1.0f, std::abs(n[2]));
  const std::uint8_t a = cortex_alpha(style.opacity);
  const std::uint8_t material = style.material > 3 ? 0 : style.material;

  switch (material) {
    case 1: {
      const float rim = 85.0f * 0.55f * std::pow(rim0, 2.5f);
      return {channel(75 * light + 80 * spec + 0.45f * rim), channel(140 * light + 80 * spec + 0.75f * rim),
              channel(225 * light + 80 * spec + 1.15f * rim), a};
    }
    case 2: {
      const float g = 0.85f * std::pow(rim0, 1.8f);
      const float k = 0.45f * diffuse + 0.2f;
      // Opacity here depends on the angle, so the middle is clear and the outline dense. At
      // opacity 0.92 a surface facing the viewer gets 255 * 0.35 * 0.92 = 82, while one at the
      // silhouette gets about 218.
      const float alpha = std::clamp(255.0f * (0.35f * style.opacity + 0.65f * g), 15.0f, 255.0f);
      return {channel(90 * k + 110 * spec + 120 * g), channel(200 * k + 110 * spec + 165 * g),
              channel(240 * k + 110 * spec + 215 * g), static_cast<std::uint8_t>(alpha)};
    }
    case 3: {
      const float rim = 45.0f * 0.55f * std::pow(rim0, 2.5f);
      const float r = style.light_mode ? 235.0f : 190.0f;
      const float gg = style.light_mode ? 240.0f : 195.0f;
      const float b = style.light_mode ? 248.0f : 205.0f;
      return {channel(r * light + 45 * spec + rim), channel(gg * light + 45 * spec + rim),
              channel(b * light + 45 * spec + rim), a};
    }
    default: {
      const float rim = 55.0f * 0.55f * std::pow(rim0, 2.5f);
      const float r = style.light_mode ? 215.0f : 195.0f;
      const float gg = style.light_mode ? 185.0f : 165.0f;
      const float b = style.light_mode ? 175.0f : 160.0f;
      return {channel(r * light + 42 * spec + 0.95f * rim), channel(gg * light + 42 * spec + 0.9f * rim),
              channel(b * light + 42 * spec + 1.05f * rim), a};
    }
  }
}

Rgba8 back_face_colour(const CortexStyle& style) {
  const std::uint8_t a = cortex_alpha(style.opacity);
  const bool light = style.light_mode;
  switch (style.material > 3 ? 0 : style.material) {
    case 1:
      return light ? Rgba8{100, 135, 180, a} : Rgba8{50, 80, 120, a};
    case 2:
      // Inner walls get half the alpha so they do not cloud the glass: opacity 0.92 gives 234 / 2
      // = 117. The floor of 15 matters because the halved minimum of 10 would be only 5.
      return {50, 120, 160, static_cast<std::uint8_t>(std::max(a / 2, 15))};
    case 3:
      return light ? Rgba8{160, 175, 195, a} : Rgba8{65, 80, 105, a};
    default:
      return light ? Rgba8{165, 125, 120, a} : Rgba8{115, 80, 80, a};
  }
}

// With the default cut plane of 1.1 and opacity 0.92 neither condition holds, and back faces are
// left out altogether.
bool back_faces_visible(const CortexStyle& style) { return style.clip_plane < 1.0f || style.opacity <= 0.65f; }

std::vector<Primitive3D> build_cortex_triangles(const std::vector<ProjectedVert>& verts,
                                                const std::vector<MeshFace>& faces, const CortexStyle& style) {
  std::vector<Primitive3D> out;
  out.reserve(faces.size() / 2);
  const std::size_t n = verts.size();
  const bool backs = back_faces_visible(style);
  const Rgba8 back_colour = back_face_colour(style);
  for (const MeshFace& f : faces) {
    if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
    const ProjectedVert* v[3] = {&verts[f[0]], &verts[f[1]], &verts[f[2]]};
    bool skip = false;
    for (const ProjectedVert* p : v) {
      // One bad corner discards the whole triangle, so the cut edge follows the mesh faces instead
      // of splitting them. The depth limit of 0.25 lies above the smallest divisor of 0.2, so no
      // triangle that is kept was projected with a clamped depth.
      if (p->clipped || p->depth < 0.25f || !std::isfinite(p->screen_x) || !std::isfinite(p->screen_y)) skip = true;
    }
    if (skip) continue;
    const Vec3f face_n = cross(sub(v[1]->view, v[0]->view), sub(v[2]->view, v[0]->view));
    const float len = length(face_n);
    // Written as a negated comparison so that a NaN length is rejected too; it also protects the
    // divisions by len below.
    if (!(len >= 1e-6f)) continue;
    // The sign of the view-space normal's z decides the side, which relies on the mesh winding its
    // faces counter-clockwise as seen from outside.
    const bool front = face_n[2] / len > 0.0f;

    Primitive3D prim;
    if (front) {
      Vec3f sum{0, 0, 0};
      for (const ProjectedVert* p : v) {
        for (int k = 0; k < 3; ++k) sum[k] += p->normal[k];
      }
      const float sum_len = length(sum);
      // One colour per triangle comes from the average of its vertex normals; if they cancel out,
      // the face's own normal takes over.
      const Vec3f normal = sum_len > 1e-5f ? Vec3f{sum[0] / sum_len, sum[1] / sum_len, sum[2] / sum_len}
                                           : Vec3f{face_n[0] / len, face_n[1] / len, face_n[2] / len};
      prim.colour = shade_front_face(normal, style);
    } else {
      if (!backs) continue;
      prim.colour = back_colour;
    }
    // The mean corner depth is the sort key, so order is settled per triangle and not per pixel.
    prim.depth = (v[0]->depth + v[1]->depth + v[2]->depth) / 3.0f;
    for (int k = 0; k < 3; ++k) prim.points[k] = {v[k]->screen_x, v[k]->screen_y};
    out.push_back(prim);
  }
  return out;
}

// --- lesions -----------------------------------------------------------------

std::vector<ProjectedLesion> project_lesions(const BrainCamera& camera, Vec2f origin,
                                             const std::vector<Lesion3D>& lesions, std::size_t clip_axis,
                                             float clip_plane) {
  std::vector<ProjectedLesion> out;
  for (std::size_t i = 0; i < lesions.size(); ++i) {
    const Lesion3D& lesion = lesions[i];
    if (clip_axis_coordinate(lesion.center, clip_axis) > clip_plane) continue;
    const Vec3f view = rotate_to_view(camera, lesion.center);
    const float depth = view_depth(view);
    const float d = std::max(depth, kMinDivisor);
    ProjectedLesion p;
    // Cut lesions are left out, so positions in the result can differ from those in the lesion
    // list; this index leads back to the original.
    p.index = i;
    p.centre = view_to_screen(camera, origin, view);
    // The size shrinks with distance like the mesh: radius 0.1 at scale 283.5 and depth 3.2 gives
    // 8.9 points. The limits keep tiny lesions visible and near ones from covering the view.
    p.radius = std::clamp(lesion.radius * camera.scale / d, 4.0f, 42.0f);
    p.depth = depth;
    out.push_back(p);
  }
  return out;
}

std::optional<std::size_t> pick_lesion(const std::vector<ProjectedLesion>& projected, std::optional<Vec2f> pointer,
                                       const ViewRect& rect) {
  if (!pointer || !rect.contains(*pointer)) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < projected.size(); ++i) {
    const ProjectedLesion& p = projected[i];
    // Small lesions get a larger target than they show: radius 4 can be hit within 12 + 8 = 20
    // points, radius 30 within 38.
    if (distance(*pointer, p.centre) > std::max(p.radius, 12.0f) + 8.0f) continue;
    // The strict comparison lets the earlier lesion win when depths are equal.
    if (!best || p.depth < projected[*best].depth) best = i;
  }
  return best;
}

// --- paint order -------------------------------------------------------------

void sort_primitives(std::vector<Primitive3D>& primitives) {
  // Depths must not be NaN, since std::sort needs a consistent ordering. Primitives of equal depth
  // may come out in any order.
  std::sort(primitives.begin(), primitives.end(),
            [](const Primitive3D& a, const Primitive3D& b) { return a.depth > b.depth; });
}

namespace {
float twice_area(const std::array<Vec2f, 3>& p) {
  return std::abs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y));
}
}  // namespace

bool triangle_dropped(const std::array<Vec2f, 3>& p, const ViewRect& rect) {
  // The negation also drops triangles whose area is NaN.
  if (!(twice_area(p) >= 0.05f)) return true;
  for (int k = 0; k < 3; ++k) {
    if (distance(p[k], p[(k + 1) % 3]) > 350.0f) return true;
  }
  const ViewRect grown{rect.left - 300.0f, rect.top - 300.0f, rect.right + 300.0f, rect.bottom + 300.0f};
  // Testing corners alone is enough: with edges of at most 350 points, no point of the triangle is
  // more than about 202 points from its nearest corner, so one with all corners beyond the
  // 300-point margin cannot reach the view.
  for (const Vec2f& q : p) {
    if (q.x >= grown.left && q.x <= grown.right && q.y >= grown.top && q.y <= grown.bottom) return false;
  }
  return true;
}

std::vector<PaintStep> plan_software_paint(const std::vector<Primitive3D>& sorted, const ViewRect& rect,
                                           bool wireframe) {
  std::vector<PaintStep> steps;
  PaintStep batch;
  const auto flush = [&] {
    if (!batch.triangles.empty()) steps.push_back(std::move(batch));
    // The batch has just been moved from, so it is replaced with a fresh one before reuse.
    batch = PaintStep{};
  };
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Primitive3D& prim = sorted[i];
    if (prim.kind == Primitive3D::Kind::Lesion) {
      // Triangles gathered so far are farther away and must be painted first; leaving them in the
      // open batch would put them over the lesion.
      flush();
      PaintStep lesion;
      lesion.kind = PaintStep::Kind::Lesion;
      lesion.primitive = i;
      steps.push_back(std::move(lesion));
      continue;
    }
    if (triangle_dropped(prim.points, rect)) continue;
    // Each triangle counts as three unshared vertices, so a batch is closed once it holds 20000
    // triangles, exactly 60000 vertices.
    if (batch.triangles.size() * 3 > kMaxBatchVertices - 1) flush();
    // Steps store positions in `sorted`, so that vector must keep its order until the painting is
    // done.
    batch.triangles.push_back(i);
    // Only triangles larger than one square point get edges; on smaller ones the lines would swamp
    // the fill.
    if (wireframe && twice_area(prim.points) > 2.0f) batch.wired.push_back(i);
  }
  flush();
  return steps;
}

// --- overlays ----------------------------------------------------------------

LesionMarker make_lesion_marker(Vec2f p, float r, float view_right, std::size_t id, double t) {
  LesionMarker m;
  // The fractional part restarts the ring about every 0.56 s while it grows and fades. At t = 1
  // the phase is 0.8, giving radius r + 20.6 and alpha of about 40.
  const double phase = 1.8 * t - std::floor(1.8 * t);
  m.pulse_radius = r + 3.0f + 22.0f * static_cast<float>(phase);
  m.pulse_alpha = static_cast<std::uint8_t>(std::clamp((1.0 - phase) * 200.0, 0.0, 255.0));
  const float bob = 1.5f * static_cast<float>(std::sin(3.5 * t));
  m.bob_radius = r + 8.5f + bob;
  // Near the right edge the label flips to the left. The 110 points cover the leader of 28, the
  // gap of 4 and a label of up to six characters, 71 wide.
  m.leader = p.x > view_right - 110.0f ? -28.0f : 28.0f;
  m.anchor = {p.x, p.y - r - 2.0f};
  m.elbow = {p.x + 0.55f * m.leader, m.anchor.y - 26.6f};
  m.end = {p.x + m.leader, m.anchor.y - 38.0f};
  m.label = "#" + std::to_string(id);
  // Width follows the character count: "#12" gives 3 * 7.5 + 26 = 48.5, while "#7" would give 41
  // and is raised to 42.
  const float width = std::max(7.5f * static_cast<float>(m.label.size()) + 26.0f, 42.0f);
  if (m.leader > 0) {
    m.label_box = {m.end.x + 4.0f, m.end.y - 11.0f, m.end.x + 4.0f + width, m.end.y + 11.0f};
    m.label_edge_middle = {m.label_box.left, m.end.y};
  } else {
    m.label_box = {m.end.x - 4.0f - width, m.end.y - 11.0f, m.end.x - 4.0f, m.end.y + 11.0f};
    m.label_edge_middle = {m.label_box.right, m.end.y};
  }
  return m;
}

std::array<Vec2f, 3> orientation_axis_ends(const BrainCamera& camera, Vec2f o) {
  std::array<Vec2f, 3> ends{};
  const Vec3f units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    const Vec3f v = rotate_to_view(camera, units[k]);
    // Screen y runs downwards, hence the minus. An axis pointing straight at the viewer shrinks to
    // the origin, as z does at zero yaw and pitch.
    ends[k] = {o.x + 28.0f * v[0], o.y - 28.0f * v[1]};
  }
  return ends;
}

// --- input -------------------------------------------------------------------

void apply_view_drag(BrainViewCamera& camera, Vec2f delta, bool primary, bool secondary_or_middle) {
  // The primary button wins when several are held, so one drag never turns and pans at once.
  if (primary) {
    camera.yaw += 0.009f * delta.x;
    // A drag of 100 points turns by 0.9 radians. The limit stays just short of a quarter turn
    // (1.571), so the view cannot tip over the top or bottom.
    camera.pitch = std::clamp(camera.pitch + 0.009f * delta.y, -1.52f, 1.52f);
  } else if (secondary_or_middle) {
    camera.pan.x += delta.x;
    camera.pan.y += delta.y;
  }
}

void apply_view_scroll(BrainViewCamera& camera, float scroll_points) {
  if (scroll_points == 0.0f) return;
  // Scaling the current zoom makes each step feel alike at any size: one wheel line of 50 points
  // multiplies it by 1.075. A scroll negative enough to turn the factor negative ends at 0.25.
  camera.zoom = std::clamp(camera.zoom * (1.0f + 0.0015f * scroll_points), 0.25f, 4.5f);
}

}  // namespace cortexa::gui
