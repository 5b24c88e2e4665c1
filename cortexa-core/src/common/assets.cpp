/*
 * Finds named byte blobs by binary search in a name-sorted table and hands out views into the
 * table's own memory, so nothing is copied.
 */
#include "cortexa/common/assets.hpp"

#include <algorithm>
#include <cstring>

#include "cortexa/common/asset_table.hpp"

namespace cortexa {

std::optional<std::span<const std::uint8_t>> find_asset(std::string_view name) {
  const auto entries = detail::asset_entries();
  // The generator writes the table sorted by name.
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const detail::AssetEntry& e, std::string_view n) { return std::string_view(e.name) < n; });
  // lower_bound stops at the first name not less than the wanted one, which may be a later name or
  // the end, so equality must be tested too.
  if (it == entries.end() || std::string_view(it->name) != name) return std::nullopt;
  return std::span<const std::uint8_t>(it->begin, static_cast<std::size_t>(it->end - it->begin));
}

std::optional<std::string_view> find_asset_text(std::string_view name) {
  auto bytes = find_asset(name);
  if (!bytes) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::vector<std::string_view> asset_names() {
  std::vector<std::string_view> names;
  for (const auto& e : detail::asset_entries()) names.emplace_back(e.name);
  return names;
}

}  // namespace cortexa
