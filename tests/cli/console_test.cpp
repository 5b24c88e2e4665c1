// Runs the built cortexa-cli and checks its exit status, standard output and
// standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cortexa/common/json.hpp"
#include "cortexa/inference/patient_input.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// Each test starts the real executable through the shell, usually in a temporary folder, and
// checks the exit status, both output streams and the files left behind. Nearly all go through
// run(), which fills this struct, and answer() then parses the printed line as JSON. Argument
// errors exit with 2 and print the usage on standard error, while predict and export-fhir report
// bad input with status 0 and a JSON object whose success is false. A failed write to standard
// output exits with 1. Where messages come from the parser, the tests ask the library for the
// expected text.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Google Test makes a new fixture object for each test, so dir_ and program_ start afresh and no
// test sees the files of another. Runs inside one test share dir_, so a file written by one run or
// by the test itself is there for the next.
class Console : public ::testing::Test {
 protected:
  // Runs the program with `args` in the folder `cwd` (the temporary folder
  // by default).
  // "predict" followed by `options`.
  CliRun run_predict(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"predict"};
    args.insert(args.end(), options.begin(), options.end());
    return run(args);
  }

  // Everything becomes one shell command: set the environment, change the folder, start the
  // program. Each argument is quoted on its own, so spaces, quotes, backslashes and empty strings
  // arrive as the test wrote them. Standard output comes back from run_command, standard error by
  // way of a file. An empty cwd means dir_, and an empty program_ means the built executable.
  CliRun run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    const fs::path err_file = dir_ / "stderr.txt";
    // In the sanitizer build the leak checker would add its suppression
    // statistics to standard error.
    std::string command = "export LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0\"; cd " +
                          test::shell_quote((cwd.empty() ? dir_.path() : cwd).string()) + " && " +
                          test::shell_quote((program_.empty() ? test::binary_dir() / "bin/cortexa-cli" : program_).string());
    for (const std::string& a : args) command += " " + test::shell_quote(a);
    // The shell opens this file after the cd has taken effect, so its path must not depend on the
    // working folder. Reading from /dev/null gives an immediate end of input, so a run cannot hang
    // waiting for a terminal.
    command += " 2>" + test::shell_quote(err_file.string()) + " </dev/null";
    const auto result = test::run_command(command);
    CliRun r;
    r.status = result.exit_code;
    r.out = result.output;
    r.err = fs::exists(err_file) ? test::read_file(err_file) : std::string();
    // Removing the captured text keeps dir_ as the program left it. The test that compares the
    // folder's entries before and after a run would otherwise find stderr.txt among them.
    fs::remove(err_file);
    return r;
  }

  // The one JSON line of a JSON-printing command.
  static Json answer(const CliRun& r) {
    // Empty output needs its own check because it would pass the next one: find returns npos, and
    // 0 - 1 in an unsigned size is that same value.
    EXPECT_FALSE(r.out.empty());
    // The first line break must also be the last character, which proves both that the text ends
    // with one and that there is no other. For "{}\n" the size is 3 and the position 2.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    auto parsed = parse_json_strict(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    // The EXPECT checks record a failure without leaving the function, so a value has to be
    // returned even for unreadable text. The caller then goes on with an empty Json.
    return parsed.has_value() ? parsed.value() : Json();
  }

  static std::string failure_line(const std::string& message) {
    // Gives the complete expected line, so tests compare the whole output and not a fragment. For
    // the message "x" it is {"error":"x","success":false} and a line break.
    return write_json(Json{{"error", message}, {"success", false}}).value() + "\n";
  }

  // Asking the parser itself for the message keeps the tests valid when its wording changes. The
  // text must be one that the parser refuses, because error() is read without checking that there
  // is one.
  static std::string parser_message(std::string_view text) { return parse_json_strict(text).error(); }

  // Checks a document the program wrote against the official FHIR R4 JSON
  // schema (fetched by tools/setup.sh), with python3-jsonschema.
  static void expect_valid_fhir(const fs::path& document) {
    // A missing schema fails the test instead of skipping it. ASSERT leaves only this helper, so
    // the calling test carries on after the failure.
    ASSERT_TRUE(fs::exists(test::fhir_schema())) << "run tools/setup.sh to fetch " << test::fhir_schema();
    const auto check = test::check_fhir_documents({document});
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }

  // A copy of the program in `root`/app/bin with the runtime beside it, as
  // an installation would have it; later runs use it until program_ is
  // cleared.
  void install_copy(const test::TempDir& root) {
    // A separate copy gives the program a different executable folder, which is where it looks for
    // models. Tests can then put "models" folders around it without touching the build folder.
    fs::create_directories(root / "app/bin");
    fs::copy_file(test::binary_dir() / "bin/cortexa-cli", root / "app/bin/cortexa-cli");
    // The add option keeps the permissions the copy already has and makes sure that the owner can
    // run it.
    fs::permissions(root / "app/bin/cortexa-cli", fs::perms::owner_all, fs::perm_options::add);
    fs::create_symlink(test::binary_dir() / "bin/libonnxruntime.so.1", root / "app/bin/libonnxruntime.so.1");
    // This path points into root, so root has to outlive the runs that use it. A test that goes on
    // to other runs clears program_ first.
    program_ = root / "app/bin/cortexa-cli";
  }

  // The names of the entries directly in `dir`, sorted.
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The order in which a directory iterator returns entries is unspecified, so two listings can
    // be compared only after sorting.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  fs::path program_;  // another copy of the program; empty: the built one
};

// ---------------------------------------------------------------------------
// Command table
// ---------------------------------------------------------------------------

TEST_F(Console, NoArgumentsPrintsHelpOnStandardErrorWithStatus2) {
  const CliRun r = run({});
  // A call without a command counts as a usage error, hence status 2 and standard error. The same
  // help asked for with --help goes to standard output with status 0.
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
  // Some texts contain default values, such as DATA={}, PATIENT_ID=PAT-001 and ITERATIONS=50.
  // Other tests rely on the same defaults by leaving the options out, so a changed default has to
  // be changed in both places.
  const Case cases[] = {
      {{"--help"}, {"Usage: cortexa-cli", "predict", "export-fhir", "benchmark"}},
      {{"-h"}, {"Usage: cortexa-cli", "predict", "export-fhir", "benchmark"}},
      {{"predict", "-h"}, {"--data DATA", "--file FILE"}},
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
  // The byte 0xff can occur nowhere in UTF-8. The shell passes it on unchanged, so the program
  // itself has to refuse it, and it does so as an argument error rather than as a JSON error.
  const std::string bad_utf8 = "{\"a\":\"\xff\"}";
  // The iteration count must be plain decimal digits without sign, space, prefix or fraction, and
  // at most 10000000, so 10000001 is the first value refused. 18446744073709551616 is 2 to the
  // power 64, one more than an unsigned 64-bit number holds; a conversion that wrapped round would
  // turn it into 0, which is an accepted count. Giving an option twice is refused too, whether or
  // not the two values are equal. The lone byte 0xc3 starts a two-byte UTF-8 character that never
  // ends.
  const std::vector<std::vector<std::string>> cases = {
      {"unknown"},
      {"-x"},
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

// An option whose value is missing (nothing follows it, or another option
// does) is refused before anything runs: the parser would otherwise take the
// next option as the value.
TEST_F(Console, AMissingOptionValueIsAnArgumentError) {
  struct Case {
    const char* option;
    std::vector<std::string> args;
  };
  const std::string result = R"({"diagnosis":"MCI"})";
  // Most options appear twice, once at the end of the line and once with another option behind
  // them, since the two positions are different ways to lack a value. In the --iterations pair the
  // following option is --iterations itself, and the message must still speak of a missing value.
  // The last case shows that a bare "--" is no value either.
  const Case cases[] = {
      {"--data", {"predict", "--data"}},
      {"--data", {"predict", "--data", "--file", "p.json"}},
      {"--file", {"predict", "--file"}},
      {"--file", {"predict", "--file", "--data", "{}"}},
      {"--result", {"export-fhir", "--output", "r.json", "--result"}},
      {"--result", {"export-fhir", "--result", "--output", "r.json"}},
      {"--output", {"export-fhir", "--result", result, "--output"}},
      {"--output", {"export-fhir", "--result", result, "--output", "--patient-id", "P1"}},
      {"--patient-id", {"export-fhir", "--result", result, "--output", "r.json", "--patient-id"}},
      {"--patient-id", {"export-fhir", "--result", result, "--patient-id", "--output", "r.json"}},
      {"--data", {"export-fhir", "--result", result, "--output", "r.json", "--data"}},
      {"--data", {"export-fhir", "--result", result, "--data", "--output", "r.json"}},
      {"--iterations", {"benchmark", "--iterations"}},
      {"--iterations", {"benchmark", "--iterations", "--iterations", "3"}},
      {"--output", {"export-fhir", "--result", result, "--output", "--"}},
  };
  // Taken before the first run, so a file left by any of the cases shows up as a difference. It
  // works because run() deletes its own stderr.txt.
  const std::vector<std::string> before = entries(dir_.path());
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("the option ") + c.option + " needs a value"), std::string::npos) << r.err;
    EXPECT_EQ(entries(dir_.path()), before);  // no file written
  }
  // A value joined with "=" may hold anything, a leading "--" too.
  const CliRun r = run({"export-fhir", "--result", result, "--output=--x", "--patient-id=--p"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answer(r), (Json{{"output_path", "--x"}, {"success", true}}));
  // Here "--x" is the file's real name in the working folder, not an option.
  ASSERT_TRUE(fs::exists(dir_ / "--x"));
  const auto doc = parse_json_strict(test::read_file(dir_ / "--x"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc.value()["subject"]["reference"], "Patient/--p");
}

// A full device refuses the output: the run fails with the reason, whatever
// the command.
TEST_F(Console, AFailedWriteToStandardOutputIsAFailure) {
  const std::vector<std::vector<std::string>> cases = {
      {"predict", "--data", "{}"},
      {"predict"},  // the failure object is output too
      {"benchmark", "--iterations", "10"},
      {"--help"},
      {"export-fhir", "--result", R"({"diagnosis":"MCI"})", "--output", "r.json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
    // The command is put together here because run() collects standard output, while this test has
    // to send it to /dev/full, a device on which every write fails for lack of space.
    std::string command = "export LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0\"; cd " +
                          test::shell_quote(dir_.path().string()) + " && " +
                          test::shell_quote((test::binary_dir() / "bin/cortexa-cli").string());
    for (const std::string& a : args) command += " " + test::shell_quote(a);
    const fs::path err_file = dir_ / "stderr.txt";
    // Only standard output goes to the full device. Standard error still reaches a real file, so
    // the reason can be read, and each round's redirection empties that file before writing.
    const auto result = test::run_command(command + " >/dev/full 2>" + test::shell_quote(err_file.string()) +
                                          " </dev/null");
    const std::string err = test::read_file(err_file);
    // Status 1 sets this apart from a reported failure. "predict" without input normally exits
    // with 0 because its failure object was delivered; here even that object cannot be written.
    EXPECT_EQ(result.exit_code, 1) << err;
    EXPECT_NE(err.find("Write error: No space left on device\n"), std::string::npos) << err;
  }
}

// ---------------------------------------------------------------------------
// export-fhir
// ---------------------------------------------------------------------------

TEST_F(Console, ExportCreatesTheFolderAndWritesIndentedFhir) {
  const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"Control"})", "--output", "out/r.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The path is echoed as it was given, relative to the working folder, and not turned into an
  // absolute one.
  EXPECT_EQ(r.out, "{\"output_path\":\"out/r.json\",\"success\":true}\n");
  const std::string text = test::read_file(dir_ / "out/r.json");
  ASSERT_FALSE(text.empty());
  // These 17 characters pin down the indentation of two spaces and the fact that category is the
  // first key. Parsing the text would lose both, so they are checked on the raw file.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"category\": [");
  EXPECT_NE(text.back(), '\n');  // no final line break
  const auto doc = parse_json_strict(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc.value()["resourceType"], "DiagnosticReport");
  EXPECT_EQ(doc.value()["subject"]["reference"], "Patient/PAT-001");  // the default identifier
  EXPECT_FALSE(doc.value().contains("contained"));                    // --data defaults to {}
  EXPECT_EQ(doc.value()["conclusionCode"][0]["coding"][0]["code"], "17621005");
}

// Both options name files here, whereas other tests pass the JSON text itself. The program tells
// the two apart: a value that names an existing file is read, anything else is parsed as JSON.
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
  // The input gives 3.9 and the document holds 3900.0, so the export multiplies this value by
  // 1000. Passing the number through unchanged would fail here.
  EXPECT_EQ(d["contained"][3]["valueQuantity"]["value"], 3900.0);
  // The sentence joins the diagnosis, its display name, the percentage and the category from the
  // result file. It also shows that Cyrillic text survives reading and writing.
  EXPECT_EQ(d["conclusion"],
            "Consensus diagnosis: Multiple_Sclerosis (Multiple sclerosis (disorder)) with 91.25% model probability. "
            "Category: Демиелинизирующее.");

  // The file the program wrote passes the official FHIR R4 JSON schema.
  expect_valid_fhir(dir_ / "ms.json");
}

TEST_F(Console, ExportFailures) {
  fs::create_directories(dir_ / "folder");
  test::write_file(dir_ / "broken.json", "{\"diagnosis\": ");
  // In Latin-1 the byte 0xf4 is a letter, but in UTF-8 it starts a four-byte character, and the
  // "l" after it cannot continue one.
  test::write_file(dir_ / "latin1.json", "{\"diagnosis\": \"Contr\xf4le\"}");
  test::write_file(dir_ / "plain.txt", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  // This result has no success member and still gets as far as the data check in the last two
  // cases. Only an explicit false makes a result with a diagnosis unusable.
  const std::string ok_result = R"({"diagnosis":"ALS"})";
  // The checks run in a fixed order: result first, then data, and only then the output. When both
  // inputs are broken, the message is about the result alone. "r.json" does not exist in dir_ and
  // "folder" is not a regular file, so both are taken as JSON text and the error is the parser's,
  // not one about files.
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
    // Bad input is an answer and not a usage error, so the status stays 0. A caller has to read
    // success to learn the outcome.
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
  // The reasons are the operating system's own texts. "taken" is an existing folder and cannot be
  // opened as a file; "plain.txt" is a file, so no folder can be made below it.
  const Case cases[] = {
      {"taken", "Write error: Is a directory"},
      {"plain.txt/inner/r.json", "Write error: Not a directory"},  // the folder cannot be made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"MCI"})", "--output", c.output});
    // An output file that cannot be written still ends with 0, because the failure object reaches
    // standard output. Only a failure of standard output itself gives status 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, failure_line(c.error));
  }
}

TEST_F(Console, ExportKeepsBackslashesInFileNames) {
  // On this system "\" is an ordinary file-name character, not a separator.
  const CliRun r = run({"export-fhir", "--result", R"({"diagnosis":"MCI"})", "--output", "a\\b.json"});
  EXPECT_EQ(r.status, 0);
  // JSON escapes the backslash, so the printed line contains two of them. The comparison is made
  // on the parsed value, which holds the single one of the file name.
  EXPECT_EQ(answer(r)["output_path"], "a\\b.json");
  EXPECT_TRUE(fs::exists(dir_ / "a\\b.json"));
}


// ---------------------------------------------------------------------------
// predict
// ---------------------------------------------------------------------------

// The criteria the answer must carry for its diagnosis and input.
Json expected_criteria(const std::string& diagnosis, bool oligoclonal) {
  // The braces matter: a Json built from a braced list is an array, so this returns an array with
  // one text and not a bare string. The texts are compared character by character with the
  // program's answer.
  if (diagnosis == "ALS") return {"Gold Coast 2020: Прогрессирующий дефицит моторных нейронов со снижением шкалы ALSFRS-R."};
  if (diagnosis == "MCI") {
    return {"Petersen / NIA-AA: Умеренное нейрокогнитивное снижение (MoCA < 26) при сохранности функциональной независимости."};
  }
  if (diagnosis == "Control") {
    return {"Нормативные биомаркеры: сохранность церебрального и гиппокампального объемов, отсутствие патологической демиелинизации."};
  }
  if (diagnosis == "Parkinsons") return {"MDS Criteria: Экстрапирамидный двигательный дефицит по шкале MDS-UPDRS."};
  if (diagnosis == "Alzheimers") {
    return {"NIA-AA: Атрофия височных долей и гиппокампа со снижением когнитивного индекса MMSE/MoCA."};
  }
  if (diagnosis == "Multiple_Sclerosis") {
    Json c = {"McDonald 2017: Диссеминация в пространстве (DIS) подтверждена очаговой нагрузкой T2/FLAIR."};
    // The flag plays a part only for this diagnosis, where it adds a second entry; the other
    // branches ignore it.
    if (oligoclonal) c.push_back("McDonald 2017: Диссеминация во времени (DIT) подтверждена олигоклональными полосами IgG в ликворе.");
    return c;
  }
  return Json::array();
}

TEST_F(Console, PredictPrintsTheListedMembersOnOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // States whether the oligoclonal_bands value of the input reaches 1. The cases with 0.5 and 1
    // lie on either side of that limit: the first must not add the second criterion, the second
    // must, provided the diagnosis is Multiple_Sclerosis.
    bool oligoclonal;
  };
  // The program runs in a temporary folder, so the sample is addressed through the source folder
  // and not by a relative name.
  const std::string sample = (test::source_dir() / "samples/patient.json").string();
  const Case cases[] = {
      {"every value unset", {"--data", "{}"}, false},
      {"the shipped sample patient", {"--file", sample}, true},
      {"the file wins and the data text is never parsed", {"--file", sample, "--data", "{not json"}, true},
      {"an array input", {"--data", "[70, 1, 18, 15]"}, false},
      {"oligoclonal bands below 1", {"--data", R"({"t2_lesions_count": 20, "edss_score": 4, "oligoclonal_bands": 0.5})"}, false},
      {"oligoclonal bands at 1", {"--data", R"({"t2_lesions_count": 20, "edss_score": 4, "oligoclonal_bands": 1})"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run_predict(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 12), "{\"category\":") << r.out;
    const Json a = answer(r);
    std::vector<std::string> keys;
    // Comparing the complete key list catches a missing member as well as an additional one. The
    // parsed object returns its keys sorted whatever the printed order was, which is why the raw
    // text is checked separately.
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"category", "cohort_verifications", "confidence_pct", "conformal",
                                              "criteria", "derived_indices", "diagnosis", "execution_time_ms",
                                              "ms_subclass_info", "probabilities", "success"}));
    EXPECT_EQ(a["success"], true);
    EXPECT_EQ(a["probabilities"].size(), 6u);
    EXPECT_TRUE(a["ms_subclass_info"].is_null() || a["ms_subclass_info"].is_object());
    // The expected criteria follow from the diagnosis in the answer itself. The test therefore
    // fixes how diagnosis and criteria belong together, not which diagnosis the models give for an
    // input.
    EXPECT_EQ(a["criteria"], expected_criteria(a["diagnosis"].get<std::string>(), c.oligoclonal));
    // The printed text is the compact form with sorted keys.
    EXPECT_EQ(r.out, write_json(a).value() + "\n");
  }
}

TEST_F(Console, PredictFailures) {
  fs::create_directories(dir_ / "folder");
  // 0xe9 would start a three-byte UTF-8 character, but a quotation mark follows, so the file is
  // not valid UTF-8 although its JSON structure is complete.
  test::write_file(dir_ / "latin1.json", "{\"age\": 70, \"note\": \"\xe9\"}");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"no input", {}, "No input provided. Use --data '<json>' or --file <path>"},
      {"a missing file, not a parse error", {"--file", "missing.json", "--data", "{}"},
       "Failed to read input file \"missing.json\": No such file or directory"},
      {"the path is quoted with escapes", {"--file", "we\"ird\\na\tme.json"},
       "Failed to read input file \"we\\\"ird\\\\na\\tme.json\": No such file or directory"},
      {"a folder", {"--file", "folder"}, "Failed to read input file \"folder\": Is a directory"},
      {"other control characters", {"--file", "a\x01" "b"},
       "Failed to read input file \"a\\u{1}b\": No such file or directory"},
      {"a C1 control character", {"--file", "a\xc2\x85" "b\x7f"},
       "Failed to read input file \"a\\u{85}b\\u{7f}\": No such file or directory"},
      {"other characters beyond ASCII stay as they are", {"--file", "\xc2\xa0\xd0\xb9.json"},
       "Failed to read input file \"\xc2\xa0\xd0\xb9.json\": No such file or directory"},
      {"a file name that is not UTF-8", {"--file", "\xff.json"},
       "Failed to read input file \"\xEF\xBF\xBD.json\": No such file or directory"},
      {"a file that is not UTF-8", {"--file", "latin1.json"},
       "Failed to read input file \"latin1.json\": file is not valid UTF-8"},
      {"malformed JSON", {"--data", "{\"age\":"}, "JSON parse error: " + patient_input_from_json("{\"age\":").error()},
      {"a string for a number", {"--data", R"({"age":"70"})"},
       "JSON parse error: " + patient_input_from_json(R"({"age":"70"})").error()},
      {"trailing text", {"--data", "{} x"}, "JSON parse error: " + patient_input_from_json("{} x").error()},
      {"voice features of 15 numbers", {"--data", R"({"voice_features":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})"},
       "JSON parse error: " +
           patient_input_from_json(R"({"voice_features":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})").error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run_predict(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, failure_line(c.error));
  }
}

// Models are taken only from the folders beside the executable: models
// planted under the working folder, or one or two levels above it, change no
// answer.
TEST_F(Console, ModelsInTheWorkingFolderAreNeverUsed) {
  const std::vector<std::string> presets = {
      "{}",
      R"({"age":34,"gender":0,"mmse":29,"moca":27,"updrs_motor":0,"edss_score":3.5,"alsfrs_r":48,
          "fatigue_score":7,"symptom_duration_months":18,"n_wbv":0.81,"hippocampus_vol":4.0,"ventricles_vol":24,
          "t2_lesions_count":14,"swi_swallow_tail_loss":0,"motor_cortex_atrophy":0,"oligoclonal_bands":1})",
      R"({"age":74,"gender":0,"mmse":18,"moca":15,"updrs_motor":2,"edss_score":0,"alsfrs_r":48,"fatigue_score":3,
          "symptom_duration_months":36,"n_wbv":0.69,"hippocampus_vol":2.1,"ventricles_vol":58,"t2_lesions_count":2,
          "swi_swallow_tail_loss":0,"motor_cortex_atrophy":0,"oligoclonal_bands":0})",
  };
  // The answer without its timing.
  auto answer_of = [this](const std::string& data, const fs::path& cwd) {
    const CliRun r = run({"predict", "--data", data}, cwd);
    EXPECT_EQ(r.status, 0);
    Json a = answer(r);
    EXPECT_EQ(a["success"], true) << r.out;
    // The time differs from run to run, while the rest is compared for equality. The test thus
    // depends on the program giving identical numbers for identical input.
    a.erase("execution_time_ms");
    return a;
  };
  test::TempDir clean;
  std::vector<Json> expected;
  // The reference answers come from an empty folder, before any model is planted, and keep the
  // order of the presets so that the index can pair them later.
  for (const std::string& data : presets) expected.push_back(answer_of(data, clean.path()));

  // A model that answers Alzheimer's disease at 60 % whatever the input, in
  // models/, ../models and ../../models of the working folder.
  test::TempDir root;
  const fs::path work = root / "a/b/work";
  for (const fs::path& folder : {work / "models", root / "a/b/models", root / "a/models"}) {
    fs::create_directories(folder);
    // The planted file is a loadable model and not a damaged one. If the program picked it up, the
    // answer would change, which is what the comparison below detects.
    fs::copy_file(test::test_data("onnx/constant_label1.onnx"), folder / "classifier.onnx");
    fs::copy_file(test::test_data("onnx/constant_label1.onnx"), folder / "ms_subclass_classifier.onnx");
  }
  for (std::size_t i = 0; i < presets.size(); ++i) {
    SCOPED_TRACE(presets[i]);
    EXPECT_EQ(answer_of(presets[i], work), expected[i]);
  }
}

// A copy of the program with a "models" folder beside it, or beside its
// folder, uses that folder: a classifier.onnx there that is no model makes
// the engine fail and names the folder.
TEST_F(Console, ModelsBesideTheExecutableAreUsed) {
  struct Case {
    const char* name;
    std::vector<const char*> markers;  // folders (under the temporary folder) that get a marker
    const char* chosen;                // under the temporary folder; "" : the embedded models
  };
  // The marker is deliberately not a model: whichever folder the program chooses, loading fails
  // and the message names that folder. In the first case both places hold a marker, and the one
  // beside the executable has to win. In the last case the markers lie only in and above the
  // working folder, so the prediction must succeed.
  const Case cases[] = {
      {"models beside the executable", {"app/bin/models", "app/models"}, "app/bin/models"},
      {"models beside the executable's folder", {"app/models"}, "app/models"},
      {"the working folder's models are passed over", {"work/models", "models"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps the markers of one case from being found in the next.
    test::TempDir root;
    install_copy(root);
    fs::create_directories(root / "work");
    for (const char* m : c.markers) {
      fs::create_directories(root / m);
      test::write_file(root / m / "classifier.onnx", "not a model");
    }
    const CliRun r = run({"predict", "--data", "{}"}, root / "work");
    // root is destroyed at the end of this round, so program_ must not go on pointing into it.
    program_.clear();
    const Json a = answer(r);
    if (std::string(c.chosen).empty()) {
      EXPECT_EQ(a["success"], true) << r.out;
      continue;
    }
    // Only the beginning of the message is compared, up to and including the folder. What follows
    // is the reason for the failed load, which this test leaves open.
    const std::string prefix = "Failed to initialize ONNX engine from \"" + (root.path() / c.chosen).string() + "\": ";
    EXPECT_EQ(a["success"], false);
    EXPECT_EQ(a["error"].get<std::string>().substr(0, prefix.size()), prefix) << r.out;
  }

  // A malformed input is reported before the engine is built.
  test::TempDir root;
  install_copy(root);
  fs::create_directories(root / "app/models");
  test::write_file(root / "app/models/classifier.onnx", "not a model");
  const CliRun r = run({"predict", "--data", "{"}, root.path());
  program_.clear();
  EXPECT_EQ(r.out, failure_line("JSON parse error: " + patient_input_from_json("{").error()));
}

// The whole console road: a prediction's answer handed to export-fhir gives a
// document that passes the official FHIR R4 JSON schema.
TEST_F(Console, PredictAnswerExportsToSchemaValidFhir) {
  const std::string sample = (test::source_dir() / "samples/patient.json").string();
  const CliRun predicted = run({"predict", "--file", sample});
  ASSERT_EQ(predicted.status, 0);
  // Status 0 alone does not show that the prediction worked, since a reported failure has it too.
  // Stopping here keeps a failed prediction from showing up as an export problem.
  ASSERT_EQ(answer(predicted)["success"], true) << predicted.out;
  // The printed line is saved untouched, with its final line break, just as a shell redirection
  // would store it. The export therefore has to accept exactly what predict prints.
  test::write_file(dir_ / "answer.json", predicted.out);
  const CliRun exported = run({"export-fhir", "--result", "answer.json", "--data", sample, "--output", "report.json",
                               "--patient-id", "PAT-2024-MS-01"});
  ASSERT_EQ(answer(exported), (Json{{"output_path", "report.json"}, {"success", true}}));
  const auto doc = parse_json_strict(test::read_file(dir_ / "report.json"));
  ASSERT_TRUE(doc.has_value());
  // The sample patient gives all ten measurements, then the conformal set.
  EXPECT_EQ(doc.value()["contained"].size(), 11u);
  EXPECT_EQ(doc.value()["contained"].back()["id"], "obs-conformal-prediction-set");
  // The document has as many entries in result as it has contained observations; an observation
  // added to just one of the two lists would break this.
  EXPECT_EQ(doc.value()["contained"].size(), doc.value()["result"].size());

  expect_valid_fhir(dir_ / "report.json");
}

// ---------------------------------------------------------------------------
// benchmark
// ---------------------------------------------------------------------------

// The value after `label` on its line of the report.
std::string report_value(const std::string& out, const std::string& label) {
  // The label must include the padding spaces of the report, or they end up in the value. For the
  // line "Iterations: 3" and the label "Iterations: " the result is "3". A label that is not found
  // gives an empty string, and a last line without a line break is returned to its end.
  const auto at = out.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

TEST_F(Console, BenchmarkReport) {
  const std::string rule(50, '-');
  struct Case {
    std::vector<std::string> args;
    const char* count;
  };
  // "010" has to count as 10: leading zeros are allowed and do not make the number octal, which
  // would be 8. Zero is a valid count with its own expected figures further down.
  const Case cases[] = {{{"--iterations", "0"}, "0"}, {{"--iterations", "3"}, "3"}, {{"--iterations", "010"}, "10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::string> args = {"benchmark"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string head = std::string("Starting Cortexa Native Benchmark (iterations=") + c.count + ")...\n" + rule +
                             "\nCortexa Native Korvan ONNX Inference Benchmark:\nIterations: " + c.count + "\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - rule.size() - 1), rule + "\n");
    const std::string average = report_value(r.out, "Average Latency: ");
    const std::string min = report_value(r.out, "Min Latency:     ");
    const std::string max = report_value(r.out, "Max Latency:     ");
    const std::string throughput = report_value(r.out, "Throughput:      ");
    // Without iterations there is no latency to summarise. The report then shows NaN for the
    // average and the throughput, infinity as the minimum and zero as the maximum, and the run
    // still counts as a success.
    if (std::string(c.count) == "0") {
      EXPECT_EQ(average, "NaN ms");
      EXPECT_EQ(min, "inf ms");
      EXPECT_EQ(max, "0.000 ms");
      EXPECT_EQ(throughput, "NaN inferences/sec");
    } else {
      // std::stod reads the leading number and stops at the unit, so " ms" need not be cut off.
      // The figures depend on the machine, so only their order is checked.
      EXPECT_LE(std::stod(min), std::stod(average));
      EXPECT_LE(std::stod(average), std::stod(max));
      EXPECT_NE(throughput.find(" inferences/sec"), std::string::npos);
      // The point, three digits and " ms" take up 7 characters. In "1.234 ms" the size is 8 and
      // the point is at index 1, which is 8 - 7.
      EXPECT_EQ(average.find('.'), average.size() - 7);  // three decimals, " ms"
    }
  }
  // Without the option: 50 iterations.
  const CliRun r = run({"benchmark"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Starting Cortexa Native Benchmark (iterations=50)...\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nIterations: 50\n"), std::string::npos);
}

TEST_F(Console, BenchmarkWithoutAnEngine) {
  test::TempDir root;
  install_copy(root);
  fs::create_directories(root / "app/models");
  // Because this file is found beside the program's folder and cannot be loaded, creating the
  // engine fails in every round.
  test::write_file(root / "app/models/classifier.onnx", "not a model");
  // The largest accepted count is reached only when the engine exists.
  for (const char* count : {"5", "10000000"}) {
    SCOPED_TRACE(count);
    const CliRun r = run({"benchmark", "--iterations", count});
    EXPECT_EQ(r.status, 0);
    // The opening line appears before the engine is created and is all that standard output gets:
    // no rule and no figures. Unlike predict, this command reports the failure as plain text on
    // standard error, yet it also exits with 0.
    EXPECT_EQ(r.out, std::string("Starting Cortexa Native Benchmark (iterations=") + count + ")...\n");
    EXPECT_EQ(r.err.substr(0, 23), "Failed to init engine: ");
    EXPECT_EQ(r.err.back(), '\n');
  }
}

}  // namespace
}  // namespace cortexa
