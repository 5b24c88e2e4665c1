/*
 * Computes a keyed 64-bit SipHash-1-3, piece by piece or in one call. Bytes gather in a tail word
 * that is mixed into four state words whenever eight have arrived, so the way input is split
 * across writes does not alter the result.
 */
#include "cortexa/common/hashing.hpp"

namespace cortexa {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write_u8(std::uint8_t byte) {
  // Packs little-endian whatever the host: the third byte of a word is shifted by 16.
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * ntail_);
  ++ntail_;
  ++length_;
  if (ntail_ == 8) {
    const std::uint64_t m = tail_;
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);  // one compression round (SipHash-1-3)
    v0_ ^= m;
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) write_u8(b);
}

void SipHasher13::write(std::string_view bytes) {
  for (char c : bytes) write_u8(static_cast<std::uint8_t>(c));
}

// Works on copies of the state, so the hasher can take more bytes afterwards.
std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes here, which leaves the top byte free for the length modulo
  // 256.
  const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);  // three finalisation rounds
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace cortexa
