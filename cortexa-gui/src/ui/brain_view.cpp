// The 3D view of the brain tab.
//
//   1. input       drags, wheel, hover and click
//   2. GL path     the renderer's parameters and the paint callback
//   3. software    projected, shaded, depth-sorted triangles and lesions
//   4. overlays    selection marker, rings, orientation axes, captions

#include "ui/brain_view.hpp"

#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/brain_tab.hpp"
#include "app/brain_tab_actions.hpp"
#include "app/brain_tab_mpr.hpp"
#include "render/gl_brain.hpp"
#include "ui/lesion_inspector.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {
namespace {

ImU32 rgba(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }
ImVec2 im(Vec2f p) { return ImVec2(p.x, p.y); }

enum class Align { Start, Centre, End };

// A text run on the draw list, aligned on `pos` horizontally and vertically.
void draw_text(ImDrawList* dl, Vec2f pos, float size, ImU32 colour, std::string_view text, Align h, Align v,
               bool bold = false) {
  ImFont* font = clinical_font(size, bold);
  // The wrap width of 0 keeps the run from wrapping. The end pointer is passed explicitly because
  // a string_view need not be null-terminated.
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  float x = pos.x;
  float y = pos.y;
  if (h == Align::Centre) x -= extent.x * 0.5f;
  if (h == Align::End) x -= extent.x;
  if (v == Align::Centre) y -= extent.y * 0.5f;
  if (v == Align::End) y -= extent.y;
  dl->AddText(font, size, ImVec2(x, y), colour, text.data(), text.data() + text.size());
}

// ---------------------------------------------------------------------------
// GL path: the paint callback
// ---------------------------------------------------------------------------

// What one frame's paint callback needs; kept until the frame is rendered
// (the next frame's view replaces it).
struct BrainPaintJob {
  GlBrainRenderParams params;
  // Shared ownership keeps the slot, and the mutex inside it, alive until the callback has run.
  std::shared_ptr<GlRendererSlot> slot;
  // Holding a share lets the application replace its mesh after the view is built without leaving
  // the callback a dangling pointer.
  std::shared_ptr<const Brain3DMesh> mesh;
  // Tells the renderer whether this mesh is already uploaded; an unchanged key skips the upload.
  std::uint64_t mesh_key = 0;
  // In ImGui coordinates, with y growing downwards; the callback converts it to framebuffer
  // pixels.
  ViewRect rect;
};

// Holds a single job, so the view may be drawn once per frame: a second call would free the first
// job while the draw list still points at it.
std::unique_ptr<BrainPaintJob>& current_paint_job() {
  static std::unique_ptr<BrainPaintJob> job;
  return job;
}

// Runs while the ImGui back end renders the draw data, after the whole frame has been built and
// with the GL context current. It therefore reads its input from the job and not from the
// application state.
void paint_brain_callback(const ImDrawList* /*list*/, const ImDrawCmd* cmd) {
  auto* job = static_cast<BrainPaintJob*>(cmd->UserCallbackData);
  if (job == nullptr || !job->slot) return;
  // glViewport and glScissor count framebuffer pixels from the bottom left.
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 scale = io.DisplayFramebufferScale;
  // With a display height of 860 and a scale of 2 this is 1720, so a view whose bottom is at 500
  // gets a viewport y of 1720 - 1000 = 720.
  const float fb_height = io.DisplaySize.y * scale.y;
  const ViewRect& r = job->rect;
  const auto px = [](float v) { return static_cast<GLint>(std::lround(v)); };
  glViewport(px(r.left * scale.x), px(fb_height - r.bottom * scale.y), px(r.width() * scale.x),
             px(r.height() * scale.y));
  // Scissor: the view within the clip rectangle of its window.
  const float clip_left = std::max(r.left, cmd->ClipRect.x);
  // ClipRect stores left, top, right and bottom in x, y, z and w. The scissor is the overlap with
  // the view, while the viewport stays full size so that a partly hidden view is cropped and not
  // squeezed.
  const float clip_top = std::max(r.top, cmd->ClipRect.y);
  const float clip_right = std::min(r.right, cmd->ClipRect.z);
  const float clip_bottom = std::min(r.bottom, cmd->ClipRect.w);
  // No overlap means nothing is visible, and a negative width or height would be a GL error in
  // glScissor.
  if (clip_right <= clip_left || clip_bottom <= clip_top) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(px(clip_left * scale.x), px(fb_height - clip_bottom * scale.y), px((clip_right - clip_left) * scale.x),
            px((clip_bottom - clip_top) * scale.y));

  std::lock_guard<std::mutex> lock(job->slot->mutex);
  // Checked under the lock, which stays held through upload and painting so that other users of
  // the mutex never meet a half-updated renderer.
  if (job->slot->poisoned || !job->slot->renderer) return;
  GlBrainRenderer& renderer = *job->slot->renderer;
  try {
    // The upload comes before paint so that the frame shows the current mesh. Without a mesh the
    // upload is skipped and the renderer keeps the cortex it already has.
    if (job->mesh) {
      renderer.upload_cortex_mesh(job->mesh_key, job->mesh->vertices, job->mesh->normals, job->mesh->faces);
    }
    renderer.paint(job->params);
  } catch (...) {
    // A renderer that failed half-way is not trusted again: the view
    // falls back to the software painter from the next frame.
    job->slot->poisoned = true;
  }
}

// Copies what the frame needs into a job and queues the callback; no GL call happens here. Hover
// and camera must be up to date before this runs, because later changes to the state do not reach
// the queued job.
void add_gl_paint(ImDrawList* dl, const CortexaAppGui& app, const Brain3DResponse& model, const ViewRect& rect) {
  auto job = std::make_unique<BrainPaintJob>();
  GlBrainRenderParams& p = job->params;
  p.lesions.reserve(model.lesions.size());
  for (const Lesion3D& l : model.lesions) {
    // An empty optional compares unequal to every id, so with no selection or hover both flags are
    // false.
    p.lesions.push_back(GlLesionInstance{l.center, l.radius, app.selected_lesion == l.id, app.hovered_lesion == l.id});
  }
  // A clip plane of 1 or more means no cut, so no slice image is requested. If none is available,
  // plane_rgba stays empty.
  if (app.show_slice_plane && app.clip_plane < 1.0f) {
    if (std::optional<CutPlaneImage> slice = cut_plane_image(app)) {
      p.plane_width = slice->width;
      p.plane_height = slice->height;
      p.plane_key = slice->key;
      p.plane_rgba = std::move(slice->rgba);
    }
  }
  p.pan_px = app.brain_pan;
  p.viewport_px = {rect.width(), rect.height()};
  // A negative axis becomes 0; cast directly to unsigned it would turn into a huge value.
  p.clip_axis = static_cast<std::uint64_t>(std::max(app.clip_axis, 0));
  p.yaw = app.brain_yaw;
  p.pitch = app.brain_pitch;
  p.zoom = app.brain_zoom;
  p.opacity = app.cortex_opacity;
  p.clip_plane = app.clip_plane;
  p.is_dark = !app.light_mode;
  p.show_cortex = app.show_cortex;
  p.show_lesions = app.show_lesions;
  p.xray_lesions = app.xray_lesions;
  p.show_wireframe = app.show_wireframe;
  p.show_slice_plane = app.show_slice_plane ? 1 : 0;
  // Clamped before narrowing: 256 would otherwise wrap to material 0, whereas now it becomes 255
  // and counts as monochrome.
  p.material = static_cast<std::uint8_t>(std::clamp(app.cortex_material, 0, 255));
  job->slot = app.gl_renderer;
  job->mesh = app.brain3d_mesh;
  job->mesh_key = app.brain3d_version;
  job->rect = rect;

  // The draw list keeps the raw pointer. Moving the unique_ptr below transfers ownership without
  // moving the job, so the address stays valid.
  dl->AddCallback(&paint_brain_callback, job.get());
  // The renderer changes programs, buffers, viewport and scissor. This makes the back end restore
  // its own state before it draws the badge and the overlays that follow in the list.
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  current_paint_job() = std::move(job);

  // The badge of the hardware path.
  const ImVec2 b0(rect.right - 166.0f, rect.top + 12.0f);
  // 152 wide starting 166 from the right edge, which leaves a margin of 14.
  const ImVec2 b1(b0.x + 152.0f, b0.y + 22.0f);
  dl->AddRectFilled(b0, b1, rgba(15, 17, 20, 220), 4.0f);
  dl->AddRect(b0, b1, rgba(47, 52, 60), 4.0f, 0, 1.0f);
  draw_text(dl, {(b0.x + b1.x) * 0.5f, (b0.y + b1.y) * 0.5f}, 10.5f, rgba(61, 158, 122), "GPU OpenGL 3.3 Core",
            Align::Centre, Align::Centre);
}

// ---------------------------------------------------------------------------
// Software path
// ---------------------------------------------------------------------------

ImU32 to_im(Rgba8 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Draws one run of cortex triangles between two lesions or list ends, as planned by
// plan_software_paint. Triangles are written straight into the draw list's buffers, which avoids a
// separate fill call for each of them.
void paint_batch(ImDrawList* dl, const std::vector<Primitive3D>& prims, const PaintStep& step, bool light_mode) {
  const ImU32 wire = light_mode ? rgba(100, 116, 139, 35) : rgba(255, 255, 255, 30);
  // Both lists hold indices into the sorted primitives, so prims must not be reordered between
  // planning and painting.
  for (std::size_t i : step.wired) {
    const auto& t = prims[i].points;
    for (int k = 0; k < 3; ++k) dl->AddLine(im(t[k]), im(t[(k + 1) % 3]), wire, 0.5f);
  }
  // Triangles share no vertices because each has its own flat colour, so the vertex and index
  // counts are equal: 100 triangles need 300 of each.
  const int count = static_cast<int>(step.triangles.size() * 3);
  if (count == 0) return;
  // Every vertex samples the white pixel of the font atlas, so the texture leaves the vertex
  // colour unchanged.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Reserves exactly what the loop writes, since PrimVtx adds one vertex and one index per call.
  // The two must stay in step or the buffers hold unwritten entries.
  dl->PrimReserve(count, count);
  for (std::size_t i : step.triangles) {
    const Primitive3D& t = prims[i];
    const ImU32 c = to_im(t.colour);
    for (int k = 0; k < 3; ++k) dl->PrimVtx(im(t.points[k]), uv, c);
  }
}

// Imitates a lit sphere with flat circles, painted from back to front. For a radius of 10 the halo
// reaches 14.5, and a highlight of radius 2.8 sits 3.2 up and to the left of the centre.
void paint_lesion_body(ImDrawList* dl, const ProjectedLesion& l, bool selected, bool hovered) {
  const ImVec2 c = im(l.centre);
  const float r = l.radius;
  dl->AddCircleFilled(c, 1.45f * r, rgba(209, 91, 110, selected || hovered ? 145 : 55));
  dl->AddCircleFilled(c, r, rgba(180, 35, 60, 240));
  dl->AddCircleFilled(ImVec2(c.x - 0.32f * r, c.y - 0.32f * r), 0.28f * r, rgba(255, 255, 255, 200));
  // A selected lesion gets no hover ring here, because the selection marker draws rings of its
  // own.
  if (hovered && !selected) dl->AddCircle(c, r + 2.5f, rgba(250, 204, 21), 0, 1.8f);
}

}  // namespace

// Painter's algorithm: cortex triangles and lesions go into one list, are sorted by depth and are
// then painted in that order, since a draw list has no depth test. The lesions must have been
// projected with the same camera, origin and cut as the cortex here, otherwise their depths are
// not comparable.
void paint_software_model(ImDrawList* dl, const CortexaAppGui& app, const Brain3DResponse& model,
                          const ViewRect& rect, const std::vector<ProjectedLesion>& lesions) {
  const BrainCamera camera = make_brain_camera(app.brain_yaw, app.brain_pitch, app.brain_zoom, rect.width(),
                                               rect.height());
  // Pan moves the projection centre on screen. draw_brain_view computes the same origin for
  // picking, so the two must change together.
  const Vec2f origin{rect.centre().x + app.brain_pan[0], rect.centre().y + app.brain_pan[1]};
  const std::size_t clip_axis = static_cast<std::size_t>(std::max(app.clip_axis, 0));

  std::vector<Primitive3D> prims;
  if (app.show_cortex) {
    const std::vector<ProjectedVert> verts =
        project_vertices(camera, origin, model.vertices, model.normals, model.faces, clip_axis, app.clip_plane);
    const CortexStyle style{static_cast<std::uint8_t>(std::clamp(app.cortex_material, 0, 255)), app.light_mode,
                            app.cortex_opacity, app.clip_plane};
    prims = build_cortex_triangles(verts, model.faces, style);
  }
  // A lesion enters the list with just its depth and its index; the drawing data stays in the
  // lesions vector.
  for (std::size_t i = 0; i < lesions.size(); ++i) {
    Primitive3D p;
    p.kind = Primitive3D::Kind::Lesion;
    p.depth = lesions[i].depth;
    p.lesion = i;
    prims.push_back(p);
  }
  // Sorting has to come before planning, because the steps refer to primitives by their position
  // in the sorted list.
  sort_primitives(prims);
  for (const PaintStep& step : plan_software_paint(prims, rect, app.show_wireframe)) {
    if (step.kind == PaintStep::Kind::Batch) {
      paint_batch(dl, prims, step, app.light_mode);
      continue;
    }
    // Two lookups: the primitive gives the position in the projected list, and that entry's index
    // gives the lesion in the model. The lists can differ in length when the cut removes lesions.
    const ProjectedLesion& l = lesions[prims[step.primitive].lesion];
    const std::size_t id = model.lesions[l.index].id;
    paint_lesion_body(dl, l, app.selected_lesion == id, app.hovered_lesion == id);
  }
}

namespace {

// ---------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------

void paint_selection_marker(ImDrawList* dl, const ProjectedLesion& l, std::size_t id, const ViewRect& rect,
                            double t) {
  // Geometry and label text depend on the time passed in, so the marker moves only while frames
  // keep being drawn.
  const LesionMarker m = make_lesion_marker(l.centre, l.radius, rect.right, id, t);
  const ImVec2 p = im(l.centre);
  const float r = l.radius;
  dl->AddCircle(p, m.pulse_radius, rgba(209, 91, 110, m.pulse_alpha), 0, 1.5f);
  dl->AddCircle(p, m.bob_radius, rgba(236, 238, 242, 220), 0, 1.2f);
  dl->AddCircle(p, r + 3.5f, rgba(255, 255, 255), 0, 2.2f);
  dl->AddCircle(p, r + 1.2f, rgba(43, 140, 168), 0, 1.2f);
  const float d = m.bob_radius;
  const ImU32 white = rgba(255, 255, 255);
  // Four ticks cross the moving ring, from 2 inside to 6 outside. With a ring radius of 20 they
  // run from 18 to 26 and follow the ring as it changes.
  dl->AddLine(ImVec2(p.x, p.y - d + 2), ImVec2(p.x, p.y - d - 6), white, 1.5f);
  dl->AddLine(ImVec2(p.x, p.y + d - 2), ImVec2(p.x, p.y + d + 6), white, 1.5f);
  dl->AddLine(ImVec2(p.x - d + 2, p.y), ImVec2(p.x - d - 6, p.y), white, 1.5f);
  dl->AddLine(ImVec2(p.x + d - 2, p.y), ImVec2(p.x + d + 6, p.y), white, 1.5f);

  const ImU32 leader = rgba(236, 238, 242);
  // The leader line runs from the anchor over the elbow to its end, then on to the edge of the
  // label box. The box is filled afterwards so that its background lies over the line.
  dl->AddLine(im(m.anchor), im(m.elbow), leader, 1.6f);
  dl->AddLine(im(m.elbow), im(m.end), leader, 1.6f);
  dl->AddCircleFilled(im(m.anchor), 3.0f, white);
  dl->AddCircleFilled(im(m.anchor), 5.5f, rgba(209, 91, 110, 145));
  dl->AddLine(im(m.end), im(m.label_edge_middle), leader, 1.6f);
  const ImVec2 b0(m.label_box.left, m.label_box.top);
  const ImVec2 b1(m.label_box.right, m.label_box.bottom);
  dl->AddRectFilled(b0, b1, rgba(15, 17, 20, 230), 4.0f);
  dl->AddRect(b0, b1, rgba(209, 91, 110), 4.0f, 0, 1.25f);
  draw_text(dl, m.label_box.centre(), 12.0f, leader, m.label, Align::Centre, Align::Centre);
}

void paint_orientation_axes(ImDrawList* dl, const BrainCamera& camera, const ViewRect& rect) {
  // The axes sit at a fixed distance from the bottom left corner. Only the camera and this point
  // go in, so panning the model does not move them.
  const Vec2f o{rect.left + 46.0f, rect.bottom - 46.0f};
  const auto ends = orientation_axis_ends(camera, o);
  const ImU32 colours[3] = {rgba(239, 68, 68), rgba(34, 197, 94), rgba(59, 130, 246)};
  // Colours and letters are matched to the axis ends by position, so all three must keep the same
  // order.
  const char* letters[3] = {"R", "S", "A"};
  for (int k = 0; k < 3; ++k) {
    dl->AddLine(im(o), im(ends[k]), colours[k], 2.0f);
    draw_text(dl, {ends[k].x + 4.0f, ends[k].y - 4.0f}, 11.0f, colours[k], letters[k], Align::Start, Align::Centre);
  }
  dl->AddCircleFilled(im(o), 3.0f, rgba(255, 255, 255));
}

}  // namespace

// Runs one frame of the view and returns the rectangle it occupies. Input is applied first, then
// lesions are projected and picked with the updated camera, and only then is the model painted, so
// that picture, hover and click refer to the same view. Overlays come last because draw list order
// is what puts them on top.
ViewRect draw_brain_view(CortexaAppGui& app, const ThemeColors& theme, float width, float height) {
  // The view sits in a child that neither scrolls nor passes the wheel on,
  // so the wheel zooms the model instead of scrolling the tab.
  ImGui::BeginChild("##brain_view_area", ImVec2(width, height), false,
                    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
  // Read before the button is added, which moves the cursor.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ViewRect rect{pos.x, pos.y, pos.x + width, pos.y + height};
  // The button claims all three mouse buttons. It stays active while one is held, so a drag
  // continues when the pointer leaves the view.
  ImGui::InvisibleButton("##brain_view", ImVec2(width, height),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  ImGuiIO& io = ImGui::GetIO();

  // --- 1. input ----------------------------------------------------------------
  BrainViewCamera camera{app.brain_yaw, app.brain_pitch, app.brain_zoom, {app.brain_pan[0], app.brain_pan[1]}};
  if (active) {
    const Vec2f delta{io.MouseDelta.x, io.MouseDelta.y};
    // Dragging starts once the pointer has passed ImGui's drag threshold, so the small jitter of a
    // click does not turn the model.
    const bool primary = io.MouseDown[ImGuiMouseButton_Left] && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const bool other = (io.MouseDown[ImGuiMouseButton_Right] && ImGui::IsMouseDragging(ImGuiMouseButton_Right)) ||
                       (io.MouseDown[ImGuiMouseButton_Middle] && ImGui::IsMouseDragging(ImGuiMouseButton_Middle));
    apply_view_drag(camera, delta, primary, other);
  }
  // ImGui counts the wheel in lines.
  if (hovered && io.MouseWheel != 0.0f) apply_view_scroll(camera, io.MouseWheel * kScrollPointsPerLine);
  // Written back before projection and picking, so that input takes effect in this frame and not
  // in the next.
  app.brain_yaw = camera.yaw;
  app.brain_pitch = camera.pitch;
  app.brain_zoom = camera.zoom;
  app.brain_pan = {camera.pan.x, camera.pan.y};
  // A click selects on release, and only when the pointer did not drag.
  const float threshold = io.MouseDragThreshold;
  // Uses the largest distance reached during the press, so dragging away and back is not a click.
  // The stored value is squared, hence the squared threshold: a limit of 6 compares against 36.
  const bool clicked = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                       io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < threshold * threshold;

  // --- 2. background --------------------------------------------------------------
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(im({rect.left, rect.top}), im({rect.right, rect.bottom}), rgba(15, 17, 20), 6.0f);
  dl->AddRect(im({rect.left, rect.top}), im({rect.right, rect.bottom}), to_imu32(theme.border), 6.0f, 0, 1.0f);
  const Vec2f c = rect.centre();

  // --- 3. placeholders ------------------------------------------------------------
  if (app.brain3d_busy || !app.brain3d) {
    if (app.brain3d_busy) {
      draw_text(dl, {c.x, c.y - 15}, 14.0f, rgba(236, 238, 242),
                "Построение 3D изоповерхности мозга (Marching Cubes)...", Align::Centre, Align::Centre);
      draw_text(dl, {c.x, c.y + 15}, 11.5f, rgba(156, 163, 175),
                "Идёт вычисление полигональных нормалей и кластеризация 3D очагов...", Align::Centre, Align::Centre);
    } else {
      draw_text(dl, {c.x, c.y - 20}, 15.0f, rgba(236, 238, 242), "3D модель мозга еще не построена", Align::Centre,
                Align::Centre);
      draw_text(dl, {c.x, c.y + 10}, 11.5f, rgba(156, 163, 175),
                "Нажмите кнопку ниже для генерации 3D полигональной сетки и локализации очагов", Align::Centre,
                Align::Centre);
    }
    // BeginChild needs its EndChild on this early exit too. The clip rectangle has not been pushed
    // yet, so there is nothing to pop.
    ImGui::EndChild();
    return rect;
  }
  const Brain3DResponse& model = *app.brain3d;

  // --- 4-5. camera, lesions and picking ----------------------------------------------
  const BrainCamera cam = make_brain_camera(app.brain_yaw, app.brain_pitch, app.brain_zoom, width, height);
  const Vec2f origin{c.x + app.brain_pan[0], c.y + app.brain_pan[1]};
  const std::size_t clip_axis = static_cast<std::size_t>(std::max(app.clip_axis, 0));
  std::vector<ProjectedLesion> lesions;
  // With lesions hidden the list stays empty, which also turns off picking, the selection marker
  // and the lesion bodies of the software path.
  if (app.show_lesions) lesions = project_lesions(cam, origin, model.lesions, clip_axis, app.clip_plane);
  std::optional<Vec2f> pointer;
  // Without a usable mouse position the pointer stays empty, and no tooltip is shown.
  if (ImGui::IsMousePosValid()) pointer = Vec2f{io.MousePos.x, io.MousePos.y};
  const std::optional<std::size_t> winner = hovered ? pick_lesion(lesions, pointer, rect) : std::nullopt;
  // The winner is a position in the projected list and is translated to the model's id, which
  // stays meaningful when the projected list changes. Hover is recomputed on every pass, so it
  // clears when the pointer leaves.
  app.hovered_lesion = winner ? std::optional<std::size_t>(model.lesions[lesions[*winner].index].id) : std::nullopt;
  // A click beside every lesion keeps the current selection.
  if (clicked && winner) app.selected_lesion = app.hovered_lesion;

  // --- 6-10. the model ----------------------------------------------------------------
  dl->PushClipRect(im({rect.left, rect.top}), im({rect.right, rect.bottom}), true);
  // Decided once per frame, so that painting and the overlay choice below agree even if the
  // renderer fails during rendering.
  const bool gl = uses_gl_path(app);
  if (gl) {
    // This merely queues the GL work, so the overlays added later still land on top of it.
    add_gl_paint(dl, app, model, rect);
  } else {
    paint_software_model(dl, app, model, rect, lesions);
  }

  // --- 11. overlays -------------------------------------------------------------------
  const ProjectedLesion* selected = nullptr;
  if (app.selected_lesion) {
    ui_request_repaint();  // the marker is animated
    // The selected lesion can be absent from the projected list, for instance when lesions are
    // hidden. The pointer then stays null and no marker is drawn.
    for (const ProjectedLesion& l : lesions) {
      if (model.lesions[l.index].id == *app.selected_lesion) {
        selected = &l;
        break;
      }
    }
    if (selected) paint_selection_marker(dl, *selected, *app.selected_lesion, rect, ImGui::GetTime());
  }
  if (app.show_lesions) {
    for (const ProjectedLesion& l : lesions) {
      const std::size_t id = model.lesions[l.index].id;
      const bool is_selected = app.selected_lesion == id;
      if (app.hovered_lesion == id && !is_selected) {
        dl->AddCircle(im(l.centre), l.radius + 3.0f, rgba(250, 204, 21), 0, 2.0f);
      } else if (!gl && app.xray_lesions && !is_selected) {
        // In the software path the cortex may have covered a lesion, so a faint outline on top
        // shows where it lies. The GL renderer has its own x-ray pass and needs no outline.
        dl->AddCircle(im(l.centre), l.radius, rgba(209, 91, 110, 90), 0, 1.0f);
      }
    }
  }
  if (app.show_axes) paint_orientation_axes(dl, cam, rect);
  draw_text(dl, {rect.left + 14, rect.top + 14}, 12.5f, rgba(236, 238, 242), "Полигональная модель коры головного мозга",
            Align::Start, Align::Start);
  draw_text(dl, {rect.left + 14, rect.top + 32}, 11.0f, rgba(156, 163, 175), model_counts_caption(model),
            Align::Start, Align::Start);
  draw_text(dl, {c.x, rect.bottom - 14}, 10.5f, rgba(156, 163, 175),
            "ЛКМ: вращение • ПКМ / СКМ: панорамирование • Колесо: масштаб • Клик по очагу: инспектор", Align::Centre,
            Align::End);
  // Closes the clip pushed before the model; the tooltip is drawn after it.
  dl->PopClipRect();

  // Hover was set earlier in this same call, so the tooltip describes the lesion now under the
  // pointer.
  if (const Lesion3D* hovered_lesion = find_lesion(model, app.hovered_lesion); hovered_lesion && pointer) {
    draw_lesion_tooltip(*hovered_lesion, theme);
  }
  ImGui::EndChild();
  return rect;
}

}  // namespace cortexa::gui
