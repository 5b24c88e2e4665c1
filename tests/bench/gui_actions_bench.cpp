// What the desktop's UI thread does on the clinician's inputs:
//   - windowing a 256 x 256 slice and uploading it as the slice texture
//     (EGL surfaceless context; glFinish so the upload is counted), against
//     the windowing alone;
//   - one prediction with its recording into a 500-record history and the
//     history file's save, as at each step of a form slider, against the
//     prediction alone and the save alone.
//
//   build/release/bin/gui_actions_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_state.hpp"
#include "app/core_actions.hpp"
#include "app/slice_image.hpp"
#include "app/startup.hpp"
#include "cortexa/documents/default_history.hpp"
#include "gui/egl_context.hpp"
#include "support/test_support.hpp"
#include "ui/slice_texture.hpp"

namespace cortexa::gui {
namespace {

SlicePixels test_slice() {
  SlicePixels pixels;
  pixels.width = 256;
  pixels.height = 256;
  pixels.rgba.resize(256 * 256 * 4);
  for (std::size_t i = 0; i < 256 * 256; ++i) {
    const auto v = static_cast<std::uint8_t>((i * 7 + i / 256 * 3) & 0xff);
    pixels.rgba[4 * i] = v;
    pixels.rgba[4 * i + 1] = static_cast<std::uint8_t>(v / 2);
    pixels.rgba[4 * i + 2] = static_cast<std::uint8_t>(255 - v);
    pixels.rgba[4 * i + 3] = 255;
  }
  return pixels;
}

void BM_WindowSlice256(benchmark::State& state) {
  const SlicePixels pixels = test_slice();
  for (auto _ : state) {
    auto out = window_slice_pixels(pixels.rgba, 80.0f, 40.0f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WindowSlice256)->Unit(benchmark::kMillisecond);

void BM_WindowAndUploadSlice256(benchmark::State& state) {
  test::SurfacelessGlContext gl;
  if (!gl.ready()) {
    state.SkipWithError("no surfaceless EGL context");
    return;
  }
  CortexaAppGui app;
  app.slice_pixels = test_slice();
  app.slice_display_mode = 0;
  for (auto _ : state) {
    update_slice_texture(app);
    glFinish();
  }
}
BENCHMARK(BM_WindowAndUploadSlice256)->Unit(benchmark::kMillisecond);

// A state with an engine and a 500-record history in a temporary data root.
struct PredictionFixture {
  test::TempDir data;
  std::unique_ptr<CortexaAppGui> app = std::make_unique<CortexaAppGui>();
  bool ready = false;

  PredictionFixture() {
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto engine = ClinicalEngine::create(test::source_dir() / "models");
    if (!engine) {
      std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
      return;
    }
    app->engine.emplace(std::move(engine).value());
    const auto defaults = default_clinical_history();
    while (app->history.size() < 499) {
      for (const auto& r : defaults) {
        if (app->history.size() < 499) app->history.push_back(r);
      }
    }
    auto [tx, rx] = make_channel<WorkerCmd>();
    app->cmd_tx = std::move(tx);
    // The first recorded prediction adds the run's own visit: 500 records.
    ready = app->run_prediction();
  }
};

void BM_PredictionWithRecording500(benchmark::State& state) {
  PredictionFixture f;
  if (!f.ready || f.app->history.size() != 500) {
    state.SkipWithError("no engine");
    return;
  }
  for (auto _ : state) {
    f.app->age += 0.5f;  // a slider step
    if (!f.app->run_prediction()) state.SkipWithError(f.app->status.c_str());
  }
  state.counters["records"] = static_cast<double>(f.app->history.size());
}
BENCHMARK(BM_PredictionWithRecording500)->Unit(benchmark::kMillisecond);

void BM_PredictionAlone(benchmark::State& state) {
  PredictionFixture f;
  if (!f.ready) {
    state.SkipWithError("no engine");
    return;
  }
  for (auto _ : state) {
    f.app->age += 0.5f;
    if (!f.app->run_prediction(SessionRecording::skip)) state.SkipWithError(f.app->status.c_str());
  }
}
BENCHMARK(BM_PredictionAlone)->Unit(benchmark::kMillisecond);

void BM_HistorySave500(benchmark::State& state) {
  PredictionFixture f;
  if (!f.ready) {
    state.SkipWithError("no engine");
    return;
  }
  for (auto _ : state) {
    if (!f.app->write_history()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_HistorySave500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa::gui
