// Knowledge engine timings: the desktop ranks on every frame that shows the
// knowledge card (target well under 1 ms per search) and builds the engine
// once at start-up (target under 50 ms).

#include <benchmark/benchmark.h>

#include "cortexa/documents/knowledge.hpp"
#include "support/test_support.hpp"

namespace {

void BM_RetrieveForDiagnosis(benchmark::State& state) {
  const cortexa::MedRagEngine engine = cortexa::MedRagEngine::load_embedded_ru();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.retrieve_for_diagnosis("Multiple_Sclerosis", std::string_view("RRMS"), 3));
  }
}
BENCHMARK(BM_RetrieveForDiagnosis)->Unit(benchmark::kMicrosecond);

void BM_SearchFreeText(benchmark::State& state) {
  const cortexa::MedRagEngine engine = cortexa::MedRagEngine::load_embedded_ru();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.search("критерии McDonald олигоклональные полосы", 3));
  }
}
BENCHMARK(BM_SearchFreeText)->Unit(benchmark::kMicrosecond);

void BM_LoadEmbedded(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cortexa::MedRagEngine::load_embedded_ru());
}
BENCHMARK(BM_LoadEmbedded)->Unit(benchmark::kMillisecond);

// The same corpus read from the repository's docs/ru folder (walk + reads).
void BM_LoadFromFolder(benchmark::State& state) {
  const auto folder = cortexa::test::source_dir() / "docs" / "ru";
  for (auto _ : state) benchmark::DoNotOptimize(cortexa::MedRagEngine::load_from_docs_dir(folder));
}
BENCHMARK(BM_LoadFromFolder)->Unit(benchmark::kMillisecond);

}  // namespace
