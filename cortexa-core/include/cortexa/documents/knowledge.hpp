#pragma once
// The local clinical knowledge engine: markdown documents (a folder tree or
// the Russian corpus compiled into the programs) cut into titled pieces of
// bounded length, indexed by token, and ranked with BM25 for a free-text
// question or a diagnosis.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cortexa {

// One indexed piece of a document.
struct ChunkEntry {
  std::string source;   // document file name (the stored name for the embedded corpus)
  std::string title;    // document title in force for the piece
  std::string section;  // heading, or "level-2 — level-3" heading pair
  std::string text;     // the piece's cleaned text
  std::unordered_map<std::string, std::uint32_t> term_freqs;  // token -> count in the piece
  std::uint32_t token_count = 0;  // tokens of "title section text", with repeats
};

// One retrieved passage.
struct RagSnippet {
  std::string source;
  std::string title;
  std::string section;
  std::string snippet;  // the chunk text shortened to at most 320 characters (+ "...")
  float score = 0.0f;   // BM25 score rounded to 3 decimals
};

// One (title, section, text) triple cut from a markdown document.
struct MarkdownChunk {
  std::string title;
  std::string section;
  std::string text;
};

// The knowledge engine; read-only once built, so it may be shared by readers.
struct MedRagEngine {
  std::vector<ChunkEntry> chunks;  // documents in load order, pieces in document order
  std::unordered_map<std::string, std::uint32_t> doc_freqs;  // token -> chunks containing it
  std::uint32_t doc_count = 0;  // documents that yielded at least one piece
  float avg_chunk_len = 0.0f;   // mean token_count; 1.0 when documents gave no piece, 0.0 when empty

  // Builds from the markdown files under `folder`; when they give no chunk,
  // builds from the embedded corpus instead. Never fails.
  static MedRagEngine load_from_docs_dir_or_embedded(const std::filesystem::path& folder);
  // Builds from the markdown files under `folder`; a missing folder, or one
  // without markdown files, gives the empty engine; unreadable or non-UTF-8
  // files are skipped. Never fails.
  static MedRagEngine load_from_docs_dir(const std::filesystem::path& folder);
  // Builds from the 18 embedded Russian documents, in their fixed order.
  static MedRagEngine load_embedded_ru();

  // At most `top_k` passages ranked by BM25 (k1 1.5, b 0.75) for `query`, best
  // first, equal scores in chunk order; only chunks sharing a token with the
  // query. Empty for k 0, an empty engine or a query without tokens.
  std::vector<RagSnippet> search(std::string_view query, std::size_t top_k) const;
  // search() with the engine's keyword query for a diagnosis key ("ALS",
  // "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"; any
  // other text is searched as given), extended by a multiple-sclerosis
  // subtype key ("CIS", "RRMS", "SPMS", "PPMS") and its keywords when given.
  std::vector<RagSnippet> retrieve_for_diagnosis(std::string_view diagnosis,
                                                 std::optional<std::string_view> subtype,
                                                 std::size_t top_k) const;
};

// Every file under `folder` (recursively, following links, each folder
// visited once by canonical path) whose extension is "md" in any case, sorted
// by path. Unreadable folders and entries contribute nothing.
std::vector<std::filesystem::path> collect_markdown_files(const std::filesystem::path& folder);

// Cuts one markdown document into (title, section, text) triples: front-matter
// "title:", "#"/"##"/"###" headings, cleaned section text packed into pieces
// of about 120 to 650 characters. `document_name` gives the default title
// (its file stem, "_" as blanks). A front matter never closed yields nothing.
std::vector<MarkdownChunk> parse_markdown_chunks(std::string_view document_name, std::string_view markdown);

// Replaces every "[[page|label]]" by "label" and "[[page_name]]" by
// "page name"; an unclosed "[[" is kept as written.
std::string strip_wiki_links(std::string_view text);

// Cleans section text line by line: drops table rules, bold/underline marks
// and back-ticks, "<br>" -> "; ", table rows -> cells joined by " — "; keeps
// the lines joined by "\n" (blank lines collapse) and trimmed.
std::string clean_markdown_text(std::string_view text);

// Collapses white space to single blanks; text longer than `max_chars`
// characters is cut at the last blank at or below `max_chars` (above half of
// it), else at `max_chars`, and gets "...".
std::string make_concise_snippet(std::string_view text, std::size_t max_chars);

}  // namespace cortexa
