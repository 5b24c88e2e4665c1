// DICOM series reader for uncompressed single-frame greyscale MR images.
//
// Index:
//   1. Text and decimal-string values
//   2. Reading one file: the element scan (PS3.5 section 7), the attributes
//      a volume needs, pixel conversion
//   3. A folder: series grouping, slice order, common size, spacing,
//      window, orientation

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/imaging/dicom.hpp"
#include "cortexa/imaging/volume.hpp"

namespace cortexa {

// ===========================================================================
// 1. Text and decimal-string values

namespace {

bool is_dicom_padding(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A DS piece as a 32-bit float: optional sign ("+" is accepted), digits,
// fraction, exponent; the whole piece must be consumed.
std::optional<float> parse_float_piece(std::string_view piece) {
  if (piece.size() >= 2 && piece[0] == '+' && piece[1] != '-' && piece[1] != '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  const char* const first = piece.data();
  const char* const last = first + piece.size();
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range && end == last) {
    // from_chars leaves out-of-range values unset; the nearest float is
    // what the text means: an infinity for "1e60" (not finite, so callers
    // skip it) and a zero for "1e-50" (a number like any other).
    double wide = 0.0;
    const auto [wide_end, wide_ec] = std::from_chars(first, last, wide);
    if (wide_ec == std::errc() && wide_end == last) return narrow_to_float(wide);
    const auto exponent = piece.find_first_of("eE");
    if (exponent == std::string_view::npos || exponent + 1 >= piece.size() || piece[exponent + 1] != '-') {
      return std::nullopt;  // beyond even double's range upwards: an infinity
    }
    // A negative exponent beyond double's range: a DS of at most 16
    // characters (PS3.5 6.2) cannot hold a mantissa that large, so this is
    // an underflow.
    return piece[0] == '-' ? -0.0f : 0.0f;
  }
  if (ec != std::errc() || end != last) return std::nullopt;
  return v;
}

std::optional<std::int32_t> parse_int_piece(std::string_view piece) {
  if (piece.size() >= 2 && piece[0] == '+' && piece[1] != '-' && piece[1] != '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

std::string_view before_backslash(std::string_view text) {
  const auto cut = text.find('\\');
  return cut == std::string_view::npos ? text : text.substr(0, cut);
}

}  // namespace

std::string trim_dicom_text(std::string_view value) {
  const std::string text = sanitize_utf8(value);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_dicom_padding(text[begin])) ++begin;
  while (end > begin && is_dicom_padding(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::optional<std::vector<float>> parse_ds_vec(std::string_view value, std::size_t minimum_count) {
  const std::string text = trim_dicom_text(value);
  std::vector<float> numbers;
  std::string_view rest = text;
  for (;;) {
    const auto cut = rest.find('\\');
    const std::string_view piece = trim(rest.substr(0, cut));
    if (const auto v = parse_float_piece(piece); v && std::isfinite(*v)) numbers.push_back(*v);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (numbers.size() < minimum_count) return std::nullopt;
  return numbers;
}

std::optional<float> parse_ds_first(std::string_view value) {
  const std::string text = trim_dicom_text(value);
  const std::string_view piece = trim(before_backslash(text));
  const auto v = parse_float_piece(piece);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// ===========================================================================
// 2. Reading one file

namespace {

constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::size_t kDataStart = 132;  // 128-byte preamble + "DICM"

std::uint16_t u16_at(const std::string& b, std::size_t p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[p]) |
                                    (static_cast<std::uint8_t>(b[p + 1]) << 8));
}
std::uint32_t u32_at(const std::string& b, std::size_t p) {
  return std::uint32_t(static_cast<std::uint8_t>(b[p])) |
         (std::uint32_t(static_cast<std::uint8_t>(b[p + 1])) << 8) |
         (std::uint32_t(static_cast<std::uint8_t>(b[p + 2])) << 16) |
         (std::uint32_t(static_cast<std::uint8_t>(b[p + 3])) << 24);
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Explicit VRs whose header has 2 reserved bytes and a 32-bit length.
bool has_long_length(char a, char b) {
  static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                          "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* vr : kLong) {
    if (vr[0] == a && vr[1] == b) return true;
  }
  return false;
}

std::string error_text(int err) {
  return err != 0 ? std::generic_category().message(err) : std::string("input/output error");
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return make_error(error_text(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, sizeof(buffer), file.get());
    bytes.append(buffer, n);
    if (n < sizeof(buffer)) {
      if (std::ferror(file.get())) return make_error(error_text(errno));
      break;
    }
  }
  return bytes;
}

enum class VrMode { undecided, explicit_vr, implicit_vr };

// What the scan collected besides the slice's own fields.
struct ScanState {
  std::optional<std::string> transfer_syntax;
  VrMode mode = VrMode::undecided;
  std::size_t sequence_depth = 0;
  std::size_t item_depth = 0;
  std::uint16_t samples_per_pixel = 1;
  std::optional<std::uint16_t> bits_allocated;
  std::uint16_t pixel_representation = 0;
  float rescale_slope = 1.0f;
  float rescale_intercept = 0.0f;
  std::optional<std::uint16_t> rows;
  std::optional<std::uint16_t> columns;
  std::optional<std::pair<std::size_t, std::size_t>> pixel_data;  // offset, length
  bool thickness_taken = false;
};

// The data set's VR mode, decided from the Transfer Syntax UID (0002,0010).
Result<VrMode> mode_from_transfer_syntax(const std::string& uid) {
  if (uid == "1.2.840.10008.1.2") return VrMode::implicit_vr;
  if (uid == "1.2.840.10008.1.2.1") return VrMode::explicit_vr;
  if (uid == "1.2.840.10008.1.2.2") return make_error("Explicit VR Big Endian DICOM is not supported");
  // JPEG family (1.2.840.10008.1.2.4.x), RLE (1.2.840.10008.1.2.5) and the
  // deflated syntax (1.2.840.10008.1.2.1.99), whose data set would have to be
  // inflated before it could be scanned, are refused.
  if (uid.rfind("1.2.840.10008.1.2.4.", 0) == 0 || uid.rfind("1.2.840.10008.1.2.5", 0) == 0 ||
      uid == "1.2.840.10008.1.2.1.99") {
    return make_error("Compressed DICOM Transfer Syntax (" + uid + ") is not supported");
  }
  return VrMode::explicit_vr;
}

void interpret(std::uint16_t group, std::uint16_t element, std::string_view value, ScanState& st,
               ParsedDicomSlice& slice) {
  const auto u16_value = [&]() -> std::optional<std::uint16_t> {
    if (value.size() < 2) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(value[0]) |
                                      (static_cast<std::uint8_t>(value[1]) << 8));
  };
  const std::uint32_t tag = (std::uint32_t{group} << 16) | element;
  switch (tag) {
    case 0x00020010:  // Transfer Syntax UID
      st.transfer_syntax = trim_dicom_text(value);
      break;
    case 0x00180050:  // Slice Thickness
      if (const auto v = parse_ds_first(value); v && *v > 0.0f) {
        slice.slice_thickness = *v;
        st.thickness_taken = true;
      }
      break;
    case 0x0020000E:  // Series Instance UID
      slice.series_instance_uid = trim_dicom_text(value);
      break;
    case 0x00200013: {  // Instance Number
      const std::string text = trim_dicom_text(value);
      if (const auto v = parse_int_piece(trim(before_backslash(text)))) slice.instance_number = *v;
      break;
    }
    case 0x00200032:  // Image Position (Patient)
      if (const auto v = parse_ds_vec(value, 3)) slice.image_position = std::array<float, 3>{(*v)[0], (*v)[1], (*v)[2]};
      break;
    case 0x00200037:  // Image Orientation (Patient)
      if (const auto v = parse_ds_vec(value, 6)) {
        slice.image_orientation = std::array<float, 6>{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
      }
      break;
    case 0x00280002:  // Samples per Pixel
      if (const auto v = u16_value()) st.samples_per_pixel = *v;
      break;
    case 0x00280010:  // Rows
      if (const auto v = u16_value()) st.rows = *v;
      break;
    case 0x00280011:  // Columns
      if (const auto v = u16_value()) st.columns = *v;
      break;
    case 0x00280030: {  // Pixel Spacing: row spacing \ column spacing
      const std::string text = trim_dicom_text(value);
      const std::string_view all = text;
      const auto cut = all.find('\\');
      const auto first = parse_float_piece(trim(all.substr(0, cut)));
      std::optional<float> second;
      if (cut != std::string_view::npos) second = parse_float_piece(trim(before_backslash(all.substr(cut + 1))));
      if (first && std::isfinite(*first) && *first > 0.0f) {
        slice.row_spacing = *first;
        slice.column_spacing = (second && std::isfinite(*second) && *second > 0.0f) ? *second : *first;
      }
      break;
    }
    case 0x00280100:  // Bits Allocated
      if (const auto v = u16_value()) st.bits_allocated = *v;
      break;
    case 0x00280103:  // Pixel Representation
      if (const auto v = u16_value()) st.pixel_representation = *v;
      break;
    case 0x00281050:  // Window Center
      slice.window_center = parse_ds_first(value);
      break;
    case 0x00281051: {  // Window Width
      const auto v = parse_ds_first(value);
      slice.window_width = (v && *v > 0.0f) ? v : std::nullopt;
      break;
    }
    case 0x00281052:  // Rescale Intercept
      if (const auto v = parse_ds_first(value)) st.rescale_intercept = *v;
      break;
    case 0x00281053:  // Rescale Slope
      if (const auto v = parse_ds_first(value); v && *v != 0.0f) st.rescale_slope = *v;
      break;
    default:
      break;
  }
}

}  // namespace

Result<ParsedDicomSlice> parse_dicom_slice(const std::filesystem::path& path) {
  const std::string shown = path_to_text(path);
  auto read = read_whole_file(path);
  if (!read) return make_error("Failed to read DICOM " + shown + ": " + read.error());
  const std::string& b = *read;
  if (b.size() < kDataStart || b.compare(128, 4, "DICM") != 0) {
    return make_error("Not a valid DICOM Part 10 file (missing DICM header): " + shown);
  }

  ParsedDicomSlice slice;
  ScanState st;
  std::size_t pos = kDataStart;
  while (b.size() - pos >= 4) {
    const std::uint16_t group = u16_at(b, pos);
    const std::uint16_t element = u16_at(b, pos + 2);
    const std::size_t remaining = b.size() - pos;

    // Items and delimiters (group FFFE) carry a 32-bit length after the tag.
    if (group == 0xFFFE) {
      if (remaining < 8) break;
      const std::uint32_t length = u32_at(b, pos + 4);
      pos += 8;
      if (element == 0xE000 && length == kUndefinedLength) {
        ++st.item_depth;
      } else if (element == 0xE00D) {
        if (st.item_depth > 0) --st.item_depth;
      } else if (element == 0xE0DD) {
        if (st.sequence_depth > 0) --st.sequence_depth;
      } else if (length != kUndefinedLength) {
        if (length > b.size() - pos) break;
        pos += length;
      }
      continue;
    }

    bool explicit_here = true;
    if (group != 0x0002) {
      if (st.mode == VrMode::undecided) {
        if (st.transfer_syntax) {
          auto mode = mode_from_transfer_syntax(*st.transfer_syntax);
          if (!mode) return make_error(mode.error());
          st.mode = *mode;
        } else if (remaining >= 6) {
          // No transfer syntax: two upper-case letters after the tag look like
          // an explicit VR; an upper-case letter followed by a byte above 'Z'
          // looks like the low bytes of an implicit length.
          const char v0 = b[pos + 4];
          const char v1 = b[pos + 5];
          if (is_upper(v0) && is_upper(v1)) st.mode = VrMode::explicit_vr;
          else if (is_upper(v0) && static_cast<std::uint8_t>(v1) > 'Z') st.mode = VrMode::implicit_vr;
        }
      }
      explicit_here = st.mode == VrMode::explicit_vr;
    }

    std::size_t header = 8;
    std::uint32_t length = 0;
    bool is_sq = false;
    if (remaining < 8) break;
    if (explicit_here) {
      const char v0 = b[pos + 4];
      const char v1 = b[pos + 5];
      if (has_long_length(v0, v1)) {
        if (remaining < 12) break;
        header = 12;
        length = u32_at(b, pos + 8);
        is_sq = v0 == 'S' && v1 == 'Q';
      } else {
        length = u16_at(b, pos + 6);
      }
    } else {
      length = u32_at(b, pos + 4);
    }
    const std::size_t value_pos = pos + header;
    const bool top_level = st.sequence_depth == 0 && st.item_depth == 0;
    const bool pixel_data = group == 0x7FE0 && element == 0x0010;

    if (length == kUndefinedLength) {
      // Encapsulated (compressed) pixel data at the top level: nothing usable.
      if (top_level && pixel_data) break;
      ++st.sequence_depth;
      pos = value_pos;
      continue;
    }
    if (length > b.size() - value_pos) {
      if (top_level && pixel_data) return make_error("Truncated DICOM PixelData in " + shown);
      break;
    }
    if (top_level && !is_sq) {
      if (pixel_data) {
        st.pixel_data = std::make_pair(value_pos, static_cast<std::size_t>(length));
      } else {
        interpret(group, element, std::string_view(b).substr(value_pos, length), st, slice);
      }
    }
    pos = value_pos + length;
  }

  if (st.samples_per_pixel > 1) {
    return make_error("Unsupported DICOM SamplesPerPixel=" + std::to_string(st.samples_per_pixel) + " in " + shown);
  }
  if (!st.rows || *st.rows == 0) return make_error("Missing or invalid DICOM Rows (0028,0010) in " + shown);
  if (!st.columns || *st.columns == 0) return make_error("Missing or invalid DICOM Columns (0028,0011) in " + shown);
  if (!st.pixel_data) return make_error("Missing uncompressed DICOM PixelData (7FE0,0010) in " + shown);
  const std::size_t rows = *st.rows;
  const std::size_t columns = *st.columns;
  const std::size_t count = rows * columns;
  const auto [data_offset, data_length] = *st.pixel_data;
  std::size_t bytes_per_pixel = 0;
  if (st.bits_allocated) {
    if (*st.bits_allocated != 8 && *st.bits_allocated != 16) {
      return make_error("Unsupported DICOM BitsAllocated=" + std::to_string(*st.bits_allocated) + " in " + shown);
    }
    bytes_per_pixel = *st.bits_allocated / 8;
  } else if (data_length >= 2 * count) {
    bytes_per_pixel = 2;
  } else if (data_length >= count) {
    bytes_per_pixel = 1;
  } else {
    return make_error("Missing DICOM BitsAllocated and insufficient PixelData in " + shown);
  }
  const std::size_t needed = count * bytes_per_pixel;
  if (data_length < needed) {
    return make_error("DICOM PixelData shorter than Rows*Columns*" + std::to_string(bytes_per_pixel) + " (" +
                      std::to_string(data_length) + " < " + std::to_string(needed) + ") in " + shown);
  }

  // Pixels: rescaled in 32-bit float, rows stored bottom-up. Bits Stored and
  // High Bit are not consulted; only the first frame is read.
  const bool is_signed = st.pixel_representation != 0;
  const float slope = st.rescale_slope;
  const float intercept = st.rescale_intercept;
  slice.pixels.resize(count);
  const auto* src = reinterpret_cast<const std::uint8_t*>(b.data() + data_offset);
  for (std::size_t r = 0; r < rows; ++r) {
    float* out = slice.pixels.data() + columns * (rows - 1 - r);
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t i = r * columns + c;
      float raw;
      if (bytes_per_pixel == 2) {
        const auto u = static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        raw = is_signed ? static_cast<float>(static_cast<std::int16_t>(u)) : static_cast<float>(u);
      } else {
        raw = is_signed ? static_cast<float>(static_cast<std::int8_t>(src[i])) : static_cast<float>(src[i]);
      }
      const float v = raw * slope + intercept;
      out[c] = std::isfinite(v) ? v : 0.0f;
    }
  }
  slice.rows = rows;
  slice.columns = columns;
  if (!st.thickness_taken) slice.slice_thickness = 1.0f;
  slice.file_name = path.has_filename() ? path_to_text(path.filename()) : std::string();
  return slice;
}

// ===========================================================================
// 3. A folder

namespace {

using Vec3 = std::array<float, 3>;

Vec3 slice_normal(const std::array<float, 6>& o) {
  // n = r x c with r = (o0, o1, o2) the row direction, c = (o3, o4, o5).
  return {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
}

// Position along the slice normal, or the third coordinate without one.
float slice_key(const Vec3& position, const std::optional<Vec3>& normal) {
  if (!normal) return position[2];
  const Vec3& n = *normal;
  return position[0] * n[0] + position[1] * n[1] + position[2] * n[2];
}

// IEEE-754 total order of floats as a signed integer comparison.
std::int32_t total_order(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

std::optional<std::array<float, 6>> first_orientation(const std::vector<const ParsedDicomSlice*>& slices) {
  for (const ParsedDicomSlice* s : slices) {
    if (s->image_orientation) return s->image_orientation;
  }
  return std::nullopt;
}

// Sorts slices along the normal: with positions first (by key, total order),
// then instance number (missing = largest), then file name bytes.
void sort_slices(std::vector<const ParsedDicomSlice*>& slices, const std::optional<Vec3>& normal) {
  auto less = [&](const ParsedDicomSlice* a, const ParsedDicomSlice* b) {
    if (a->image_position.has_value() != b->image_position.has_value()) return a->image_position.has_value();
    if (a->image_position) {
      const std::int32_t ka = total_order(slice_key(*a->image_position, normal));
      const std::int32_t kb = total_order(slice_key(*b->image_position, normal));
      if (ka != kb) return ka < kb;
    }
    constexpr std::int32_t kMissing = std::numeric_limits<std::int32_t>::max();
    const std::int32_t ia = a->instance_number.value_or(kMissing);
    const std::int32_t ib = b->instance_number.value_or(kMissing);
    if (ia != ib) return ia < ib;
    return a->file_name < b->file_name;
  };
  std::stable_sort(slices.begin(), slices.end(), less);
}

std::optional<Vec3> normal_of(const std::vector<const ParsedDicomSlice*>& slices) {
  const auto o = first_orientation(slices);
  if (!o) return std::nullopt;
  return slice_normal(*o);
}

MriVolume finish_volume(VoxelGrid grid, const std::string& source) {
  MriVolume volume;
  volume.dims = grid.dims;
  volume.spacing = grid.spacing;
  volume.data = std::move(grid.data);
  const VolumeStats stats = compute_volume_stats(volume.data);
  volume.min_value = stats.min_value;
  volume.max_value = stats.max_value;
  volume.p1 = stats.p1;
  volume.p99 = stats.p99;
  volume.source_path = source;
  volume.from_dicom = true;
  return volume;
}

Result<MriVolume> load_dicom_file(const std::filesystem::path& path) {
  auto parsed = parse_dicom_slice(path);
  if (!parsed) return make_error(parsed.error());
  ParsedDicomSlice& s = *parsed;
  VoxelGrid grid{{s.columns, s.rows, 1}, {s.column_spacing, s.row_spacing, s.slice_thickness}, std::move(s.pixels)};
  MriVolume volume = finish_volume(std::move(grid), path_to_text(path));
  volume.window_center = s.window_center;
  volume.window_width = s.window_width;
  return volume;
}

Result<MriVolume> load_dicom_folder(const std::filesystem::path& folder) {
  const std::string shown = path_to_text(folder);
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return make_error("Failed to read DICOM directory " + shown + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const std::string name = to_lower(path_to_text(it->path().filename()));
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dcm") == 0) files.push_back(it->path());
  }
  if (files.empty()) return make_error("No .dcm files found in directory: " + shown);
  std::sort(files.begin(), files.end());

  std::vector<ParsedDicomSlice> parsed;
  std::string last_error;
  for (const auto& file : files) {
    auto slice = parse_dicom_slice(file);
    if (slice) parsed.push_back(std::move(*slice));
    else last_error = slice.error();
  }
  if (parsed.empty()) return make_error(last_error);

  // Series: files of one Series Instance UID (files without one form a group
  // of their own). The largest group is read; on a tie, the group holding
  // the slice that sorts first over all files.
  std::vector<const ParsedDicomSlice*> all;
  for (const auto& s : parsed) all.push_back(&s);
  std::map<std::optional<std::string>, std::size_t> group_sizes;
  for (const auto* s : all) ++group_sizes[s->series_instance_uid];
  std::size_t largest = 0;
  for (const auto& [uid, n] : group_sizes) largest = std::max(largest, n);
  sort_slices(all, normal_of(all));
  std::optional<std::string> chosen;
  for (const auto* s : all) {
    if (group_sizes[s->series_instance_uid] == largest) {
      chosen = s->series_instance_uid;
      break;
    }
  }
  // Back to path order within the chosen series, for the normal rule.
  std::vector<const ParsedDicomSlice*> series;
  for (const auto& s : parsed) {
    if (s.series_instance_uid == chosen) series.push_back(&s);
  }

  const auto orientation = first_orientation(series);
  const std::optional<Vec3> normal = orientation ? std::optional<Vec3>(slice_normal(*orientation)) : std::nullopt;
  sort_slices(series, normal);

  // Most common (rows, columns); a later slice with an equal count wins.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> size_counts;
  for (const auto* s : series) ++size_counts[{s->rows, s->columns}];
  std::pair<std::size_t, std::size_t> common{0, 0};
  std::size_t best = 0;
  for (const auto* s : series) {
    const std::size_t n = size_counts[{s->rows, s->columns}];
    if (n >= best) {
      best = n;
      common = {s->rows, s->columns};
    }
  }
  std::vector<const ParsedDicomSlice*> kept;
  for (const auto* s : series) {
    if (s->rows == common.first && s->columns == common.second) kept.push_back(s);
  }
  const std::size_t n = kept.size();
  const ParsedDicomSlice& first = *kept.front();

  VoxelGrid grid;
  grid.dims = {first.columns, first.rows, n};
  grid.data.reserve(first.columns * first.rows * n);
  for (const auto* s : kept) grid.data.insert(grid.data.end(), s->pixels.begin(), s->pixels.end());

  // z spacing: the median step between consecutive slice positions along the
  // normal; Slice Thickness only when no positions give a step (a thickness
  // differs from the spacing whenever slices have gaps or overlap).
  float z_spacing = first.slice_thickness;
  std::vector<float> steps;
  for (std::size_t k = 1; k < n; ++k) {
    if (!kept[k - 1]->image_position || !kept[k]->image_position) continue;
    const float d = std::fabs(slice_key(*kept[k]->image_position, normal) -
                              slice_key(*kept[k - 1]->image_position, normal));
    if (d > 0.0001f) steps.push_back(d);
  }
  if (!steps.empty()) {
    std::sort(steps.begin(), steps.end());
    z_spacing = steps[steps.size() / 2];
  }
  grid.spacing = {first.column_spacing, first.row_spacing, z_spacing};

  // Window: the middle slice's, else the first slice's that has one.
  auto pick = [&](auto member) -> std::optional<float> {
    if (const auto& v = kept[n / 2]->*member) return v;
    for (const auto* s : kept) {
      if (const auto& v = s->*member) return v;
    }
    return std::nullopt;
  };
  const auto window_center = pick(&ParsedDicomSlice::window_center);
  const auto window_width = pick(&ParsedDicomSlice::window_width);

  if (orientation && n > 1) {
    // Patient coordinates are LPS; RAS negates x and y. Stored rows run
    // bottom-up, against the column direction.
    const auto& o = *orientation;
    const Vec3& nv = *normal;
    const auto& sp = grid.spacing;
    const OrientationColumns columns{{{-o[0] * sp[0], -o[1] * sp[0], o[2] * sp[0]},
                                      {o[3] * sp[1], o[4] * sp[1], -o[5] * sp[1]},
                                      {-nv[0] * sp[2], -nv[1] * sp[2], nv[2] * sp[2]}}};
    grid = reorient_to_ras(std::move(grid), columns);
  }
  MriVolume volume = finish_volume(std::move(grid), shown);
  volume.window_center = window_center;
  volume.window_width = window_width;
  return volume;
}

}  // namespace

Result<MriVolume> MriVolume::load_dicom(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_regular_file(status)) return load_dicom_file(path);
  if (!ec && std::filesystem::is_directory(status)) return load_dicom_folder(path);
  return make_error("DICOM path is neither a file nor a directory: " + path_to_text(path));
}

}  // namespace cortexa
