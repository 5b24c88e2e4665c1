// Frames of the consilium tab at the window's size (1320 x 860, 4x
// multisampling): one with a full result on screen, the live conformal set
// recomputed and the knowledge passages retrieved afresh; and one of a
// profile slider being dragged, with its prediction and the session's
// recording (history file written). Needs an X server:
//
//   XDG_DATA_HOME=$(mktemp -d) xvfb-run -a -s "-screen 0 1600x1000x24" \
//     build/release/bin/gui_consilium_bench
//
// (a temporary data home: the drag records into its history file)
//
// Counters: median_ms and p90_ms of the single frames.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/core_actions.hpp"
#include "app/startup.hpp"
#include "ui/app_window.hpp"

namespace cortexa::gui {
namespace {

void report(benchmark::State& state, std::vector<double>& frames) {
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["p90_ms"] = frames[frames.size() * 9 / 10];
}

struct Setup {
  std::unique_ptr<AppWindow> window;
  std::unique_ptr<CortexaAppGui> app;
};

std::optional<Setup> open_consilium(benchmark::State& state) {
  Setup s;
  s.window = AppWindow::open();
  if (!s.window) {
    state.SkipWithError("no window: is an X server (Xvfb) running?");
    return std::nullopt;
  }
  s.app = std::make_unique<CortexaAppGui>();
  initialise_app_state(*s.app, process_startup_environment());
  if (!s.app->engine || !s.app->run_prediction(SessionRecording::skip) || !s.app->result) {
    state.SkipWithError("no prediction: are the models in place?");
    return std::nullopt;
  }
  s.app->active_tab = kTabConsilium;
  for (int i = 0; i < 10; ++i) s.window->draw_frame(*s.app);
  return s;
}

void BM_ConsiliumFrame(benchmark::State& state) {
  auto s = open_consilium(state);
  if (!s) return;
  std::vector<double> frames;
  for (auto _ : state) {
    s->app->knowledge_cache = {};  // retrieval included in every frame
    const auto start = std::chrono::steady_clock::now();
    s->window->draw_frame(*s->app);
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, frames);
}
BENCHMARK(BM_ConsiliumFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_ProfileSliderDragFrame(benchmark::State& state) {
  auto s = open_consilium(state);
  if (!s) return;
  std::vector<double> frames;
  float age = s->app->age;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // What one frame of a drag does: the value moves one step, the form
    // predicts and records, the frame is drawn with the new result.
    age = age >= 94.0f ? 18.0f : age + 1.0f;
    s->app->age = age;
    s->app->run_prediction();
    s->window->draw_frame(*s->app);
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, frames);
}
BENCHMARK(BM_ProfileSliderDragFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
