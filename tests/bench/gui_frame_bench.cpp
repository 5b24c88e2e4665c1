// The desktop window's frame: update, render and swap of the real window at
// 1320 x 860 with 4x multisampling, the state as start-up leaves it.
// Needs an X server; under Xvfb Mesa's llvmpipe renders:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/release/bin/gui_frame_bench
//
// Counters: median_ms and p90_ms of the single frames. CORTEXA_BENCH_TAB
// (0..4) selects the tab shown; CORTEXA_BENCH_SAMPLES overrides the 4x
// multisampling (0 shows what the multisampling costs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/startup.hpp"
#include "ui/app_window.hpp"
#include "window_frame_timing.hpp"

namespace cortexa::gui {
namespace {

void BM_WindowFrame(benchmark::State& state) {
  AppWindowOptions options;
  if (const char* samples = std::getenv("CORTEXA_BENCH_SAMPLES")) options.samples = std::atoi(samples);
  auto window = AppWindow::open(options);
  if (!window) {
    state.SkipWithError("no window: is an X server (Xvfb) running?");
    return;
  }
  auto app = std::make_unique<CortexaAppGui>();
  initialise_app_state(*app, process_startup_environment());
  time_window_frames(state, *window, *app);
  app.reset();
  window.reset();
}
BENCHMARK(BM_WindowFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
