// The window frame of gui_frame_bench once start-up's work on the demo study
// is done: the worker running, the study inspected, its volume loaded and
// its 3D model built, then the consilium tab (or CORTEXA_BENCH_TAB) drawn.
// Needs an X server and the demo archive (tools/setup.sh):
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/release/bin/gui_loaded_frame_bench
//
// Counters: median_ms and p90_ms of the single frames.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "app/core_actions.hpp"
#include "app/startup.hpp"
#include "platform/ui_wake.hpp"
#include "ui/app_window.hpp"
#include "window_frame_timing.hpp"

namespace cortexa::gui {
namespace {

void BM_WindowFrameWithStudy(benchmark::State& state) {
  auto window = AppWindow::open();
  if (!window) {
    state.SkipWithError("no window: is an X server (Xvfb) running?");
    return;
  }
  auto app = std::make_unique<CortexaAppGui>();
  initialise_app_state(*app, process_startup_environment());
  if (app->mri_path.empty()) {
    state.SkipWithError("no demo study: run tools/setup.sh");
    return;
  }
  auto worker = start_background_worker(*app, [] { wake_ui(); }, nullptr);
  if (!worker) {
    state.SkipWithError(worker.error().c_str());
    return;
  }
  run_startup_requests(*app);
  // Draw until the inspection, the slice and the model have all come back.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while ((app->inspect_busy || app->slice_busy || app->brain3d_busy || !app->brain3d || !app->mri_inspection) &&
         std::chrono::steady_clock::now() < give_up) {
    window->draw_frame(*app);
  }
  if (!app->brain3d || !app->mri_inspection) {
    state.SkipWithError(("the study did not finish: " + app->status).c_str());
    return;
  }
  state.SetLabel(app->status);
  time_window_frames(state, *window, *app);
  (void)stop_background_worker(*app, worker.value(), std::chrono::seconds(30));
  app.reset();
  window.reset();
}
BENCHMARK(BM_WindowFrameWithStudy)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
