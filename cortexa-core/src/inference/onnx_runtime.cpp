// ONNX Runtime loading and sessions.
//
// Index:
//   1. C API binding (slot table)
//   2. Library search
//   3. Environment (loading, version check, process-wide slot)
//   4. Sessions and output tensors
//   5. Process-wide 2D vision session

#include "cortexa/inference/onnx_runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "cortexa/common/assets.hpp"
#include "cortexa/inference/onnx_engine.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace cortexa {
namespace fs = std::filesystem;

// ===========================================================================
// 1. C API binding
// ===========================================================================
namespace ort {

// Used in error texts, so it must cope with codes it does not know: a code without a case, say 99,
// comes out as "type 99".
std::string element_type_name(int type) {
  switch (static_cast<ElementType>(type)) {
    case ElementType::kFloat: return "float";
    case ElementType::kUint8: return "uint8";
    case ElementType::kInt8: return "int8";
    case ElementType::kUint16: return "uint16";
    case ElementType::kInt16: return "int16";
    case ElementType::kInt32: return "int32";
    case ElementType::kInt64: return "int64";
    case ElementType::kString: return "string";
    case ElementType::kBool: return "bool";
    case ElementType::kFloat16: return "float16";
    case ElementType::kDouble: return "double";
    default: return "type " + std::to_string(type);
  }
}

namespace {
// Fn is deduced from the field being filled, so the slot is cast to whatever signature that field
// declares. The compiler cannot tell whether the slot number matches it.
template <class Fn>
void bind(Fn& fn, const void* const* slots, std::size_t slot) {
  // The table holds function pointers stored as pointer-sized slots (the C
  // API's OrtApi struct has no other members), so slot k sits at offset 8k.
  fn = reinterpret_cast<Fn>(const_cast<void*>(slots[slot]));
}
}  // namespace

// The numbers are positions in the runtime's OrtApi struct, which grows only at its end, so they
// also hold for newer releases. A wrong number still compiles and calls a different function, so a
// new binding needs its position counted in the C header.
Api bind_api(const void* const* slots) {
  Api api{};
  bind(api.get_error_message, slots, 2);
  bind(api.create_env, slots, 3);
  bind(api.create_session, slots, 7);
  bind(api.create_session_from_array, slots, 8);
  bind(api.run, slots, 9);
  bind(api.create_session_options, slots, 10);
  bind(api.set_intra_op_num_threads, slots, 24);
  bind(api.set_inter_op_num_threads, slots, 25);
  bind(api.session_get_input_count, slots, 30);
  bind(api.session_get_output_count, slots, 31);
  bind(api.session_get_input_name, slots, 36);
  bind(api.session_get_output_name, slots, 37);
  bind(api.create_tensor_with_data_as_ort_value, slots, 49);
  bind(api.is_tensor, slots, 50);
  bind(api.get_tensor_mutable_data, slots, 51);
  bind(api.get_tensor_element_type, slots, 60);
  bind(api.get_dimensions_count, slots, 61);
  bind(api.get_dimensions, slots, 62);
  bind(api.get_tensor_shape_element_count, slots, 64);
  bind(api.get_tensor_type_and_shape, slots, 65);
  bind(api.create_cpu_memory_info, slots, 69);
  bind(api.allocator_free, slots, 76);
  bind(api.get_allocator_with_default_options, slots, 78);
  bind(api.release_env, slots, 92);
  bind(api.release_status, slots, 93);
  bind(api.release_memory_info, slots, 94);
  bind(api.release_session, slots, 95);
  bind(api.release_value, slots, 96);
  bind(api.release_tensor_type_and_shape_info, slots, 99);
  bind(api.release_session_options, slots, 100);
  return api;
}

}  // namespace ort

namespace {

// Takes a status: null is success; otherwise its message, and the status is
// released.
std::optional<std::string> take_status(const ort::Api& api, ort::Status* status) {
  if (status == nullptr) return std::nullopt;
  const char* message = api.get_error_message(status);
  // The message belongs to the status, so it is copied into a string before the status is
  // released.
  std::string text = message != nullptr ? message : "unknown ONNX Runtime error";
  api.release_status(status);
  return text;
}

// The OrtApiBase table returned by the entry point (two function pointers).
struct ApiBase {
  // Gives null when the library does not offer the requested API version; OrtEnvironment::load
  // tests for that before binding.
  const void* const* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};
using GetApiBaseFn = const ApiBase* (*)();

// ===========================================================================
// 2. Library search
// ===========================================================================

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw on a file system error, so an unreadable location
  // counts as absent and a search moves on to its next candidate.
  return !path.empty() && fs::exists(path, ec);
}

std::optional<fs::path> absolute_root(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path root(*value);
  // A relative root would depend on where the program was started, so it is treated like an unset
  // variable.
  if (!root.is_absolute()) return std::nullopt;
  return root;
}

#if !defined(_WIN32)
// Parses the dotted number after "libonnxruntime.so.1." ("17.3" -> {17, 3});
// nullopt when it holds anything but digits and single dots.
std::optional<std::vector<unsigned long>> version_suffix(std::string_view rest) {
  std::vector<unsigned long> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = rest.find('.', start);
    std::string_view part = rest.substr(start, dot == std::string_view::npos ? rest.size() - start
                                                                           : dot - start);
    // An empty part rejects "17..3" and a trailing dot. Nine digits at most keep the value at or
    // below 999999999, which fits an unsigned long even where that has 32 bits.
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    parts.push_back(value);
    // For "17.3" the first pass stores 17 and moves start to 3, and the second finds no further
    // dot, stores 3 and ends.
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// In a Python package's capi folder: "libonnxruntime.so.1", or else the
// highest-versioned "libonnxruntime.so.1.*" (1.17.3 above 1.9.0).
std::optional<fs::path> python_capi_library(const fs::path& capi) {
  fs::path exact = capi / kOrtLibraryName;
  // The unversioned name wins without a look at the versioned files beside it.
  if (entry_exists(exact)) return exact;
  std::error_code ec;
  if (!fs::is_directory(capi, ec)) return std::nullopt;
  const std::string prefix = std::string(kOrtLibraryName) + ".";
  std::optional<fs::path> best;
  std::vector<unsigned long> best_version;
  fs::directory_iterator it(capi, ec), end;
  // increment(ec) reports a failure through ec, which ends the loop; the best library found up to
  // then is still returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The name must be longer than the prefix, so "libonnxruntime.so.1." with nothing after the
    // dot is skipped.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::optional<std::vector<unsigned long>> version =
        version_suffix(std::string_view(name).substr(prefix.size()));
    if (!version) continue;
    // Vectors compare number by number, so {17, 3} beats {9, 0}, where a text comparison would put
    // "9" first. Names such as "17.3" and "017.3" give equal versions; the smaller path then wins,
    // so the choice does not depend on directory order.
    if (!best || *version > best_version ||
        (*version == best_version && it->path() < *best)) {
      best = it->path();
      best_version = *version;
    }
  }
  return best;
}
#endif

}  // namespace

// Returns the first candidate that exists, so the order of the steps is the order of precedence.
// Existence is the only test: a library that is found but fails to load is reported by
// OrtEnvironment::load, and the later places are not tried.
std::optional<fs::path> find_onnxruntime_dll(const std::optional<fs::path>& executable_dir,
                                             const fs::path& working_dir, const EnvLookup& env) {
  const fs::path name(kOrtLibraryName);

  // 1. An explicit choice.
  if (std::optional<std::string> explicit_path = env("ORT_DYLIB_PATH");
      explicit_path && !explicit_path->empty()) {
    fs::path candidate(*explicit_path);
    // A relative value is tested against working_dir but returned as it was given, so it has to be
    // loaded with that same working directory. A value naming nothing falls through to the next
    // steps instead of failing.
    fs::path probe = candidate.is_absolute() ? candidate : working_dir / candidate;
    if (entry_exists(probe)) return candidate;
  }

  // 2-3. Beside the program, then its installation's bin (and lib) folder.
  if (executable_dir && !executable_dir->empty()) {
    if (fs::path p = *executable_dir / name; entry_exists(p)) return p;
    // For a program in /opt/app/bin the parent is /opt/app, which gives /opt/app/bin again and
    // then /opt/app/lib. For a program directly in /opt/app it gives /opt/bin and /opt/lib.
    fs::path parent = executable_dir->parent_path();
    if (fs::path p = parent / "bin" / name; entry_exists(p)) return p;
#if !defined(_WIN32)
    if (fs::path p = parent / "lib" / name; entry_exists(p)) return p;
#endif
  }

  // 4. The per-user runtime folder (only under absolute roots; the temporary
  // folder is never searched, since anyone may write there).
  if (std::optional<fs::path> local = absolute_root(env, "LOCALAPPDATA")) {
    if (fs::path p = *local / "Cortexa" / "runtime" / name; entry_exists(p)) return p;
  }
#if !defined(_WIN32)
  std::optional<fs::path> home = absolute_root(env, "HOME");
  std::optional<fs::path> data_home = absolute_root(env, "XDG_DATA_HOME");
  // The XDG default of ~/.local/share applies when XDG_DATA_HOME is unset, empty or relative.
  if (!data_home && home) data_home = *home / ".local" / "share";
  if (data_home) {
    if (fs::path p = *data_home / "cortexa" / "runtime" / name; entry_exists(p)) return p;
  }
#endif

  // 5. The runtime package of a per-user Python installation.
  static constexpr const char* kPythonVersions[] = {"3.12", "3.13", "3.11", "3.10"};
#if defined(_WIN32)
  if (std::optional<fs::path> local = absolute_root(env, "LOCALAPPDATA")) {
    // The versions are tried in the order of the array, so 3.12 is preferred to 3.13.
    for (const char* version : kPythonVersions) {
      std::string folder = "Python";
      // The dot is dropped to form the folder name: "3.12" becomes "Python312".
      for (const char* c = version; *c != '\0'; ++c) {
        if (*c != '.') folder += *c;
      }
      fs::path p = *local / "Programs" / "Python" / folder / "Lib" / "site-packages" /
                   "onnxruntime" / "capi" / name;
      if (entry_exists(p)) return p;
    }
  }
#else
  if (home) {
    for (const char* version : kPythonVersions) {
      fs::path capi = *home / ".local" / "lib" / (std::string("python") + version) /
                      "site-packages" / "onnxruntime" / "capi";
      // Versioned file names are accepted here through python_capi_library, while the other steps
      // look for the exact library name.
      if (std::optional<fs::path> p = python_capi_library(capi)) return p;
    }
  }
#endif

  // 6. Last, the working directory: a library planted wherever the program
  // happens to be started must not win over the installed one.
  static constexpr const char* kRelativePrefixes[] = {"./",         "desktop/bin/", "bin/",
                                                      "models/",    "../models/",
                                                      "../../models/"};
  if (!working_dir.empty()) {
    for (const char* prefix : kRelativePrefixes) {
      std::string relative = std::string(prefix) + kOrtLibraryName;
      // The returned path is relative and means the tested file only while the process stays in
      // working_dir.
      if (entry_exists(working_dir / relative)) return fs::path(relative);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_onnxruntime_dll() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // With no readable current directory the path is left empty, which makes the search skip its
  // working-directory step.
  if (ec) cwd.clear();
  return find_onnxruntime_dll(executable_dir(), cwd, process_env());
}

// Looks for a models folder beside the program and then one level up: for /opt/app/bin that is
// /opt/app/bin/models, then /opt/app/models. The working directory plays no part.
std::optional<fs::path> find_installed_models_dir(const std::optional<fs::path>& executable_dir,
                                                  std::string_view marker) {
  if (!executable_dir || executable_dir->empty()) return std::nullopt;
  std::vector<fs::path> candidates = {*executable_dir / "models"};
  // A file system root has no relative path and is its own parent, so the second candidate would
  // only repeat the first.
  if (executable_dir->has_relative_path()) candidates.push_back(executable_dir->parent_path() / "models");
  for (const fs::path& candidate : candidates) {
    // The folder counts only when it holds the marker file, so an empty or partial models folder
    // does not hide the next candidate.
    if (entry_exists(candidate / fs::path(std::string(marker)))) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_installed_models_dir(std::string_view marker) {
  return find_installed_models_dir(executable_dir(), marker);
}

// ===========================================================================
// 3. Environment
// ===========================================================================

OrtEnvironment::OrtEnvironment(OrtEnvironment&& other) noexcept
    : api_(other.api_),
      env_(std::exchange(other.env_, nullptr)),
      cpu_memory_(std::exchange(other.cpu_memory_, nullptr)),
      allocator_(std::exchange(other.allocator_, nullptr)),
      version_(std::move(other.version_)) {}

// Handles are null after a move or a failed creation, so each is released once, by its last owner.
// The memory info goes before the environment. The allocator is the runtime's own default one and
// is not released.
OrtEnvironment::~OrtEnvironment() {
  if (cpu_memory_ != nullptr) api_.release_memory_info(cpu_memory_);
  if (env_ != nullptr) api_.release_env(env_);
}

namespace {

// Parses "major.minor[...]" of a release string; nullopt when unreadable.
std::optional<std::pair<int, int>> release_numbers(const char* text) {
  if (text == nullptr) return std::nullopt;
  int major = 0, minor = 0;
  char dot = 0;
  // "1.17.3" yields 1, '.', 17 and the rest is ignored. "1" fills too few fields, and "1-17" fills
  // three but fails the dot test.
  if (std::sscanf(text, "%d%c%d", &major, &dot, &minor) != 3 || dot != '.') return std::nullopt;
  return std::make_pair(major, minor);
}

std::string loader_error() {
#if defined(_WIN32)
  return "Windows error " + std::to_string(GetLastError());
#else
  // dlerror returns a message once and then clears it, so this must be called a single time,
  // directly after the loader call that failed.
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
#endif
}

}  // namespace

// Goes from the file to a usable environment: open the library, find its entry point, check the
// release, bind the function table, then create the environment, memory info and allocator.
// Nothing may be called through api_ before bind_api has filled it.
Result<OrtEnvironment> OrtEnvironment::load(const fs::path& library) {
  const std::string init_failed = "ORT init_from failed: ";
  std::string path_text = library.string();
#if defined(_WIN32)
  HMODULE handle = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) return make_error(init_failed + "cannot load " + path_text + ": " + loader_error());
  auto get_api_base = reinterpret_cast<GetApiBaseFn>(GetProcAddress(handle, "OrtGetApiBase"));
#else
  // A bare file name would send dlopen to the system search path instead of
  // the folder that was checked.
  std::string open_text = path_text;
  if (open_text.find('/') == std::string::npos) open_text = "./" + open_text;
  // RTLD_NOW resolves symbols at once, so a missing one fails here with a message and not in the
  // middle of a prediction. RTLD_LOCAL keeps the library's symbols from satisfying those of
  // libraries loaded later.
  void* handle = dlopen(open_text.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return make_error(init_failed + loader_error());
  // Clears any older error, so that the text read after a failed dlsym belongs to that call.
  dlerror();
  auto get_api_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
#endif
  // The library stays loaded for the process: the environment and every
  // session point into it.
  if (get_api_base == nullptr) {
    return make_error(init_failed + "no OrtGetApiBase in " + path_text + ": " + loader_error());
  }
  const ApiBase* base = get_api_base();
  if (base == nullptr || base->get_api == nullptr) {
    return make_error(init_failed + path_text + " returned no API base");
  }
  const char* version = base->get_version_string != nullptr ? base->get_version_string() : nullptr;
  std::string version_text = version != nullptr ? version : "unknown";
  std::optional<std::pair<int, int>> numbers = release_numbers(version);
  const std::string too_old = init_failed + "ONNX Runtime " + version_text + " at " + path_text +
                              " is older than 1.17, the oldest release supported";
  // 1.16 is refused, while 1.17 and 2.0 pass. An unreadable version string is not refused here;
  // the decision is then left to get_api below.
  if (numbers && (numbers->first < 1 || (numbers->first == 1 && numbers->second < 17))) {
    return make_error(too_old);
  }
  const void* const* slots = base->get_api(ort::kApiVersion);
  // A library without the requested API version gives null, which is reported with the same text
  // as an old release number.
  if (slots == nullptr) return make_error(too_old);

  // From here the local object owns what is created, so an early return lets its destructor
  // release the parts made so far.
  OrtEnvironment environment;
  environment.api_ = ort::bind_api(slots);
  environment.version_ = version_text;
  const ort::Api& api = environment.api_;
  const std::string build_failed = "ORT env build failed: ";
  // Logging level 2 (warning), the runtime's default.
  if (auto error = take_status(api, api.create_env(2, "cortexa", &environment.env_))) {
    // Null tells the destructor that there is no environment to release after a failed creation.
    environment.env_ = nullptr;
    return make_error(build_failed + *error);
  }
  // Input tensors wrap our own buffers: CPU memory, arena allocator, default type.
  if (auto error = take_status(api, api.create_cpu_memory_info(1, 0, &environment.cpu_memory_))) {
    environment.cpu_memory_ = nullptr;
    return make_error(build_failed + *error);
  }
  if (auto error = take_status(api, api.get_allocator_with_default_options(&environment.allocator_))) {
    return make_error(build_failed + *error);
  }
  return environment;
}

// Either environment or failure is set once the call_once body has returned, and neither changes
// afterwards. A failed load is therefore final: later callers get the same text, and a library
// installed meanwhile is not noticed until the process restarts.
Result<const OrtEnvironment*> get_ort_env() {
  // Filled once, by the first caller; std::call_once makes the others wait.
  // Never destroyed: sessions may be released by other static objects late in
  // the process.
  static std::once_flag once;
  static const OrtEnvironment* environment = nullptr;
  static std::string* failure = nullptr;
  std::call_once(once, [] {
    std::optional<fs::path> library = find_onnxruntime_dll();
    if (!library) {
      failure = new std::string(std::string(kOrtLibraryName) +
                                "; not found next to binary, ORT_DYLIB_PATH, or local runtime");
      return;
    }
    Result<OrtEnvironment> loaded = OrtEnvironment::load(*library);
    if (!loaded) {
      failure = new std::string(loaded.error());
      return;
    }
    // The environment is moved to the heap and its address then stays fixed, which matters because
    // sessions keep a pointer to it.
    environment = new OrtEnvironment(std::move(loaded).value());
  });
  if (environment == nullptr) return make_error(*failure);
  return environment;
}

// ===========================================================================
// 4. Sessions and output tensors
// ===========================================================================

OnnxTensor::OnnxTensor(OnnxTensor&& other) noexcept
    : api_(other.api_),
      value_(std::exchange(other.value_, nullptr)),
      element_type_(other.element_type_),
      shape_(std::move(other.shape_)),
      element_count_(other.element_count_),
      data_(other.data_) {}

// The value held so far is released first, since overwriting value_ would leak it. data_ can be
// copied as it is: the buffer belongs to the runtime value, which changes owner but does not move.
OnnxTensor& OnnxTensor::operator=(OnnxTensor&& other) noexcept {
  if (this != &other) {
    if (value_ != nullptr) api_->release_value(value_);
    api_ = other.api_;
    value_ = std::exchange(other.value_, nullptr);
    element_type_ = other.element_type_;
    shape_ = std::move(other.shape_);
    element_count_ = other.element_count_;
    data_ = other.data_;
  }
  return *this;
}

OnnxTensor::~OnnxTensor() {
  // The buffer behind data_ goes with the value, so spans taken from the tensor must not be used
  // after this point.
  if (value_ != nullptr) api_->release_value(value_);
}

Result<std::span<const float>> OnnxTensor::floats(std::string_view what) const {
  // data_ carries no type of its own, so without this test the bytes of, say, a double tensor
  // would be read as floats.
  if (element_type_ != static_cast<int>(ort::ElementType::kFloat)) {
    return make_error(std::string(what) + " has element type " +
                      ort::element_type_name(element_type_) + ", expected float");
  }
  return data<float>();
}

Result<std::span<const std::int64_t>> OnnxTensor::int64s(std::string_view what) const {
  // There is no conversion: a model that gives its labels as int32 is reported as an error.
  if (element_type_ != static_cast<int>(ort::ElementType::kInt64)) {
    return make_error(std::string(what) + " has element type " +
                      ort::element_type_name(element_type_) + ", expected int64");
  }
  return data<std::int64_t>();
}

OnnxSession::OnnxSession(OnnxSession&& other) noexcept
    : env_(other.env_),
      session_(std::exchange(other.session_, nullptr)),
      input_names_(std::move(other.input_names_)),
      output_names_(std::move(other.output_names_)) {}

// Releases the current session through the old env_ before that pointer is replaced. A session
// does not own its environment, which therefore has to outlive it.
OnnxSession& OnnxSession::operator=(OnnxSession&& other) noexcept {
  if (this != &other) {
    if (session_ != nullptr) env_->api().release_session(session_);
    env_ = other.env_;
    session_ = std::exchange(other.session_, nullptr);
    input_names_ = std::move(other.input_names_);
    output_names_ = std::move(other.output_names_);
  }
  return *this;
}

OnnxSession::~OnnxSession() {
  if (session_ != nullptr) env_->api().release_session(session_);
}

namespace {

// Reads the names of a session's inputs or outputs (allocated by the runtime
// with the default allocator, freed here).
Result<std::vector<std::string>> read_names(
    const OrtEnvironment& env, const ort::Session* session,
    ort::Status* (*count_fn)(const ort::Session*, std::size_t*),
    ort::Status* (*name_fn)(const ort::Session*, std::size_t, ort::Allocator*, char**)) {
  const ort::Api& api = env.api();
  std::size_t count = 0;
  // The two function pointers decide whether inputs or outputs are read; the rest is the same for
  // both.
  if (auto error = take_status(api, count_fn(session, &count))) return make_error(*error);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto error = take_status(api, name_fn(session, i, env.allocator(), &name))) {
      return make_error(*error);
    }
    names.emplace_back(name != nullptr ? name : "");
    // The name was copied above and now goes back to the allocator that made it. A failure to free
    // is ignored, but take_status still has to run to release the status.
    if (name != nullptr) take_status(api, api.allocator_free(env.allocator(), name));
  }
  return names;
}

}  // namespace

// A file at path takes precedence and the bytes serve when there is none. A file that exists but
// cannot be loaded is an error; the bytes are not tried after it.
Result<OnnxSession> load_session_from_path_or_bytes(const OrtEnvironment& env,
                                                    const fs::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  const ort::Api& api = env.api();
  ort::SessionOptions* options = nullptr;
  if (auto error = take_status(api, api.create_session_options(&options))) return make_error(*error);
  // The runtime copies the options into each session, so they go when done.
  std::unique_ptr<ort::SessionOptions, void (*)(ort::SessionOptions*)> options_guard(
      options, api.release_session_options);
  // With one thread within operators and one between them, a run is not spread over a thread pool
  // of the session.
  if (auto error = take_status(api, api.set_intra_op_num_threads(options, 1))) return make_error(*error);
  if (auto error = take_status(api, api.set_inter_op_num_threads(options, 1))) return make_error(*error);

  ort::Session* raw = nullptr;
  ort::Status* status = nullptr;
  if (entry_exists(path)) {
    std::string path_text = path.string();
    status = api.create_session(env.env(), path_text.c_str(), options, &raw);
  } else {
    status = api.create_session_from_array(env.env(), bytes.data(), bytes.size(), options, &raw);
  }
  // The creation status is checked here for both branches, before raw is used.
  if (auto error = take_status(api, status)) return make_error(*error);

  // The wrapper takes ownership before the names are read, so a failure in read_names still
  // releases the session.
  OnnxSession session(&env, raw);
  Result<std::vector<std::string>> inputs =
      read_names(env, raw, api.session_get_input_count, api.session_get_input_name);
  if (!inputs) return make_error(inputs.error());
  Result<std::vector<std::string>> outputs =
      read_names(env, raw, api.session_get_output_count, api.session_get_output_name);
  if (!outputs) return make_error(outputs.error());
  session.input_names_ = std::move(inputs).value();
  session.output_names_ = std::move(outputs).value();
  return session;
}

// Checks the request against the shape and the model, wraps the caller's data as an input tensor,
// runs the model and fills in the type, shape and data pointer of each output. The returned
// tensors own their values and do not refer to the input.
Result<std::vector<OnnxTensor>> OnnxSession::run(std::span<const float> data,
                                                 std::span<const std::int64_t> shape,
                                                 std::string_view input_name,
                                                 std::optional<std::size_t> output_count) const {
  const ort::Api& api = env_->api();
  std::size_t expected = 1;
  for (std::int64_t dim : shape) {
    // This comes before the cast, which would turn -1 into a huge unsigned size.
    if (dim < 0) return make_error("Negative dimension in input shape");
    expected *= static_cast<std::size_t>(dim);
  }
  // The runtime is given a plain pointer, so a mismatch is stopped here. A shape of {2, 3} needs 6
  // values, and an empty shape needs 1.
  if (expected != data.size()) {
    return make_error("Input holds " + std::to_string(data.size()) + " values, shape needs " +
                      std::to_string(expected));
  }
  if (input_names_.empty()) return make_error("Model has no inputs");
  // A given name is not compared with input_names_; the runtime itself reports one it does not
  // know.
  std::string name = input_name.empty() ? input_names_.front() : std::string(input_name);
  std::size_t wanted = output_count.value_or(output_names_.size());
  // Keeps the loop that collects output names within output_names_, and lets callers index as many
  // outputs as they asked for.
  if (wanted > output_names_.size()) {
    return make_error("Model has " + std::to_string(output_names_.size()) + " outputs, " +
                      std::to_string(wanted) + " requested");
  }

  // The runtime only reads an input tensor, but its C signature takes a
  // mutable pointer.
  ort::Value* input = nullptr;
  if (auto error = take_status(api, api.create_tensor_with_data_as_ort_value(
                                        env_->cpu_memory(), const_cast<float*>(data.data()),
                                        data.size() * sizeof(float), shape.data(), shape.size(),
                                        static_cast<int>(ort::ElementType::kFloat), &input))) {
    return make_error(*error);
  }
  // Releases the input value on every return path. The tensor only wraps the caller's buffer,
  // which is not freed with it but must stay alive during the run.
  OnnxTensor input_guard(&api, input);

  const char* input_names[] = {name.c_str()};
  const ort::Value* inputs[] = {input};
  std::vector<const char*> output_names;
  output_names.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) output_names.push_back(output_names_[i].c_str());
  // A null entry asks the runtime to allocate that output itself.
  std::vector<ort::Value*> raw_outputs(wanted, nullptr);
  ort::Status* status = api.run(session_, nullptr, input_names, inputs, 1, output_names.data(),
                                wanted, raw_outputs.data());
  std::vector<OnnxTensor> outputs;
  outputs.reserve(wanted);
  // The values are wrapped before the status is looked at, so that any the runtime made before
  // failing are released too. Null entries are ignored by the destructor.
  for (ort::Value* value : raw_outputs) outputs.emplace_back(&api, value);
  if (auto error = take_status(api, status)) return make_error(*error);

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OnnxTensor& out = outputs[i];
    const std::string which = "output " + std::to_string(i);
    if (out.value_ == nullptr) return make_error("Model produced no value for " + which);
    int is_tensor = 0;
    if (auto error = take_status(api, api.is_tensor(out.value_, &is_tensor))) return make_error(*error);
    if (is_tensor == 0) return make_error("Model " + which + " is not a tensor");
    ort::TensorTypeAndShapeInfo* info = nullptr;
    if (auto error = take_status(api, api.get_tensor_type_and_shape(out.value_, &info))) {
      return make_error(*error);
    }
    // The guard is needed because several of the following steps can return early while info is
    // still held.
    std::unique_ptr<ort::TensorTypeAndShapeInfo, void (*)(ort::TensorTypeAndShapeInfo*)> info_guard(
        info, api.release_tensor_type_and_shape_info);
    std::size_t rank = 0;
    if (auto error = take_status(api, api.get_tensor_element_type(info, &out.element_type_))) {
      return make_error(*error);
    }
    if (auto error = take_status(api, api.get_dimensions_count(info, &rank))) return make_error(*error);
    // get_dimensions writes rank values into this buffer, so it has to be sized first. A scalar
    // has rank 0 and keeps an empty shape.
    out.shape_.assign(rank, 0);
    if (auto error = take_status(api, api.get_dimensions(info, out.shape_.data(), rank))) {
      return make_error(*error);
    }
    if (auto error = take_status(api, api.get_tensor_shape_element_count(info, &out.element_count_))) {
      return make_error(*error);
    }
    void* raw = nullptr;
    if (auto error = take_status(api, api.get_tensor_mutable_data(out.value_, &raw))) {
      return make_error(*error);
    }
    // The pointer leads into the runtime's value and is not a copy, so it is valid as long as the
    // tensor holds that value.
    out.data_ = raw;
    // An output with a zero dimension may have no data pointer; null is an error only when the
    // shape promises elements.
    if (raw == nullptr && out.element_count_ != 0) return make_error("Model " + which + " has no data");
  }
  return outputs;
}

// ===========================================================================
// 5. Process-wide 2D vision session
// ===========================================================================

namespace {

// Holds either a session or the reason why there is none. The lock is for running the session; the
// other two fields are set once, while the slot is being built.
struct SharedVisionSlot {
  std::optional<OnnxSession> session;
  std::string failure;
  PoisonableMutex lock;
};

// The initialiser of the function-local static runs once even with concurrent first callers, and
// the others wait for it. Its outcome is kept, so a failed load is not retried. The slot is
// deliberately left undestroyed, like the environment its session points to.
SharedVisionSlot& shared_vision_slot() {
  static SharedVisionSlot* slot = [] {
    auto* s = new SharedVisionSlot();
    Result<const OrtEnvironment*> env = get_ort_env();
    if (!env) {
      s->failure = env.error();
      return s;
    }
    // Only an installed file replaces the embedded copy; an empty path makes
    // the loader take the bytes.
    constexpr std::string_view kFile = "mri_2d_vision.onnx";
    fs::path chosen;
    if (const std::optional<fs::path> dir = find_installed_models_dir(kFile)) chosen = *dir / std::string(kFile);
    std::span<const std::uint8_t> bytes;
    // Without an embedded copy the span stays empty, which matters only when no installed file was
    // found.
    if (auto embedded = find_asset("models/mri_2d_vision.onnx")) bytes = *embedded;
    Result<OnnxSession> session = load_session_from_path_or_bytes(**env, chosen, bytes);
    if (!session) {
      s->failure = "Failed to load mri_2d_vision.onnx: " + session.error();
      return s;
    }
    s->session.emplace(std::move(session).value());
    return s;
  }();
  return *slot;
}

}  // namespace

Result<Vision2DOutput> predict_vision_2d_shared(std::span<const float> pixels) {
  SharedVisionSlot& slot = shared_vision_slot();
  // This can be read without the lock, because the slot no longer changes once shared_vision_slot
  // has returned it.
  if (!slot.session) return make_error(slot.failure);
  // Every caller in the process shares this one session, and the call on it is made through the
  // slot's lock. The lambda may capture by reference because pixels and slot outlive the call.
  return slot.lock.run<Vision2DOutput>(
      [&] { return run_vision_2d_session(*slot.session, pixels); });
}

}  // namespace cortexa
