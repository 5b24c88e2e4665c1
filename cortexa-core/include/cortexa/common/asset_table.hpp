#pragma once
// Internal: the generated table behind find_asset().

#include <span>

namespace cortexa::detail {

struct AssetEntry {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Sorted by name (the generator sorts its file list).
std::span<const AssetEntry> asset_entries();

}  // namespace cortexa::detail
