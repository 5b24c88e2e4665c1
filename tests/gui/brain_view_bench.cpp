// The 3D brain on the demo study data/archive/Patient-1 (its reconstruction
// by the core): uploading the cortex mesh to the GL renderer, one whole
// desktop frame with the 3D tab at 1320 x 860 drawn by OpenGL into a 4x
// multisampled framebuffer (llvmpipe under EGL surfaceless), the same frame
// with the software painter, and the software projection alone.
//
//   build/release/bin/gui_brain_view_bench [--benchmark_repetitions=5]

#include <EGL/egl.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <memory>

#include "app/brain_view.hpp"
#include "cortexa/imaging/brain3d.hpp"
#include "gl_offscreen.hpp"
#include "render/gl_brain.hpp"
#include "support/test_support.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {
namespace {

constexpr int kWidth = 1320;
constexpr int kHeight = 860;

// The reconstruction runs once, on the first call, and is shared by the benchmarks. A failed
// result is kept and returned as well, so callers have to check success before using the mesh.
const Brain3DResponse& patient_1() {
  static const Brain3DResponse model = [] {
    // Static, so the cache folder outlives the lambda. Its construction finishes before that of
    // model, so it is destroyed after it.
    static test::TempDir cache;
    const auto study = test::source_dir() / "data" / "archive" / "Patient-1";
    Brain3DResponse r = generate_3d_brain_mesh_native(study.string(), std::nullopt, cache.path());
    if (!r.success) std::fprintf(stderr, "Patient-1 reconstruction failed: %s\n", r.error.value_or("").c_str());
    return r;
  }();
  return model;
}

// One GL context with ImGui on it, shared by the benchmarks.
struct Desktop {
  // Declared before app, so the context exists before the application state is built and is
  // destroyed after it.
  test::OffscreenGl gl{kWidth, kHeight, 4};
  std::unique_ptr<CortexaAppGui> app = std::make_unique<CortexaAppGui>();
  Desktop() {
    // Without a context nothing below is set up, and the destructor makes the same check so that
    // it does not shut down what was never started.
    if (!gl.ok()) return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Stops ImGui from reading or writing its settings file, so window state does not carry over
    // between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    configure_clinical_fonts_and_style();
    ImGui_ImplOpenGL3_Init("#version 330 core");
    install_brain_renderer(*app);
    const Brain3DResponse& model = patient_1();
    app->brain3d = model;
    // The mesh is a second copy of the response's arrays, held by shared pointer next to brain3d.
    app->brain3d_mesh = std::make_shared<Brain3DMesh>(Brain3DMesh{model.vertices, model.normals, model.faces});
    app->brain3d_version = 1;
    app->active_tab = kTabBrain3D;
    app->mri_path = "data/archive/Patient-1";
    app->brain3d_request_path = app->mri_path;
    // front() on an empty list is undefined, so a model without lesions leaves the selection as it
    // was.
    if (!model.lesions.empty()) app->selected_lesion = model.lesions.front().id;
  }
  ~Desktop() {
    if (!gl.ok()) return;
    // The application's GL objects go first, then the ImGui backend, then the ImGui context. The
    // GL context is still alive here because members are destroyed after this body.
    on_exit(*app, true);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
  }
  void frame() {
    ImGui_ImplOpenGL3_NewFrame();
    // A fixed step makes ImGui's clock advance equally in each frame, however long the frame
    // really took.
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    update_frame(*app);
    ImGui::Render();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.95f, 0.96f, 0.97f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Waits until GL has finished, so the measured time includes the drawing and not just the
    // queueing of commands.
    glFinish();
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// The reconstruction is checked first, so without the study no GL context is created. After a
// false result the benchmark must return at once, since the state is already marked as skipped.
bool ready(benchmark::State& state) {
  if (!patient_1().success) {
    state.SkipWithError("no Patient-1 reconstruction (run tools/setup.sh for the demo archive)");
    return false;
  }
  if (!desktop().gl.ok()) {
    state.SkipWithError(desktop().gl.error().c_str());
    return false;
  }
  return true;
}

void BM_MeshUpload(benchmark::State& state) {
  if (!ready(state)) return;
  const Brain3DResponse& m = patient_1();
  // Needs a current GL context, which ready() has brought up through desktop().
  Result<GlBrainRenderer> created = GlBrainRenderer::create();
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  GlBrainRenderer renderer = std::move(created).value();
  std::uint64_t key = 0;
  for (auto _ : state) {
    // The key changes on each pass, so no pass presents the key of the mesh that is already
    // uploaded.
    renderer.upload_cortex_mesh(++key, m.vertices, m.normals, m.faces);
    glFinish();
  }
  // Releases the GL objects outside the timed loop, while the context still exists.
  renderer.destroy();
  state.counters["vertices"] = static_cast<double>(m.vertices.size());
  state.counters["faces"] = static_cast<double>(m.faces.size());
}
BENCHMARK(BM_MeshUpload)->Unit(benchmark::kMillisecond);

void tab_frames(benchmark::State& state, bool gl_path) {
  if (!ready(state)) return;
  Desktop& d = desktop();
  // The desktop is shared, so the flag is set on each call and does not depend on which benchmark
  // ran before.
  d.app->gl_renderer_ready = gl_path;
  for (int i = 0; i < 3; ++i) d.frame();  // layout settles, mesh uploaded
  for (auto _ : state) d.frame();
  state.counters["faces"] = static_cast<double>(patient_1().faces.size());
  state.counters["lesions"] = static_cast<double>(patient_1().lesions.size());
}

void BM_TabFrameOpenGl(benchmark::State& state) { tab_frames(state, true); }
BENCHMARK(BM_TabFrameOpenGl)->Unit(benchmark::kMillisecond);

void BM_TabFrameSoftware(benchmark::State& state) { tab_frames(state, false); }
BENCHMARK(BM_TabFrameSoftware)->Unit(benchmark::kMillisecond);

// The software projection, shading, sort and batching without ImGui.
void BM_SoftwareProjection(benchmark::State& state) {
  // Checks the model alone and not ready(), because this path needs no GL context.
  if (!patient_1().success) {
    state.SkipWithError("no Patient-1 reconstruction");
    return;
  }
  const Brain3DResponse& m = patient_1();
  const ViewRect rect{0, 0, 968, 760};
  const BrainCamera camera = make_brain_camera(0.785f, 0.38f, 1.05f, rect.width(), rect.height());
  for (auto _ : state) {
    const auto verts = project_vertices(camera, rect.centre(), m.vertices, m.normals, m.faces, 0, 1.1f);
    // Built afresh on each pass: sorting works in place, and reusing the list would time the sort
    // on sorted input.
    auto prims = build_cortex_triangles(verts, m.faces, CortexStyle{});
    sort_primitives(prims);
    benchmark::DoNotOptimize(plan_software_paint(prims, rect, false));
  }
}
BENCHMARK(BM_SoftwareProjection)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
