#pragma once
// PDF 1.4 file assembly: the pages' content streams, one embedded TrueType
// font as a Type0 / CIDFontType2 font (Identity-H, CIDToGIDMap Identity) with
// its width array and ToUnicode map, every stream zlib-compressed.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cortexa/common/result.hpp"
#include "cortexa/documents/pdf_canvas.hpp"

namespace cortexa {

// A zlib stream (RFC 1950: header, deflate data, Adler-32) at `level`
// (the report uses 6). Error: "Не удалось сжать поток PDF: " + zlib's reason.
[[nodiscard]] Result<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> bytes, int level = 6);

// The width array W: "[gid [width] ...]" over the used glyphs.
std::string pdf_width_array(const FontMetricsCache& metrics);

// The ToUnicode CMap text over the used glyphs, in bfchar blocks of 100.
std::string pdf_to_unicode_cmap(const FontMetricsCache& metrics);

// The whole PDF file for `pages` (in order) drawn with the font of
// `font_bytes` registered in `metrics`. Objects: 1 catalog, 2 page tree,
// 3 Type0 font, 4 CID font, 5 descriptor, 6 font file, 7 ToUnicode, then
// page i at 8 + 2i and its contents at 9 + 2i. Error: a compression failure
// (see zlib_compress); raw bytes are never written as FlateDecode.
[[nodiscard]] Result<std::vector<std::uint8_t>> assemble_pdf_bytes(std::span<const std::uint8_t> font_bytes,
                                                                   const FontMetricsCache& metrics,
                                                                   std::span<const PdfPageCanvas> pages);

// "dd.mm.yyyy hh:mm UTC" for a time (seconds dropped; before 1970 counts as
// 1970-01-01 00:00), and for the current system clock.
std::string format_utc(std::chrono::system_clock::time_point time);
std::string format_utc_now();

}  // namespace cortexa
