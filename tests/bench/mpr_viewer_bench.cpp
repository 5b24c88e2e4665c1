// The multiplanar viewer: whole frames of the 2x2 view in a 1320x860 GLFW
// window with 4x multisampling (run under Xvfb for llvmpipe), idle and while
// the crosshair is dragged (three panes rendered and uploaded per frame),
// and the longitudinal comparison task on two 256x256x170 studies.
//
// The volume is data/archive/Patient-1 of the workspace when it exists (the
// demo archive), else a brain-like phantom of the same size.

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/mpr_state.hpp"
#include "imaging/mask_fixtures.hpp"
#include "imaging/volume_fixtures.hpp"
#include "render/mpr_textures.hpp"
#include "ui/mpr_viewer.hpp"
#include "ui/theme.hpp"

namespace cortexa::gui {
namespace {

const VolumeDims kDims{256, 256, 170};

// Writes a phantom study (image and "_lesion" mask) into `folder`; the
// follow-up grows one lesion and adds one.
void write_phantom_study(const std::filesystem::path& folder, bool followup) {
  std::filesystem::create_directories(folder);
  std::vector<float> lesions;
  MriVolume image = test::brain_phantom(kDims, &lesions);
  if (followup) {
    for (std::size_t z = 120; z < 126; ++z)
      for (std::size_t y = 60; y < 66; ++y)
        for (std::size_t x = 150; x < 156; ++x) lesions[test::voxel_index(kDims, x, y, z)] = 1.0f;
  }
  for (const auto& [name, data] : {std::pair{"flair.nii", &image.data}, std::pair{"flair_lesion.nii", &lesions}}) {
    test::NiftiFields n;
    n.dim = {3, 256, 256, 170, 1, 1, 1, 1};
    n.pixdim = {1, image.spacing[0], image.spacing[1], image.spacing[2], 1, 1, 1, 1};
    n.data = test::encode_values(*data);
    test::write_file(folder / name, test::nifti_bytes(n));
  }
}

struct Studies {
  test::TempDir dir;
  std::string baseline;
  std::string followup;
  Studies() {
    const std::filesystem::path demo1 = test::source_dir() / "data/archive/Patient-1";
    const std::filesystem::path demo10 = test::source_dir() / "data/archive/Patient-10";
    if (std::filesystem::exists(demo1) && std::filesystem::exists(demo10)) {
      baseline = demo1.string();
      followup = demo10.string();
      return;
    }
    write_phantom_study(dir / "visit1", false);
    write_phantom_study(dir / "visit2", true);
    baseline = (dir / "visit1").string();
    followup = (dir / "visit2").string();
  }
};

Studies& studies() {
  static Studies s;
  return s;
}

void BM_LongitudinalDiffTask(benchmark::State& state) {
  Studies& s = studies();
  for (auto _ : state) {
    LongitudinalDiffOutcome outcome = NativeMprState::compute_longitudinal_diff_task(s.baseline, s.followup);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
    state.counters["items"] = static_cast<double>(outcome->result.items.size());
  }
}
BENCHMARK(BM_LongitudinalDiffTask)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 1320x860 window with 4x multisampling, ImGui on its GL 3 back end.
class Window {
 public:
  Window() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SAMPLES, 4);
    window_ = glfwCreateWindow(1320, 860, "mpr bench", nullptr, nullptr);
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    configure_clinical_fonts_and_style();  // the program's fonts and spacing
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
  }
  ~Window() {
    if (window_ == nullptr) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    glfwTerminate();
  }
  bool ok() const { return window_ != nullptr; }
  void frame(NativeMprState& mpr) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    apply_clinical_visuals(ImGui::GetStyle(), theme_, true);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(clinical_font(12.5f));
    render_native_mpr_view(mpr, true, false, to_imvec4(theme_.primary), to_imvec4(theme_.danger),
                           to_imvec4(theme_.success), to_imvec4(theme_.warning));
    ImGui::PopFont();
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.96f, 0.97f, 0.98f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    glFinish();  // count the GPU work of this frame in this frame
  }

 private:
  GLFWwindow* window_ = nullptr;
  ThemeColors theme_ = ThemeColors::for_mode(true);
};

// The shown study: volume and mask as the viewer gets them.
NativeMprState loaded_state() {
  Result<LoadedStudy> study = MriVolume::load_auto(studies().baseline);
  NativeMprState state;
  if (!study) return state;
  SharedVolume mask;
  if (study->second) mask = std::make_shared<const MriVolume>(std::move(*study->second));
  state.set_volume(std::make_shared<const MriVolume>(std::move(study->first)), mask);
  return state;
}

// One window for the whole run, as the program has.
Window& shared_window() {
  static Window window;
  return window;
}

void run_frames(benchmark::State& state, bool drag) {
  Window& window = shared_window();
  if (!window.ok()) {
    state.SkipWithError("no window (run under Xvfb)");
    return;
  }
  NativeMprState mpr = loaded_state();
  if (!mpr.volume) {
    state.SkipWithError("study failed to load");
    return;
  }
  for (int i = 0; i < 5; ++i) window.frame(mpr);  // textures created, first layout done
  std::vector<double> ms;
  std::size_t step = 0;
  for (auto _ : state) {
    if (drag) {
      // A drag moves the crosshair in-plane: the other two panes change
      // slice, and the axial pane's key changes with the window nudge.
      ++step;
      mpr.cursor_x = 40 + step % 170;
      mpr.cursor_y = 40 + (step * 3) % 170;
      mpr.window_center += (step % 2 == 0) ? 0.5f : -0.5f;
    }
    const auto t0 = std::chrono::steady_clock::now();
    window.frame(mpr);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  state.counters["samples"] = samples;
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  release_mpr_textures(mpr);
}

void BM_IdleQuadFrame(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_IdleQuadFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CrosshairDragFrame(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_CrosshairDragFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace cortexa::gui
