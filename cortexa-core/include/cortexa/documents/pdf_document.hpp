#pragma once
// PDF 1.4 file assembly: the pages' content streams, one embedded TrueType
// font as a Type0 / CIDFontType2 font (Identity-H, CIDToGIDMap Identity) with
// its width array and ToUnicode map, every stream zlib-compressed.

#include <chrono>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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

// A zlib stream of `bytes` at `level` made in pieces side by side, for a
// large input such as a system font: each piece of at least 64 KiB is
// deflated on its own thread with the 32 KiB before it as its dictionary,
// and the raw deflate pieces are joined at byte-aligned sync-flush points
// (RFC 1951, 3.2.4) under one zlib header and the Adler-32 of the whole
// input. Other bytes than zlib_compress, the same bytes once inflated.
// Error: as zlib_compress.
[[nodiscard]] Result<std::vector<std::uint8_t>> zlib_compress_parallel(std::span<const std::uint8_t> bytes,
                                                                       int level = 6);

// The width array W: "[gid [width] ...]" over the used glyphs.
std::string pdf_width_array(const FontMetricsCache& metrics);

// The ToUnicode CMap text over the used glyphs, in bfchar blocks of 100.
std::string pdf_to_unicode_cmap(const FontMetricsCache& metrics);

// The whole PDF file for `pages` (in order) drawn with the font of
// `font_bytes` registered in `metrics`. Objects: 1 catalog, 2 page tree,
// 3 Type0 font, 4 CID font, 5 descriptor, 6 font file, 7 ToUnicode, then
// page i at 8 + 2i and its contents at 9 + 2i. Error: a compression failure
// (see zlib_compress); raw bytes are never written as FlateDecode.
// The embedded report font takes its build-time font-file stream; any other
// font is compressed here.
[[nodiscard]] Result<std::vector<std::uint8_t>> assemble_pdf_bytes(std::span<const std::uint8_t> font_bytes,
                                                                   const FontMetricsCache& metrics,
                                                                   std::span<const PdfPageCanvas> pages);

// The same with the font file's stream given: `font_stream` must be
// zlib_compress(font_bytes), which object 6 holds as it is.
[[nodiscard]] Result<std::vector<std::uint8_t>> assemble_pdf_bytes(std::span<const std::uint8_t> font_bytes,
                                                                   std::span<const std::uint8_t> font_stream,
                                                                   const FontMetricsCache& metrics,
                                                                   std::span<const PdfPageCanvas> pages);

// The embedded report font's font-file stream, deflated at build time with
// the same zlib settings as zlib_compress (so the same bytes), when
// `font_bytes` are that font's bytes; nullopt for any other font.
std::optional<std::span<const std::uint8_t>> embedded_font_stream(std::span<const std::uint8_t> font_bytes);

// A report font with its font-file stream, and where it came from.
struct ReportFont {
  std::filesystem::path path;  // empty for the embedded font
  std::uintmax_t file_size = 0;
  std::filesystem::file_time_type modified{};
  std::vector<std::uint8_t> owned_bytes;   // a system font's bytes
  std::vector<std::uint8_t> owned_stream;  // their zlib_compress
  std::span<const std::uint8_t> bytes;     // the whole TrueType file
  std::span<const std::uint8_t> stream;    // zlib_compress(bytes)
};

// The report font chosen from candidate files (the first that reads whole
// and parses as a face, else the embedded font), compressed once and kept:
// a system font is reused while its path, size and modification time are
// those it was read with, and read and compressed again once they change.
// The embedded font needs no compression. A font handed out stays valid
// for as long as its holder keeps it.
class ReportFontCache {
 public:
  explicit ReportFontCache(std::vector<std::filesystem::path> candidates);

  // Error: the compression failure of a system font (see zlib_compress).
  [[nodiscard]] Result<std::shared_ptr<const ReportFont>> get();

 private:
  std::vector<std::filesystem::path> candidates_;
  std::mutex mutex_;
  std::shared_ptr<const ReportFont> font_;
};

// The process's cache over default_font_candidates().
ReportFontCache& process_report_fonts();

// "dd.mm.yyyy hh:mm UTC" for a time (seconds dropped; before 1970 counts as
// 1970-01-01 00:00), and for the current system clock.
std::string format_utc(std::chrono::system_clock::time_point time);
std::string format_utc_now();

}  // namespace cortexa
