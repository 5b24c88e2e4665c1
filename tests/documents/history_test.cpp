/*
 * Checks how patient history records become JSON text and how that text is kept on disk. One
 * sample record and its handwritten text are the two fixed ends: writer tests compare output with
 * the text, parser tests edit the text and read it back. The file tests then save and load in
 * temporary folders, covering anonymising, replacement by rename, error messages and the setting
 * aside of files that cannot be read. The last tests fork real processes, because the cleanup of
 * temporary copies depends on process ids, file age and locks that one process cannot imitate
 * alone.
 */
#include "cortexa/documents/history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cortexa/documents/anonymizer.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

// Must agree with kSampleText value by value, since several tests compare the two byte for byte.
// Its id, patient id and verdict hold nothing that a save rewrites, so the same text is also
// expected in a saved file. Most floats are exact in binary; 0.81 is not, which makes the
// comparison cover shortest-digit output as well.
PatientHistoryRecord sample_record() {
  PatientHistoryRecord r;
  r.id = "AUDIT-2024-MS-001";
  r.patient_id = "PAT-2024-MS-01";
  r.timestamp = "2024-11-15 14:32";
  r.pathology = "MS";
  r.verdict_text = "Ремиттирующий рассеянный склероз (RRMS).";
  r.conformal_set = {"RRMS", "CIS"};
  r.confidence_level = 94.5f;
  // Filled by position: 29 is mmse, 27 moca, 0 updrs_motor, 3.5 edss_score, 48 alsfrs_r, 7
  // fatigue_score and 18 symptom_duration_months. Reordering the members of the scores type would
  // silently move these values to other keys.
  r.clinical_scores = {29, 27, 0, 3.5f, 48, 7, 18};
  r.brain_parenchymal_fraction = 0.81f;
  r.fhir_exported = true;
  r.pdf_exported = false;
  r.age = 34;
  r.gender = 0;
  r.hippocampus_vol = 4.0f;
  r.ventricles_vol = 22.5f;
  r.t2_lesions_count = 14;
  r.swi_swallow_tail_loss = 0;
  r.motor_cortex_atrophy = 0;
  r.oligoclonal_bands = 1;
  r.mri_path = "data/archive/Patient-1";
  r.primary_subclass = "RRMS";
  r.diagnostic_mode = "Комплексный консилиум (МРТ + Тесты)";
  return r;
}

// Written by hand from the file layout: two-space indentation, declaration
// order, shortest float digits with ".0" on integral values.
constexpr std::string_view kSampleText = R"J([
  {
    "id": "AUDIT-2024-MS-001",
    "patient_id": "PAT-2024-MS-01",
    "timestamp": "2024-11-15 14:32",
    "pathology": "MS",
    "verdict_text": "Ремиттирующий рассеянный склероз (RRMS).",
    "conformal_set": [
      "RRMS",
      "CIS"
    ],
    "confidence_level": 94.5,
    "clinical_scores": {
      "mmse": 29.0,
      "moca": 27.0,
      "updrs_motor": 0.0,
      "edss_score": 3.5,
      "alsfrs_r": 48.0,
      "fatigue_score": 7.0,
      "symptom_duration_months": 18.0
    },
    "brain_parenchymal_fraction": 0.81,
    "fhir_exported": true,
    "pdf_exported": false,
    "age": 34.0,
    "gender": 0.0,
    "hippocampus_vol": 4.0,
    "ventricles_vol": 22.5,
    "t2_lesions_count": 14.0,
    "swi_swallow_tail_loss": 0.0,
    "motor_cortex_atrophy": 0.0,
    "oligoclonal_bands": 1.0,
    "mri_path": "data/archive/Patient-1",
    "primary_subclass": "RRMS",
    "diagnostic_mode": "Комплексный консилиум (МРТ + Тесты)"
  }
])J";

// The record object of kSampleText with `edit` applied to its member lines.
std::string sample_object_with(std::string_view from, std::string_view to) {
  std::string text(kSampleText);
  // An empty `from` would be found at position 0 and put `to` in front of the array, so it means
  // no edit at all.
  if (!from.empty()) {
    const auto at = text.find(from);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void. When the text is not found, the failure is recorded and the
    // unedited sample comes back.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Returns bare names, dot files included, without descending into subfolders. Directory iteration
// has no defined order, so the names are sorted before tests compare them with a fixed list.
// Because hidden temporary copies show up too, a one-name result proves that a save left nothing
// beside its target.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HistoryJson, WritesTheFixedLayout) {
  const std::vector<PatientHistoryRecord> records = {sample_record()};
  Result<std::string> text = write_history_json(records);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kSampleText);
  // An empty list has no inner line breaks, unlike a filled one, which opens with "[" and a
  // newline.
  EXPECT_EQ(write_history_json({}).value(), "[]");
}

// Each expected fragment carries the comma and line break that follow the value, so a misplaced
// separator fails as well as a wrong value.
TEST(HistoryJson, WritesAbsentValuesEmptyListsAndEscapes) {
  PatientHistoryRecord r = sample_record();
  r.conformal_set.clear();
  r.brain_parenchymal_fraction.reset();
  r.primary_subclass.reset();
  r.diagnostic_mode.reset();
  r.mri_path = "a\"b\\c\td\n\x01\x1f\b\f\r";
  // JSON has no spelling for NaN or infinity, so both must be written as null instead of producing
  // text that a parser refuses.
  r.age = std::numeric_limits<float>::quiet_NaN();
  r.gender = std::numeric_limits<float>::infinity();
  // The nearest float to 96.2 is about 96.199997. The writer must print the shortest digits that
  // give the same float back, not the digits of the value widened to double.
  r.confidence_level = 96.2f;
  const std::vector<PatientHistoryRecord> records = {r};
  const std::string text = write_history_json(records).value();
  EXPECT_NE(text.find("\"conformal_set\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"brain_parenchymal_fraction\": null,\n"), std::string::npos);
  // These are the last two members, so the fragment also shows that no comma follows the final one
  // and that the brace closes at two spaces.
  EXPECT_NE(text.find("\"primary_subclass\": null,\n    \"diagnostic_mode\": null\n  }"), std::string::npos);
  EXPECT_NE(text.find(R"("mri_path": "a\"b\\c\td\n\u0001\u001f\b\f\r")"), std::string::npos);
  EXPECT_NE(text.find("\"age\": null,\n    \"gender\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"confidence_level\": 96.2,"), std::string::npos);
}

// The second record differs in its empty list, absent optionals and escaped text, so one pass
// covers both forms of those fields and the separator between records. Comparing whole records
// works because no field is NaN, which would be unequal to itself.
TEST(HistoryJson, ReadsBackWhatItWrites) {
  PatientHistoryRecord r = sample_record();
  PatientHistoryRecord other = sample_record();
  other.conformal_set.clear();
  other.brain_parenchymal_fraction.reset();
  other.primary_subclass.reset();
  other.verdict_text = "кавычка \" и \\ и \t";
  const std::vector<PatientHistoryRecord> records = {r, other};
  Result<std::vector<PatientHistoryRecord>> back = parse_history_json(write_history_json(records).value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, records);
}

// Separates two kinds of missing key: a plain field takes its zero or empty value, while an
// optional field stays absent.
TEST(HistoryJson, AppliesDefaultsForOptionalKeys) {
  std::string text(kSampleText);
  // Each entry is a complete line with its comma and newline, and none is the last member, so the
  // text is still valid JSON once they are erased.
  for (std::string_view line : {"    \"mri_path\": \"data/archive/Patient-1\",\n", "    \"age\": 34.0,\n",
                                "    \"brain_parenchymal_fraction\": 0.81,\n", "    \"primary_subclass\": \"RRMS\",\n"}) {
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    text.erase(at, line.size());
  }
  Result<std::vector<PatientHistoryRecord>> back = parse_history_json(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  const PatientHistoryRecord& r = back->front();
  EXPECT_EQ(r.mri_path, "");
  EXPECT_EQ(r.age, 0.0f);
  EXPECT_FALSE(r.brain_parenchymal_fraction.has_value());
  EXPECT_FALSE(r.primary_subclass.has_value());
  // Writing again spells the defaults out: the absent age returns as 0.0 and the absent fraction
  // as null, so a key missing from the input is present in the output.
  const std::string again = write_history_json(*back).value();
  EXPECT_NE(again.find("\"mri_path\": \"\",\n"), std::string::npos);
  EXPECT_NE(again.find("\"age\": 0.0,\n"), std::string::npos);
  EXPECT_NE(again.find("\"brain_parenchymal_fraction\": null,\n"), std::string::npos);
}

TEST(HistoryJson, AcceptsOtherLayoutsNumberFormsAndUnknownKeys) {
  struct Case {
    const char* name;
    std::string from, to;
    float confidence;
  };
  // Only the first match is replaced. For the compact layout that is the break before "id", which
  // turns the opening into "{ "id"" on one line. In the narrowing case 96.19999999999999 differs
  // from 96.2 by about 1e-14, far below the float spacing there of about 7.6e-6, so both become
  // the same float.
  const Case cases[] = {
      {"integer", "\"confidence_level\": 94.5", "\"confidence_level\": 94", 94.0f},
      {"exponent", "\"confidence_level\": 94.5", "\"confidence_level\": 9.45e1", 94.5f},
      {"double narrowed to float", "\"confidence_level\": 94.5", "\"confidence_level\": 96.19999999999999", 96.2f},
      {"unknown key with nested value", "\"pathology\": \"MS\",",
       "\"pathology\": \"MS\", \"extra\": {\"a\": [1, null, {\"b\": true}]},", 94.5f},
      {"unknown key in scores", "\"mmse\": 29.0,", "\"mmse\": 29.0, \"extra\": \"x\",", 94.5f},
      {"compact layout", "\n    ", " ", 94.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(kSampleText);
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    // Blank, tab, carriage return and newline are the only white space JSON allows between tokens.
    // They must be accepted on both sides of the array; a form feed there is refused in the test
    // of broken files.
    Result<std::vector<PatientHistoryRecord>> back = parse_history_json(" \t\r\n" + text + "\n\r\t ");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front().confidence_level, c.confidence);
    EXPECT_EQ(back->front().clinical_scores.mmse, 29.0f);
  }
}

// Checks only that parsing fails, not which message comes back. Strictness differs by field: null
// is refused here for text, bools and lists, whereas a null in a float field is accepted and
// covered by a separate test.
TEST(HistoryJson, RefusesBrokenFiles) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The renamed scores key is itself just an unknown key, which the parser skips, so that case
  // fails because the required object is then absent. Duplicate keys are refused both in the
  // record and in its scores, although a parser that keeps the last value would read them.
  const Case cases[] = {
      {"missing required key", sample_object_with("    \"pdf_exported\": false,\n", "")},
      {"missing score", sample_object_with("      \"moca\": 27.0,\n", "")},
      {"missing scores object", sample_object_with("\"clinical_scores\"", "\"clinical_scorez\"")},
      {"duplicate key", sample_object_with("\"pathology\": \"MS\",", "\"pathology\": \"MS\", \"pathology\": \"AD\",")},
      {"duplicate key in scores", sample_object_with("\"mmse\": 29.0,", "\"mmse\": 29.0, \"mmse\": 28.0,")},
      {"trailing text", std::string(kSampleText) + " x"},
      {"second document", std::string(kSampleText) + "[]"},
      {"number as text", sample_object_with("\"age\": 34.0", "\"age\": \"34\"")},
      {"bool as number", sample_object_with("\"fhir_exported\": true", "\"fhir_exported\": 1")},
      {"null text", sample_object_with("\"timestamp\": \"2024-11-15 14:32\"", "\"timestamp\": null")},
      {"null bool", sample_object_with("\"fhir_exported\": true", "\"fhir_exported\": null")},
      {"null list", sample_object_with("\"conformal_set\": [\n      \"RRMS\",\n      \"CIS\"\n    ]",
                                       "\"conformal_set\": null")},
      {"number in list", sample_object_with("\"CIS\"", "5")},
      {"optional text of wrong type", sample_object_with("\"primary_subclass\": \"RRMS\"", "\"primary_subclass\": 1")},
      {"optional number of wrong type",
       sample_object_with("\"brain_parenchymal_fraction\": 0.81", "\"brain_parenchymal_fraction\": \"0.81\"")},
      {"scores not an object", sample_object_with("\"clinical_scores\": {", "\"clinical_scores\": [")},
      {"top level object", "{}"},
      {"element not an object", "[1]"},
      {"not json", "patient history"},
      {"truncated", std::string(kSampleText.substr(0, kSampleText.size() / 2))},
      {"byte order mark", "\xEF\xBB\xBF" + std::string(kSampleText)},
      {"form feed before the array", "\f" + std::string(kSampleText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<PatientHistoryRecord>> back = parse_history_json(c.text);
    EXPECT_FALSE(back);
  }
}

// NaN and infinity are lost in one direction: both are written as null, and null reads back as NaN
// in a plain float and as absent in an optional. After that first trip the text no longer changes,
// which is why the last check compares texts; records holding NaN would not compare equal.
TEST(HistoryJson, NullInPlainFloatsReadsAsNanAndRoundTrips) {
  PatientHistoryRecord r = sample_record();
  r.age = std::numeric_limits<float>::quiet_NaN();
  r.clinical_scores.mmse = -std::numeric_limits<float>::infinity();
  // A present NaN and an absent value both become null in the text, so this field returns without
  // a value.
  r.brain_parenchymal_fraction = std::numeric_limits<float>::quiet_NaN();
  const std::vector<PatientHistoryRecord> records = {r};
  const std::string first = write_history_json(records).value();
  Result<std::vector<PatientHistoryRecord>> back = parse_history_json(first);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(std::isnan(back->front().age));
  EXPECT_TRUE(std::isnan(back->front().clinical_scores.mmse));
  EXPECT_FALSE(back->front().brain_parenchymal_fraction.has_value());
  EXPECT_EQ(write_history_json(*back).value(), first);
}

// An independent writer: Python reads our file, rebuilds the text with its
// own float32 shortest-digit formatting (numpy) and JSON string escaping.
TEST(HistoryJson, PythonRebuildsTheSameBytes) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no python";
  test::TempDir dir;
  PatientHistoryRecord r = sample_record();
  // These values stress digit output: 0.1f widened to double would print as 0.10000000149011612,
  // 1e-3f must appear in positional form, and 123456 needs its ".0". The path adds a control
  // character that is escaped and 0x7F, which both writers leave as a raw byte.
  r.confidence_level = 96.2f;
  r.clinical_scores.fatigue_score = 5.5f;
  r.ventricles_vol = 0.1f;
  r.hippocampus_vol = 1e-3f;
  r.t2_lesions_count = 123456.0f;
  r.mri_path = "ctl\x01\x7f tab\t";
  PatientHistoryRecord empty = sample_record();
  empty.conformal_set.clear();
  empty.primary_subclass.reset();
  empty.brain_parenchymal_fraction.reset();
  const std::vector<PatientHistoryRecord> records = {r, empty};
  const std::string ours = write_history_json(records).value();
  test::write_file(dir / "h.json", ours);
  // Python dicts keep the order of the file, so the key order is rebuilt as read. Numbers arrive
  // as doubles and are narrowed to float32 before formatting, or they would show the digits of the
  // wrong type. The bools are matched before the numeric fallback, since Python would otherwise
  // format True as a number.
  const char* script = R"PY(
import json, sys, numpy as np
def num(v):
    s = np.format_float_positional(np.float32(v), unique=True, trim='0')
    return s
def w(v, d):
    pad = '  ' * d
    if isinstance(v, list):
        if not v: return '[]'
        return '[\n' + ',\n'.join(pad + '  ' + w(x, d + 1) for x in v) + '\n' + pad + ']'
    if isinstance(v, dict):
        return '{\n' + ',\n'.join(pad + '  ' + json.dumps(k) + ': ' + w(x, d + 1) for k, x in v.items()) + '\n' + pad + '}'
    if v is None: return 'null'
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, str): return json.dumps(v, ensure_ascii=False)
    return num(v)
data = json.load(open(sys.argv[1], encoding='utf-8'))
sys.stdout.write(w(data, 0))
)PY";
  // The script holds quotes and line breaks, so it must be quoted to reach -c as a single
  // argument. The path after it becomes sys.argv[1].
  const test::CommandResult py = test::run_command(std::string(test::kPython) + " -c " + test::shell_quote(script) +
                                                   " " + test::shell_quote((dir / "h.json").string()));
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(py.output, ours);
}

// The saved file must hold neither order of the name, while the caller's records stay unchanged.
TEST(HistoryFile, SaveAnonymisesIdentifiersAndVerdicts) {
  test::TempDir dir;
  PatientHistoryRecord r = sample_record();
  r.id = "AUDIT-Иванов Иван";
  r.patient_id = "Иванов Иван";
  r.verdict_text = "Пациент Иван Иванов, 05.03.2024: RRMS.";
  PatientHistoryRecord plain = sample_record();
  plain.id = "EXAM-Иванов";
  const std::vector<PatientHistoryRecord> records = {r, plain};
  const std::vector<PatientHistoryRecord> before = records;
  ASSERT_TRUE(save_history_to_file(records, dir / "patient_history.json"));
  EXPECT_EQ(records, before);
  const std::vector<PatientHistoryRecord> back = load_history_from_file(dir / "patient_history.json");
  ASSERT_EQ(back.size(), 2u);
  // The "AUDIT-" prefix survives and the rest is replaced by the same pseudonym as the patient id,
  // so the two fields still correspond after saving.
  EXPECT_EQ(back[0].id, "AUDIT-" + pseudonymize_identifier("Иванов Иван"));
  EXPECT_EQ(back[0].patient_id, pseudonymize_identifier("Иванов Иван"));
  EXPECT_EQ(back[0].verdict_text, "Пациент: [PATIENT_NAME], [DATE_REDACTED]: RRMS.");
  // Starts from the original record and takes over just the three rewritten fields, so the
  // comparison proves that the other fields went through the save unchanged.
  PatientHistoryRecord expected = r;
  expected.id = back[0].id;
  expected.patient_id = back[0].patient_id;
  expected.verdict_text = back[0].verdict_text;
  EXPECT_EQ(back[0], expected);
  EXPECT_EQ(back[1], plain);  // nothing to anonymise; other ids are kept as given
  EXPECT_EQ(test::read_file(dir / "patient_history.json").find("Иванов Иван"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "patient_history.json").find("Иван Иванов"), std::string::npos);
}

TEST(HistoryFile, EmptyListMissingFileAndFolders) {
  test::TempDir dir;
  // Neither "a" nor "b" exists yet, so a save has to create the missing parent folders itself.
  const fs::path nested = dir / "a" / "b" / "patient_history.json";
  ASSERT_TRUE(save_history_to_file({}, nested));
  EXPECT_EQ(test::read_file(nested), "[]");
  EXPECT_TRUE(load_history_from_file(nested).empty());
  EXPECT_EQ(folder_entries(nested.parent_path()), std::vector<fs::path>{"patient_history.json"});

  // Loading a missing file is an empty history and not an error, and it must not create the folder
  // as a save would.
  const fs::path missing = dir / "missing" / "patient_history.json";
  EXPECT_TRUE(load_history_from_file(missing).empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(HistoryFile, ReplacesAtomicallyWithPrivateMode) {
  test::TempDir dir;
  const fs::path path = dir / "patient_history.json";
  test::write_file(path, "old content that is longer than the new one, padded..........................");
  const std::vector<PatientHistoryRecord> one = {sample_record()};
  ASSERT_TRUE(save_history_to_file(one, path));
  EXPECT_EQ(test::read_file(path), kSampleText);
  // The keyword struct is needed because stat also names the function called on the next line.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits. What remains must be 0600: reading and writing for the
  // owner and nothing for group or others, even though the path already held a file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<fs::path>{"patient_history.json"});
}

TEST(HistoryFile, ReportsWriteAndSerialisationErrors) {
  test::TempDir dir;
  // An ordinary file stands where the parent folder would be, so the target cannot be created
  // whatever rights the test runs with.
  test::write_file(dir / "blocker", "a file where a folder should be");
  const std::vector<PatientHistoryRecord> one = {sample_record()};
  Result<void> blocked = save_history_to_file(one, dir / "blocker" / "patient_history.json");
  ASSERT_FALSE(blocked);
  // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
  // rest of the message is left open.
  EXPECT_EQ(blocked.error().rfind("File write error: ", 0), 0u) << blocked.error();

  const fs::path path = dir / "patient_history.json";
  ASSERT_TRUE(save_history_to_file(one, path));
  PatientHistoryRecord bad = sample_record();
  // The byte 0xFF occurs nowhere in valid UTF-8, so this record cannot be turned into JSON text.
  bad.timestamp = "2024\xff";
  const std::vector<PatientHistoryRecord> bad_list = {bad};
  Result<void> failed = save_history_to_file(bad_list, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("JSON serialization error: ", 0), 0u) << failed.error();
  EXPECT_EQ(test::read_file(path), kSampleText);  // the previous history is untouched
}

// A bare name has an empty parent path, which must be taken as the current folder and not passed
// on as a folder to create.
TEST(HistoryFile, WritesIntoTheCurrentFolderForABareName) {
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::vector<PatientHistoryRecord> one = {sample_record()};
  // Results are collected first and checked after the old folder is restored. The current folder
  // belongs to the whole process, and an ASSERT returning early here would leave later tests in
  // the wrong place.
  const bool saved = static_cast<bool>(save_history_to_file(one, "patient_history_export.json"));
  const std::vector<fs::path> entries = folder_entries(dir.path());
  const std::size_t loaded = load_history_from_file("patient_history_export.json").size();
  fs::current_path(previous);
  EXPECT_TRUE(saved);
  EXPECT_EQ(entries, std::vector<fs::path>{"patient_history_export.json"});
  EXPECT_EQ(loaded, 1u);
}

TEST(HistoryFile, RefusedFileIsKeptUnderAnUnreadableName) {
  test::TempDir dir;
  const fs::path path = dir / "patient_history.json";
  // 2026-03-05 09:07:00 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772701620));
  // The first 200 bytes end inside the first record, so neither its object nor the array is
  // closed.
  const std::string broken = std::string(kSampleText.substr(0, 200));
  test::write_file(path, broken);
  // The time passed in supplies the suffix of the new name, which lets the test expect
  // 20260305T090700Z exactly.
  EXPECT_TRUE(load_history_from_file(path, when).empty());
  // The file was renamed and not copied, so a later save to this path cannot overwrite the refused
  // content.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::read_file(dir / "patient_history.json.unreadable-20260305T090700Z"), broken);

  // Same second again: the first copy is never replaced.
  test::write_file(path, "[1]");
  EXPECT_TRUE(load_history_from_file(path, when).empty());
  EXPECT_EQ(test::read_file(dir / "patient_history.json.unreadable-20260305T090700Z"), broken);
  EXPECT_EQ(test::read_file(dir / "patient_history.json.unreadable-20260305T090700Z-2"), "[1]");

  // Invalid UTF-8 is refused and kept too; an empty file is left alone.
  test::write_file(path, "[\"\xff\"]");
  EXPECT_TRUE(load_history_from_file(path, when).empty());
  EXPECT_TRUE(fs::exists(dir / "patient_history.json.unreadable-20260305T090700Z-3"));
  test::write_file(path, "");
  EXPECT_TRUE(load_history_from_file(path, when).empty());
  EXPECT_TRUE(fs::exists(path));
  // Three refused files, with no suffix, "-2" and "-3", plus the empty file still at its own path
  // make four.
  EXPECT_EQ(folder_entries(dir.path()).size(), 4u);
}

}  // namespace
}  // namespace cortexa

namespace cortexa {
namespace {

// Temporary copies of killed saves. A writer's copy is named
// ".{name}.tmp-{pid}-XXXXXX" and locked while it is written.
class HistoryTemporaries : public ::testing::Test {
 protected:
  fs::path path() const { return dir_ / "patient_history.json"; }
  fs::path temporary(const std::string& rest) const { return dir_ / (".patient_history.json.tmp-" + rest); }
  // Selects by prefix alone, so names without a process id are listed too, while the history
  // itself and files set aside as unreadable are left out.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : folder_entries(dir_.path())) {
      if (entry.string().starts_with(".patient_history.json.tmp-")) names.push_back(entry.string());
    }
    return names;
  }
  // A history of `n` records, large enough that a save takes a while.
  static std::vector<PatientHistoryRecord> records(std::size_t n) {
    std::vector<PatientHistoryRecord> list(n, sample_record());
    // Distinct ids, "AUDIT-0", "AUDIT-1" and so on, keep the records from being identical.
    for (std::size_t i = 0; i < n; ++i) list[i].id = "AUDIT-" + std::to_string(i);
    return list;
  }
  // A process that exits at once: its id no longer runs after the wait.
  static pid_t dead_process() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and buffered output inherited from the test program. The
    // parent's wait then reaps the child; until that happens a finished process still occupies its
    // id and would look alive.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }
  // GoogleTest builds a new fixture object for each TEST_F, so the tests do not see each other's
  // files.
  test::TempDir dir_;
};

// Which copies a save or a load removes: those of a process that no longer
// runs, or older than an hour, unless a writer holds the copy locked.
TEST_F(HistoryTemporaries, RemovesOnlyStaleCopies) {
  const std::string live = std::to_string(::getppid());  // runs, and is not this process
  const std::string dead = std::to_string(dead_process());
  // One minute past the limit of an hour. The file clock is used because last_write_time takes its
  // time points.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::minutes(61);
  struct Case {
    const char* what;
    std::string rest;  // after ".patient_history.json.tmp-"
    bool old;          // modified more than an hour ago
    bool locked;       // a writer holds it
    bool removed;
  };
  // A lock decides first: "-ffffff" is old and its process is dead, yet it stays. Without a lock,
  // a dead process or an age over an hour is enough for removal, so "-dddddd" goes although its id
  // is running. A name without an id can be judged by age alone, which keeps "gggggg" and removes
  // "hhhhhh".
  const Case cases[] = {
      {"killed writer", dead + "-aaaaaa", false, false, true},
      {"killed writer, old", dead + "-bbbbbb", true, false, true},
      {"live writer, not yet locked", live + "-cccccc", false, false, false},
      {"live writer, old and unlocked (its id used again)", live + "-dddddd", true, false, true},
      {"writer at work", live + "-eeeeee", false, true, false},
      {"writer at work for more than an hour", dead + "-ffffff", true, true, false},
      {"name without a process id, young", "gggggg", false, false, false},
      {"name without a process id, old", "hhhhhh", true, false, true},
  };
  // The order matters: the save round leaves a history of one record, and the load round expects
  // to read exactly that record.
  for (const bool by_save : {true, false}) {
    SCOPED_TRACE(by_save ? "save" : "load");
    // The descriptors stay open until the checks are done, since closing one releases its lock and
    // turns a writer at work into a stale copy.
    std::vector<int> locks;
    for (const auto& c : cases) {
      test::write_file(temporary(c.rest), std::string("[{\"partial"));
      // Set after the content is written, because writing would move the modification time back to
      // now.
      if (c.old) fs::last_write_time(temporary(c.rest), hour_ago);
      if (c.locked) {
        // Another open file description: flock conflicts as with another process.
        const int fd = ::open(temporary(c.rest).c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        locks.push_back(fd);
      }
    }
    test::write_file(dir_ / "patient_history.json.unreadable-20260305T090700Z", std::string("kept"));
    if (by_save) {
      ASSERT_TRUE(save_history_to_file(records(1), path()));
    } else {
      EXPECT_EQ(load_history_from_file(path()).size(), 1u);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(fs::exists(temporary(c.rest)), !c.removed);
    }
    EXPECT_TRUE(fs::exists(dir_ / "patient_history.json.unreadable-20260305T090700Z"));
    for (int fd : locks) ::close(fd);
    // Clears the copies that rightly survived, so the next round starts from its own set.
    for (const auto& name : temporaries()) fs::remove(dir_ / name);
  }
}

// Saves killed at random moments never leave a partial file; the next save
// removes every copy they left; and a save running in another process at
// the same time keeps its own copy (its rename would fail without it).
TEST_F(HistoryTemporaries, KilledSavesLeaveNothingBehindAndLiveWritersKeepTheirCopy) {
  const std::vector<PatientHistoryRecord> big = records(1000);
  const std::vector<PatientHistoryRecord> one = records(1);
  // Both texts are taken from real saves, giving the exact bytes to expect later. The large one is
  // saved last, so the file already holds it when the first writer is killed.
  ASSERT_TRUE(save_history_to_file(one, path()));
  const std::string one_text = test::read_file(path());
  ASSERT_TRUE(save_history_to_file(big, path()));
  const std::string big_text = test::read_file(path());
  // A fixed seed repeats the same delays, from 1000 to 20999 microseconds, but where a kill lands
  // in the save still depends on scheduling.
  std::mt19937 random(19);
  std::size_t left_behind = 0;
  for (int kill = 0; kill < 30; ++kill) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      // The child saves until it is killed and so does not return into the test runner.
      for (;;) (void)save_history_to_file(big, path());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Whole, never partial (read without load, which would remove copies).
    ASSERT_TRUE(test::read_file(path()) == big_text) << "after kill " << kill;
    // Holds the count after the latest kill and not a sum, because each new writer may already
    // have removed what earlier ones left.
    left_behind = temporaries().size();
  }
  // A copy as a killed save leaves it, in case no kill above fell mid-write.
  test::write_file(temporary(std::to_string(dead_process()) + "-kkkkkk"), std::string("[{\"partial"));
  EXPECT_GE(temporaries().size(), left_behind + 1);
  ASSERT_TRUE(save_history_to_file(one, path()));
  EXPECT_TRUE(temporaries().empty());

  // A live writer saving over and over while this process saves and loads:
  // no save of either fails, so neither removed the other's copy.
  const pid_t writer = ::fork();
  // Assertions failing in the child would not reach the parent, so failures are counted and
  // reported through the exit status, reduced to 0 or 1 because a status carries only eight bits.
  if (writer == 0) {
    int failures = 0;
    for (int i = 0; i < 30; ++i) failures += save_history_to_file(big, path()) ? 0 : 1;
    ::_exit(failures > 0 ? 1 : 0);
  }
  int own_failures = 0;
  int status = 0;
  // With WNOHANG the call returns 0 while the child is running, so this process goes on saving for
  // exactly as long as the other writer lives. The call that ends the loop also fills in the
  // status.
  for (int i = 0; ::waitpid(writer, &status, WNOHANG) == 0; ++i) {
    own_failures += save_history_to_file(one, path()) ? 0 : 1;
    // Each tenth round loads, which also runs the cleanup against the live writer; the others read
    // the raw bytes. Either process may have renamed last, so 1 or 1000 records are both right,
    // but nothing in between.
    if (i % 10 == 0) {
      const std::size_t n = load_history_from_file(path()).size();
      EXPECT_TRUE(n == one.size() || n == big.size()) << n;
    } else {
      const std::string text = test::read_file(path());
      EXPECT_TRUE(text == one_text || text == big_text);
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer's copy was removed";
  EXPECT_EQ(own_failures, 0);
  // Each successful save renamed its copy onto the history, so with both writers finished none may
  // remain.
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace cortexa
