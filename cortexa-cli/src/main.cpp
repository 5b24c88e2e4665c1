// cortexa-cli: runs the core's prediction, FHIR export and latency benchmark
// from the command line. JSON answers go to standard output; argument errors
// go to standard error with exit status 2.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "console.hpp"
#include "cortexa/common/text.hpp"

namespace {

using namespace cortexa::cli;

constexpr int kArgumentErrorStatus = 2;

// Text options must be valid UTF-8; paths are taken as the system gives them.
const CLI::Validator kUtf8Text(
    [](std::string& value) -> std::string {
      return cortexa::is_valid_utf8(value) ? std::string() : std::string("value is not valid UTF-8");
    },
    "", "UTF-8");

// An argument error in the parser's usual form, with the usage line.
std::string argument_error_text(const CLI::App* app, std::string_view what) {
  std::string usage;
  const std::string help = app->help();
  if (const auto at = help.find("Usage:"); at != std::string::npos) {
    usage = help.substr(at, help.find('\n', at) - at);
  }
  std::string message = "error: " + std::string(what) + "\n";
  if (!usage.empty()) message += "\n" + usage + "\n";
  message += "\nFor more information, try '--help'.\n";
  return message;
}

std::string failure_message(const CLI::App* app, const CLI::Error& e) { return argument_error_text(app, e.what()); }

// Every option of every command takes one value. The parser would take the
// next option as that value ("--output --patient-id" writes a file named
// "--patient-id"), so an option followed by nothing, or by an argument that
// begins with "--", is refused before parsing. "--name=value" carries its
// value with it and may hold anything.
constexpr std::string_view kValueOptions[] = {"--data",   "--file",       "--result",
                                              "--output", "--patient-id", "--iterations"};

std::optional<std::string> option_missing_its_value(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool takes_value = false;
    for (const std::string_view option : kValueOptions) takes_value = takes_value || arg == option;
    if (!takes_value) continue;
    if (i + 1 >= argc || std::string_view(argv[i + 1]).substr(0, 2) == "--") {
      return "the option " + std::string(arg) + " needs a value";
    }
    ++i;  // the value, whatever it holds
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"High-performance native CLI for Cortexa Clinical Desktop", "cortexa-cli"};
  app.set_help_flag("--help,-h", "Print help");
  app.require_subcommand(1);
  app.failure_message(failure_message);

  PredictOptions predict;
  std::string predict_data;
  std::string predict_file;
  CLI::App* predict_cmd = app.add_subcommand("predict", "Run clinical diagnostic inference on patient biomarkers");
  CLI::Option* data_option = predict_cmd->add_option("--data", predict_data, "JSON string with patient parameters")
                                 ->type_name("DATA")
                                 ->check(kUtf8Text)
                                 ->group("Predict");
  CLI::Option* file_option =
      predict_cmd->add_option("--file", predict_file, "Path to JSON file with patient parameters")
          ->type_name("FILE")
          ->group("Predict");

  ExportFhirOptions fhir;
  std::string fhir_output;
  CLI::App* fhir_cmd = app.add_subcommand("export-fhir", "Export HL7 FHIR Release 4 DiagnosticReport bundle");
  fhir_cmd->add_option("--result", fhir.result, "Result JSON string or path to JSON file")
      ->type_name("RESULT")
      ->required()
      ->check(kUtf8Text)
      ->group("ExportFhir");
  fhir_cmd->add_option("--data", fhir.data, "Patient input JSON string or path to JSON file")
      ->type_name("DATA")
      ->capture_default_str()
      ->check(kUtf8Text)
      ->group("ExportFhir");
  fhir_cmd->add_option("--output", fhir_output, "Output FHIR JSON file path")
      ->type_name("OUTPUT")
      ->required()
      ->group("ExportFhir");
  fhir_cmd->add_option("--patient-id", fhir.patient_id, "Patient identifier")
      ->type_name("PATIENT_ID")
      ->capture_default_str()
      ->check(kUtf8Text)
      ->group("ExportFhir");

  // --iterations is taken as text and read with std::from_chars: the parser's
  // own unsigned conversion wraps "-1", reads "010" as octal and skips blanks.
  BenchmarkOptions benchmark;
  std::string iterations_text = std::to_string(BenchmarkOptions{}.iterations);
  CLI::App* bench_cmd = app.add_subcommand("benchmark", "Benchmark inference latency and throughput");
  bench_cmd->add_option("--iterations", iterations_text, "Number of iterations")
      ->type_name("ITERATIONS")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            const auto parsed = parse_iterations(value);
            return parsed ? std::string() : parsed.error();
          },
          "", "COUNT"))
      ->group("Benchmark");

  // No arguments at all: the help, on standard error, as an argument error.
  if (argc <= 1) {
    std::cerr << app.help();
    return kArgumentErrorStatus;
  }
  if (const auto missing = option_missing_its_value(argc, argv)) {
    std::cerr << argument_error_text(&app, *missing);
    return kArgumentErrorStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    write_stdout(app.help());
    return finish_stdout(0);
  } catch (const CLI::CallForAllHelp& e) {
    write_stdout(app.help("", CLI::AppFormatMode::All));
    return finish_stdout(0);
  } catch (const CLI::ParseError& e) {
    std::cerr << failure_message(&app, e);
    return kArgumentErrorStatus;
  }

  const std::optional<std::filesystem::path> models_dir = resolve_models_dir();
  if (predict_cmd->parsed()) {
    if (*data_option) predict.data = predict_data;
    if (*file_option) predict.file = std::filesystem::path(predict_file);
    return finish_stdout(run_predict(predict, models_dir));
  }
  if (fhir_cmd->parsed()) {
    fhir.output = fhir_output;
    return finish_stdout(run_export_fhir(fhir));
  }
  if (bench_cmd->parsed()) {
    benchmark.iterations = parse_iterations(iterations_text).value_or(0);
    return finish_stdout(run_benchmark(benchmark, models_dir));
  }
  // The parser requires one command; reaching here means the table and the
  // dispatch disagree.
  std::cerr << "error: a subcommand is required but one was not provided\n";
  return kArgumentErrorStatus;
}
