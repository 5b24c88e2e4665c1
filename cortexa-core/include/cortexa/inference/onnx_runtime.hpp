#pragma once
// ONNX Runtime, loaded at run time: finding the shared library, binding its C
// API (entry point OrtGetApiBase, API version 17), the process-wide
// environment, model sessions from a file or from embedded bytes, and the
// process-wide session of the 2D vision model.
//
// The C API is declared here from its published slot table (no vendor
// header): every runtime object is an opaque handle, and each function is
// taken from its fixed position in the API table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/paths.hpp"
#include "cortexa/common/result.hpp"

namespace cortexa {

// ---------------------------------------------------------------------------
// C API declarations
// ---------------------------------------------------------------------------
namespace ort {

// Opaque runtime objects; only pointers to them are ever handled.
struct Env;
struct Status;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;

// ONNXTensorElementDataType values the core reads or reports.
enum class ElementType : int {
  kUndefined = 0,
  kFloat = 1,
  kUint8 = 2,
  kInt8 = 3,
  kUint16 = 4,
  kInt16 = 5,
  kInt32 = 6,
  kInt64 = 7,
  kString = 8,
  kBool = 9,
  kFloat16 = 10,
  kDouble = 11,
};

// The name of an element type for messages ("float", "int64", "type 14").
std::string element_type_name(int type);

// The functions of the API table the core calls, each bound from its slot.
// A status-returning function returns null on success; a non-null status
// carries a message and must be released with release_status.
struct Api {
  const char* (*get_error_message)(const Status*);                                    // slot 2
  Status* (*create_env)(int logging_level, const char* log_id, Env** out);            // slot 3
  Status* (*create_session)(const Env*, const char* model_path, const SessionOptions*,
                            Session** out);                                           // slot 7
  Status* (*create_session_from_array)(const Env*, const void* bytes, std::size_t size,
                                       const SessionOptions*, Session** out);         // slot 8
  Status* (*run)(Session*, const RunOptions*, const char* const* input_names,
                 const Value* const* inputs, std::size_t input_count,
                 const char* const* output_names, std::size_t output_count,
                 Value** outputs);                                                    // slot 9
  Status* (*create_session_options)(SessionOptions** out);                            // slot 10
  Status* (*set_intra_op_num_threads)(SessionOptions*, int threads);                  // slot 24
  Status* (*set_inter_op_num_threads)(SessionOptions*, int threads);                  // slot 25
  Status* (*session_get_input_count)(const Session*, std::size_t* out);               // slot 30
  Status* (*session_get_output_count)(const Session*, std::size_t* out);              // slot 31
  Status* (*session_get_input_name)(const Session*, std::size_t index, Allocator*,
                                    char** out);                                      // slot 36
  Status* (*session_get_output_name)(const Session*, std::size_t index, Allocator*,
                                     char** out);                                     // slot 37
  Status* (*create_tensor_with_data_as_ort_value)(const MemoryInfo*, void* data,
                                                  std::size_t byte_count,
                                                  const std::int64_t* shape,
                                                  std::size_t rank, int element_type,
                                                  Value** out);                       // slot 49
  Status* (*is_tensor)(const Value*, int* out);                                       // slot 50
  Status* (*get_tensor_mutable_data)(Value*, void** out);                             // slot 51
  Status* (*get_tensor_element_type)(const TensorTypeAndShapeInfo*, int* out);        // slot 60
  Status* (*get_dimensions_count)(const TensorTypeAndShapeInfo*, std::size_t* out);   // slot 61
  Status* (*get_dimensions)(const TensorTypeAndShapeInfo*, std::int64_t* dims,
                            std::size_t capacity);                                    // slot 62
  Status* (*get_tensor_shape_element_count)(const TensorTypeAndShapeInfo*,
                                            std::size_t* out);                        // slot 64
  Status* (*get_tensor_type_and_shape)(const Value*, TensorTypeAndShapeInfo** out);   // slot 65
  Status* (*create_cpu_memory_info)(int allocator_type, int mem_type,
                                    MemoryInfo** out);                                // slot 69
  Status* (*allocator_free)(Allocator*, void* ptr);                                   // slot 76
  Status* (*get_allocator_with_default_options)(Allocator** out);                     // slot 78
  void (*release_env)(Env*);                                                          // slot 92
  void (*release_status)(Status*);                                                    // slot 93
  void (*release_memory_info)(MemoryInfo*);                                           // slot 94
  void (*release_session)(Session*);                                                  // slot 95
  void (*release_value)(Value*);                                                      // slot 96
  void (*release_tensor_type_and_shape_info)(TensorTypeAndShapeInfo*);                // slot 99
  void (*release_session_options)(SessionOptions*);                                   // slot 100
};

// The API version requested from every runtime (release 1.17 and later).
inline constexpr std::uint32_t kApiVersion = 17;

// Binds the functions above from an API table (an array of at least 101
// function pointers, as GetApi returns it).
Api bind_api(const void* const* slots);

}  // namespace ort

// ---------------------------------------------------------------------------
// Library search
// ---------------------------------------------------------------------------

// The runtime library's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* kOrtLibraryName = "onnxruntime.dll";
#else
inline constexpr const char* kOrtLibraryName = "libonnxruntime.so.1";
#endif

// Finds the runtime library. A candidate counts when the file system reports
// an entry at that path (a folder counts too). Order: ORT_DYLIB_PATH; the
// executable's folder; "bin" (and on Linux "lib") under the executable's
// parent; the per-user runtime folder (LOCALAPPDATA/Cortexa/runtime, and on
// Linux $XDG_DATA_HOME or $HOME/.local/share + cortexa/runtime; roots that are
// empty or relative are skipped); the per-user Python packages (3.12, 3.13,
// 3.11, 3.10); and only then, relative to the working directory, the library
// itself and behind "desktop/bin/", "bin/", "models/", "../models/",
// "../../models/". Working-directory candidates are returned in relative form
// with a slash ("./libonnxruntime.so.1"). A pure function of its inputs:
// `executable_dir` may be absent, relative ORT_DYLIB_PATH values are checked
// against `working_dir`. Returns nullopt when nothing is found.
std::optional<std::filesystem::path> find_onnxruntime_dll(
    const std::optional<std::filesystem::path>& executable_dir,
    const std::filesystem::path& working_dir, const EnvLookup& env);

// The same search with this process's executable folder, working directory
// and environment.
std::optional<std::filesystem::path> find_onnxruntime_dll();

// The file that marks a models folder.
inline constexpr std::string_view kModelsFolderMarker = "classifier.onnx";

// The installed models folder: `executable_dir` joined with "models", else
// the executable folder's parent joined with "models" (when it has one), the
// first in which `marker` names an existing entry (the test is a metadata
// query that must succeed). Folders under the working directory are never
// candidates: a model planted wherever the program happens to start must not
// replace the bundled one. nullopt when `executable_dir` is absent or empty or
// neither folder holds the marker; the embedded models then serve. A pure
// function of its inputs.
std::optional<std::filesystem::path> find_installed_models_dir(
    const std::optional<std::filesystem::path>& executable_dir,
    std::string_view marker = kModelsFolderMarker);

// The same search from this process's executable folder.
std::optional<std::filesystem::path> find_installed_models_dir(std::string_view marker = kModelsFolderMarker);

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

// A loaded runtime: its API table, one environment, the CPU memory
// description for input tensors and the default allocator. Never copied;
// sessions keep a pointer to it, so it must outlive them (the process-wide one
// lives until exit).
class OrtEnvironment {
 public:
  OrtEnvironment(const OrtEnvironment&) = delete;
  OrtEnvironment& operator=(const OrtEnvironment&) = delete;
  OrtEnvironment(OrtEnvironment&& other) noexcept;
  OrtEnvironment& operator=(OrtEnvironment&&) = delete;
  ~OrtEnvironment();

  const ort::Api& api() const { return api_; }
  ort::Env* env() const { return env_; }
  const ort::MemoryInfo* cpu_memory() const { return cpu_memory_; }
  ort::Allocator* allocator() const { return allocator_; }
  // The release reported by the library, e.g. "1.30.0".
  const std::string& version() const { return version_; }

  // Loads the library at `library` (a relative path without a slash is taken
  // from the working directory, never from the system search path), binds
  // API version 17 and creates an environment with default settings. The
  // library stays loaded for the rest of the process.
  // Errors: "ORT init_from failed: {reason}" (cannot load, no entry point,
  // a runtime older than 1.17) and "ORT env build failed: {runtime message}".
  [[nodiscard]] static Result<OrtEnvironment> load(const std::filesystem::path& library);

 private:
  OrtEnvironment() = default;
  ort::Api api_{};
  ort::Env* env_ = nullptr;
  ort::MemoryInfo* cpu_memory_ = nullptr;
  ort::Allocator* allocator_ = nullptr;
  std::string version_;
};

// The process-wide environment, created on first use from whichever thread
// comes first (others wait). The outcome is final: after a failure every call
// returns the same text without searching again, e.g. "libonnxruntime.so.1;
// not found next to binary, ORT_DYLIB_PATH, or local runtime".
[[nodiscard]] Result<const OrtEnvironment*> get_ort_env();

// ---------------------------------------------------------------------------
// Sessions and tensors
// ---------------------------------------------------------------------------

// One output of a model run: owns the runtime's value and views its data.
class OnnxTensor {
 public:
  OnnxTensor(const ort::Api* api, ort::Value* value) : api_(api), value_(value) {}
  OnnxTensor(const OnnxTensor&) = delete;
  OnnxTensor& operator=(const OnnxTensor&) = delete;
  OnnxTensor(OnnxTensor&& other) noexcept;
  OnnxTensor& operator=(OnnxTensor&& other) noexcept;
  ~OnnxTensor();

  int element_type() const { return element_type_; }
  const std::vector<std::int64_t>& shape() const { return shape_; }
  std::size_t element_count() const { return element_count_; }
  // The elements; valid only when element_type() matches T (checked by the
  // typed readers below).
  template <class T>
  std::span<const T> data() const {
    return {static_cast<const T*>(data_), element_count_};
  }
  // The elements as 32-bit floats, or an error naming `what` when the element
  // type is not float.
  [[nodiscard]] Result<std::span<const float>> floats(std::string_view what) const;
  // The elements as 64-bit integers, or an error naming `what` otherwise.
  [[nodiscard]] Result<std::span<const std::int64_t>> int64s(std::string_view what) const;

 private:
  friend class OnnxSession;
  const ort::Api* api_;
  ort::Value* value_;
  int element_type_ = 0;
  std::vector<std::int64_t> shape_;
  std::size_t element_count_ = 0;
  const void* data_ = nullptr;
};

// A model session with its input and output names. Move-only; released with
// its owner. Runs are safe from several threads (the runtime's Run is).
class OnnxSession {
 public:
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;
  OnnxSession(OnnxSession&& other) noexcept;
  OnnxSession& operator=(OnnxSession&& other) noexcept;
  ~OnnxSession();

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // Runs the model on one 32-bit float tensor of `shape` (row-major; the
  // element count must equal the shape's product), given to the input named
  // `input_name`, or to the first input when the name is empty. Returns the
  // first `output_count` outputs (all when nullopt). Errors: the runtime's
  // message; "Model has {} outputs, {} requested"; a shape/data mismatch.
  [[nodiscard]] Result<std::vector<OnnxTensor>> run(
      std::span<const float> data, std::span<const std::int64_t> shape,
      std::string_view input_name = {},
      std::optional<std::size_t> output_count = std::nullopt) const;

 private:
  friend Result<OnnxSession> load_session_from_path_or_bytes(
      const OrtEnvironment&, const std::filesystem::path&, std::span<const std::uint8_t>);
  OnnxSession(const OrtEnvironment* env, ort::Session* session)
      : env_(env), session_(session) {}
  const OrtEnvironment* env_;
  ort::Session* session_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

// Creates a session with one intra-op and one inter-op thread: from the file
// at `path` when anything exists there, otherwise from `bytes` (the embedded
// copy). A file that exists but does not load is an error (the bytes are not
// tried). Errors are the runtime's messages.
[[nodiscard]] Result<OnnxSession> load_session_from_path_or_bytes(
    const OrtEnvironment& env, const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Process-wide 2D vision session
// ---------------------------------------------------------------------------

// Output of the 2D slice classifier: four class probabilities, and all values
// of its second output (empty when the model has one output).
struct Vision2DOutput {
  std::array<float, 4> probabilities{};
  std::vector<float> extra_values;
};

// Side length of the 2D model's square grey input; it takes kVision2DSide²
// values, row-major.
inline constexpr std::size_t kVision2DSide = 128;
inline constexpr std::size_t kVision2DPixels = kVision2DSide * kVision2DSide;

// A lock whose holder may fail by exception: that poisons it, and every later
// use is refused with "poisoned lock: another task failed inside" without
// running. The exception itself goes on to the caller.
class PoisonableMutex {
 public:
  // Runs `body` (returning Result<T>) under the lock, waiting for other users.
  template <class T, class Body>
  [[nodiscard]] Result<T> run(Body&& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (poisoned_) return make_error("poisoned lock: another task failed inside");
    try {
      return body();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  bool poisoned() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
};

// Runs the process-wide 2D vision session on 16384 grey values. The session is
// created on first use from "mri_2d_vision.onnx" in the installed models
// folder that holds it (find_installed_models_dir with that file as the
// marker; never under the working directory), else from the embedded copy;
// a failure to create it is
// final ("Failed to load mri_2d_vision.onnx: {reason}", or the environment's
// error). Results and errors as run_vision_2d_session (onnx_engine.hpp).
[[nodiscard]] Result<Vision2DOutput> predict_vision_2d_shared(std::span<const float> pixels);

}  // namespace cortexa
