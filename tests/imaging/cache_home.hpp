#pragma once
// Points the imaging cache root (XDG_CACHE_HOME) at a temporary folder for
// the lifetime of the object, so tests find the files they cause.

#include <stdlib.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace cortexa::test {

class CacheHome {
 public:
  CacheHome() { ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1); }
  ~CacheHome() { ::unsetenv("XDG_CACHE_HOME"); }
  CacheHome(const CacheHome&) = delete;
  CacheHome& operator=(const CacheHome&) = delete;
  // The cache root, cache_root_dir().
  std::filesystem::path root() const { return dir_ / "cortexa"; }
  std::filesystem::path previews() const { return root() / "mri_previews"; }

 private:
  TempDir dir_;
};

}  // namespace cortexa::test
