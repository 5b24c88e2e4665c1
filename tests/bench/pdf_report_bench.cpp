// Time to write one two-page clinical report: layout, font compression,
// page streams, assembly and the file write.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cortexa/common/assets.hpp"
#include "cortexa/documents/pdf_canvas.hpp"
#include "cortexa/documents/pdf_report.hpp"
#include "documents/report_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

// font_bytes empty: the process's report font (the first system candidate
// found, else the embedded one); otherwise those bytes.
void run_report(benchmark::State& state, std::span<const std::uint8_t> font_bytes) {
  // The full result (MS profile, explanations, counterfactuals) fills two pages.
  const ClinicalResult result = test::full_result();
  const PatientInput input = test::full_input();
  const VolumetryResult volumetry = test::volumetry();
  test::TempDir dir;
  const std::filesystem::path out = dir / "report.pdf";
  (void)load_cyrillic_font_bytes();  // the process-wide font read is not part of one report
  for (auto _ : state) {
    Result<std::string> written =
        font_bytes.empty()
            ? generate_clinical_pdf_native(result, input, volumetry, "PAT-2024-MS-01", out)
            : generate_clinical_pdf_with_font(font_bytes, result, input, volumetry, "PAT-2024-MS-01", out);
    if (!written) state.SkipWithError(written.error().c_str());
    benchmark::DoNotOptimize(written);
  }
}
void BM_TwoPageClinicalReport(benchmark::State& state) { run_report(state, {}); }
BENCHMARK(BM_TwoPageClinicalReport)->Unit(benchmark::kMillisecond);

void BM_TwoPageClinicalReportEmbeddedFont(benchmark::State& state) {
  run_report(state, find_asset(kEmbeddedFontAsset).value_or(std::span<const std::uint8_t>()));
}
BENCHMARK(BM_TwoPageClinicalReportEmbeddedFont)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
