// Runs the built cortexa-cli and checks its exit status, standard output and
// standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class Console : public ::testing::Test {
 protected:
  // Runs the program with `args` in the folder `cwd` (the temporary folder
  // by default).
  CliRun run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    const fs::path err_file = dir_ / "stderr.txt";
    std::string command = "cd " + test::shell_quote((cwd.empty() ? dir_.path() : cwd).string()) + " && " +
                          test::shell_quote((test::binary_dir() / "bin/cortexa-cli").string());
    for (const std::string& a : args) command += " " + test::shell_quote(a);
    command += " 2>" + test::shell_quote(err_file.string()) + " </dev/null";
    const auto result = test::run_command(command);
    CliRun r;
    r.status = result.exit_code;
    r.out = result.output;
    r.err = fs::exists(err_file) ? test::read_file(err_file) : std::string();
    fs::remove(err_file);
    return r;
  }

  // The one JSON line of a JSON-printing command.
  static Json answer(const CliRun& r) {
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    auto parsed = parse_json_strict(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    return parsed.has_value() ? parsed.value() : Json();
  }

  static std::string failure_line(const std::string& message) {
    return write_json(Json{{"error", message}, {"success", false}}).value() + "\n";
  }

  static std::string parser_message(std::string_view text) { return parse_json_strict(text).error(); }

  test::TempDir dir_;
};

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------

TEST_F(Console, NoArgumentsPrintsHelpOnStandardErrorWithStatus2) {
  const CliRun r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  for (const char* text : {"High-performance native CLI for Cortexa Clinical Desktop", "predict", "export-fhir",
                           "benchmark", "Run clinical diagnostic inference on patient biomarkers",
                           "Export HL7 FHIR Release 4 DiagnosticReport bundle",
                           "Benchmark inference latency and throughput"}) {
    EXPECT_NE(r.err.find(text), std::string::npos) << text;
  }
}

TEST_F(Console, HelpGoesToStandardOutputWithStatus0) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{"--help"}, {"Usage: cortexa-cli", "predict", "export-fhir", "benchmark"}},
      {{"predict", "--help"},
       {"--data DATA", "JSON string with patient parameters", "--file FILE",
        "Path to JSON file with patient parameters"}},
      {{"export-fhir", "--help"},
       {"--result RESULT", "Result JSON string or path to JSON file", "--data DATA={}",
        "Patient input JSON string or path to JSON file", "--output OUTPUT", "Output FHIR JSON file path",
        "--patient-id PATIENT_ID=PAT-001", "Patient identifier"}},
      {{"benchmark", "--help"}, {"--iterations ITERATIONS=50", "Number of iterations"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& t : c.texts) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
  }
}

TEST_F(Console, ArgumentErrorsExitWith2AndPrintNothingOnStandardOutput) {
  const std::string bad_utf8 = "{\"a\":\"\xff\"}";
  const std::vector<std::vector<std::string>> cases = {
      {"unknown"},
      {"-h"},
      {"--version"},
      {"predict", "--bogus", "1"},
      {"predict", "--data"},
      {"predict", "--data", "{}", "--data", "{}"},
      {"predict", "-d", "{}"},
      {"predict", "extra"},
      {"predict", "--data", bad_utf8},
      {"export-fhir", "--result", "{}"},
      {"export-fhir", "--output", "x.json"},
      {"export-fhir", "--result", bad_utf8, "--output", "x.json"},
      {"export-fhir", "--result", "{}", "--data", bad_utf8, "--output", "x.json"},
      {"export-fhir", "--result", "{}", "--output", "x.json", "--patient-id", "\xc3"},
      {"export-fhir", "--result", "{}", "--output", "x.json", "--output", "y.json"},
      {"benchmark", "--iterations"},
      {"benchmark", "--iterations", "-1"},
      {"benchmark", "--iterations", "abc"},
      {"benchmark", "--iterations", ""},
      {"benchmark", "--iterations", " 5"},
      {"benchmark", "--iterations", "5 "},
      {"benchmark", "--iterations", "+5"},
      {"benchmark", "--iterations", "0x10"},
      {"benchmark", "--iterations", "1.5"},
      {"benchmark", "--iterations", "10000001"},
      {"benchmark", "--iterations", "18446744073709551616"},
      {"benchmark", "--iterations", "1", "--iterations", "2"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: cortexa-cli"), std::string::npos) << r.err;
  }
  // Nothing was written by the refused export.
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
}

// ---------------------------------------------------------------------------
// export-fhir
// ---------------------------------------------------------------------------

TEST_F(Console, ExportCreatesTheFolderAndWritesIndentedFhir) {
  const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"Control"})", "--output", "out/r.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"output_path\":\"out/r.json\",\"success\":true}\n");
  const std::string text = test::read_file(dir_ / "out/r.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 17), "{\n  \"category\": [");
  EXPECT_NE(text.back(), '\n');  // no final line break
  const auto doc = parse_json_strict(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc.value()["resourceType"], "DiagnosticReport");
  EXPECT_EQ(doc.value()["subject"]["reference"], "Patient/PAT-001");  // the default identifier
  EXPECT_FALSE(doc.value().contains("contained"));                    // --data defaults to {}
  EXPECT_EQ(doc.value()["conclusionCode"][0]["coding"][0]["code"], "17621005");
}

TEST_F(Console, ExportReadsFilesOrTextAndWritesSchemaValidFhir) {
  // A predict-style answer in a file, the patient values in another.
  test::write_file(dir_ / "result.json", R"({"category":"Демиелинизирующее","confidence_pct":91.25,
    "conformal":{"prediction_set":["Multiple_Sclerosis"],"coverage_guarantee":"95%","is_ambiguous":false,
    "clinical_recommendation":""},"derived_indices":{"ventricular_brain_ratio":0.9},
    "diagnosis":"Multiple_Sclerosis","success":true})");
  test::write_file(dir_ / "patient.json", R"({"mmse":27,"edss_score":3.5,"n_wbv":0.76,"hippocampus_vol":3.9,
    "t2_lesions_count":14,"serum_nfl_pg_ml":21.5})");
  const CliRun r = run({"export-fhir", "--result", "result.json", "--data", "patient.json", "--output", "ms.json",
                     "--patient-id", "PAT-2024-MS-01"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answer(r), (Json{{"output_path", "ms.json"}, {"success", true}}));
  const auto doc = parse_json_strict(test::read_file(dir_ / "ms.json"));
  ASSERT_TRUE(doc.has_value());
  const Json& d = doc.value();
  EXPECT_EQ(d["subject"]["reference"], "Patient/PAT-2024-MS-01");
  ASSERT_EQ(d["contained"].size(), 7u);  // six measurements and the conformal set
  EXPECT_EQ(d["contained"][3]["id"], "obs-hippocampus-vol");
  EXPECT_EQ(d["contained"][3]["valueQuantity"]["value"], 3900.0);
  EXPECT_EQ(d["conclusion"],
            "Consensus diagnosis: Multiple_Sclerosis (Multiple sclerosis (disorder)) with 91.25% model probability. "
            "Category: Демиелинизирующее.");

  // The file the program wrote passes the official FHIR R4 JSON schema.
  const auto schema = test::source_dir() / ".deps/fhir/fhir.schema.json";
  ASSERT_TRUE(fs::exists(schema)) << "run tools/setup.sh to fetch " << schema;
  const auto check = test::run_command(std::string(test::kPython) + " " +
                                       test::shell_quote(test::test_data("fhir/validate_fhir.py").string()) + " " +
                                       test::shell_quote(schema.string()) + " " +
                                       test::shell_quote((dir_ / "ms.json").string()) + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

TEST_F(Console, ExportFailures) {
  fs::create_directories(dir_ / "folder");
  test::write_file(dir_ / "broken.json", "{\"diagnosis\": ");
  test::write_file(dir_ / "latin1.json", "{\"diagnosis\": \"Contr\xf4le\"}");
  test::write_file(dir_ / "plain.txt", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string ok_result = R"({"diagnosis":"ALS"})";
  const Case cases[] = {
      {"a result name that is no file is parsed as JSON", {"--result", "r.json"},
       "Failed to read result: " + parser_message("r.json")},
      {"a folder name is parsed as JSON", {"--result", "folder"}, "Failed to read result: " + parser_message("folder")},
      {"a file with invalid JSON", {"--result", "broken.json"},
       "Failed to read result: " + parser_message("{\"diagnosis\": ")},
      {"a file that is not UTF-8", {"--result", "latin1.json"}, "Failed to read result: file is not valid UTF-8"},
      {"the console's failure object", {"--result", R"({"error":"No input provided","success":false})"},
       "Failed to read result: the result holds no diagnosis"},
      {"a failed prediction with a diagnosis", {"--result", R"({"diagnosis":"ALS","success":false})"},
       "Failed to read result: the result holds no diagnosis"},
      {"no diagnosis", {"--result", "{}"}, "Failed to read result: the result holds no diagnosis"},
      {"a diagnosis that is not text", {"--result", R"({"diagnosis":4})"},
       "Failed to read result: the result holds no diagnosis"},
      {"the result is checked before the data", {"--result", "[", "--data", "{"},
       "Failed to read result: " + parser_message("[")},
      {"bad data", {"--result", ok_result, "--data", "{\"mmse\":"}, "Failed to read data: " + parser_message("{\"mmse\":")},
      {"duplicate keys are refused", {"--result", ok_result, "--data", R"({"mmse":1,"mmse":2})"},
       "Failed to read data: " + parser_message(R"({"mmse":1,"mmse":2})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export-fhir"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--output", "never/out.json"});
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, failure_line(c.error));
    EXPECT_FALSE(fs::exists(dir_ / "never"));  // nothing written, no folder made
  }
}

TEST_F(Console, ExportWriteErrors) {
  fs::create_directories(dir_ / "taken");
  test::write_file(dir_ / "plain.txt", "x");
  struct Case {
    const char* output;
    const char* error;
  };
  const Case cases[] = {
      {"taken", "Write error: Is a directory"},
      {"plain.txt/inner/r.json", "Write error: Not a directory"},  // the folder cannot be made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"MCI"})", "--output", c.output});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, failure_line(c.error));
  }
}

TEST_F(Console, ExportKeepsBackslashesInFileNames) {
  // On this system "\" is an ordinary file-name character, not a separator.
  const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"MCI"})", "--output", "a\\b.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(answer(r)["output_path"], "a\\b.json");
  EXPECT_TRUE(fs::exists(dir_ / "a\\b.json"));
}

}  // namespace
}  // namespace cortexa
