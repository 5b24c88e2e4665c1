#pragma once
// SipHash-1-3: one compression round per 8-byte block, three finalisation
// rounds, 64-bit output. Keys are two little-endian 64-bit words (k0 from key
// bytes 0-7, k1 from bytes 8-15).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cortexa {

// Incremental hasher: write() calls concatenate, so hashing "ab" in one call
// or as "a" then "b" gives the same value.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t byte);
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::size_t ntail_ = 0;    // how many bytes are pending (0..7)
  std::uint64_t length_ = 0; // total bytes written
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace cortexa
