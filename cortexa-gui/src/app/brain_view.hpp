#pragma once
// The 3D brain view without a window: the camera that the OpenGL shaders and
// the software painter share, the software projection and shading of the
// cortex, lesion projection and picking, the paint order of the software path
// and the geometry of the overlays (selection marker, orientation axes).
//
// Model space is that of Brain3DResponse: x towards the patient's right, y
// superior, z anterior, within about -1..1. Screen space is in points, x to
// the right and y down.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cortexa/imaging/isosurface.hpp"
#include "cortexa/imaging/lesions3d.hpp"

namespace cortexa::gui {

struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

// A screen rectangle in points.
struct ViewRect {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  Vec2f centre() const { return {(left + right) * 0.5f, (top + bottom) * 0.5f}; }
  bool contains(Vec2f p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba8&) const = default;
};

// ---------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------

// Distance of the eye from the model origin, and the smallest divisor.
inline constexpr float kEyeDistance = 3.2f;
inline constexpr float kMinDivisor = 0.2f;

// The zoom factor actually drawn: below 0.05 it is 0.05, not finite it is 1.
float effective_zoom(float zoom);

// Pitch about x, then yaw about y, and the screen scale 0.45 * min(w, h) *
// effective zoom (points, or pixels when w and h are pixels).
struct BrainCamera {
  float sp = 0.0f;  // sin(pitch)
  float cp = 1.0f;  // cos(pitch)
  float sy = 0.0f;  // sin(yaw)
  float cy = 1.0f;  // cos(yaw)
  float scale = 0.0f;
};
BrainCamera make_brain_camera(float yaw, float pitch, float zoom, float width, float height);

// Rotates a model point (or normal) into view space: (x'', y', z''), z''
// towards the viewer.
Vec3f rotate_to_view(const BrainCamera& camera, const Vec3f& p);

// Depth of a view-space point: 3.2 - z'' (not clamped).
inline float view_depth(const Vec3f& view) { return kEyeDistance - view[2]; }

// Screen position of a view-space point: origin is the view centre plus pan.
Vec2f view_to_screen(const BrainCamera& camera, Vec2f origin, const Vec3f& view);

// The model coordinate a cut plane on `clip_axis` tests: axial (0) y,
// coronal (1) z, sagittal (2 or more) x.
float clip_axis_coordinate(const Vec3f& p, std::size_t clip_axis);

// ---------------------------------------------------------------------------
// Normals
// ---------------------------------------------------------------------------

// Per-vertex sums of the unnormalised face normals (b - a) x (c - a); faces
// with an index out of range are skipped.
std::vector<Vec3f> accumulate_face_normals(const std::vector<Vec3f>& vertices, const std::vector<MeshFace>& faces);

// ---------------------------------------------------------------------------
// Software projection and shading
// ---------------------------------------------------------------------------

struct ProjectedVert {
  float screen_x = 0.0f;
  float screen_y = 0.0f;
  Vec3f view{0, 0, 0};
  float depth = 0.0f;       // 3.2 - view z, not clamped
  Vec3f normal{0, 0, 1};    // unit, view space
  bool clipped = false;     // beyond the cut plane
};

// Projects every vertex. `normals` is used only when it has as many entries as
// `vertices`; otherwise the face normals are accumulated.
std::vector<ProjectedVert> project_vertices(const BrainCamera& camera, Vec2f origin, const std::vector<Vec3f>& vertices,
                                            const std::vector<Vec3f>& normals, const std::vector<MeshFace>& faces,
                                            std::size_t clip_axis, float clip_plane);

// The cortex look of the software path.
struct CortexStyle {
  std::uint8_t material = 0;  // 0 anatomy, 1 surgery, 2 glass, 3 monochrome; above 3 as 0
  bool light_mode = true;
  float opacity = 0.92f;      // 0..1
  float clip_plane = 1.1f;    // below 1 the model is cut open
};

// The opacity byte trunc(clamp(opacity * 255, 10, 255)).
std::uint8_t cortex_alpha(float opacity);
// Colour of a front face with unit view normal `n` (before the 0.02 floor).
Rgba8 shade_front_face(Vec3f n, const CortexStyle& style);
// Flat colour of a back face.
Rgba8 back_face_colour(const CortexStyle& style);
// Back faces are drawn only when the model is cut open or thin enough to see through.
bool back_faces_visible(const CortexStyle& style);

struct Primitive3D {
  enum class Kind { Triangle, Lesion };
  Kind kind = Kind::Triangle;
  float depth = 0.0f;
  // Triangle
  Rgba8 colour;
  std::array<Vec2f, 3> points{};
  // Lesion: index into the projected lesions
  std::size_t lesion = 0;
};

// The cortex triangles to paint (unsorted), after the cut, depth, finiteness,
// degeneracy and back-face tests.
std::vector<Primitive3D> build_cortex_triangles(const std::vector<ProjectedVert>& verts,
                                                const std::vector<MeshFace>& faces, const CortexStyle& style);

// ---------------------------------------------------------------------------
// Lesions and picking
// ---------------------------------------------------------------------------

struct ProjectedLesion {
  std::size_t index = 0;  // into the lesion list
  Vec2f centre;
  float radius = 0.0f;    // points, 4..42
  float depth = 0.0f;
};

// Lesions not beyond the cut plane, projected, in list order.
std::vector<ProjectedLesion> project_lesions(const BrainCamera& camera, Vec2f origin,
                                             const std::vector<Lesion3D>& lesions, std::size_t clip_axis,
                                             float clip_plane);

// The projected lesion under the pointer (an index into `projected`): within
// max(radius, 12) + 8 points of its centre, nearest (smallest depth) first,
// then first in list order. None when the pointer is absent or outside `rect`.
std::optional<std::size_t> pick_lesion(const std::vector<ProjectedLesion>& projected, std::optional<Vec2f> pointer,
                                       const ViewRect& rect);

// ---------------------------------------------------------------------------
// Paint order of the software path
// ---------------------------------------------------------------------------

// Painted meshes stay below 16-bit index limits.
inline constexpr std::size_t kMaxBatchVertices = 60000;

// Sorts by depth, farthest first.
void sort_primitives(std::vector<Primitive3D>& primitives);

// A triangle is not painted when it is degenerate on screen (twice its area
// below 0.05), has an edge longer than 350 points, or lies wholly outside the
// rectangle grown by 300 points.
bool triangle_dropped(const std::array<Vec2f, 3>& points, const ViewRect& rect);

// One step of painting: a mesh batch (with its wireframe edges painted
// before it, so they lie under its triangles) or a lesion.
struct PaintStep {
  enum class Kind { Batch, Lesion };
  Kind kind = Kind::Batch;
  std::vector<std::size_t> triangles;  // primitive indices of the batch
  std::vector<std::size_t> wired;      // those that also get wireframe edges
  std::size_t primitive = 0;           // the lesion primitive
};
std::vector<PaintStep> plan_software_paint(const std::vector<Primitive3D>& sorted, const ViewRect& rect,
                                           bool wireframe);

// ---------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------

// The selected lesion's animated marker and its label, for screen centre p,
// screen radius r and input time t in seconds.
struct LesionMarker {
  float pulse_radius = 0.0f;
  std::uint8_t pulse_alpha = 0;
  float bob_radius = 0.0f;          // D
  float leader = 0.0f;              // +28 (label right) or -28 (label left)
  Vec2f anchor;                     // A
  Vec2f elbow;                      // end of the first leader segment
  Vec2f end;                        // E
  ViewRect label_box;
  Vec2f label_edge_middle;          // middle of the box's near edge
  std::string label;                // "#id"
};
LesionMarker make_lesion_marker(Vec2f p, float r, float view_right, std::size_t id, double t);

// Screen ends of the x (R), y (S) and z (A) axes from origin `o`: o + 28 *
// (x'', -y') of each unit vector, without perspective.
std::array<Vec2f, 3> orientation_axis_ends(const BrainCamera& camera, Vec2f o);

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

struct BrainViewCamera {
  float yaw = 0.785f;
  float pitch = 0.38f;
  float zoom = 1.05f;
  Vec2f pan;
};
// Primary drag turns (pitch clamped to +-1.52), secondary or middle drag pans.
void apply_view_drag(BrainViewCamera& camera, Vec2f delta, bool primary, bool secondary_or_middle);
// A vertical scroll of `scroll_points` (points) zooms, clamped to 0.25..4.5.
void apply_view_scroll(BrainViewCamera& camera, float scroll_points);
// Points of zoom scroll per wheel line.
inline constexpr float kScrollPointsPerLine = 50.0f;

}  // namespace cortexa::gui
