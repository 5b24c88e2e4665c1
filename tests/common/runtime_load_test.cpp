// The set-up places ONNX Runtime beside the built programs; it loads with
// dlopen and reports the pinned release.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/test_support.hpp"

namespace {

struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

TEST(RuntimeLibrary, LoadsBesideTheProgramsAndReportsItsVersion) {
  const auto path = cortexa::test::binary_dir() / "bin" / "libonnxruntime.so.1";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  ASSERT_NE(get_base, nullptr);
  const ApiBase* base = get_base();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::string(base->get_version_string()), "1.30.0");
  EXPECT_NE(base->get_api(17), nullptr);
  // Deliberately not dlclose'd: the runtime keeps process-wide state.
}

}  // namespace
