// A frame of the history tab with a large archive: the real window at
// 1320 x 860 with 4x multisampling, 1,000 records of 100 patients (ten
// visits each), a search that every record matches, the cards in view and
// the two charts of the patient shown. Needs an X server; under Xvfb Mesa's
// llvmpipe renders:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/release/bin/history_tab_bench
//
// Counters: median_ms and p90_ms of the single frames; the window shell's
// frame budget is a median under 25 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "cortexa/documents/default_history.hpp"
#include "support/test_support.hpp"
#include "ui/app_window.hpp"

namespace cortexa::gui {
namespace {

std::vector<PatientHistoryRecord> large_archive() {
  const std::vector<PatientHistoryRecord> samples = default_clinical_history();
  std::vector<PatientHistoryRecord> records;
  records.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    PatientHistoryRecord r = samples[static_cast<std::size_t>(i) % samples.size()];
    char id[32], stamp[32];
    std::snprintf(id, sizeof id, "PAT-2024-%03d", i % 100);
    std::snprintf(stamp, sizeof stamp, "20%02d-%02d-15 10:%02d", 14 + i / 100, 1 + i % 12, i % 60);
    r.patient_id = id;
    r.timestamp = stamp;
    r.clinical_scores.edss_score = static_cast<float>(i % 10);
    records.push_back(std::move(r));
  }
  return records;
}

void BM_HistoryTabFrame(benchmark::State& state) {
  test::TempDir data;  // the tab's saves (none here) stay out of the user's folder
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto window = AppWindow::open();
  if (!window) {
    state.SkipWithError("no window: is an X server (Xvfb) running?");
    return;
  }
  auto app = std::make_unique<CortexaAppGui>();
  initialise_app_state(*app, process_startup_environment());
  app->history = large_archive();
  app->history_search = "  pat-2024  ";
  app->active_tab = kTabHistory;
  for (int i = 0; i < 10; ++i) window->draw_frame(*app);  // warm-up: atlas upload, card heights
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    window->draw_frame(*app);
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["p90_ms"] = frames[frames.size() * 9 / 10];
  app.reset();
  window.reset();
}
BENCHMARK(BM_HistoryTabFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
