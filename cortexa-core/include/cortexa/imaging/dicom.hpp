#pragma once
// Uncompressed DICOM Part 10 slices: the small parser behind
// MriVolume::load_dicom (cortexa/imaging/volume.hpp) and its decimal-string
// helpers. Single-frame greyscale images only; compressed transfer syntaxes,
// big-endian data and colour images are refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"

namespace cortexa {

// One decoded slice, before it is stacked into a volume.
struct ParsedDicomSlice {
  // rows*columns rescaled values, column fastest; file row r is stored at
  // row rows-1-r (bottom-up).
  std::vector<float> pixels;
  // The file's own name as UTF-8; empty when the path has none.
  std::string file_name;
  // Image Position (Patient) (0020,0032), patient coordinates (LPS), mm.
  std::optional<std::array<float, 3>> image_position;
  // Instance Number (0020,0013).
  std::optional<std::int32_t> instance_number;
  // Window Center (0028,1050), when finite.
  std::optional<float> window_center;
  // Window Width (0028,1051), when finite and > 0.
  std::optional<float> window_width;
  // Rows (0028,0010) and Columns (0028,0011), both >= 1.
  std::size_t rows = 0;
  std::size_t columns = 0;
  // Image Orientation (Patient) (0020,0037): row direction then column
  // direction, patient coordinates (LPS).
  std::optional<std::array<float, 6>> image_orientation;
  // Pixel Spacing (0028,0030) second value (x) and first value (y), mm; 1.0 by default.
  float column_spacing = 1.0f;
  float row_spacing = 1.0f;
  // Slice Thickness (0018,0050), mm; 1.0 when absent, unparsable or <= 0.
  float slice_thickness = 1.0f;
  // Series Instance UID (0020,000E); slices of different series are never
  // stacked together.
  std::optional<std::string> series_instance_uid;
};

// Reads one DICOM Part 10 file. Errors: "Failed to read DICOM {path}: {reason}",
// the missing-"DICM" message, refused transfer syntaxes, and the attribute and
// pixel-data checks, each naming the path where it applies.
[[nodiscard]] Result<ParsedDicomSlice> parse_dicom_slice(const std::filesystem::path& path);

// The finite numbers of a decimal-string (DS) value split at backslashes;
// nothing when fewer than `minimum_count` parse. Locale-independent.
std::optional<std::vector<float>> parse_ds_vec(std::string_view value, std::size_t minimum_count);

// The first number of a DS value (text before the first backslash); nothing
// when it is empty, unparsable or not finite.
std::optional<float> parse_ds_first(std::string_view value);

// The value as UTF-8 text (invalid bytes -> U+FFFD) without leading and
// trailing NUL, tab, line feed, form feed, carriage return and space.
std::string trim_dicom_text(std::string_view value);

}  // namespace cortexa
