#pragma once
// Slice rendering helpers shared by the cache file names of the imaging code:
// the short path tag and the grey mapping of preview images.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cortexa {

// 12 lower-case hex digits naming every cache file derived from `text`: the
// low 48 bits of SipHash-1-3 (zero key) over the UTF-8 bytes followed by 0xFF.
// Stable across runs and machines; case-sensitive.
std::string short_tag_hash(std::string_view text);

// Maps a slice of intensities to grey bytes for previews: values at or below
// the 15th-percentile background (and non-positive or non-finite values) give
// 0, the rest are stretched between robust low/high levels of the foreground.
// Fewer than 20 positive finite values give all zeros. Output length = input.
std::vector<std::uint8_t> normalize_slice_to_gray_u8(std::span<const float> values);

}  // namespace cortexa
