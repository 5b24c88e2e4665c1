// Runtime library search, environment loading, sessions and the process-wide
// slots. The slots are final for a process, so their tests run a copy of this
// program in a prepared folder (the DISABLED_ cases are only run that way).

#include "cortexa/inference/onnx_runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/inference/onnx_engine.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The slot tests compare against this text with plain equality, first for the environment slot and
// then for the 2D slot, so a change of wording in the runtime code has to be repeated here.
const std::string kNotFound =
    "libonnxruntime.so.1; not found next to binary, ORT_DYLIB_PATH, or local runtime";

// The working runtime for the whole file: tests load it directly, copy it beside a child program
// or hand it to a child through ORT_DYLIB_PATH.
fs::path real_runtime() { return test::binary_dir() / "bin" / kOrtLibraryName; }

// Replaces every occurrence from left to right and resumes after the inserted text, so a
// replacement that itself contains `from` is not expanded again. With root /tmp/x, "{T}/home"
// becomes "/tmp/x/home". `from` must not be empty: an empty pattern matches at every position and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Library search
// ---------------------------------------------------------------------------

// Layout under a temporary root T: the program lives in T/inst/app, the
// working directory is T/work/sub. "{T}" in texts stands for the root.
struct SearchCase {
  const char* name;
  std::vector<std::string> files;              // relative to T; "x/" makes a folder
  std::map<std::string, std::string> env;      // values may use {T}
  // No value means the search must come back empty. A relative text also states that the answer
  // must be relative, as it is for hits below the working directory.
  std::optional<std::string> expected;         // absolute with {T}, or relative as returned
  // True passes no executable folder at all, although inst/app still exists on disk. Being the
  // last member with a default, it can be left out of the other rows.
  bool without_executable_dir = false;
};

const std::string kLib = "libonnxruntime.so.1";

// Most rows place the library at two stages of the search, so the earlier one has to win. Read
// together they give the order: explicit path, executable folder, bin and lib beside it, per-user
// runtime folders, Python packages, then the working directory with its desktop/bin, bin, models,
// ../models and ../../models. When a stage is added or moved, the rows on both sides of it need a
// new look.
std::vector<SearchCase> search_cases() {
  // In the row with versioned names, the suffix .17.3 has to beat .1.9.0 because 17 is greater
  // than 1. The suffixes .17.x and .17.10.bak must lose although they look newer: they are not
  // purely numeric, and plain text order would have put .17.x on top.
  return {
      {"nothing anywhere", {}, {{"HOME", "{T}/home"}}, std::nullopt},
      {"explicit path wins", {"custom/ort.so", "inst/app/" + kLib}, {{"ORT_DYLIB_PATH", "{T}/custom/ort.so"}},
       "{T}/custom/ort.so"},
      {"explicit path that does not exist is passed over", {"work/sub/" + kLib},
       {{"ORT_DYLIB_PATH", "{T}/missing.so"}}, "./" + kLib},
      {"explicit folder counts as found", {"folder/"}, {{"ORT_DYLIB_PATH", "{T}/folder"}}, "{T}/folder"},
      {"relative explicit path is checked in the working directory", {"work/sub/rel/ort.so"},
       {{"ORT_DYLIB_PATH", "rel/ort.so"}}, "rel/ort.so"},
      {"empty explicit path is skipped", {}, {{"ORT_DYLIB_PATH", ""}}, std::nullopt},
      {"executable folder wins over the working directory",
       {"inst/app/" + kLib, "work/sub/" + kLib}, {}, "{T}/inst/app/" + kLib},
      {"bin under the executable's parent", {"inst/bin/" + kLib, "inst/lib/" + kLib}, {},
       "{T}/inst/bin/" + kLib},
      {"lib under the executable's parent", {"inst/lib/" + kLib, "work/sub/" + kLib}, {},
       "{T}/inst/lib/" + kLib},
      {"executable folder unknown", {"inst/app/" + kLib}, {}, std::nullopt, true},
      {"LOCALAPPDATA runtime folder", {"local/Cortexa/runtime/" + kLib, "data/cortexa/runtime/" + kLib},
       {{"LOCALAPPDATA", "{T}/local"}, {"XDG_DATA_HOME", "{T}/data"}}, "{T}/local/Cortexa/runtime/" + kLib},
      {"relative LOCALAPPDATA is skipped", {"work/sub/local/Cortexa/runtime/" + kLib},
       {{"LOCALAPPDATA", "local"}}, std::nullopt},
      {"XDG_DATA_HOME runtime folder", {"data/cortexa/runtime/" + kLib, "home/.local/share/cortexa/runtime/" + kLib},
       {{"XDG_DATA_HOME", "{T}/data"}, {"HOME", "{T}/home"}}, "{T}/data/cortexa/runtime/" + kLib},
      {"HOME/.local/share without XDG_DATA_HOME", {"home/.local/share/cortexa/runtime/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/share/cortexa/runtime/" + kLib},
      {"relative XDG_DATA_HOME falls back to HOME", {"home/.local/share/cortexa/runtime/" + kLib,
                                                     "work/sub/data/cortexa/runtime/" + kLib},
       {{"XDG_DATA_HOME", "data"}, {"HOME", "{T}/home"}}, "{T}/home/.local/share/cortexa/runtime/" + kLib},
      {"relative HOME is skipped", {"work/sub/home/.local/share/cortexa/runtime/" + kLib},
       {{"HOME", "home"}}, std::nullopt},
      {"the temporary folder is never searched",
       {"tmp/cortexa_data/runtime/" + kLib, "tmp/cortexa/runtime/" + kLib, "tmp/" + kLib},
       {{"TMPDIR", "{T}/tmp"}, {"TEMP", "{T}/tmp"}}, std::nullopt},
      {"per-user runtime before Python", {"home/.local/share/cortexa/runtime/" + kLib,
                                          "home/.local/lib/python3.12/site-packages/onnxruntime/capi/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/share/cortexa/runtime/" + kLib},
      {"Python 3.12 before 3.13",
       {"home/.local/lib/python3.13/site-packages/onnxruntime/capi/" + kLib,
        "home/.local/lib/python3.12/site-packages/onnxruntime/capi/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/lib/python3.12/site-packages/onnxruntime/capi/" + kLib},
      {"Python 3.10 is the last one",
       {"home/.local/lib/python3.10/site-packages/onnxruntime/capi/" + kLib,
        "home/.local/lib/python3.9/site-packages/onnxruntime/capi/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/lib/python3.10/site-packages/onnxruntime/capi/" + kLib},
      {"Python 3.9 is not searched", {"home/.local/lib/python3.9/site-packages/onnxruntime/capi/" + kLib},
       {{"HOME", "{T}/home"}}, std::nullopt},
      {"highest versioned library in a Python package",
       {"home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".1.9.0",
        "home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".17.3",
        "home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".17.x",
        "home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".17.10.bak"},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".17.3"},
      {"plain name before versioned names in a Python package",
       {"home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib + ".99.0",
        "home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/lib/python3.11/site-packages/onnxruntime/capi/" + kLib},
      {"Python before the working directory",
       {"home/.local/lib/python3.12/site-packages/onnxruntime/capi/" + kLib, "work/sub/" + kLib},
       {{"HOME", "{T}/home"}}, "{T}/home/.local/lib/python3.12/site-packages/onnxruntime/capi/" + kLib},
      {"working directory itself, with a slash", {"work/sub/" + kLib, "work/sub/bin/" + kLib}, {},
       "./" + kLib},
      {"desktop/bin before bin", {"work/sub/desktop/bin/" + kLib, "work/sub/bin/" + kLib}, {},
       "desktop/bin/" + kLib},
      {"bin before models", {"work/sub/bin/" + kLib, "work/sub/models/" + kLib}, {}, "bin/" + kLib},
      {"models before ../models", {"work/sub/models/" + kLib, "work/models/" + kLib}, {}, "models/" + kLib},
      {"../models before ../../models", {"work/models/" + kLib, "models/" + kLib}, {}, "../models/" + kLib},
      {"../../models", {"models/" + kLib}, {}, "../../models/" + kLib},
  };
}

// Each row gets a fresh root and hands the executable folder, working directory and variables to
// the search as arguments. The process's own directory and environment are not changed, and the
// real variables of the machine running the test do not reach the lookup.
TEST(RuntimeSearch, FollowsTheSafeOrder) {
  for (const SearchCase& c : search_cases()) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string t = root.path().string();
    // Both folders are made even for rows without files in them. An answer such as ../../models is
    // resolved through work/sub, and on Linux a path with ".." only resolves if the folder before
    // it exists.
    fs::create_directories(root / "work/sub");
    fs::create_directories(root / "inst/app");
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        fs::create_directories(root / file);
      } else {
        // Plain text is enough here, because the search settles on a path without loading it.
        // Whether a file is a usable runtime is the subject of the RuntimeLoad tests.
        test::write_file(root / file, "not a real library");
      }
    }
    std::map<std::string, std::string> env;
    for (const auto& [key, value] : c.env) env[key] = replace_all(value, "{T}", t);
    // A variable that is set but empty comes back as an empty string, an unset one as no value.
    // The row with the empty explicit path depends on that difference. The lambda refers to `env`,
    // which lives until the end of the row.
    EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    std::optional<fs::path> exe;
    if (!c.without_executable_dir) exe = root / "inst/app";
    std::optional<fs::path> found = find_onnxruntime_dll(exe, root / "work/sub", lookup);
    if (!c.expected) {
      // The streamed text is only evaluated when the check fails, which is exactly when `found`
      // holds a path, so the dereference is valid.
      EXPECT_FALSE(found.has_value()) << found->string();
      continue;
    }
    // A failed ASSERT leaves the whole test function, so the remaining rows are not run; a failed
    // EXPECT would let them continue.
    ASSERT_TRUE(found.has_value());
    // Normalising works on the text alone and does not touch the disk: T/inst/app/../bin/x becomes
    // T/inst/bin/x. A relative path stays relative, so it cannot pass for an absolute one.
    EXPECT_EQ(found->lexically_normal().string(),
              fs::path(replace_all(*c.expected, "{T}", t)).lexically_normal().string());
  }
}

// The installed models folder: beside the executable, then beside its
// folder; nothing else is ever a candidate (the function has no working
// folder to look in).
TEST(ModelsFolderSearch, OnlyTheFoldersBesideTheExecutable) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under the temporary folder; a trailing "/" makes a folder
    bool with_executable_dir;
    // The entry that must exist inside a models folder for that folder to count. The search
    // returns the folder, not the path of the marker.
    std::string marker;
    std::optional<std::string> expected;  // under the temporary folder
  };
  const std::string m = "classifier.onnx";
  // The row with ms_subclass_classifier.onnx shows that the marker has to match the whole name:
  // that file ends in "classifier.onnx" but does not make its folder a candidate. The "nothing
  // found" row has an empty models folder beside the executable and a filled one two levels up,
  // and neither may be returned.
  const Case cases[] = {
      {"beside the executable", {"inst/app/models/" + m, "inst/models/" + m}, true, m, "inst/app/models"},
      {"beside the executable's folder", {"inst/models/" + m}, true, m, "inst/models"},
      {"a folder as the marker counts", {"inst/app/models/" + m + "/"}, true, m, "inst/app/models"},
      {"a folder without the marker is passed over", {"inst/app/models/ms_subclass_classifier.onnx", "inst/models/" + m},
       true, m, "inst/models"},
      {"nothing found", {"inst/app/models/", "models/" + m}, true, m, std::nullopt},
      {"no executable folder", {"inst/app/models/" + m}, false, m, std::nullopt},
      {"another marker", {"inst/app/models/" + m, "inst/models/mri_2d_vision.onnx"}, true, "mri_2d_vision.onnx",
       "inst/models"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::create_directories(root / "inst/app");
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        fs::create_directories(root / file);
      } else {
        fs::create_directories((root / file).parent_path());
        test::write_file(root / file, "not a model");
      }
    }
    std::optional<fs::path> exe;
    if (c.with_executable_dir) exe = root / "inst/app";
    const std::optional<fs::path> found = find_installed_models_dir(exe, c.marker);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << found->string();
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lexically_normal(), (root / *c.expected).lexically_normal());
  }
  // An empty path is not the same argument as no path: it arrives as an optional that holds a
  // value. It must still give no result instead of being joined into a relative "models" folder.
  EXPECT_FALSE(find_installed_models_dir(fs::path()).has_value());
}

TEST(RuntimeSearch, ThisProcessFindsTheRuntimeBesideTheProgram) {
  // An explicit path wins over the executable's folder, so with this variable set the search could
  // rightly return some other library and the comparison below would say nothing.
  if (std::getenv("ORT_DYLIB_PATH") != nullptr) GTEST_SKIP() << "ORT_DYLIB_PATH is set";
  std::optional<fs::path> found = find_onnxruntime_dll();
  ASSERT_TRUE(found.has_value());
  // The search may reach the file through ".." or a symbolic link. Resolving both sides compares
  // the real locations instead of the spelling.
  EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(real_runtime()));
}

// ---------------------------------------------------------------------------
// Environment loading
// ---------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string library;
  std::string expected_prefix;
  // Pieces that must appear somewhere in the message, in any position. They cover details such as
  // a file name, where the wording around them is not fixed by this test.
  std::vector<std::string> expected_parts;
};

TEST(RuntimeLoad, RejectsWhatIsNotAUsableRuntime) {
  TempDir dir;
  test::write_file(dir / "text.so", "this is not a shared library");
  fs::create_directories(dir / "folder");
  // The rows stop at different stages. The old release is turned down for its version and the last
  // three fail while being opened, all under the "init_from" prefix. The second row gets as far as
  // creating the environment and so carries the "env build" prefix.
  const std::vector<LoadCase> cases = {
      {"release older than 1.17", CORTEXA_FAKE_ORT_OLD, "ORT init_from failed: ",
       {"1.16.3", "older than 1.17"}},
      {"environment refused", CORTEXA_FAKE_ORT_ENV_FAILS, "ORT env build failed: fake environment refused",
       {}},
      {"missing file", (dir / "missing.so").string(), "ORT init_from failed: ", {"missing.so"}},
      {"a folder", (dir / "folder").string(), "ORT init_from failed: ", {}},
      {"not a library", (dir / "text.so").string(), "ORT init_from failed: ", {"text.so"}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OrtEnvironment> env = OrtEnvironment::load(c.library);
    ASSERT_FALSE(env.has_value());
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // "starts with" and anything else is npos. The same idiom is used for the other prefix checks.
    EXPECT_EQ(env.error().rfind(c.expected_prefix, 0), 0u) << env.error();
    for (const std::string& part : c.expected_parts) {
      EXPECT_NE(env.error().find(part), std::string::npos) << env.error();
    }
  }
}

TEST(RuntimeLoad, ALibraryWithoutTheEntryPointIsRejected) {
  // zlib is a real shared library without the runtime's entry point.
  for (const char* candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"}) {
    // The two paths are usual places for the library on Debian-like x86-64 systems. The first that
    // exists decides the test and returns, so the skip at the end is reached only when neither is
    // there.
    if (!fs::exists(candidate)) continue;
    Result<OrtEnvironment> plain = OrtEnvironment::load(candidate);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().rfind("ORT init_from failed: no OrtGetApiBase in ", 0), 0u) << plain.error();
    return;
  }
  GTEST_SKIP() << "no libz.so.1 found";
}

TEST(RuntimeLoad, LoadsTheRealRuntimeAndReleasesItsEnvironment) {
  Result<OrtEnvironment> env = OrtEnvironment::load(real_runtime());
  ASSERT_TRUE(env.has_value()) << env.error();
  // Pinned to the release of the runtime in the bin folder; replacing that library means updating
  // this text.
  EXPECT_EQ(env->version(), "1.30.0");
  EXPECT_NE(env->env(), nullptr);
  // Destroying it releases the environment and the memory description.
  OrtEnvironment moved(std::move(env).value());
  // At the end of the test both this object and the moved-from one inside `env` are destroyed. The
  // move therefore has to take the handle away from its source, or it would be released twice.
  EXPECT_NE(moved.env(), nullptr);
}

// A bare file name is looked up in the working directory, never on the
// loader's search path (where an already loaded runtime would match it).
TEST(RuntimeLoad, BareNameMeansTheWorkingDirectory) {
  ASSERT_TRUE(get_ort_env().has_value());  // the real runtime is now loaded
  // The working directory belongs to the whole process, so it is saved here and both loads are
  // done before anything is checked.
  const fs::path previous = fs::current_path();
  TempDir empty;
  fs::current_path(empty.path());
  Result<OrtEnvironment> from_empty = OrtEnvironment::load(kOrtLibraryName);
  fs::current_path(real_runtime().parent_path());
  Result<OrtEnvironment> from_bin = OrtEnvironment::load(kOrtLibraryName);
  // Restored before the first ASSERT, since a failing one returns at once and would leave later
  // tests in the wrong folder. It also moves the process out of the way before the temporary
  // folder is cleaned up.
  fs::current_path(previous);
  ASSERT_FALSE(from_empty.has_value());
  EXPECT_EQ(from_empty.error().rfind("ORT init_from failed: ", 0), 0u) << from_empty.error();
  EXPECT_TRUE(from_bin.has_value()) << from_bin.error();
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

const OrtEnvironment& environment() {
  // The pointer comes from the process-wide slot, so the sessions in this file share one
  // environment and none of them owns it.
  Result<const OrtEnvironment*> env = get_ort_env();
  // ASSERT macros need a function returning void, so a missing runtime is reported by throwing,
  // which GoogleTest records as a failure of the calling test.
  if (!env) throw std::runtime_error(env.error());
  return **env;
}

std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  std::string text = test::read_file(test::test_data("onnx/" + name));
  return {text.begin(), text.end()};
}

std::vector<float> run_first_output(const OnnxSession& session, const std::vector<float>& input) {
  // One row holding all values: 22 inputs give the shape {1, 22}.
  const std::int64_t shape[] = {1, static_cast<std::int64_t>(input.size())};
  Result<std::vector<OnnxTensor>> out = session.run(input, shape);
  if (!out) throw std::runtime_error(out.error());
  // Index 1 is the probabilities tensor; index 0 holds the int64 label, which floats() would
  // refuse.
  Result<std::span<const float>> probs = (*out)[1].floats("probabilities");
  if (!probs) throw std::runtime_error(probs.error());
  // The span only views memory of the tensors in `out`, which end with this function, so the
  // values are copied into a vector.
  return {probs->begin(), probs->end()};
}

TEST(Sessions, FromPathAndFromBytesGiveIdenticalOutputs) {
  const fs::path path = test::test_data("onnx/main_linear.onnx");
  const std::vector<std::uint8_t> bytes = fixture_bytes("main_linear.onnx");
  // Here the path exists and the bytes are empty, while the next call has a missing path and real
  // bytes. Each session can therefore come from one source only.
  Result<OnnxSession> from_path = load_session_from_path_or_bytes(environment(), path, {});
  Result<OnnxSession> from_bytes =
      load_session_from_path_or_bytes(environment(), "/nonexistent/model.onnx", bytes);
  ASSERT_TRUE(from_path.has_value()) << from_path.error();
  ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error();
  EXPECT_EQ(from_path->input_names(), std::vector<std::string>{"input"});
  EXPECT_EQ(from_path->output_names(), (std::vector<std::string>{"label", "probabilities"}));
  const std::vector<float> input = {70, 1, 22, 20, 10, 2, 40, 3, 12, 0.7f, 3500, 30000,
                                    4, 0.5f, 0.1f, 1, 0.6f, 0.2f, 0.3f, 0.1f, 0.2f, 0.4f};
  std::vector<float> a = run_first_output(*from_path, input);
  std::vector<float> b = run_first_output(*from_bytes, input);
  ASSERT_EQ(a.size(), 6u);
  // Exact float equality is intended: both sessions hold the same model and get the same input, so
  // a difference would mean that the two ways of loading do not agree.
  EXPECT_EQ(a, b);
}

TEST(Sessions, WhatExistsAtThePathDecides) {
  TempDir dir;
  test::write_file(dir / "corrupt.onnx", "definitely not protobuf");
  fs::create_directories(dir / "folder.onnx");
  const std::vector<std::uint8_t> good = fixture_bytes("main_linear.onnx");
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  struct Case {
    const char* name;
    fs::path path;
    std::vector<std::uint8_t> bytes;
    bool loads;
  };
  // The bytes count only when nothing exists at the path. A corrupt file or a folder there is an
  // error even with good bytes at hand, and a good file loads even when the bytes are junk.
  const std::vector<Case> cases = {
      {"corrupt file, good bytes: no fallback", dir / "corrupt.onnx", good, false},
      {"folder at the path, good bytes", dir / "folder.onnx", good, false},
      {"nothing at the path, good bytes", dir / "missing.onnx", good, true},
      {"nothing at the path, junk bytes", dir / "missing.onnx", junk, false},
      {"nothing at the path, no bytes", dir / "missing.onnx", {}, false},
      {"good file, junk bytes", test::test_data("onnx/main_linear.onnx"), junk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OnnxSession> session = load_session_from_path_or_bytes(environment(), c.path, c.bytes);
    EXPECT_EQ(session.has_value(), c.loads);
    if (!session) {
      EXPECT_FALSE(session.error().empty());
    }
  }
}

TEST(Sessions, RunChecksItsArguments) {
  Result<OnnxSession> session =
      load_session_from_path_or_bytes(environment(), test::test_data("onnx/main_linear.onnx"), {});
  ASSERT_TRUE(session.has_value()) << session.error();
  std::vector<float> data(22, 0.0f);
  const std::int64_t good_shape[] = {1, 22};
  const std::int64_t long_shape[] = {2, 22};
  // 2 x 11 is 22, which agrees with the amount of data. The size check lets it through and the
  // refusal has to come from the model itself, unlike long_shape, which needs 44 values and is
  // stopped earlier.
  const std::int64_t wrong_width[] = {2, 11};
  struct Case {
    const char* name;
    // Only a view of the arrays above, which must stay alive as long as the cases.
    std::span<const std::int64_t> shape;
    std::string input;
    // No value asks for all outputs. The value 1 asks for the first one only, so the result then
    // holds just the label.
    std::optional<std::size_t> outputs;
    std::string expected;  // prefix; empty means success
  };
  const std::vector<Case> cases = {
      {"all outputs", good_shape, "", std::nullopt, ""},
      {"by name", good_shape, "input", 1, ""},
      {"data shorter than the shape", long_shape, "", std::nullopt, "Input holds 22 values, shape needs 44"},
      {"too many outputs", good_shape, "", 3, "Model has 2 outputs, 3 requested"},
      {"unknown input name", good_shape, "image", std::nullopt, "?"},
      {"shape the model rejects", wrong_width, "", std::nullopt, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<OnnxTensor>> out = session->run(data, c.shape, c.input, c.outputs);
    if (c.expected.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error();
      // The fixture has two outputs, hence the 2 when no number was requested.
      EXPECT_EQ(out->size(), c.outputs.value_or(2));
      EXPECT_EQ((*out)[0].shape(), std::vector<std::int64_t>{1});
      EXPECT_EQ((*out)[0].element_type(), static_cast<int>(ort::ElementType::kInt64));
      continue;
    }
    ASSERT_FALSE(out.has_value());
    // "?" marks errors whose wording is not fixed here, so only a non-empty message is required.
    // Other messages are compared in full.
    if (c.expected != "?") {
      EXPECT_EQ(out.error(), c.expected);
    }
    EXPECT_FALSE(out.error().empty());
  }
}

TEST(Sessions, TypedReadersRefuseOtherElementTypes) {
  Result<OnnxSession> session =
      load_session_from_path_or_bytes(environment(), test::test_data("onnx/main_linear.onnx"), {});
  ASSERT_TRUE(session.has_value()) << session.error();
  std::vector<float> data(22, 1.0f);
  const std::int64_t shape[] = {1, 22};
  Result<std::vector<OnnxTensor>> out = session->run(data, shape);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ((*out)[1].shape(), (std::vector<std::int64_t>{1, 6}));
  // The name given to a reader only labels the message. The next check passes "probs" although the
  // model calls that output "probabilities", and gets "probs" back.
  EXPECT_EQ((*out)[0].floats("label").error(), "label has element type int64, expected float");
  EXPECT_EQ((*out)[1].int64s("probs").error(), "probs has element type float, expected int64");
  // An element type without a name in the table falls back to its number.
  EXPECT_EQ(ort::element_type_name(14), "type 14");
}

// ---------------------------------------------------------------------------
// Poisoned lock
// ---------------------------------------------------------------------------

TEST(PoisonableMutex, AHolderThatThrowsPoisonsIt) {
  PoisonableMutex lock;
  // A normal run returns the callable's result and leaves the lock usable for the next call.
  EXPECT_EQ(*lock.run<int>([] { return Result<int>(1); }), 1);
  // The exception must still reach the caller; poisoning the lock does not replace it with an
  // error value.
  EXPECT_THROW((void)lock.run<int>([]() -> Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  bool ran = false;
  // Once poisoned, the lock answers with an error and does not call the function at all. `ran`
  // proves this, since the error alone could also have been produced after the call.
  Result<int> after = lock.run<int>([&] {
    ran = true;
    return Result<int>(2);
  });
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);
  // An error returned as a value is not a failure of the holder.
  PoisonableMutex other;
  EXPECT_FALSE(other.run<int>([] { return Result<int>(make_error("plain")); }).has_value());
  EXPECT_FALSE(other.poisoned());
}

// ---------------------------------------------------------------------------
// Process-wide slots, each in its own process
// ---------------------------------------------------------------------------

// Copies this test program into `dir`/bin (so that no runtime sits beside it)
// and runs one child case from `cwd` with exactly the given environment.
test::CommandResult run_child(const fs::path& dir, const fs::path& cwd, const std::string& test_name,
                              const std::string& env) {
  fs::create_directories(dir / "bin");
  const fs::path copy = dir / "bin" / "child_test";
  // On Linux /proc/self/exe leads to the running program, whatever its name or folder. The child's
  // executable folder is thus dir/bin, holding only what the test puts there.
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  // Sanitizer settings (leak suppressions for the runtime) are passed on.
  std::string sanitizer_env;
  // The child starts with an emptied environment, so these have to be copied over by name or a
  // sanitizer build would run it with default settings.
  for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      sanitizer_env += std::string(" ") + name + "=" + test::shell_quote(value);
    }
  }
  // `env` is pasted into the shell line as it stands, so callers quote their own values. `env -i`
  // keeps ORT_DYLIB_PATH, HOME and the XDG folders of the machine out of the child's search, and
  // 2>&1 adds error output to the captured text for failure reports.
  std::string line = "cd " + test::shell_quote(cwd.string()) + " && env -i PATH=/usr/bin:/bin" +
                     sanitizer_env + " " + env +
                     " " + test::shell_quote(copy.string()) +
                     " --gtest_also_run_disabled_tests --gtest_filter=ProcessSlots.DISABLED_" + test_name +
                     " 2>&1";
  return test::run_command(line);
}

TEST(ProcessSlots, NoRuntimeAnywhereGivesOneFinalMessage) {
  TempDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "home");
  // HOME points to an empty folder and dir/bin holds just the copied program, so no stage of the
  // search can succeed in the child.
  test::CommandResult child =
      run_child(dir.path(), dir / "work", "ChildWithoutRuntime",
                "HOME=" + test::shell_quote((dir / "home").string()));
  EXPECT_EQ(child.exit_code, 0) << child.output;
  // The exit code alone is not enough: a filter that matches no test also ends with 0. The count
  // proves that the child case ran, for instance after it has been renamed.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ProcessSlots, DISABLED_ChildWithoutRuntime) {
  // Several threads ask at once; one searches, all see the same outcome.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is already at full size, so no lock is
    // needed. The elements are read only after the join.
    threads.emplace_back([&seen, i] {
      Result<const OrtEnvironment*> env = get_ort_env();
      seen[i] = env ? "found" : env.error();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& text : seen) EXPECT_EQ(text, kNotFound);
  Result<const OrtEnvironment*> first = get_ort_env();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), kNotFound);
  // A library appearing later is not looked for: the outcome is final.
  std::optional<fs::path> exe = executable_dir();
  ASSERT_TRUE(exe.has_value());
  // Possible only because this program is the copy in a temporary folder; executable_dir() is the
  // child's bin folder and not the build tree.
  fs::copy_file(real_runtime(), *exe / kOrtLibraryName);
  // Shows that a new search would now succeed. The failure that follows can then only come from
  // the stored outcome, not from a library that is still out of reach.
  ASSERT_TRUE(find_onnxruntime_dll().has_value());
  Result<const OrtEnvironment*> second = get_ort_env();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kNotFound);
  // The 2D slot stores the environment's text.
  std::vector<float> pixels(kVision2DPixels, 0.5f);
  Result<Vision2DOutput> vision = predict_vision_2d_shared(pixels);
  ASSERT_FALSE(vision.has_value());
  // The environment's message is passed on unchanged, without the "Failed to load
  // mri_2d_vision.onnx: " prefix that errors about the model file carry.
  EXPECT_EQ(vision.error(), kNotFound);
}

struct VisionLayout {
  const char* name;
  // path under the temporary folder T -> fixture or "corrupt"; the program
  // runs as T/bin/child_test in the working folder T/a/b/c
  std::vector<std::pair<std::string, std::string>> files;
  // The two fixtures differ in their number of outputs, which lets the child tell from the result
  // alone which file was loaded. It reaches the child as CORTEXA_EXPECT.
  const char* expect;  // "one", "two", "error", "embedded"
};

TEST(ProcessSlots, SharedVisionSessionComesFromTheInstalledModelsOnly) {
  // Where two candidates compete, they are different fixtures, so picking the wrong one changes
  // the outcome. In the corrupt row a good model lies in the next folder, and the load must still
  // fail instead of moving on to it.
  const std::vector<VisionLayout> layouts = {
      {"models beside the executable before models beside its folder",
       {{"bin/models/mri_2d_vision.onnx", "vision_two_outputs.onnx"},
        {"models/mri_2d_vision.onnx", "vision_one_output.onnx"}},
       "two"},
      {"models beside the executable's folder", {{"models/mri_2d_vision.onnx", "vision_one_output.onnx"}}, "one"},
      {"the working folder is never searched",
       {{"a/b/c/models/mri_2d_vision.onnx", "vision_two_outputs.onnx"},
        {"a/b/c/desktop/models/mri_2d_vision.onnx", "vision_one_output.onnx"},
        {"a/b/models/mri_2d_vision.onnx", "vision_two_outputs.onnx"},
        {"a/models/mri_2d_vision.onnx", "vision_one_output.onnx"}},
       "embedded"},
      {"a corrupt file is final", {{"bin/models/mri_2d_vision.onnx", "corrupt"},
                                   {"models/mri_2d_vision.onnx", "vision_one_output.onnx"}},
       "error"},
      {"nothing found: the embedded copy", {}, "embedded"},
  };
  for (const VisionLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    // Three levels deep, so that models folders can also be planted in the parents of the working
    // folder, where a search going upwards would find them.
    const fs::path cwd = dir / "a/b/c";
    fs::create_directories(cwd);
    for (const auto& [where, what] : layout.files) {
      fs::create_directories((dir / where).parent_path());
      if (what == std::string("corrupt")) {
        test::write_file(dir / where, "corrupt model");
      } else {
        fs::copy_file(test::test_data("onnx/" + what), dir / where);
      }
    }
    // The runtime is given explicitly because none lies beside the copied program. Only the place
    // of the model then varies between layouts.
    test::CommandResult child = run_child(
        dir.path(), cwd, "ChildSharedVision",
        "ORT_DYLIB_PATH=" + test::shell_quote(real_runtime().string()) +
            " CORTEXA_EXPECT=" + layout.expect + " HOME=" + test::shell_quote(dir.path().string()));
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  }
}

TEST(ProcessSlots, DISABLED_ChildSharedVision) {
  // Set by the parent test for each layout; this case needs it and is not meant to be started
  // without it.
  const std::string expect = std::getenv("CORTEXA_EXPECT");
  std::vector<float> pixels(kVision2DPixels);
  // A fixed pattern of sevenths from 0 to 6/7: pixel 9 gets 2/7. Values that vary but repeat from
  // call to call make the results comparable.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 7) / 7.0f;
  // First use from several threads at once; one creates the session, the
  // others wait for it and then take turns under its lock.
  std::vector<std::optional<Result<Vision2DOutput>>> concurrent(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < concurrent.size(); ++i) {
    threads.emplace_back([&concurrent, &pixels, i] { concurrent[i].emplace(predict_vision_2d_shared(pixels)); });
  }
  for (std::thread& t : threads) t.join();
  // By now the slot is settled, so these two calls must give the same outcome as the threads did,
  // whether that is a result or an error.
  Result<Vision2DOutput> first = predict_vision_2d_shared(pixels);
  Result<Vision2DOutput> second = predict_vision_2d_shared(pixels);
  for (const auto& r : concurrent) {
    ASSERT_EQ(r->has_value(), first.has_value());
    if (first) {
      EXPECT_EQ((*r)->probabilities, first->probabilities);
    } else {
      EXPECT_EQ(r->error(), first.error());
    }
  }
  // Whether the model is built into the program depends on the build. Without it, a layout that
  // expects the embedded copy has to end in the same kind of error as a corrupt file.
  const bool embedded = find_asset("models/mri_2d_vision.onnx").has_value();
  if (expect == "error" || (expect == "embedded" && !embedded)) {
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().rfind("Failed to load mri_2d_vision.onnx: ", 0), 0u) << first.error();
    ASSERT_FALSE(second.has_value());
    // The same text again: a failed load is kept by the slot like a successful one.
    EXPECT_EQ(second.error(), first.error());
    return;
  }
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  float sum = 0;
  for (float p : first->probabilities) sum += p;
  // The class probabilities add up to 1; the tolerance leaves room for float rounding.
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  if (expect == "one") {
    // The fixture with one output has nothing beyond the probabilities, so extra values here would
    // mean that another model was loaded.
    EXPECT_TRUE(first->extra_values.empty());
  }
  if (expect == "two") {
    // The second output of this fixture has one value per input pixel, a size that sets it apart
    // from the one-output fixture.
    EXPECT_EQ(first->extra_values.size(), kVision2DPixels);
  }
  if (expect == "embedded") {
    // The bundled model's activation maps: four classes of 32 x 32.
    EXPECT_EQ(first->extra_values.size(), 4u * 32u * 32u);
  }
  EXPECT_EQ(first->extra_values, second->extra_values);
}

}  // namespace
}  // namespace cortexa
