#pragma once
// Times single frames of the desktop window for the frame benchmarks: the
// tab from CORTEXA_BENCH_TAB (0..4) when set, ten warm-up frames (atlas
// upload, shaders), then one frame per iteration; counters median_ms and
// p90_ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/app_state.hpp"
#include "ui/app_window.hpp"

namespace cortexa::gui {

inline void time_window_frames(benchmark::State& state, AppWindow& window, CortexaAppGui& app) {
  if (const char* tab = std::getenv("CORTEXA_BENCH_TAB")) app.active_tab = std::atoi(tab);
  for (int i = 0; i < 10; ++i) window.draw_frame(app);
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    window.draw_frame(app);
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (frames.empty()) return;
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["p90_ms"] = frames[frames.size() * 9 / 10];
}

}  // namespace cortexa::gui
