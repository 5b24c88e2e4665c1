// PDF document assembly.
//
//   1. zlib streams
//   2. Font tables: width array W and the ToUnicode CMap
//   3. Objects, cross-reference table and trailer (PDF 1.4, sections 3.4.1-3.4.4)
//   4. The report font and its font-file stream
//   5. UTC timestamp

#include "cortexa/documents/pdf_document.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/paths.hpp"

namespace cortexa {

// ===========================================================================
// 1. zlib streams
// ===========================================================================

Result<std::vector<std::uint8_t>> zlib_compress(std::span<const std::uint8_t> bytes, int level) {
  const std::string prefix = "Не удалось сжать поток PDF: ";
  z_stream stream{};
  // Every exit after a successful init has to pass through deflateEnd, because the stream then
  // owns zlib's internal state.
  int status = deflateInit(&stream, level);
  if (status != Z_OK) return make_error(prefix + (stream.msg != nullptr ? stream.msg : zError(status)));
  // deflateBound gives the worst-case size for this input, so the single Z_FINISH call below can
  // end the stream without a loop that grows the output.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  // zlib's input pointer is not const-qualified, but deflate never writes through it.
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  status = deflate(&stream, Z_FINISH);
  if (status != Z_STREAM_END) {
    // Z_OK from a Z_FINISH call means the output filled up before the stream ended. It is reported
    // as Z_BUF_ERROR, since the text for Z_OK would name no error. The reason is copied before
    // deflateEnd releases the stream.
    const std::string reason = stream.msg != nullptr ? stream.msg : zError(status == Z_OK ? Z_BUF_ERROR : status);
    deflateEnd(&stream);
    return make_error(prefix + reason);
  }
  // The buffer was sized for the worst case; total_out is the number of bytes really written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

namespace {

constexpr std::size_t kWindow = 32 * 1024;    // the deflate window
constexpr std::size_t kMinPiece = 64 * 1024;  // below this, a thread costs more than it saves

// One piece as raw deflate data (no header, no trailer). Every piece but
// the last ends with a sync flush, so the next one starts on a byte edge;
// the last one ends the stream.
Result<std::vector<std::uint8_t>> deflate_piece(std::span<const std::uint8_t> dictionary,
                                                std::span<const std::uint8_t> piece, bool last, int level) {
  const std::string prefix = "Не удалось сжать поток PDF: ";
  z_stream stream{};
  // Negative window bits select raw deflate with a 32 KiB window. A zlib header or checksum inside
  // a piece would break the joined stream, so zlib_compress_parallel writes both once for the
  // whole.
  int status = deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return make_error(prefix + (stream.msg != nullptr ? stream.msg : zError(status)));
  // The dictionary is the input just before this piece, so matches may reach back across the cut.
  // A decoder has already produced those bytes by the time it gets here. The first piece has
  // nothing before it and passes an empty span.
  if (!dictionary.empty()) {
    // zlib's input pointers are not const-qualified, but deflate never writes through them.
    status = deflateSetDictionary(&stream, const_cast<Bytef*>(dictionary.data()),
                                  static_cast<uInt>(dictionary.size()));
    if (status != Z_OK) {
      deflateEnd(&stream);
      return make_error(prefix + zError(status));
    }
  }
  // The 16 spare bytes leave room for the empty stored block that a sync flush appends after the
  // data.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(piece.size())) + 16);
  stream.next_in = const_cast<Bytef*>(piece.data());
  stream.avail_in = static_cast<uInt>(piece.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A sync flush has no Z_STREAM_END to signal completion. It counts as complete only when all
  // input is consumed and output space is left over; a full buffer could mean that flushed bytes
  // are still pending.
  const bool done = last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  if (!done) {
    const std::string reason = stream.msg != nullptr ? stream.msg : zError(status == Z_OK ? Z_BUF_ERROR : status);
    deflateEnd(&stream);
    return make_error(prefix + reason);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// Cuts the input into nearly equal pieces, deflates each on its own thread and joins the results
// in order. Only the last piece carries the final-block mark, so a decoder reads the joined pieces
// as one stream. The bytes may differ from zlib_compress and with the number of threads, but they
// inflate to the same input.
Result<std::vector<std::uint8_t>> zlib_compress_parallel(std::span<const std::uint8_t> bytes, int level) {
  // hardware_concurrency may return 0 when the count is unknown; the outer max turns that into one
  // thread.
  const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(16, std::thread::hardware_concurrency()));
  // Rounding down keeps the average piece at 64 KiB or more: 200000 bytes give 3 pieces if there
  // are that many threads. Input under 128 KiB gives one piece and takes the serial path.
  const std::size_t pieces = std::max<std::size_t>(1, std::min(threads, bytes.size() / kMinPiece));
  if (pieces == 1) return zlib_compress(bytes, level);
  // Rounded up so that the pieces cover the whole input: 200000 bytes in 3 pieces give a step of
  // 66667, and the last piece has 66666 bytes.
  const std::size_t step = (bytes.size() + pieces - 1) / pieces;
  // Each slot starts as an error that its worker replaces. The vector never changes size while the
  // threads run and each thread writes only its own index, so no lock is needed.
  std::vector<Result<std::vector<std::uint8_t>>> parts(pieces, make_error(std::string()));
  {
    std::vector<std::thread> workers;
    workers.reserve(pieces);
    for (std::size_t i = 0; i < pieces; ++i) {
      workers.emplace_back([&, i] {
        const std::size_t begin = i * step;
        const std::size_t end = std::min(bytes.size(), begin + step);
        // At most 32 KiB of preceding input, and none for the first piece, where begin is 0.
        const std::size_t window = std::min(begin, kWindow);
        parts[i] = deflate_piece(bytes.subspan(begin - window, window), bytes.subspan(begin, end - begin),
                                 i + 1 == pieces, level);
      });
    }
    // All workers are joined before parts is read, and before the locals they capture by reference
    // go out of scope.
    for (std::thread& worker : workers) worker.join();
  }
  // RFC 1950: CMF 0x78 (deflate, 32 KiB window); FLG with the level's
  // FLEVEL bits and FCHECK making the pair a multiple of 31.
  const unsigned flevel = level == 6 || level == Z_DEFAULT_COMPRESSION ? 2 : level < 2 ? 0 : level < 6 ? 1 : 3;
  unsigned flags = flevel << 6;
  // At level 6 flags start at 0x80; 0x7880 leaves remainder 3, so 28 is added and the header
  // becomes 78 9C. A remainder of 0 adds 31, which still fits in the five FCHECK bits and leaves
  // FLEVEL untouched.
  flags += 31 - ((0x78u * 256 + flags) % 31);
  std::vector<std::uint8_t> out{0x78, static_cast<std::uint8_t>(flags)};
  for (auto& part : parts) {
    if (!part) return make_error(part.error());
    out.insert(out.end(), part->begin(), part->end());
  }
  // The checksum covers the uncompressed input as a whole, not the pieces. The inner call with
  // Z_NULL yields the Adler-32 start value.
  const uLong adler = adler32(adler32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
  // The zlib format stores the checksum with its most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((adler >> shift) & 0xFF));
  return out;
}

// ===========================================================================
// 2. Font tables
// ===========================================================================

namespace {

// The mask holds the value to 16 bits, so the result is exactly four digits, as the two-byte codes
// of the CMap require.
void append_hex4(std::string& out, unsigned value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFFu);
  out += digits;
}

// The character as UTF-16 code units, four hex digits each.
void append_utf16_hex(std::string& out, char32_t c) {
  // Characters above U+FFFF need a surrogate pair: U+1F600 gives v = 0xF600, whose upper ten bits
  // make D83D and lower ten bits DE00, written as D83DDE00.
  if (c >= 0x10000 && c <= 0x10FFFF) {
    const char32_t v = c - 0x10000;
    append_hex4(out, 0xD800u + static_cast<unsigned>(v >> 10));
    append_hex4(out, 0xDC00u + static_cast<unsigned>(v & 0x3FF));
  } else {
    append_hex4(out, static_cast<unsigned>(c));
  }
}

}  // namespace

// Builds entries of the form "36 [722] ", one per used glyph, keyed by glyph number. Glyph numbers
// can serve as CIDs because the font object maps CIDs to glyphs by identity. A glyph missing here
// is laid out by viewers at the default width /DW 500.
std::string pdf_width_array(const FontMetricsCache& metrics) {
  std::string w = "[";
  for (const auto& [glyph, used] : metrics.used_glyphs) {
    w += std::to_string(glyph) + " [" + std::to_string(used.width) + "] ";
  }
  w += "]";
  return w;
}

// Maps each used glyph code back to its character, which lets a viewer search and copy text
// although the pages hold glyph numbers. Like the width array it reads used_glyphs, so it has to
// run after the last text has been drawn with this cache.
std::string pdf_to_unicode_cmap(const FontMetricsCache& metrics) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  // PDF limits one bfchar block to 100 entries (PDF 1.4, section 5.9.2).
  auto it = metrics.used_glyphs.begin();
  std::size_t left = metrics.used_glyphs.size();
  while (left > 0) {
    // 250 glyphs give blocks of 100, 100 and 50; no glyphs give no block. The iterator runs on
    // from one block to the next, and left tells when to stop.
    const std::size_t block = left < 100 ? left : 100;
    cmap += std::to_string(block) + " beginbfchar\n";
    for (std::size_t i = 0; i < block; ++i, ++it) {
      cmap += '<';
      append_hex4(cmap, it->first);
      cmap += "> <";
      append_utf16_hex(cmap, it->second.character);
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
    left -= block;
  }
  cmap +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  return cmap;
}

// ===========================================================================
// 3. Objects and cross-reference table
// ===========================================================================

namespace {

// Builds the file in one buffer and numbers objects by the order in which they are added, starting
// at 1. Callers write references such as "5 0 R" as plain text, so adding, removing or reordering
// an object shifts the later numbers and every reference to them must follow.
class PdfWriter {
 public:
  explicit PdfWriter(std::size_t reserve) { out_.reserve(reserve); }

  void append(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void append(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  // "n 0 obj\n" body "\nendobj\n", recording the object's offset.
  void object(std::string_view body) {
    begin_object();
    append(body);
    append("\nendobj\n");
  }
  // The caller's dictionary must state /Length as data.size(); the newline before endstream is not
  // part of the data.
  void stream_object(std::string_view dictionary, std::span<const std::uint8_t> data) {
    begin_object();
    append(dictionary);
    append("\nstream\n");
    append(data);
    append("\nendstream\nendobj\n");
  }

  // The cross-reference table (one 20-byte entry per object) and trailer.
  std::vector<std::uint8_t> finish() {
    // Taken before the table is written, because startxref must hold the byte offset of the word
    // xref.
    const std::size_t xref = out_.size();
    const std::size_t count = offsets_.size();
    append("xref\n0 " + std::to_string(count + 1) + "\n");
    // Entry 0 is the head of the free list and belongs to no real object, which is why the counts
    // here and in /Size are one more than the number of objects.
    append("0000000000 65535 f \n");
    for (std::size_t offset : offsets_) {
      char entry[32];
      // The space before the newline is needed: it brings the entry to exactly 20 bytes, and
      // readers find an entry by multiplying its number by 20.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      append(entry);
    }
    append("trailer\n<< /Size " + std::to_string(count + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n");
    // The buffer is moved out, so the writer is spent after this call.
    return std::move(out_);
  }

 private:
  void begin_object() {
    // The offset is stored before the header is written, so it points at the object number. After
    // the push the vector's size is that number.
    offsets_.push_back(out_.size());
    append(std::to_string(offsets_.size()) + " 0 obj\n");
  }
  std::vector<std::uint8_t> out_;
  std::vector<std::size_t> offsets_;
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::vector<std::uint8_t>> assemble_pdf_bytes(std::span<const std::uint8_t> font_bytes,
                                                     const FontMetricsCache& metrics,
                                                     std::span<const PdfPageCanvas> pages) {
  // For the embedded font the stored stream spares a compression on each call; other fonts are
  // deflated here. The overload below takes over in both cases.
  if (auto stored = embedded_font_stream(font_bytes)) return assemble_pdf_bytes(font_bytes, *stored, metrics, pages);
  Result<std::vector<std::uint8_t>> font_stream = zlib_compress(font_bytes);
  if (!font_stream) return make_error(font_stream.error());
  return assemble_pdf_bytes(font_bytes, *font_stream, metrics, pages);
}

// Writes objects 1 to 7 in fixed order: catalog, page tree, Type0 font, CID font, descriptor, font
// file and ToUnicode map. Two objects per page follow. font_stream must be the zlib form of
// font_bytes, which is not checked here.
Result<std::vector<std::uint8_t>> assemble_pdf_bytes(std::span<const std::uint8_t> font_bytes,
                                                     std::span<const std::uint8_t> font_stream,
                                                     const FontMetricsCache& metrics,
                                                     std::span<const PdfPageCanvas> pages) {
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) kids += ' ';
    // Page i is object 8 + 2i and its content stream 9 + 2i, so two pages give "8 0 R 10 0 R". The
    // page loop below must add its objects in the same order.
    kids += std::to_string(8 + 2 * i) + " 0 R";
  }
  const std::string widths = pdf_width_array(metrics);
  const std::string cmap = pdf_to_unicode_cmap(metrics);
  Result<std::vector<std::uint8_t>> cmap_stream = zlib_compress(as_bytes(cmap));
  if (!cmap_stream) return make_error(cmap_stream.error());

  // The reserve is only an estimate to limit reallocation; the buffer can still grow beyond it.
  PdfWriter pdf(font_stream.size() + 16384);
  // Header; the comment's four bytes above 127 mark the file as binary.
  pdf.append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.object(
      "<< /Type /Font /Subtype /Type0 /BaseFont /CortexaUIFont /Encoding /Identity-H /DescendantFonts [4 0 R] "
      "/ToUnicode 7 0 R >>");
  pdf.object(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CortexaUIFont /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R /CIDToGIDMap /Identity /DW 500 /W " +
      widths + " >>");
  const auto& box = metrics.bbox;
  pdf.object("<< /Type /FontDescriptor /FontName /CortexaUIFont /Flags 32 /FontBBox [" + std::to_string(box[0]) + " " +
             std::to_string(box[1]) + " " + std::to_string(box[2]) + " " + std::to_string(box[3]) +
             "] /ItalicAngle 0 /Ascent " + std::to_string(metrics.ascent) + " /Descent " +
             std::to_string(metrics.descent) + " /CapHeight " + std::to_string(metrics.ascent) +
             " /StemV 80 /FontFile2 6 0 R >>");
  // /Length counts the compressed bytes in the file, /Length1 the font's size after decompression.
  pdf.stream_object("<< /Length " + std::to_string(font_stream.size()) + " /Length1 " +
                        std::to_string(font_bytes.size()) + " /Filter /FlateDecode >>",
                    font_stream);
  pdf.stream_object("<< /Length " + std::to_string(cmap_stream->size()) + " /Filter /FlateDecode >>", *cmap_stream);
  const std::string media_box = "[0 0 " + format_fixed(static_cast<double>(kPdfPageWidth), 2) + " " +
                                format_fixed(static_cast<double>(kPdfPageHeight), 2) + "]";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox " + media_box +
               " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(9 + 2 * i) + " 0 R >>");
    Result<std::vector<std::uint8_t>> content = zlib_compress(as_bytes(pages[i].content));
    // One page that fails to compress abandons the whole document; no partial PDF is returned.
    if (!content) return make_error(content.error());
    pdf.stream_object("<< /Length " + std::to_string(content->size()) + " /Filter /FlateDecode >>", *content);
  }
  return pdf.finish();
}

// ===========================================================================
// 4. The report font and its font-file stream
// ===========================================================================

std::optional<std::span<const std::uint8_t>> embedded_font_stream(std::span<const std::uint8_t> font_bytes) {
  // Both lookups run once, on the first call, and their results are kept for the life of the
  // process.
  static const std::optional<std::span<const std::uint8_t>> font = find_asset(kEmbeddedFontAsset);
  static const std::optional<std::span<const std::uint8_t>> stream =
      find_asset(std::string(kEmbeddedFontAsset) + ".zlib");
  // The sizes must be equal before std::equal runs, since it reads as many bytes from the asset as
  // font_bytes holds.
  if (!font || !stream || font_bytes.size() != font->size()) return std::nullopt;
  // The process's own copy is the asset itself; other callers may pass a copy.
  if (font_bytes.data() != font->data() && !std::equal(font_bytes.begin(), font_bytes.end(), font->begin())) {
    return std::nullopt;
  }
  return stream;
}

namespace {

// Size and modification time together identify a version of a font file without reading it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
};

// Uses the error_code overloads, so a missing or unreadable file gives nullopt instead of an
// exception.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return FileStamp{size, modified};
}

// Takes the first candidate that can be stamped, read and parsed as a font; the others are skipped
// silently. If none qualifies, the embedded font is used. A compression failure is returned as an
// error and does not move on to the next candidate.
Result<std::shared_ptr<const ReportFont>> read_report_font(std::span<const std::filesystem::path> candidates) {
  for (const auto& candidate : candidates) {
    // Stamped before the read: a file changed while it is read no longer
    // matches its stamp, so the next report reads it again.
    const std::optional<FileStamp> stamp = stamp_of(candidate);
    if (!stamp) continue;
    Result<std::string> bytes = read_file_bytes(candidate);
    if (!bytes) continue;
    auto font = std::make_shared<ReportFont>();
    font->owned_bytes.assign(bytes->begin(), bytes->end());
    // The parsed face is only a test and is dropped; write_report parses the bytes again for
    // drawing.
    if (!FontFace::from_bytes(font->owned_bytes)) continue;
    // A system font is as large as 1 MB; compressed in pieces side by side
    // and at zlib's fastest level, the first report does not wait for one
    // serial deflate of it (the stream is some 5 % larger than at level 6).
    Result<std::vector<std::uint8_t>> stream = zlib_compress_parallel(font->owned_bytes, Z_BEST_SPEED);
    if (!stream) return make_error(stream.error());
    font->path = candidate;
    font->file_size = stamp->size;
    font->modified = stamp->modified;
    font->owned_stream = std::move(*stream);
    // bytes and stream are views into the vectors owned by the same object. They are set after
    // both vectors are filled, because a later reallocation would leave them dangling.
    font->bytes = font->owned_bytes;
    font->stream = font->owned_stream;
    return std::shared_ptr<const ReportFont>(std::move(font));
  }
  // path stays empty here, and that is how ReportFontCache::get recognises the embedded font.
  auto font = std::make_shared<ReportFont>();
  if (auto embedded = find_asset(kEmbeddedFontAsset)) font->bytes = *embedded;
  if (auto stream = embedded_font_stream(font->bytes)) {
    font->stream = *stream;
  } else {
    Result<std::vector<std::uint8_t>> compressed = zlib_compress(font->bytes);
    if (!compressed) return make_error(compressed.error());
    font->owned_stream = std::move(*compressed);
    font->stream = font->owned_stream;
  }
  return std::shared_ptr<const ReportFont>(std::move(font));
}

}  // namespace

ReportFontCache::ReportFontCache(std::vector<std::filesystem::path> candidates) : candidates_(std::move(candidates)) {}

// The lock is held through reading and compressing, so callers arriving together wait and share
// one result. Replacing font_ does not disturb a report in progress, whose shared_ptr keeps the
// older font alive.
Result<std::shared_ptr<const ReportFont>> ReportFontCache::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (font_) {
    // The embedded font never changes; a system font is checked by its stamp.
    if (font_->path.empty()) return font_;
    // Only the file in use is checked. A candidate earlier in the list that appears later is not
    // noticed until this file changes or disappears.
    const std::optional<FileStamp> stamp = stamp_of(font_->path);
    if (stamp && stamp->size == font_->file_size && stamp->modified == font_->modified) return font_;
  }
  Result<std::shared_ptr<const ReportFont>> font = read_report_font(candidates_);
  // On failure font_ keeps its former value, and the next call tries again.
  if (!font) return font;
  font_ = *font;
  return font_;
}

ReportFontCache& process_report_fonts() {
  // Built on the first call and shared by the whole process, so the font is loaded when a report
  // first needs it.
  static ReportFontCache cache(
      std::vector<std::filesystem::path>(default_font_candidates().begin(), default_font_candidates().end()));
  return cache;
}

// ===========================================================================
// 5. UTC timestamp
// ===========================================================================

std::string format_utc(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // Times before 1970 are shown as the epoch. This also keeps the values below non-negative, so
  // plain integer division rounds the right way.
  const std::int64_t seconds = since_epoch < 0 ? 0 : static_cast<std::int64_t>(since_epoch);
  const std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  // Days to civil date (proleptic Gregorian): eras of 400 years (146097
  // days) counted from 1 March of year 0, 719468 days before 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  // Day within the era, 0 to 146096. For 1700000000 seconds, days is 19675, z is 739143, era is 5
  // and doe is 8658.
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365; the example gives 8653 / 365 = 23. The last term
  // matters only on an era's final day: for doe 146096 it gives 145999 / 365 = 399, where 146000
  // would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March, which puts the leap day last: 8658 - (8395 + 5 - 0) =
  // 258.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March follow a pattern of 153 days per five months. Here (5 * 258 + 2) / 153 = 8,
  // and the next line subtracts the 245 days before that month, giving day 14.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 to 9 is March to December, 10 and 11 are January and February; 8 gives November.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began the previous March, so they belong to the next
  // calendar year. The example ends as 14.11.2023.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[64];
  // Seconds are cut off, not rounded: a second_of_day of 80000 is 22:13:20 and prints as 22:13.
  std::snprintf(buffer, sizeof buffer, "%02lld.%02lld.%04lld %02lld:%02lld UTC", static_cast<long long>(day),
                static_cast<long long>(month), static_cast<long long>(year),
                static_cast<long long>(second_of_day / 3600), static_cast<long long>((second_of_day % 3600) / 60));
  return buffer;
}

std::string format_utc_now() { return format_utc(std::chrono::system_clock::now()); }

}  // namespace cortexa
