// NIfTI-1 single-file reader (.nii, .nii.gz).
//
// Index:
//   1. Byte reading helpers
//   2. Byte sources: a plain file, or the first gzip member of a file,
//      inflated in bounded steps
//   3. Header (NIfTI-1 layout, 348 bytes)
//   4. Voxel bytes, and their conversion with the statistics
//   5. The reader
//
// The voxel bytes are read (or inflated) whole into a buffer that grows with
// the data before the float volume is allocated, so a file that ends early
// costs only the bytes it holds; the declared volume is capped before
// anything is allocated. The conversion into RAS order and the statistics
// then run together, split over a few threads.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <new>
#include <thread>
#include <bit>
#include <type_traits>
#include <utility>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <sys/stat.h>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/volume.hpp"
#include "ras_plan.hpp"
#include "volume_stats.hpp"

namespace cortexa {

// ===========================================================================
// 1. Byte reading helpers

float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset, bool little_endian) {
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("read_f32 past the end of the buffer");
  }
  std::uint8_t b[4];
  for (std::size_t i = 0; i < 4; ++i) b[i] = bytes[offset + (little_endian ? i : 3 - i)];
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

namespace {

constexpr std::size_t kHeaderSize = 348;
constexpr std::size_t kReadBuffer = 32 * 1024;  // compressed input per read
constexpr std::size_t kChunk = 64 * 1024;       // decoded bytes per conversion step
// Voxel data as 32-bit floats may take at most 4 GiB.
constexpr std::uint64_t kMaxVoxels = (std::uint64_t{4} << 30) / sizeof(float);
// Deflate cannot expand input by more than about 1032:1 (RFC 1951 block
// limits); used to tell, before allocating, that a gzip file is too short.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::string system_error_text(int err) {
  return err != 0 ? std::generic_category().message(err) : std::string("input/output error");
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ===========================================================================
// 2. Byte sources

// What a read from a source produced.
enum class ReadStatus { ok, end, failed };

// A sequential source of the (decompressed) file bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; `got` receives the count. `end` means the
  // source holds no more bytes; `failed` sets error().
  virtual ReadStatus read(std::uint8_t* out, std::size_t size, std::size_t& got) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

class PlainSource final : public ByteSource {
 public:
  explicit PlainSource(std::FILE* file) : file_(file) {}
  ReadStatus read(std::uint8_t* out, std::size_t size, std::size_t& got) override {
    got = 0;
    while (got < size) {
      errno = 0;
      const std::size_t n = std::fread(out + got, 1, size - got, file_);
      got += n;
      if (n == 0) {
        if (std::ferror(file_)) {
          error_ = system_error_text(errno);
          return ReadStatus::failed;
        }
        return got > 0 ? ReadStatus::ok : ReadStatus::end;
      }
    }
    return ReadStatus::ok;
  }

 private:
  std::FILE* file_;
};

// Inflates the first gzip member (RFC 1952) of a file through a 32 KiB input
// buffer, only as far as the caller asks.
class GzipSource final : public ByteSource {
 public:
  explicit GzipSource(std::FILE* file) : file_(file), input_(kReadBuffer) {
    std::memset(&stream_, 0, sizeof(stream_));
    // 16 + MAX_WBITS: gzip wrapper only; a zlib or raw stream is refused.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    if (!ready_) error_ = "cannot initialise the inflater";
  }
  ~GzipSource() override {
    if (ready_) inflateEnd(&stream_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  ReadStatus read(std::uint8_t* out, std::size_t size, std::size_t& got) override {
    got = 0;
    if (!ready_) return ReadStatus::failed;
    if (finished_) return ReadStatus::end;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0) {
        errno = 0;
        const std::size_t n = std::fread(input_.data(), 1, input_.size(), file_);
        if (n == 0) {
          if (std::ferror(file_)) {
            error_ = system_error_text(errno);
            return ReadStatus::failed;
          }
          // The member ended without its end-of-stream marker.
          error_ = "unexpected end of compressed data";
          return ReadStatus::failed;
        }
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(n);
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Only the first member is read; anything after it is ignored.
        finished_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error_ = stream_.msg != nullptr ? std::string(stream_.msg) : "corrupt compressed data";
        return ReadStatus::failed;
      }
    }
    got = size - stream_.avail_out;
    if (got == 0 && finished_) return ReadStatus::end;
    return ReadStatus::ok;
  }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> input_;
  z_stream stream_;
  bool ready_ = false;
  bool finished_ = false;
};

// Reads exactly `size` bytes unless the source ends first. Returns false on
// a source failure; `got` holds the bytes obtained.
bool read_full(ByteSource& source, std::uint8_t* out, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t n = 0;
    const ReadStatus status = source.read(out + got, size - got, n);
    got += n;
    if (status == ReadStatus::failed) return false;
    if (status == ReadStatus::end) break;
  }
  return true;
}

// ===========================================================================
// 3. Header

struct VoxelCodec {
  std::int16_t code;
  std::size_t bytes;
};

std::optional<VoxelCodec> voxel_codec(std::int16_t datatype) {
  switch (datatype) {
    case 2:    // DT_UINT8
    case 256:  // DT_INT8
      return VoxelCodec{datatype, 1};
    case 4:    // DT_INT16
    case 512:  // DT_UINT16
      return VoxelCodec{datatype, 2};
    case 8:    // DT_INT32
    case 768:  // DT_UINT32
    case 16:   // DT_FLOAT32
      return VoxelCodec{datatype, 4};
    case 64:   // DT_FLOAT64
      return VoxelCodec{datatype, 8};
    default:
      return std::nullopt;
  }
}

struct NiftiHeader {
  bool little_endian = true;
  VolumeDims dims{1, 1, 1};
  VoxelCodec codec{16, 4};
  VolumeSpacing spacing{1.0f, 1.0f, 1.0f};
  std::uint64_t offset = kHeaderSize;
  float slope = 1.0f;
  float inter = 0.0f;
  std::optional<OrientationColumns> orientation;
};

float sanitized_spacing(float v) { return std::isfinite(v) && v > 0.0f ? v : 1.0f; }

std::int32_t read_i32_raw(std::span<const std::uint8_t> h, bool little_endian) {
  const std::uint32_t b0 = h[0], b1 = h[1], b2 = h[2], b3 = h[3];
  const std::uint32_t bits = little_endian ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24))
                                           : (b3 | (b2 << 8) | (b1 << 16) | (b0 << 24));
  return static_cast<std::int32_t>(bits);
}

// Orientation columns from the sform (sform_code >= 1) or else the qform
// quaternion (qform_code >= 1); nothing when neither is usable.
std::optional<OrientationColumns> header_orientation(std::span<const std::uint8_t> h, bool le,
                                                     const VolumeSpacing& spacing) {
  const std::int16_t qform_code = read_i16(h, 252, le);
  const std::int16_t sform_code = read_i16(h, 254, le);
  OrientationColumns m{};
  if (sform_code >= 1) {
    // srow_x, srow_y, srow_z at 280, 296, 312; entry j of each row belongs to
    // voxel axis j. The translations (fourth entries) are not needed.
    for (std::size_t j = 0; j < 3; ++j) {
      m[j][0] = read_f32(h, 280 + 4 * j, le);
      m[j][1] = read_f32(h, 296 + 4 * j, le);
      m[j][2] = read_f32(h, 312 + 4 * j, le);
    }
  } else if (qform_code >= 1) {
    const float b = read_f32(h, 256, le);  // quatern_b
    const float c = read_f32(h, 260, le);  // quatern_c
    const float d = read_f32(h, 264, le);  // quatern_d
    const float qfac = read_f32(h, 76, le);  // pixdim[0]
    if (!std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return std::nullopt;
    const float a = std::sqrt(std::max(0.0f, 1.0f - (b * b + c * c + d * d)));
    const float r[3][3] = {
        {a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
        {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
        {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - b * b - c * c}};
    const float handedness = qfac < 0.0f ? -1.0f : 1.0f;
    for (std::size_t j = 0; j < 3; ++j) {
      const float scale = spacing[j] * (j == 2 ? handedness : 1.0f);
      for (std::size_t i = 0; i < 3; ++i) m[j][i] = r[i][j] * scale;
    }
  } else {
    return std::nullopt;
  }
  for (const auto& column : m) {
    for (const float v : column) {
      if (!std::isfinite(v)) return std::nullopt;
    }
  }
  return m;
}

Result<NiftiHeader> parse_header(std::span<const std::uint8_t> h, const std::string& shown) {
  NiftiHeader header;
  // sizeof_hdr decides the byte order of every later field.
  const std::int32_t size_le = read_i32_raw(h, true);
  const std::int32_t size_be = read_i32_raw(h, false);
  if (size_le == static_cast<std::int32_t>(kHeaderSize)) {
    header.little_endian = true;
  } else if (size_be == static_cast<std::int32_t>(kHeaderSize)) {
    header.little_endian = false;
  } else {
    return make_error("Unsupported NIfTI header size (LE=" + std::to_string(size_le) +
                      ", BE=" + std::to_string(size_be) + "): " + shown);
  }
  const bool le = header.little_endian;

  const std::int16_t ndim = read_i16(h, 40, le);
  if (ndim < 2 || ndim > 7) {
    return make_error("Unsupported NIfTI ndim=" + std::to_string(ndim) + " in " + shown);
  }
  const std::int64_t nx = read_i16(h, 42, le);
  const std::int64_t ny = read_i16(h, 44, le);
  const std::int64_t nz = ndim >= 3 ? read_i16(h, 46, le) : 1;
  if (nx < 1 || ny < 1 || nz < 1) {
    return make_error("Invalid NIfTI dimensions [" + std::to_string(nx) + ", " + std::to_string(ny) +
                      ", " + std::to_string(nz) + "] in " + shown);
  }
  header.dims = {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny),
                 static_cast<std::size_t>(nz)};

  const std::int16_t datatype = read_i16(h, 70, le);
  const auto codec = voxel_codec(datatype);
  if (!codec) {
    return make_error("Unsupported NIfTI-1 datatype " + std::to_string(datatype) + " in " + shown);
  }
  header.codec = *codec;

  for (std::size_t i = 0; i < 3; ++i) header.spacing[i] = sanitized_spacing(read_f32(h, 80 + 4 * i, le));

  // vox_offset is stored as a float.
  const float vox_offset = read_f32(h, 108, le);
  if (!std::isfinite(vox_offset) || vox_offset < static_cast<float>(kHeaderSize)) {
    header.offset = kHeaderSize;
  } else {
    header.offset = saturating_cast<std::uint64_t>(vox_offset);
  }

  const float slope = read_f32(h, 112, le);
  const float inter = read_f32(h, 116, le);
  if (slope != 0.0f && std::isfinite(slope)) {
    header.slope = slope;
    header.inter = std::isfinite(inter) ? inter : 0.0f;
  }

  header.orientation = header_orientation(h, le, header.spacing);
  return header;
}

// ===========================================================================
// 4. Voxel bytes and their conversion

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<std::uint8_t, FreeDeleter>;

// The voxel bytes of a file, read or inflated whole before any float is
// allocated; the buffer is not zero-filled first.
struct VoxelBytes {
  MallocBytes block;
  const std::uint8_t* voxels = nullptr;  // first voxel byte (at vox_offset)
};

// Counts the remaining bytes of a source without keeping them (for the
// truncation message). Returns false on a source failure.
bool drain(ByteSource& source, std::uint64_t& total) {
  std::vector<std::uint8_t> scratch(kChunk);
  for (;;) {
    std::size_t got = 0;
    const ReadStatus status = source.read(scratch.data(), scratch.size(), got);
    total += got;
    if (status == ReadStatus::failed) return false;
    if (status == ReadStatus::end) return true;
  }
}

// What reading the voxel bytes from a source came to.
enum class FillStatus { complete, short_source, failed };

// Reads `size` bytes from the source into a buffer that grows with the data
// (doubling from 1 MiB, never beyond `size`), so a file that ends early costs
// about the bytes it really holds, not what its header declares. `got`
// receives the bytes obtained.
FillStatus fill_growing(ByteSource& source, std::size_t size, MallocBytes& out, std::size_t& got) {
  got = 0;
  std::size_t capacity = 0;
  while (got < size) {
    if (got == capacity) {
      const std::size_t next = std::min(size, std::max<std::size_t>(capacity * 2, std::size_t{1} << 20));
      auto* grown = static_cast<std::uint8_t*>(std::realloc(out.get(), next));
      if (grown == nullptr) throw std::bad_alloc();
      out.release();
      out.reset(grown);
      capacity = next;
    }
    std::size_t n = 0;
    const ReadStatus status = source.read(out.get() + got, std::min(capacity - got, kChunk * 16), n);
    got += n;
    if (status == ReadStatus::failed) return FillStatus::failed;
    if (status == ReadStatus::end) break;
  }
  return got == size ? FillStatus::complete : FillStatus::short_source;
}

// The fast path for compressed files: the first gzip member inflated in one
// call (libdeflate), used only when the gzip trailer's ISIZE says that the
// member holds the bytes the header needs and at most 64 KiB more, so the
// output stays bounded by the header's own size. Anything unexpected
// (several members, a wrong ISIZE, corrupt data) gives nothing, and the
// caller streams the file with zlib instead.
std::optional<VoxelBytes> inflate_whole_member(std::FILE* file, std::uint64_t file_size, std::uint64_t needed,
                                               std::uint64_t offset) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;  // larger volumes stream
  constexpr std::uint64_t kSlack = 64 * 1024;
  if (file_size < 18 || needed > kLimit || file_size > needed + needed / 4 + (1u << 20)) return std::nullopt;
  std::uint8_t trailer[4];
  if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file) != 4) return std::nullopt;
  const std::uint64_t isize = std::uint64_t(trailer[0]) | (std::uint64_t(trailer[1]) << 8) |
                              (std::uint64_t(trailer[2]) << 16) | (std::uint64_t(trailer[3]) << 24);
  if (isize < needed || isize > needed + kSlack) return std::nullopt;

  MallocBytes input(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(file_size))));
  VoxelBytes out;
  out.block.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(isize))));
  if (!input || !out.block) throw std::bad_alloc();
  std::rewind(file);
  if (std::fread(input.get(), 1, static_cast<std::size_t>(file_size), file) != file_size) return std::nullopt;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return std::nullopt;
  std::size_t in_used = 0, out_len = 0;
  const libdeflate_result rc =
      libdeflate_gzip_decompress_ex(d, input.get(), static_cast<std::size_t>(file_size), out.block.get(),
                                    static_cast<std::size_t>(isize), &in_used, &out_len);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || out_len < needed) return std::nullopt;
  out.voxels = out.block.get() + offset;
  return out;
}

template <class Raw, bool kSwap>
Raw load_raw(const std::uint8_t* p) {
  std::array<std::uint8_t, sizeof(Raw)> b;
  std::memcpy(b.data(), p, sizeof(Raw));
  if constexpr (kSwap) std::reverse(b.begin(), b.end());
  Raw v;
  std::memcpy(&v, b.data(), sizeof(Raw));
  return v;
}

template <class Raw>
float to_float(Raw v) {
  if constexpr (std::is_same_v<Raw, double>) {
    return narrow_to_float(v);  // out-of-range doubles become infinities, then 0
  } else {
    return static_cast<float>(v);  // exact up to 16 bits, nearest float above
  }
}

struct Scaling {
  float slope = 1.0f;
  float inter = 0.0f;
};

// One voxel: scaled by scl_slope/scl_inter when they are not the identity;
// a value that is not finite becomes 0. Integers convert to finite floats,
// so only scaled or floating-point data need the check.
template <class Raw, bool kSwap, bool kScaled>
float convert_one(const std::uint8_t* p, const Scaling& k) {
  float v = to_float(load_raw<Raw, kSwap>(p));
  if constexpr (kScaled) v = v * k.slope + k.inter;
  if constexpr (kScaled || std::is_floating_point_v<Raw>) v = std::isfinite(v) ? v : 0.0f;
  return v;
}

// Converts `count` voxels of one output row whose file voxels are at voxel
// indices first, first + step, ... of `raw`.
template <class Raw, bool kSwap, bool kScaled>
void convert_row(const std::uint8_t* raw, std::ptrdiff_t first, std::ptrdiff_t step, std::size_t count,
                 const Scaling& k, float* out) {
  constexpr auto kSize = static_cast<std::ptrdiff_t>(sizeof(Raw));
  if (step == 1 || step == -1) {
    // Contiguous in the file (vectorisable); a reversed row is turned round
    // while it is still in the cache.
    const std::ptrdiff_t low = step == 1 ? first : first - static_cast<std::ptrdiff_t>(count) + 1;
    const std::uint8_t* p = raw + low * kSize;
    for (std::size_t i = 0; i < count; ++i) out[i] = convert_one<Raw, kSwap, kScaled>(p + i * sizeof(Raw), k);
    if (step == -1) std::reverse(out, out + count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = convert_one<Raw, kSwap, kScaled>(raw + (first + static_cast<std::ptrdiff_t>(i) * step) * kSize, k);
}

using RowConverter = void (*)(const std::uint8_t*, std::ptrdiff_t, std::ptrdiff_t, std::size_t, const Scaling&,
                              float*);

template <class Raw>
RowConverter row_converter_for(bool swap, bool scaled) {
  if (swap) return scaled ? convert_row<Raw, true, true> : convert_row<Raw, true, false>;
  return scaled ? convert_row<Raw, false, true> : convert_row<Raw, false, false>;
}

RowConverter row_converter(std::int16_t code, bool swap, bool scaled) {
  switch (code) {
    case 2: return row_converter_for<std::uint8_t>(swap, scaled);
    case 256: return row_converter_for<std::int8_t>(swap, scaled);
    case 4: return row_converter_for<std::int16_t>(swap, scaled);
    case 512: return row_converter_for<std::uint16_t>(swap, scaled);
    case 8: return row_converter_for<std::int32_t>(swap, scaled);
    case 768: return row_converter_for<std::uint32_t>(swap, scaled);
    case 16: return row_converter_for<float>(swap, scaled);
    default: return row_converter_for<double>(swap, scaled);
  }
}

// Where each voxel of the final (RAS) grid comes from in the file: output
// voxel (X, Y, Z) reads file voxel start + X*step[0] + Y*step[1] + Z*step[2].
// The reorientation is applied while converting, so the volume is stored once.
struct Gather {
  VolumeDims dims{};  // output dims
  std::ptrdiff_t start = 0;
  std::array<std::ptrdiff_t, 3> step{};
};

Gather gather_for(const NiftiHeader& header, const std::optional<detail::RasPlan>& plan) {
  const auto& d = header.dims;
  const std::array<std::ptrdiff_t, 3> file_stride{1, static_cast<std::ptrdiff_t>(d[0]),
                                                  static_cast<std::ptrdiff_t>(d[0] * d[1])};
  Gather g;
  if (!plan) {
    g.dims = d;
    g.step = file_stride;
    return g;
  }
  g.dims = plan->dims;
  for (std::size_t w = 0; w < 3; ++w) {
    const std::ptrdiff_t s = file_stride[plan->source_axis[w]];
    if (plan->flip[w]) {
      g.start += static_cast<std::ptrdiff_t>(g.dims[w] - 1) * s;
      g.step[w] = -s;
    } else {
      g.step[w] = s;
    }
  }
  return g;
}

// Value and population membership (finite and non-zero after conversion) of
// every stored bit pattern of 8- or 16-bit integer voxels, by which the
// stored patterns give counts and range exactly.
struct CodeTable {
  std::vector<float> value;
  std::vector<std::uint8_t> member;
};

template <class Raw, bool kSwap, bool kScaled>
void fill_code_table(const Scaling& k, CodeTable& table) {
  static_assert(sizeof(Raw) <= 2);
  constexpr std::size_t kCodes = std::size_t{1} << (8 * sizeof(Raw));
  table.value.resize(kCodes);
  table.member.resize(kCodes);
  for (std::size_t code = 0; code < kCodes; ++code) {
    std::uint8_t bytes[2];
    const auto pattern = static_cast<std::uint16_t>(code);
    std::memcpy(bytes, &pattern, 2);
    if constexpr (sizeof(Raw) == 1) bytes[0] = static_cast<std::uint8_t>(code);
    const float v = convert_one<Raw, kSwap, kScaled>(bytes, k);
    table.value[code] = v;
    table.member[code] = v != 0.0f;
  }
}

template <class Raw>
void code_table_for(bool swap, bool scaled, const Scaling& k, CodeTable& table) {
  if (swap) {
    scaled ? fill_code_table<Raw, true, true>(k, table) : fill_code_table<Raw, true, false>(k, table);
  } else {
    scaled ? fill_code_table<Raw, false, true>(k, table) : fill_code_table<Raw, false, false>(k, table);
  }
}

// Range of unscaled integers stored in the host's byte order, whose converted
// values keep the order of the stored ones.
template <class Raw>
struct IntegerRange {
  Raw lo = std::numeric_limits<Raw>::max();
  Raw hi = std::numeric_limits<Raw>::lowest();
};

// Widens `range` by a run of such integers and returns how many are not zero
// (vectorisable).
template <class Raw>
std::size_t scan_integers(const std::uint8_t* p, std::size_t count, IntegerRange<Raw>& range) {
  std::size_t nonzero = 0;
  Raw lo = range.lo, hi = range.hi;
  for (std::size_t i = 0; i < count; ++i) {
    Raw v;
    std::memcpy(&v, p + i * sizeof(Raw), sizeof(Raw));
    nonzero += v != 0;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  range.lo = lo;
  range.hi = hi;
  return nonzero;
}

// Converts the voxels into the final grid and computes the volume statistics
// on the way, exactly as compute_volume_stats would over the finished volume.
// A few threads take output slices in turn. The sample is every stride-th
// population member in data order; once every slice's member count is known,
// the member number at which a slice starts tells which of its values the
// sequential walk would pick and where they go in the sample, so slices are
// sampled in parallel too.
//
// 8- and 16-bit integer data whose slices stay slices are counted first from
// the stored values (one read of the file bytes, with a table of what each
// value converts to), and each row is then converted and sampled while it is
// in the cache. Other data are
// converted with the counts and range of every row taken on the way, and
// sampled in a second pass.
void convert_and_measure(const NiftiHeader& header, const std::optional<detail::RasPlan>& plan, const Gather& g,
                         const std::uint8_t* raw, MriVolume& volume) {
  constexpr bool kHostLittle = std::endian::native == std::endian::little;
  const bool swap = header.little_endian != kHostLittle;
  const bool scaled = !(header.slope == 1.0f && header.inter == 0.0f);
  const RowConverter convert = row_converter(header.codec.code, swap, scaled);
  const Scaling scaling{header.slope, header.inter};
  const std::size_t nx = g.dims[0], ny = g.dims[1], nz = g.dims[2];
  const std::size_t slice = nx * ny;
  const std::size_t bpv = header.codec.bytes;
  float* data = volume.data.data();
  // Minimum and maximum are taken in data order, which decides between -0
  // and +0 when both are present and extreme; only floating-point data or a
  // negative-zero intercept can produce -0.
  const bool negative_zero_possible = header.codec.code == 16 || header.codec.code == 64 ||
                                      (scaled && header.inter == 0.0f && std::signbit(header.inter));
  const bool slices_stay = !plan || plan->source_axis[2] == 2;
  const bool by_stored_values = bpv <= 2 && slices_stay && !negative_zero_possible;
  const bool z_flipped = plan && plan->flip[2];

  // Unscaled integers in the host's byte order need no table.
  const bool plain_integers = by_stored_values && !scaled && !swap;
  CodeTable table;
  if (by_stored_values && !plain_integers) {
    switch (header.codec.code) {
      case 2: code_table_for<std::uint8_t>(swap, scaled, scaling, table); break;
      case 256: code_table_for<std::int8_t>(swap, scaled, scaling, table); break;
      case 4: code_table_for<std::int16_t>(swap, scaled, scaling, table); break;
      default: code_table_for<std::uint16_t>(swap, scaled, scaling, table); break;
    }
  }

  // Slices are handed out in runs of about 64 Ki voxels; a thread pays for
  // itself from about half a million voxels on.
  const std::size_t run = std::max<std::size_t>(1, (std::size_t{1} << 16) / std::max<std::size_t>(slice, 1));
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(slice * nz / (std::size_t{1} << 19), 1, std::min<std::size_t>(hardware, 8));

  std::vector<detail::FirstPass> per_slice(nz);  // by output slice
  std::vector<std::vector<std::uint8_t>> present(by_stored_values && !plain_integers ? threads : 0,
                                                 std::vector<std::uint8_t>(table.value.size(), 0));
  std::vector<IntegerRange<std::uint8_t>> ranges_u8(threads);
  std::vector<IntegerRange<std::int8_t>> ranges_i8(threads);
  std::vector<IntegerRange<std::int16_t>> ranges_i16(threads);
  std::vector<IntegerRange<std::uint16_t>> ranges_u16(threads);
  std::vector<std::size_t> members_before(nz), sample_at(nz + 1, 0);
  std::vector<float> sample;
  bool nonzero_only = false;
  std::size_t stride = 1;
  detail::FirstPass total;
  std::atomic<std::size_t> next_first{0}, next_second{0};

  auto join_counts = [&]() noexcept {
    if (plain_integers) {
      auto range = [&](const auto& ranges) {
        for (const auto& sc : ranges) {
          if (sc.lo > sc.hi) continue;  // a thread that took no slice
          total.lo = std::min(total.lo, static_cast<float>(sc.lo));
          total.hi = std::max(total.hi, static_cast<float>(sc.hi));
        }
      };
      switch (header.codec.code) {
        case 2: range(ranges_u8); break;
        case 256: range(ranges_i8); break;
        case 4: range(ranges_i16); break;
        default: range(ranges_u16); break;
      }
    } else if (by_stored_values) {
      std::vector<std::uint8_t>& seen = present[0];
      for (std::size_t t = 1; t < threads; ++t)
        for (std::size_t c = 0; c < seen.size(); ++c) seen[c] |= present[t][c];
      for (std::size_t c = 0; c < seen.size(); ++c) {
        if (seen[c] == 0) continue;
        total.lo = std::min(total.lo, table.value[c]);
        total.hi = std::max(total.hi, table.value[c]);
      }
    }
    for (const detail::FirstPass& p : per_slice) {
      total.n_finite += p.n_finite;
      total.n_nonzero += p.n_nonzero;
      if (!by_stored_values) {
        total.lo = std::min(total.lo, p.lo);
        total.hi = std::max(total.hi, p.hi);
      }
    }
    nonzero_only = total.n_nonzero > 0;
    stride = detail::sample_stride(nonzero_only ? total.n_nonzero : total.n_finite);
    // Members numbered 0, stride, 2 stride, ... are picked.
    std::size_t before = 0;
    for (std::size_t z = 0; z < nz; ++z) {
      members_before[z] = before;
      before += nonzero_only ? per_slice[z].n_nonzero : per_slice[z].n_finite;
      sample_at[z + 1] = (before + stride - 1) / stride;  // picks among members 0 .. before-1
    }
    try {
      sample.resize(sample_at[nz]);
    } catch (...) {
      sample_at.assign(nz + 1, 0);  // left empty; reported below
    }
  };
  std::barrier counted(static_cast<std::ptrdiff_t>(threads), join_counts);

  auto convert_slice = [&](std::size_t z, auto&& each_row) {
    for (std::size_t y = 0; y < ny; ++y) {
      float* row = data + nx * (y + ny * z);
      const std::ptrdiff_t first =
          g.start + static_cast<std::ptrdiff_t>(y) * g.step[1] + static_cast<std::ptrdiff_t>(z) * g.step[2];
      convert(raw, first, g.step[0], nx, scaling, row);
      each_row(row);
    }
  };
  auto for_runs = [&](std::atomic<std::size_t>& next, auto&& each_slice) {
    for (;;) {
      const std::size_t z0 = next.fetch_add(run);
      if (z0 >= nz) break;
      for (std::size_t z = z0; z < std::min(nz, z0 + run); ++z) each_slice(z);
    }
  };

  // A worker that fails (out of memory) still meets the others at the
  // barrier; the failure is raised on the caller's thread afterwards.
  std::atomic<bool> failed{false};
  auto guarded = [&](auto&& phase) {
    try {
      phase();
    } catch (...) {
      failed = true;
    }
  };
  auto work = [&](std::size_t thread) {
    std::vector<float> picks;
    auto sample_slice = [&](std::size_t z, auto&& walk) {
      if (sample_at[z + 1] == sample_at[z]) return false;
      picks.clear();
      walk((stride - members_before[z] % stride) % stride);
      std::copy(picks.begin(), picks.end(), sample.begin() + static_cast<std::ptrdiff_t>(sample_at[z]));
      return true;
    };
    if (by_stored_values) {
      // Counts from the stored values: file slice zf is output slice z. Only
      // which values occur matters for the range, so they are marked (a store
      // without a load: runs of equal values cost no dependency chain).
      guarded([&] {
        for_runs(next_first, [&](std::size_t zf) {
          std::uint8_t* seen = plain_integers ? nullptr : present[thread].data();
          const std::uint8_t* p = raw + zf * slice * bpv;
          std::size_t members = 0;
          if (plain_integers) {
            // The value is the stored integer: members are the non-zero ones.
            switch (header.codec.code) {
              case 2: members = scan_integers<std::uint8_t>(p, slice, ranges_u8[thread]); break;
              case 256: members = scan_integers<std::int8_t>(p, slice, ranges_i8[thread]); break;
              case 4: members = scan_integers<std::int16_t>(p, slice, ranges_i16[thread]); break;
              default: members = scan_integers<std::uint16_t>(p, slice, ranges_u16[thread]); break;
            }
          } else if (bpv == 1) {
            for (std::size_t i = 0; i < slice; ++i) {
              seen[p[i]] = 1;
              members += table.member[p[i]];
            }
          } else {
            for (std::size_t i = 0; i < slice; ++i) {
              std::uint16_t c;
              std::memcpy(&c, p + 2 * i, 2);
              seen[c] = 1;
              members += table.member[c];
            }
          }
          detail::FirstPass& s = per_slice[z_flipped ? nz - 1 - zf : zf];
          s.n_finite = slice;
          s.n_nonzero = members;
        });
      });
      counted.arrive_and_wait();
      guarded([&] {
        for_runs(next_second, [&](std::size_t z) {
          const bool sampled = sample_slice(z, [&](std::size_t until_next) {
            convert_slice(z, [&](const float* row) {
              until_next = detail::append_strided_sample({row, nx}, nonzero_only, stride, until_next, picks);
            });
          });
          if (!sampled) convert_slice(z, [](const float*) {});
        });
      });
      return;
    }
    guarded([&] {
      for_runs(next_first, [&](std::size_t z) {
        detail::FirstPass& s = per_slice[z];
        convert_slice(z, [&](const float* row) {
          const detail::FirstPass p = detail::first_pass({row, nx});
          s.n_finite += p.n_finite;
          s.n_nonzero += p.n_nonzero;
          s.lo = std::min(s.lo, p.lo);
          s.hi = std::max(s.hi, p.hi);
        });
      });
    });
    counted.arrive_and_wait();
    guarded([&] {
      for_runs(next_second, [&](std::size_t z) {
        sample_slice(z, [&](std::size_t until_next) {
          detail::append_strided_sample({data + slice * z, slice}, nonzero_only, stride, until_next, picks);
        });
      });
    });
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work, t);
      } catch (const std::system_error&) {
        // No more threads to be had: the ones running share the slices.
        for (std::size_t missing = t; missing < threads; ++missing) counted.arrive_and_drop();
        break;
      }
    }
    work(0);
  }
  if (failed) throw std::bad_alloc();

  if (total.n_finite == 0) {
    volume.min_value = volume.max_value = volume.p1 = volume.p99 = 0.0f;
    return;
  }
  if (sample.empty()) throw std::bad_alloc();
  if (negative_zero_possible && (total.lo == 0.0f || total.hi == 0.0f)) {
    const detail::FirstPass exact = detail::first_pass(volume.data);
    total.lo = exact.lo;
    total.hi = exact.hi;
  }
  const auto [p1, p99] = detail::sample_percentiles(sample);
  volume.min_value = total.lo;
  volume.max_value = total.hi;
  volume.p1 = p1;
  volume.p99 = p99;
}

// The finished volume from its voxel bytes: allocated only now that the
// bytes are complete, converted, measured, with its provenance.
MriVolume finish_volume(const NiftiHeader& header, const std::uint8_t* raw, const std::string& shown) {
  MriVolume volume;
  volume.spacing = header.spacing;
  std::optional<detail::RasPlan> plan;
  if (header.orientation) plan = detail::plan_ras_reorientation(header.dims, header.spacing, *header.orientation);
  if (plan) volume.spacing = plan->spacing;
  const Gather g = gather_for(header, plan);
  volume.dims = g.dims;
  detail::allocate_voxels(volume.data, g.dims[0] * g.dims[1] * g.dims[2]);
  convert_and_measure(header, plan, g, raw, volume);
  volume.source_path = shown;
  volume.from_dicom = false;
  return volume;
}

}  // namespace

// ===========================================================================
// 5. The reader

Result<MriVolume> MriVolume::load_nifti(const std::filesystem::path& path) {
  const std::string shown = path_to_text(path);
  const std::string name = to_lower_ascii(path_to_text(path.filename()));
  const bool gz_name = name.size() >= 3 && name.compare(name.size() - 3, 3, ".gz") == 0;

  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const std::string reason = system_error_text(errno);
    return make_error((gz_name ? "Failed to open " : "Failed to read ") + shown + ": " + reason);
  }

  std::array<std::uint8_t, kHeaderSize> head{};
  std::size_t head_len = 0;
  std::unique_ptr<ByteSource> source;
  bool compressed = gz_name;
  if (!gz_name) {
    // Any file whose content starts with the gzip magic bytes is inflated.
    PlainSource plain(file.get());
    if (!read_full(plain, head.data(), head.size(), head_len)) {
      return make_error("Failed to read " + shown + ": " + plain.error());
    }
    if (head_len >= 2 && head[0] == 0x1F && head[1] == 0x8B) {
      compressed = true;
      std::rewind(file.get());
      head_len = 0;
    }
  }
  if (compressed) {
    source = std::make_unique<GzipSource>(file.get());
    if (!read_full(*source, head.data(), head.size(), head_len)) {
      return make_error("Failed to decompress " + shown + ": " + source->error());
    }
  } else {
    source = std::make_unique<PlainSource>(file.get());
  }
  auto decompress_error = [&]() {
    return make_error("Failed to decompress " + shown + ": " + source->error());
  };
  auto read_error = [&]() {
    return compressed ? decompress_error() : make_error("Failed to read " + shown + ": " + source->error());
  };

  if (head_len < kHeaderSize) {
    return make_error("Invalid NIfTI-1 file (size " + std::to_string(head_len) +
                      " < 348 bytes): " + shown);
  }
  auto parsed = parse_header(head, shown);
  if (!parsed) return make_error(parsed.error());
  const NiftiHeader& header = *parsed;

  const std::uint64_t voxels = std::uint64_t{header.dims[0]} * header.dims[1] * header.dims[2];
  if (voxels > kMaxVoxels) {
    return make_error("Failed to read " + shown + ": volume of " + std::to_string(voxels) +
                      " voxels is too large");
  }
  const std::uint64_t data_bytes = voxels * header.codec.bytes;
  if (header.offset > std::numeric_limits<std::uint64_t>::max() - data_bytes) {
    return make_error("NIfTI offset + byte size overflow");
  }
  const std::uint64_t needed = header.offset + data_bytes;
  auto truncated = [&](std::uint64_t have) {
    return make_error("Truncated NIfTI-1 voxel data (" + std::to_string(have) + " < " +
                      std::to_string(needed) + ") in " + shown);
  };

  // Before allocating: a plain file must be long enough, and a gzip file
  // must be able to expand that far at deflate's maximum ratio.
  std::uint64_t consumed = kHeaderSize;
  struct stat st {};
  const bool have_size = ::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
  const auto file_size = have_size ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (have_size) {
    const bool short_plain = !compressed && file_size < needed;
    const bool short_gzip =
        compressed && file_size < std::numeric_limits<std::uint64_t>::max() / kMaxDeflateRatio &&
        file_size * kMaxDeflateRatio + 4096 < needed;
    if (short_plain) return truncated(file_size);
    if (short_gzip) {
      if (!drain(*source, consumed)) return decompress_error();
      return truncated(consumed);
    }
  }

  if (compressed && have_size) {
    if (auto whole = inflate_whole_member(file.get(), file_size, needed, header.offset)) {
      return finish_volume(header, whole->voxels, shown);
    }
    // Stream from the start again, past the header already read.
    std::rewind(file.get());
    source = std::make_unique<GzipSource>(file.get());
    std::size_t again = 0;
    if (!read_full(*source, head.data(), head.size(), again) || again < kHeaderSize) return decompress_error();
  }

  // Skip from the end of the header to vox_offset.
  std::vector<std::uint8_t> chunk(kChunk);
  while (consumed < header.offset) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), header.offset - consumed));
    std::size_t got = 0;
    if (!read_full(*source, chunk.data(), want, got)) return read_error();
    consumed += got;
    if (got < want) return truncated(consumed);
  }
  chunk = {};

  MallocBytes raw;
  std::size_t got = 0;
  const FillStatus status = fill_growing(*source, static_cast<std::size_t>(data_bytes), raw, got);
  consumed += got;
  if (status == FillStatus::failed) return read_error();
  if (status == FillStatus::short_source) return truncated(consumed);
  return finish_volume(header, raw.get(), shown);
}

}  // namespace cortexa
