// Time to write one two-page clinical report: layout, font stream, page
// streams, assembly and the file write; and the same report against
// reportlab (python3-reportlab: run tests/bench/pdf_report_bench_setup.sh
// first) drawing the same pages with the same font.
//
// BM_ReportAgainstReportlab/<font> starts fresh processes of this binary
// (each times its first report, then later ones) and of the reportlab
// script (the same), and reports the medians:
//   ours_first_ms / reportlab_first_ms: the first report of a process,
//     median over the processes (ours: probing, reading and compressing the
//     font included; reportlab: registering the font included);
//   ours_later_ms / reportlab_later_ms: the median of the later reports.
// <font> is "embedded" (the font stored in the program) or "system" (the
// first system candidate found, the font a report uses on this machine).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/documents/pdf_canvas.hpp"
#include "cortexa/documents/pdf_document.hpp"
#include "cortexa/documents/pdf_report.hpp"
#include "documents/report_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

constexpr int kProcesses = 7;
constexpr int kLaterReports = 30;
constexpr const char* kChildEnv = "CORTEXA_PDF_BENCH_CHILD";  // "embedded" or "system"

// font_bytes empty: the process's report font (the first system candidate
// found, else the embedded one); otherwise those bytes.
Result<std::string> one_report(std::span<const std::uint8_t> font_bytes, const std::filesystem::path& out) {
  // The full result (MS profile, explanations, counterfactuals) fills two pages.
  static const ClinicalResult result = test::full_result();
  static const PatientInput input = test::full_input();
  static const VolumetryResult volumetry = test::volumetry();
  return font_bytes.empty()
             ? generate_clinical_pdf_native(result, input, volumetry, "PAT-2024-MS-01", out)
             : generate_clinical_pdf_with_font(font_bytes, result, input, volumetry, "PAT-2024-MS-01", out);
}

std::span<const std::uint8_t> embedded_font() {
  return find_asset(kEmbeddedFontAsset).value_or(std::span<const std::uint8_t>());
}

void run_report(benchmark::State& state, std::span<const std::uint8_t> font_bytes) {
  test::TempDir dir;
  const std::filesystem::path out = dir / "report.pdf";
  (void)one_report(font_bytes, out);  // the process's first report is timed by BM_ReportAgainstReportlab
  for (auto _ : state) {
    Result<std::string> written = one_report(font_bytes, out);
    if (!written) state.SkipWithError(written.error().c_str());
    benchmark::DoNotOptimize(written);
  }
}
void BM_TwoPageClinicalReport(benchmark::State& state) { run_report(state, {}); }
BENCHMARK(BM_TwoPageClinicalReport)->Unit(benchmark::kMillisecond);

void BM_TwoPageClinicalReportEmbeddedFont(benchmark::State& state) { run_report(state, embedded_font()); }
BENCHMARK(BM_TwoPageClinicalReportEmbeddedFont)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::vector<double> parse_times(const std::string& line) {
  std::vector<double> times;
  std::istringstream in(line);
  for (double t = 0; in >> t;) times.push_back(t);
  return times;
}

// In a child process: the first report of the process, then the later
// ones, printed as milliseconds on one line.
void BM_ChildReports(benchmark::State& state) {
  const std::string font = std::getenv(kChildEnv);
  const std::span<const std::uint8_t> font_bytes = font == "embedded" ? embedded_font() : std::span<const std::uint8_t>();
  test::TempDir dir;
  const std::filesystem::path out = dir / "report.pdf";
  std::string line;
  for (auto _ : state) {
    for (int i = 0; i <= kLaterReports; ++i) {
      const auto start = std::chrono::steady_clock::now();
      Result<std::string> written = one_report(font_bytes, out);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (!written) state.SkipWithError(written.error().c_str());
      if (i > 0) line += ' ';
      line += std::to_string(took.count());
    }
  }
  std::printf("TIMES %s\n", line.c_str());
}
// Registered only in the child processes that BM_ReportAgainstReportlab starts.
[[maybe_unused]] const bool kChildRegistered = [] {
  if (std::getenv(kChildEnv) != nullptr) benchmark::RegisterBenchmark("BM_ChildReports", BM_ChildReports)->Iterations(1);
  return true;
}();

void report_against_reportlab(benchmark::State& state, const std::string& font_name) {
  if (std::system("/usr/bin/python3 -c 'import reportlab' 2>/dev/null") != 0) {
    state.SkipWithError("python3-reportlab is not installed: run tests/bench/pdf_report_bench_setup.sh");
    return;
  }
  test::TempDir dir;
  const std::filesystem::path ours = dir / "ours.pdf";
  std::filesystem::path font_path;
  if (font_name == "embedded") {
    font_path = test::source_dir() / std::string(kEmbeddedFontAsset);
    if (!one_report(embedded_font(), ours)) state.SkipWithError("our report failed");
  } else {
    Result<std::shared_ptr<const ReportFont>> font = process_report_fonts().get();
    if (!font || (*font)->path.empty()) {
      state.SkipWithError("no system font candidate on this machine");
      return;
    }
    font_path = (*font)->path;
    if (!one_report({}, ours)) state.SkipWithError("our report failed");
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script = (test::source_dir() / "tests/bench/pdf_reportlab_reference.py").string();
  std::vector<double> ours_first, ours_later, theirs_first, theirs_later;
  for (auto _ : state) {
    for (int p = 0; p < kProcesses; ++p) {
      const test::CommandResult child = test::run_command(std::string(kChildEnv) + "=" + font_name + " " +
                                                          test::shell_quote(self) +
                                                          " --benchmark_filter='^BM_ChildReports/' 2>/dev/null");
      const std::size_t at = child.output.find("TIMES ");
      if (child.exit_code != 0 || at == std::string::npos) {
        state.SkipWithError("our child process failed");
        return;
      }
      std::vector<double> times = parse_times(child.output.substr(at + 6, child.output.find('\n', at) - at - 6));
      const test::CommandResult reference =
          test::run_command(std::string(test::kPython) + " " + test::shell_quote(script) + " " +
                            test::shell_quote(ours.string()) + " " + test::shell_quote(font_path.string()) + " " +
                            test::shell_quote((dir / "reportlab.pdf").string()) + " " + std::to_string(kLaterReports));
      std::vector<double> reference_times = parse_times(reference.output);
      if (reference.exit_code != 0 || times.size() < 2 || reference_times.size() < 2) {
        state.SkipWithError("the reportlab script failed");
        return;
      }
      ours_first.push_back(times[0]);
      ours_later.insert(ours_later.end(), times.begin() + 1, times.end());
      theirs_first.push_back(reference_times[0]);
      theirs_later.insert(theirs_later.end(), reference_times.begin() + 1, reference_times.end());
    }
  }
  state.counters["ours_first_ms"] = median(ours_first);
  state.counters["reportlab_first_ms"] = median(theirs_first);
  state.counters["ours_later_ms"] = median(ours_later);
  state.counters["reportlab_later_ms"] = median(theirs_later);
  std::printf("%s font (%s), %d processes x (1 + %d) reports: first report ours %.2f ms, reportlab %.2f ms; "
              "later reports (median) ours %.2f ms, reportlab %.2f ms\n",
              font_name.c_str(), font_path.string().c_str(), kProcesses, kLaterReports, median(ours_first),
              median(theirs_first), median(ours_later), median(theirs_later));
}
void BM_ReportAgainstReportlab(benchmark::State& state) { report_against_reportlab(state, "embedded"); }
BENCHMARK(BM_ReportAgainstReportlab)->Name("BM_ReportAgainstReportlab/embedded")->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ReportAgainstReportlabSystemFont(benchmark::State& state) { report_against_reportlab(state, "system"); }
BENCHMARK(BM_ReportAgainstReportlabSystemFont)
    ->Name("BM_ReportAgainstReportlab/system")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cortexa
