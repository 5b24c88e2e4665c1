// Slice rendering: cache tags and preview grey mapping.

#include <algorithm>
#include <cmath>

#include "cortexa/common/hashing.hpp"
#include "cortexa/imaging/slice_render.hpp"

namespace cortexa {

std::string short_tag_hash(std::string_view text) {
  SipHasher13 hasher(0, 0);
  hasher.write(text);
  hasher.write_u8(0xFF);
  const std::uint64_t tag = hasher.finish() & 0xFFFFFFFFFFFFull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(12, '0');
  for (int i = 0; i < 12; ++i) out[11 - i] = kHex[(tag >> (4 * i)) & 0xF];
  return out;
}

std::vector<std::uint8_t> normalize_slice_to_gray_u8(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size(), 0);
  std::vector<float> sorted;
  for (const float v : values) {
    if (std::isfinite(v) && v > 0.0f) sorted.push_back(v);
  }
  if (sorted.size() < 20) return out;
  // Only positive finite values remain, so < is a total order here.
  std::stable_sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  const float background = sorted[(m - 1) * 15 / 100];
  // The foreground is the tail strictly above the background.
  const auto first_above = std::upper_bound(sorted.begin(), sorted.end(), background);
  const std::span<const float> foreground =
      std::span<const float>(sorted).subspan(static_cast<std::size_t>(first_above - sorted.begin()));
  const std::span<const float> base =
      foreground.size() >= 20 ? foreground : std::span<const float>(sorted);
  const std::size_t k = base.size();
  const float low = base[(k - 1) * 2 / 100];
  float high = base[(k - 1) * 92 / 100];
  if (low >= high) high = sorted[(m - 1) * 98 / 100];
  const float range = high > low ? high - low : 1.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    if (!std::isfinite(v) || !(v > background)) continue;
    const float scaled = std::clamp((v - low) / range * 255.0f, 0.0f, 255.0f);
    out[i] = static_cast<std::uint8_t>(scaled);
  }
  return out;
}

}  // namespace cortexa
