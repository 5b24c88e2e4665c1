/*
 * Builds small NIfTI and DICOM files in memory, with the field values chosen by the caller. The
 * NIfTI path is a struct of header fields that one function turns into bytes, writing through a
 * helper that puts values at fixed offsets in either byte order. Voxel bytes are encoded
 * beforehand and must use the same byte order as the header. The DICOM path only appends: each
 * call adds bytes to the end of one buffer, so the order of calls is the order in the file. Fields
 * are written as given without being checked against each other, so keeping sizes, types and data
 * consistent is up to the caller.
 */
#pragma once
// Small NIfTI-1 and DICOM files built from fields, for the imaging tests.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace cortexa::test {

// Fields of a NIfTI-1 header; `data` holds the voxel bytes exactly as they
// are stored (already in the file's byte order).
struct NiftiFields {
  // Applies to the header only; `data` must have been encoded with the same flag.
  bool big_endian = false;
  // Entry 0 is the number of dimensions in use, and entries 1 to 3 are the x, y and z sizes.
  std::array<std::int16_t, 8> dim{3, 1, 1, 1, 1, 1, 1, 1};
  // The default goes with float voxels, as in ramp_float_volume; other voxel types need their own
  // code here.
  std::int16_t datatype = 16;
  std::array<float, 8> pixdim{1, 1, 1, 1, 1, 1, 1, 1};
  // Kept as a float because the header stores it so; 352 leaves four bytes between the 348-byte
  // header and the voxels.
  float vox_offset = 352;
  float scl_slope = 1;
  float scl_inter = 0;
  std::int16_t qform_code = 0;
  std::int16_t sform_code = 0;
  std::array<float, 3> quatern{0, 0, 0};  // b, c, d
  std::array<std::array<float, 4>, 3> srow{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // Only the stored number changes with this; nifti_bytes lays out 348 header bytes whatever it
  // says.
  std::int32_t sizeof_hdr = 348;
  std::vector<std::uint8_t> data;
};

// Writes into a vector owned by the caller, which must outlive the writer.
class ByteWriter {
 public:
  ByteWriter(std::vector<std::uint8_t>& out, bool big_endian) : out_(out), big_(big_endian) {}
  template <class T>
  void put(std::size_t offset, T value) {
    std::array<std::uint8_t, sizeof(T)> b;
    std::memcpy(b.data(), &value, sizeof(T));
    // Takes the host to be little endian: the int16 348 lies in memory as 5C 01 and becomes 01 5C.
    if (big_) std::reverse(b.begin(), b.end());
    // Grows but never shrinks, and the gap is zero-filled, so fields can be written in any order.
    if (out_.size() < offset + sizeof(T)) out_.resize(offset + sizeof(T));
    std::memcpy(out_.data() + offset, b.data(), sizeof(T));
  }

 private:
  std::vector<std::uint8_t>& out_;
  bool big_;
};

// Voxel values encoded as `T` in the given byte order.
template <class T>
std::vector<std::uint8_t> encode_values(const std::vector<T>& values, bool big_endian = false) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out, big_endian);
  for (std::size_t i = 0; i < values.size(); ++i) w.put<T>(i * sizeof(T), values[i]);
  return out;
}

inline std::vector<std::uint8_t> nifti_bytes(const NiftiFields& f) {
  // Starting from zeros leaves each header field that is not written below at zero.
  std::vector<std::uint8_t> out(348, 0);
  ByteWriter w(out, f.big_endian);
  w.put<std::int32_t>(0, f.sizeof_hdr);
  for (std::size_t i = 0; i < 8; ++i) w.put<std::int16_t>(40 + 2 * i, f.dim[i]);
  w.put<std::int16_t>(70, f.datatype);
  for (std::size_t i = 0; i < 8; ++i) w.put<float>(76 + 4 * i, f.pixdim[i]);
  w.put<float>(108, f.vox_offset);
  w.put<float>(112, f.scl_slope);
  w.put<float>(116, f.scl_inter);
  w.put<std::int16_t>(252, f.qform_code);
  w.put<std::int16_t>(254, f.sform_code);
  for (std::size_t i = 0; i < 3; ++i) w.put<float>(256 + 4 * i, f.quatern[i]);
  // Rows lie 16 bytes apart, so the last entry (r = 2, c = 3) goes to 280 + 32 + 12 = 324.
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 4; ++c) w.put<float>(280 + 16 * r + 4 * c, f.srow[r][c]);
  // Characters have no byte order, so the magic is copied directly into the last four header
  // bytes.
  std::memcpy(out.data() + 344, "n+1\0", 4);
  std::size_t offset = 348;
  // An offset that is NaN, infinite, below 348 or at least 1e6 still appears in the header, but
  // the voxels then follow at 348. This keeps the cast defined and the file small.
  if (std::isfinite(f.vox_offset) && f.vox_offset >= 348 && f.vox_offset < 1e6f) {
    offset = static_cast<std::size_t>(f.vox_offset);
  }
  out.resize(offset, 0);  // extension flag bytes and padding are zero
  out.insert(out.end(), f.data.begin(), f.data.end());
  return out;
}

// gzip (RFC 1952) of `bytes` at the given level.
inline std::vector<std::uint8_t> gzip_bytes(const std::vector<std::uint8_t>& bytes, int level = 6) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound leaves room for the whole stream, so a single deflate call with Z_FINISH can
  // complete it.
  std::vector<std::uint8_t> out(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A 3D float32 NIfTI of the given dims with values 0, 1, 2, ... (x fastest).
inline NiftiFields ramp_float_volume(std::int16_t nx, std::int16_t ny, std::int16_t nz) {
  NiftiFields f;
  f.dim = {3, nx, ny, nz, 1, 1, 1, 1};
  // The cast comes first so that the product is computed in size_t.
  std::vector<float> values(static_cast<std::size_t>(nx) * ny * nz);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  f.data = encode_values(values);
  return f;
}

// ---------------------------------------------------------------------------
// DICOM Part 10 files, explicit or implicit VR little endian.

class DicomBuilder {
 public:
  explicit DicomBuilder(bool explicit_vr = true, bool with_preamble = true)
      : explicit_(explicit_vr) {
    if (with_preamble) {
      // Without the preamble the buffer starts directly with the first element added.
      bytes_.assign(128, 0);
      bytes_.insert(bytes_.end(), {'D', 'I', 'C', 'M'});
    }
  }
  // File meta element (group 0002), always explicit VR.
  DicomBuilder& meta(std::uint16_t element, const std::string& vr, const std::string& value) {
    return element_raw(0x0002, element, vr, pad(value, vr), true);
  }
  // Data set element in the builder's VR mode.
  DicomBuilder& add(std::uint16_t group, std::uint16_t element, const std::string& vr,
                    const std::string& value) {
    return element_raw(group, element, vr, pad(value, vr), explicit_);
  }
  DicomBuilder& add_u16(std::uint16_t group, std::uint16_t element, std::uint16_t value) {
    // Binary values bypass pad, being two bytes long already; 0x0102 is stored as 02 01.
    std::string v(2, '\0');
    v[0] = static_cast<char>(value & 0xFF);
    v[1] = static_cast<char>(value >> 8);
    return element_raw(group, element, "US", v, explicit_);
  }
  DicomBuilder& pixels_u16(const std::vector<std::uint16_t>& values) {
    std::string v(values.size() * 2, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
      v[2 * i] = static_cast<char>(values[i] & 0xFF);
      v[2 * i + 1] = static_cast<char>(values[i] >> 8);
    }
    return element_raw(0x7FE0, 0x0010, "OW", v, explicit_);
  }
  DicomBuilder& pixels_u8(const std::vector<std::uint8_t>& values) {
    return element_raw(0x7FE0, 0x0010, "OB", std::string(values.begin(), values.end()), explicit_);
  }
  // Raw bytes appended as they are (sequences, delimiters, broken tails).
  DicomBuilder& raw(const std::string& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A tag followed by a 32-bit length (items, delimiters, implicit headers).
  static std::string tag_len(std::uint16_t group, std::uint16_t element, std::uint32_t length) {
    // Returns the eight bytes instead of appending them, so the caller can combine them with
    // others and pass the result to raw.
    std::string s;
    put16(s, group);
    put16(s, element);
    put32(s, length);
    return s;
  }
  // Explicit-VR header of a long-form VR (SQ, OB, ...) with the given length.
  static std::string explicit_long(std::uint16_t group, std::uint16_t element, const std::string& vr,
                                   std::uint32_t length) {
    std::string s;
    put16(s, group);
    put16(s, element);
    s += vr;
    s += std::string(2, '\0');
    put32(s, length);
    return s;
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

  static bool long_form(const std::string& vr) {
    static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* v : kLong)
      if (vr == v) return true;
    return false;
  }

 private:
  static void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static std::string pad(std::string value, const std::string& vr) {
    // Values are brought to even length: "ABC" gains a space, while UI and OB values gain a NUL.
    if (value.size() % 2 == 1) value += (vr == "UI" || vr == "OB") ? '\0' : ' ';
    return value;
  }
  DicomBuilder& element_raw(std::uint16_t group, std::uint16_t element, const std::string& vr,
                            const std::string& value, bool explicit_vr) {
    std::string s;
    put16(s, group);
    put16(s, element);
    if (explicit_vr) {
      s += vr;
      // Long-form VRs carry two reserved bytes and a 32-bit length.
      if (long_form(vr)) {
        s += std::string(2, '\0');
        put32(s, static_cast<std::uint32_t>(value.size()));
      } else {
        // The short form has a 16-bit length, so the value must stay below 65536 bytes.
        put16(s, static_cast<std::uint16_t>(value.size()));
      }
    } else {
      // Implicit mode leaves the VR out of the file; it has then only influenced the padding.
      put32(s, static_cast<std::uint32_t>(value.size()));
    }
    s += value;
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }

  // Read for data set elements only; meta passes its own fixed mode.
  bool explicit_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace cortexa::test
