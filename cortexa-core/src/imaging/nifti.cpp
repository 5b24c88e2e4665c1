// NIfTI-1 single-file reader (.nii, .nii.gz).
//
// Index:
//   1. Byte reading helpers
//   2. Byte sources: a plain file, or the first gzip member of a file,
//      inflated in bounded steps
//   3. Header (NIfTI-1 layout, 348 bytes)
//   4. Voxel conversion, streamed from the source into the final vector
//   5. Orientation (sform before qform) and the result
//
// The reader never holds more than the header, one 64 KiB chunk and the
// final float vector: the voxel bytes are converted as they arrive, so a
// small compressed file cannot make the reader allocate beyond the volume
// that its header declares, and that volume is capped before allocation.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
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
// 4. Voxel conversion

template <class Raw>
Raw load_raw(const std::uint8_t* p, bool swap) {
  std::array<std::uint8_t, sizeof(Raw)> b;
  std::memcpy(b.data(), p, sizeof(Raw));
  if (swap) std::reverse(b.begin(), b.end());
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

template <class Raw>
void convert_run(const std::uint8_t* p, std::size_t count, bool swap, bool scaled, float slope,
                 float inter, float* out, std::ptrdiff_t stride) {
  auto convert = [&](std::size_t i) {
    float v = to_float(load_raw<Raw>(p + i * sizeof(Raw), swap));
    if (scaled) v = v * slope + inter;
    return std::isfinite(v) ? v : 0.0f;
  };
  if (stride == 1) {
    for (std::size_t i = 0; i < count; ++i) out[i] = convert(i);
    return;
  }
  // Convert contiguously (vectorisable), then scatter.
  constexpr std::size_t kBlock = 1024;
  float block[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    for (std::size_t i = 0; i < n; ++i) block[i] = convert(start + i);
    float* o = out + static_cast<std::ptrdiff_t>(start) * stride;
    if (stride == -1) {
      std::reverse_copy(block, block + n, o - static_cast<std::ptrdiff_t>(n - 1));
    } else {
      for (std::size_t i = 0; i < n; ++i) o[static_cast<std::ptrdiff_t>(i) * stride] = block[i];
    }
  }
}

// Converts `count` whole voxels of `bytes` into out[0], out[stride], ...
void convert_voxels(const NiftiHeader& header, const std::uint8_t* bytes, std::size_t count, float* out,
                    std::ptrdiff_t stride) {
  constexpr bool kHostLittle = std::endian::native == std::endian::little;
  const bool swap = header.little_endian != kHostLittle;
  const bool scaled = !(header.slope == 1.0f && header.inter == 0.0f);
  const float s = header.slope, b = header.inter;
  switch (header.codec.code) {
    case 2: convert_run<std::uint8_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 256: convert_run<std::int8_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 4: convert_run<std::int16_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 512: convert_run<std::uint16_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 8: convert_run<std::int32_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 768: convert_run<std::uint32_t>(bytes, count, swap, scaled, s, b, out, stride); break;
    case 16: convert_run<float>(bytes, count, swap, scaled, s, b, out, stride); break;
    default: convert_run<double>(bytes, count, swap, scaled, s, b, out, stride); break;
  }
}

// Where each file voxel goes in the final (RAS) grid: the reorientation is
// applied while converting, so the volume is stored once.
struct Placement {
  VolumeDims file_dims{};
  std::ptrdiff_t base = 0;
  std::array<std::ptrdiff_t, 3> step{};
  std::size_t x = 0, y = 0, z = 0;  // file position of the next voxel

  void place(const NiftiHeader& header, const std::uint8_t* bytes, std::size_t count, float* data) {
    while (count > 0) {
      const std::size_t run = std::min(count, file_dims[0] - x);
      float* out = data + base + static_cast<std::ptrdiff_t>(x) * step[0] +
                   static_cast<std::ptrdiff_t>(y) * step[1] + static_cast<std::ptrdiff_t>(z) * step[2];
      convert_voxels(header, bytes, run, out, step[0]);
      bytes += run * header.codec.bytes;
      count -= run;
      x += run;
      if (x == file_dims[0]) {
        x = 0;
        if (++y == file_dims[1]) {
          y = 0;
          ++z;
        }
      }
    }
  }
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

// A buffer of decoded file bytes that is not zero-filled first.
struct RawBytes {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// The fast path for compressed files: the first gzip member inflated in one
// call (libdeflate), used only when the gzip trailer's ISIZE says that the
// member holds the bytes the header needs and at most 64 KiB more, so the
// output stays bounded by the header's own size. Anything unexpected
// (several members, a wrong ISIZE, corrupt data) gives nothing, and the
// caller streams the file with zlib instead.
std::optional<RawBytes> inflate_whole_member(std::FILE* file, std::uint64_t file_size, std::uint64_t needed) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;  // larger volumes stream
  constexpr std::uint64_t kSlack = 64 * 1024;
  if (file_size < 18 || needed > kLimit || file_size > needed + needed / 4 + (1u << 20)) return std::nullopt;
  std::uint8_t trailer[4];
  if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(trailer, 1, 4, file) != 4) return std::nullopt;
  const std::uint64_t isize = std::uint64_t(trailer[0]) | (std::uint64_t(trailer[1]) << 8) |
                              (std::uint64_t(trailer[2]) << 16) | (std::uint64_t(trailer[3]) << 24);
  if (isize < needed || isize > needed + kSlack) return std::nullopt;

  std::vector<std::uint8_t> input(static_cast<std::size_t>(file_size));
  std::rewind(file);
  if (std::fread(input.data(), 1, input.size(), file) != input.size()) return std::nullopt;
  RawBytes out;
  out.bytes.reset(new std::uint8_t[static_cast<std::size_t>(isize)]);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return std::nullopt;
  std::size_t in_used = 0, out_len = 0;
  const libdeflate_result rc = libdeflate_gzip_decompress_ex(d, input.data(), input.size(), out.bytes.get(),
                                                             static_cast<std::size_t>(isize), &in_used, &out_len);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || out_len < needed) return std::nullopt;
  out.size = out_len;
  return out;
}

// Statistics and provenance of a finished NIfTI volume.
MriVolume finish_volume(MriVolume volume, const std::string& shown) {
  const VolumeStats stats = compute_volume_stats(volume.data);
  volume.min_value = stats.min_value;
  volume.max_value = stats.max_value;
  volume.p1 = stats.p1;
  volume.p99 = stats.p99;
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

  // The final grid: RAS when the header carries a usable orientation.
  MriVolume volume;
  volume.dims = header.dims;
  volume.spacing = header.spacing;
  Placement placement;
  placement.file_dims = header.dims;
  placement.step = {1, static_cast<std::ptrdiff_t>(header.dims[0]),
                    static_cast<std::ptrdiff_t>(header.dims[0] * header.dims[1])};
  if (header.orientation) {
    if (const auto plan = detail::plan_ras_reorientation(header.dims, header.spacing, *header.orientation)) {
      volume.dims = plan->dims;
      volume.spacing = plan->spacing;
      placement.base = plan->base;
      placement.step = plan->step;
    }
  }
  if (compressed && have_size) {
    if (auto whole = inflate_whole_member(file.get(), file_size, needed)) {
      detail::allocate_voxels(volume.data, static_cast<std::size_t>(voxels));
      placement.place(header, whole->bytes.get() + header.offset, static_cast<std::size_t>(voxels),
                      volume.data.data());
      return finish_volume(std::move(volume), shown);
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

  detail::allocate_voxels(volume.data, static_cast<std::size_t>(voxels));
  const std::size_t bpv = header.codec.bytes;
  const std::size_t chunk_voxels = chunk.size() / bpv;
  std::size_t done = 0;
  while (done < voxels) {
    const std::size_t count = std::min<std::size_t>(chunk_voxels, static_cast<std::size_t>(voxels) - done);
    std::size_t got = 0;
    if (!read_full(*source, chunk.data(), count * bpv, got)) return read_error();
    consumed += got;
    if (got < count * bpv) return truncated(consumed);
    placement.place(header, chunk.data(), count, volume.data.data());
    done += count;
  }

  return finish_volume(std::move(volume), shown);
}

}  // namespace cortexa
