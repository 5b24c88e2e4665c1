// NIfTI-1 reader.

#include <cstring>
#include <stdexcept>

#include "cortexa/imaging/volume.hpp"

namespace cortexa {

float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset, bool little_endian) {
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("read_f32 past the end of the buffer");
  }
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = bytes[offset + (little_endian ? i : 3 - i)];
  const std::uint32_t bits = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                             (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

std::int16_t read_i16(std::span<const std::uint8_t> bytes, std::size_t offset, bool little_endian) {
  if (offset > bytes.size() || bytes.size() - offset < 2) {
    throw std::out_of_range("read_i16 past the end of the buffer");
  }
  const std::uint16_t lo = bytes[offset + (little_endian ? 0 : 1)];
  const std::uint16_t hi = bytes[offset + (little_endian ? 1 : 0)];
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

Result<MriVolume> MriVolume::load_nifti(const std::filesystem::path& path) {
  return make_error("NIfTI reading is not available yet: " + path.string());
}

}  // namespace cortexa
