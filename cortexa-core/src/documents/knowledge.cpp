/*
 * Turns Markdown documents into a BM25 index of text chunks and answers queries with short, scored
 * snippets. Documents come from a folder tree or from the embedded corpus; each is cut at its
 * headings into title, section and text, and long section text is packed into pieces before it is
 * tokenised and counted. Chunks keep the order in which documents were added, and that order
 * decides ties in the ranking. The same tokenize call serves chunks and queries, so both sides are
 * compared term by term. Lengths are counted in Unicode scalar values, not bytes, so a Cyrillic
 * letter counts once.
 */
#include "cortexa/documents/knowledge.hpp"

// Index
//   1. Text helpers (scalar counts, lines, trimming)
//   2. Wiki links and line cleaning
//   3. Packing section text into pieces
//   4. Cutting a document (front matter, headings)
//   5. Finding documents in a folder tree
//   6. Building the engine (folder, embedded corpus)
//   7. Ranking and snippets

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>
#include <unordered_set>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/numbers.hpp"
#include "cortexa/common/paths.hpp"
#include "cortexa/common/sorting.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/tokens.hpp"

namespace cortexa {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// 1. Text helpers
// ---------------------------------------------------------------------------

// Largest piece that packing aims for, and the length below which a piece
// always takes one more line (so tiny pieces do not stand alone).
constexpr std::size_t kMaxPieceChars = 650;
// A piece of 119 characters still takes a line of up to 650, so a packed piece can reach 119 + 1 +
// 650 = 770 characters. The merge limit below allows the same maximum.
constexpr std::size_t kMinPieceChars = 120;
// A short tail is merged into the previous piece while the result stays
// below this length.
constexpr std::size_t kMergeLimitChars = 771;
// Cleaned section text of nine characters yields no chunk; ten characters are enough.
constexpr std::size_t kMinSectionChars = 10;
// Limit for the text of a search snippet, before the three dots that mark a cut.
constexpr std::size_t kSnippetChars = 320;

// Scalar values of valid UTF-8 (bytes that are not continuation bytes).
std::size_t scalar_count(std::string_view text) {
  // Continuation bytes have the top bits 10, so masking with 0xC0 leaves 0x80 for them alone. A
  // two-byte Cyrillic letter therefore adds one.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Lines split at "\n", one trailing "\r" removed from each; a final line
// break does not open an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty text gives no lines, "a\n" gives one, and "\n\n" gives two empty ones.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = last ? text.size() : end + 1;
  }
  return lines;
}

// Trailing Unicode white space removed.
std::string_view trim_end(std::string_view text) {
  // The result of trim must be a view into `text`: the pointer difference below is the size of the
  // leading white space in bytes. For "  ab " it is 2, so the kept prefix is 2 + 2 = 4 bytes and
  // the leading blanks stay.
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  const std::size_t end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
  return text.substr(0, end);
}

// Every character `c` removed from both ends.
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// `from` must not be empty, since an empty pattern is found again at every position and the loop
// would not end. The search resumes after the inserted text, so a replacement is not scanned
// again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Bytes of the UTF-8 form of one scalar value.
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Words separated by Unicode white space, as views into `text`, which must be
// valid UTF-8 (callers sanitise outside text first).
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t byte = 0;
  std::size_t word_start = std::string_view::npos;
  for (char32_t cp : decode_utf8(text)) {
    if (is_whitespace(cp)) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, byte - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = byte;
    }
    // Keeps the byte offset in step with the decoded character, so the views cut from `text` begin
    // and end on character boundaries.
    byte += utf8_length(cp);
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// ---------------------------------------------------------------------------
// 3. Packing
// ---------------------------------------------------------------------------

// Packs cleaned section text of more than kMaxPieceChars characters into
// pieces, line by line (see clean_markdown_text for what a line is).
std::vector<std::string> pack_pieces(std::string_view cleaned) {
  // Lines are collected in `current` until the next one no longer fits; an overlong line bypasses
  // `current` and writes its pieces directly. Pieces thus stay in text order only because
  // `current` is closed before such a line is handled.
  std::vector<std::string> pieces;
  std::string current;
  // Running length of `current` in characters, joining blanks included, so that the text is not
  // recounted for each line.
  std::size_t current_chars = 0;
  auto close_current = [&] {
    pieces.emplace_back(trim(current));
    current.clear();
    current_chars = 0;
  };

  for (std::string_view raw_line : split_lines(cleaned)) {
    const std::string_view line = trim(raw_line);
    const std::size_t line_chars = scalar_count(line);
    // With 500 characters held, a line of 149 still fits (500 + 1 + 149 = 650), while one of 150
    // closes the piece first. With only 100 held, a line of 600 is taken anyway and the piece
    // grows to 701.
    if (!current.empty() && current_chars >= kMinPieceChars &&
        current_chars + 1 + line_chars > kMaxPieceChars) {
      close_current();
    }
    if (line_chars <= kMaxPieceChars) {
      if (!current.empty()) {
        current += ' ';
        ++current_chars;
      }
      current += line;
      current_chars += line_chars;
      continue;
    }
    // An overlong line (a paragraph without breaks): pack its words greedily.
    if (!current.empty()) close_current();
    std::string running;
    std::size_t running_chars = 0;
    for (std::string_view word : split_whitespace(line)) {
      const std::size_t word_chars = scalar_count(word);
      if (running.empty()) {
        // A word is not split: one longer than kMaxPieceChars becomes a piece of its own, since
        // the next word cannot fit beside it.
        running = word;
        running_chars = word_chars;
      } else if (running_chars + 1 + word_chars <= kMaxPieceChars) {
        running += ' ';
        running += word;
        running_chars += 1 + word_chars;
      } else {
        pieces.emplace_back(trim(running));
        running = word;
        running_chars = word_chars;
      }
    }
    // The rest of the overlong line ends here, and the following line starts with an empty
    // `current`. Only a short tail at the very end of the text may still be added to this piece.
    if (!running.empty()) pieces.emplace_back(trim(running));
  }

  if (!current.empty()) {
    // A last piece of 650 characters takes a tail of 119 (650 + 1 + 119 = 770). A last piece of
    // 701 does not take a tail of 70, because 772 is over the limit, and the tail stands alone.
    if (current_chars < kMinPieceChars && !pieces.empty() &&
        scalar_count(pieces.back()) + 1 + current_chars < kMergeLimitChars) {
      pieces.back() += ' ';
      pieces.back() += current;
    } else {
      close_current();
    }
  }
  return pieces;
}

// ---------------------------------------------------------------------------
// 4. Cutting a document
// ---------------------------------------------------------------------------

// The file stem of the last path component, "_" as blanks; the whole name
// when there is no stem.
std::string default_title(std::string_view document_name) {
  // "notes/Foo_Bar.md" becomes "Foo Bar". For a name that ends in a slash the last component is
  // empty, so the whole name is used.
  const std::size_t slash = document_name.find_last_of('/');
  std::string_view component = slash == std::string_view::npos ? document_name : document_name.substr(slash + 1);
  std::string_view stem = component;
  if (component == "..") stem = {};
  // Only the last suffix goes, so "a.b.md" gives "a.b". A dot in first position does not start an
  // extension, and ".md" keeps its full name.
  const std::size_t dot = component.rfind('.');
  if (dot != std::string_view::npos && dot > 0) stem = component.substr(0, dot);
  std::string title(stem.empty() ? document_name : stem);
  std::replace(title.begin(), title.end(), '_', ' ');
  return title;
}

// A heading's text: wiki links resolved, bold marks removed, trimmed.
std::string clean_heading(std::string_view text) {
  std::string heading = strip_wiki_links(text);
  replace_all(heading, "**", "");
  return std::string(trim(heading));
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Collects body lines under the current title and section and turns them into chunks whenever a
// heading arrives. Call set_title before any heading, then heading and text_line in document
// order, then flush, and take last.
class DocumentCutter {
 public:
  explicit DocumentCutter(std::string title) : title_(std::move(title)), section_(title_) {}

  void heading(int level, std::string_view text) {
    // The buffered text belongs to the section before this heading, so it must be turned into
    // chunks before title_ or section_ change.
    flush();
    const std::string heading = clean_heading(text);
    // A heading that is empty after cleaning, such as "## ****", keeps the title and section in
    // force. It still separates chunks, because the text before it has been flushed.
    if (heading.empty()) return;
    if (level == 1) {
      title_ = heading;
      section_ = heading;
      // Without the reset, a level 3 heading under the new title would be prefixed with a level 2
      // heading from the previous one.
      level2_.reset();
    } else if (level == 2) {
      level2_ = heading;
      section_ = heading;
    } else {
      // "MRI" under the level 2 heading "Diagnosis" gives "Diagnosis — MRI". It is built from
      // level2_ and not from section_, so the next level 3 heading replaces this one instead of
      // being appended to it.
      section_ = level2_ ? *level2_ + " — " + heading : heading;
    }
  }

  void text_line(std::string_view line) {
    // Raw lines are kept with their breaks, because clean_markdown_text later decides line by line
    // what is a table row, a rule or text.
    buffer_ += line;
    buffer_ += '\n';
  }

  // Turns the buffered section text into triples and empties the buffer.
  void flush() {
    if (trim(buffer_).empty()) {
      buffer_.clear();
      return;
    }
    // Links are resolved before cleaning, because the bar in [[page|label]] would otherwise be
    // read as a cell border inside a table row.
    const std::string cleaned = clean_markdown_text(strip_wiki_links(buffer_));
    buffer_.clear();
    const std::size_t chars = scalar_count(cleaned);
    if (chars < kMinSectionChars) return;
    if (chars <= kMaxPieceChars) {
      chunks_.push_back({title_, section_, cleaned});
      return;
    }
    // Each piece of a long section repeats the same title and section, so every piece can be found
    // and shown without its neighbours.
    for (std::string& piece : pack_pieces(cleaned)) chunks_.push_back({title_, section_, std::move(piece)});
  }

  void set_title(std::string title) {
    // The section follows the title, so text before the first heading is filed under the
    // document's title in both fields.
    title_ = std::move(title);
    section_ = title_;
  }

  // Empties the cutter's list. Text still in the buffer is not part of the result, so flush has to
  // run first.
  std::vector<MarkdownChunk> take() { return std::move(chunks_); }

 private:
  std::string title_;
  std::string section_;
  // Last level 2 heading since the latest level 1 heading; no value when there has been none.
  std::optional<std::string> level2_;
  std::string buffer_;
  std::vector<MarkdownChunk> chunks_;
};

// ---------------------------------------------------------------------------
// 5. Finding documents
// ---------------------------------------------------------------------------

bool has_markdown_extension(const fs::path& path) {
  // Accepts ".md" in any mix of case. A file named just ".md" has no extension for std::filesystem
  // and is not taken.
  const std::string ext = path.extension().string();
  return ext.size() == 3 && ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

// Directory iteration has no defined order. Sorting makes the chunk order, and with it the order
// of equal scores, repeatable for the same tree.
void sort_paths(std::vector<fs::path>& paths) {
  // path::operator< compares component by component.
  std::stable_sort(paths.begin(), paths.end());
}

// `visited` holds the canonical form of every folder entered so far, so a
// link back to an ancestor (or two links to one folder) is walked once.
std::vector<fs::path> collect_from(const fs::path& folder, std::set<fs::path>& visited) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened counts as empty, so one unreadable subfolder does not stop the
  // walk of the others.
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    // Kept apart from `ec`, so that a failed check of one entry is not mistaken for a failure of
    // the iteration itself.
    std::error_code entry_ec;
    if (fs::is_directory(entry, entry_ec)) {  // follows links
      const fs::path canonical = fs::canonical(entry, entry_ec);
      // The folder is recorded before it is entered, so a link inside it that points back to it is
      // already known. An entry whose canonical path cannot be found is passed over.
      if (entry_ec || !visited.insert(canonical).second) continue;
      std::vector<fs::path> nested = collect_from(entry, visited);
      found.insert(found.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
    } else if (has_markdown_extension(entry)) {
      found.push_back(entry);
    }
  }
  // The nested lists are sorted already; sorting again puts subfolder files and this folder's own
  // files into one order by full path.
  sort_paths(found);
  return found;
}

// ---------------------------------------------------------------------------
// 6. Building the engine
// ---------------------------------------------------------------------------

// The embedded corpus, in its fixed order (not byte order: "Миастения"
// precedes "МРТ").
constexpr std::array<std::string_view, 18> kEmbeddedNames = {
    "00_Главный_Узел_Неврология.md",
    "Аутоиммунные_Заболевания_ЦНС.md",
    "Аутоиммунные_Энцефалиты.md",
    "Боковой_Амиотрофический_Склероз.md",
    "Болезнь_Альцгеймера.md",
    "Болезнь_Гентингтона.md",
    "Болезнь_Паркинсона.md",
    "Заболевания_Спектра_Оптиконейромиелита.md",
    "Исследование_Обнаружение_Рассеянного_Склероза_и_Классификация_Субтипов.md",
    "Клинические_Опросники_и_Шкалы.md",
    "Лабораторные_Биомаркеры_ЦСЖ.md",
    "Лобно_Височная_Деменция.md",
    "Миастения_Гравис.md",
    "МРТ_Биомаркеры_и_Нейровизуализация.md",
    "Мультимодальный_ИИ_в_Неврологии.md",
    "Нейродегенеративные_Заболевания.md",
    "Рассеянный_Склероз.md",
    "Синдром_Гийена_Барре.md",
};

// Accumulates documents into an engine: add_document once per document, in the order the chunks
// should have, then finish once. The average chunk length is set only by finish.
class IndexBuilder {
 public:
  void add_document(std::string_view name, std::string_view markdown) {
    std::vector<MarkdownChunk> triples = parse_markdown_chunks(name, markdown);
    // A document without any section text is not counted in doc_count. One with triples is counted
    // even if none of them yields a token.
    if (triples.empty()) return;
    ++engine_.doc_count;
    for (MarkdownChunk& triple : triples) {
      // Title and section are indexed with the text, so a query can match a chunk through its
      // headings alone. Before the first heading the section equals the title, and the title's
      // words count twice.
      std::string joined = triple.title;
      joined += ' ';
      joined += triple.section;
      joined += ' ';
      joined += triple.text;
      const std::vector<std::string> tokens = tokenize(joined);
      if (tokens.empty()) continue;
      ChunkEntry chunk;
      // `joined` has its own copy of the three texts, so they can be moved from the triple here,
      // but not earlier.
      chunk.source = std::string(name);
      chunk.title = std::move(triple.title);
      chunk.section = std::move(triple.section);
      chunk.text = std::move(triple.text);
      for (const std::string& token : tokens) ++chunk.term_freqs[token];
      // Counts chunks, not documents or occurrences. term_freqs has one entry per token, so a
      // chunk that uses a token five times adds one to doc_freqs.
      for (const auto& [token, count] : chunk.term_freqs) ++engine_.doc_freqs[token];
      chunk.token_count = static_cast<std::uint32_t>(tokens.size());
      total_tokens_ += tokens.size();
      engine_.chunks.push_back(std::move(chunk));
    }
  }

  MedRagEngine finish() && {
    // Two chunks of 30 and 50 tokens give 40. An index without chunks gets 1 instead of a division
    // by zero.
    engine_.avg_chunk_len = engine_.chunks.empty()
                                ? 1.0f
                                : static_cast<float>(total_tokens_) / static_cast<float>(engine_.chunks.size());
    return std::move(engine_);
  }

 private:
  MedRagEngine engine_;
  // Tokens of the chunks that were kept; chunks without tokens add nothing to the sum or to the
  // count it is divided by.
  std::size_t total_tokens_ = 0;
};

// ---------------------------------------------------------------------------
// 7. Ranking
// ---------------------------------------------------------------------------

// BM25 parameters: k1 and b.
constexpr float kK1 = 1.5f;
constexpr float kB = 0.75f;

// A key that is compared exactly, case included, and the search words it stands for. The views
// point at string literals, which live as long as the program.
struct DiagnosisQuery {
  std::string_view key;
  std::string_view query;
};

constexpr std::array<DiagnosisQuery, 6> kDiagnosisQueries = {{
    {"Control", "норма МРТ волюметрия биомаркеры гиппокамп MMSE"},
    {"ALS", "боковой амиотрофический склероз БАС ALSFRS моторная кора мотонейрон Gold Coast ФЖЕЛ"},
    {"Parkinsons",
     "болезнь Паркинсона черная субстанция UPDRS нигросома ласточкин хвост SWI MDS брадикинезия"},
    {"MCI", "умеренные когнитивные нарушения MCI MMSE MoCA гиппокамп риск деменции"},
    {"Alzheimers", "болезнь Альцгеймера гиппокамп деменция NIA-AA ATN амилоид тау MMSE MoCA MTA"},
    {"Multiple_Sclerosis",
     "рассеянный склероз McDonald DIS DIT демиелинизация EDSS олигоклональные T2 очаги ПИТРС"},
}};

// Looked up by subtype alone, whatever the diagnosis is; the words are appended to the query and
// do not replace it.
constexpr std::array<DiagnosisQuery, 4> kSubtypeExpansions = {{
    {"CIS", "клинически изолированный синдром КИС"},
    {"RRMS", "ремиттирующий РРС"},
    {"SPMS", "вторично прогрессирующий ВПРС"},
    {"PPMS", "первично прогрессирующий ППРС"},
}};

}  // namespace

// ---------------------------------------------------------------------------
// 2. Wiki links and line cleaning
// ---------------------------------------------------------------------------

std::string strip_wiki_links(std::string_view text) {
  // "[[Page_Name]]" becomes "Page Name" and "[[Page|my_label]]" becomes "my label". Underscores
  // outside links are left as they are.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("[[", pos);
    if (open == std::string_view::npos) break;
    out += text.substr(pos, open - pos);
    const std::size_t close = text.find("]]", open + 2);
    // No closing pair follows, so the brackets are plain text. Stepping past them lets the scan go
    // on, and the rest is copied unchanged.
    if (close == std::string_view::npos) {
      out += "[[";
      pos = open + 2;
      continue;
    }
    std::string_view body = text.substr(open + 2, close - open - 2);
    // The last bar counts: "[[a|b|c]]" gives "c", and "[[a|]]" gives nothing.
    const std::size_t bar = body.rfind('|');
    if (bar != std::string_view::npos) body = body.substr(bar + 1);
    std::string label(body);
    std::replace(label.begin(), label.end(), '_', ' ');
    out += label;
    pos = close + 2;
  }
  if (pos < text.size()) out += text.substr(pos);
  return out;
}

// Works line by line and returns the kept lines joined by single "\n", which is the form
// pack_pieces expects. The result is empty when no line has content.
std::string clean_markdown_text(std::string_view text) {
  std::string joined;
  for (std::string_view raw_line : split_lines(text)) {
    const std::string_view line = trim(raw_line);
    // Blank lines are paragraph breaks; they collapse into the single "\n"
    // that separates kept lines.
    if (line.empty()) continue;
    // Drops lines such as "|---|:--:|", and also rows whose cells are all empty. The line must
    // start with a bar, so a plain "---" is not caught here.
    if (line.front() == '|' && line.find_first_not_of("|-: \t") == std::string_view::npos) continue;  // table rule
    std::string cleaned(line);
    // Only double marks go; a single "*" or "_" stays. A <br> inside a table cell becomes "; ",
    // which keeps the cell's parts apart on one line.
    replace_all(cleaned, "**", "");
    replace_all(cleaned, "__", "");
    replace_all(cleaned, "`", "");
    replace_all(cleaned, "<br>", "; ");
    // The line may have consisted of marks alone, such as "**", and front() must not be called on
    // an empty string.
    if (!cleaned.empty() && cleaned.front() == '|') {
      std::string row;
      // Dropping the outer bars first, then skipping empty cells, turns "| a | | b |" into "a —
      // b".
      std::string_view cells = trim_char(cleaned, '|');
      std::size_t start = 0;
      while (start <= cells.size()) {
        std::size_t bar = cells.find('|', start);
        if (bar == std::string_view::npos) bar = cells.size();
        const std::string_view cell = trim(cells.substr(start, bar - start));
        if (!cell.empty()) {
          if (!row.empty()) row += " — ";
          row += cell;
        }
        start = bar + 1;
      }
      // `cells` is a view into `cleaned`, so the row is built in a separate string and replaces it
      // only after the last cell was read.
      cleaned = std::move(row);
    }
    if (cleaned.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += cleaned;
  }
  return std::string(trim(joined));
}

// Chunks come out in document order; a document without enough section text gives an empty list.
// The title is taken from the file name, then from the front matter, then from each level 1
// heading, the later source replacing the earlier.
std::vector<MarkdownChunk> parse_markdown_chunks(std::string_view document_name, std::string_view markdown) {
  // Files are checked for UTF-8 before they get here; other callers' text is
  // decoded lossily so that character counts and word splits stay defined.
  std::string sanitized;
  if (!is_valid_utf8(markdown)) {
    sanitized = sanitize_utf8(markdown);
    // From here `markdown` and all line views point into `sanitized`, which therefore has to live
    // until the end of the function.
    markdown = sanitized;
  }
  const std::vector<std::string_view> lines = split_lines(markdown);
  DocumentCutter cutter(default_title(document_name));

  std::size_t body_start = 0;
  // Front matter is recognised only when the very first line is "---"; anywhere later the same
  // line is a thematic break.
  if (!lines.empty() && trim(lines[0]) == "---") {
    std::size_t close = 1;
    while (close < lines.size() && trim(lines[close]) != "---") ++close;
    if (close == lines.size()) return {};  // never closed: all front matter
    // The loop does not stop at the first match, so the last non-empty title wins.
    for (std::size_t i = 1; i < close; ++i) {
      const std::string_view t = trim(lines[i]);
      if (!starts_with(t, "title:")) continue;
      std::string_view value = trim(t.substr(6));
      // Double quotes are removed before single ones, so both "Foo" and 'Foo' give Foo.
      value = trim_char(trim_char(value, '"'), '\'');
      if (!value.empty()) cutter.set_title(std::string(value));
    }
    body_start = close + 1;
  }

  for (std::size_t i = body_start; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trim(line);
    if (t == "---" || t == "***" || t == "___") continue;  // thematic breaks
    // The blank after the marks is required: "#tag" and "#### deeper" are body text. The
    // comparison uses the trimmed line, so an indented heading counts too.
    if (starts_with(t, "# ")) {
      cutter.heading(1, t.substr(2));
    } else if (starts_with(t, "## ")) {
      cutter.heading(2, t.substr(3));
    } else if (starts_with(t, "### ")) {
      cutter.heading(3, t.substr(4));
    } else {
      cutter.text_line(line);
    }
  }
  // No heading follows the last section, so without this call its text would be lost.
  cutter.flush();
  return cutter.take();
}

// The start folder goes into `visited` first, so a link to it from somewhere below does not walk
// the tree a second time.
std::vector<fs::path> collect_markdown_files(const fs::path& folder) {
  std::set<fs::path> visited;
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (!ec) visited.insert(canonical);
  return collect_from(folder, visited);
}

// Gives an empty engine when the path is not a folder or holds no Markdown files; errors are not
// reported separately.
MedRagEngine MedRagEngine::load_from_docs_dir(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return MedRagEngine{};
  const std::vector<fs::path> files = collect_markdown_files(folder);
  if (files.empty()) return MedRagEngine{};

  IndexBuilder builder;
  for (const fs::path& file : files) {
    Result<std::string> bytes = read_file_bytes(file);
    // Files that cannot be read or are not valid UTF-8 are skipped, and the others are still
    // indexed.
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    // Only the file name becomes the source, so files of the same name in different subfolders
    // show the same source in results.
    const std::string name = file.filename().string();
    builder.add_document(is_valid_utf8(name) ? std::string_view(name) : std::string_view("unknown.md"), *bytes);
  }
  return std::move(builder).finish();
}

MedRagEngine MedRagEngine::load_embedded_ru() {
  IndexBuilder builder;
  for (std::string_view name : kEmbeddedNames) {
    const std::optional<std::string_view> text = find_asset_text("docs/ru/" + std::string(name));
    // A name without an asset is skipped, and the remaining documents keep their relative order.
    if (!text) continue;
    builder.add_document(name, *text);
  }
  return std::move(builder).finish();
}

MedRagEngine MedRagEngine::load_from_docs_dir_or_embedded(const fs::path& folder) {
  MedRagEngine engine = load_from_docs_dir(folder);
  // The test is on chunks, not on files: a folder whose documents contain no usable text also
  // falls back to the embedded corpus.
  if (!engine.chunks.empty()) return engine;
  return load_embedded_ru();
}

std::vector<RagSnippet> MedRagEngine::search(std::string_view query, std::size_t top_k) const {
  if (top_k == 0 || chunks.empty()) return {};
  std::vector<std::string> terms;
  for (std::string& token : tokenize(query)) {
    // A word repeated in the query counts once and does not raise the score.
    if (std::find(terms.begin(), terms.end(), token) == terms.end()) terms.push_back(std::move(token));
  }
  if (terms.empty()) return {};

  // The number of chunks, the same unit in which doc_freqs counts.
  const float n = static_cast<float>(chunks.size());
  const float avg_len = std::max(avg_chunk_len, 1.0f);
  // idf depends on the term only; compute it once per query term.
  std::vector<float> idf(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const auto found = doc_freqs.find(terms[t]);
    const float df = found == doc_freqs.end() ? 0.0f : static_cast<float>(found->second);
    // Rare terms weigh more: with 10 chunks, a term found in one gives ln(1 + 9.5 / 1.5), about
    // 1.99, and a term found in all gives about 0.05. The added 1 keeps the value positive as long
    // as df does not exceed n.
    idf[t] = std::max(std::log(1.0f + (n - df + 0.5f) / (df + 0.5f)), 0.0f);
  }

  struct Scored {
    std::size_t index;
    float score;
  };
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ChunkEntry& chunk = chunks[i];
    // Longer chunks get a larger k and so less score per match. At average length k is 1.5 and a
    // single match counts idf × 1; at twice the average k is 2.625 and it counts about idf × 0.69.
    const float k = kK1 * ((1.0f - kB) + kB * static_cast<float>(chunk.token_count) / avg_len);
    float score = 0.0f;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto found = chunk.term_freqs.find(terms[t]);
      if (found == chunk.term_freqs.end() || found->second == 0) continue;
      const float tf = static_cast<float>(found->second);
      // Repetition has falling returns: at average length, three matches give 3 × 2.5 / 4.5, about
      // 1.67 times the idf, not three times.
      score += idf[t] * tf * (kK1 + 1.0f) / (tf + k);
    }
    // Chunks that contain no query term are left out, so fewer than top_k results may come back.
    if (score > 0.0f) scored.push_back({i, score});
  }
  // Stable: equal scores keep chunk order.
  stable_sort_by(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (scored.size() > top_k) scored.resize(top_k);

  std::vector<RagSnippet> snippets;
  snippets.reserve(scored.size());
  for (const Scored& s : scored) {
    const ChunkEntry& chunk = chunks[s.index];
    // Scores are rounded only for output, after sorting, so neighbours may show the same score
    // although they were ranked by a finer difference.
    snippets.push_back({chunk.source, chunk.title, chunk.section, make_concise_snippet(chunk.text, kSnippetChars),
                        round_to(s.score, 3)});
  }
  return snippets;
}

// A known diagnosis key is replaced by its prepared query; any other text is searched as it
// stands.
std::vector<RagSnippet> MedRagEngine::retrieve_for_diagnosis(std::string_view diagnosis,
                                                             std::optional<std::string_view> subtype,
                                                             std::size_t top_k) const {
  std::string query(diagnosis);
  for (const DiagnosisQuery& entry : kDiagnosisQueries) {
    if (entry.key == diagnosis) query = entry.query;
  }
  if (subtype) {
    // Stays empty for an unknown subtype, which then adds only its own name. "RRMS" adds its name
    // followed by the words from the table.
    std::string_view expansion;
    for (const DiagnosisQuery& entry : kSubtypeExpansions) {
      if (entry.key == *subtype) expansion = entry.query;
    }
    query += ' ';
    query += *subtype;
    query += ' ';
    query += expansion;
  }
  return search(query, top_k);
}

// Collapses white space to single blanks and shortens the text to max_chars characters. The three
// dots come on top, so a cut result can have max_chars + 3.
std::string make_concise_snippet(std::string_view text, std::size_t max_chars) {
  std::string sanitized;
  if (!is_valid_utf8(text)) {
    sanitized = sanitize_utf8(text);
    text = sanitized;
  }
  std::string collapsed;
  for (std::string_view word : split_whitespace(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  const std::u32string scalars = decode_utf8(collapsed);
  if (scalars.size() <= max_chars) return collapsed;

  std::size_t cut = max_chars;
  // Looks back for a blank, but not into the first half: for a limit of 320 it tries 320 down to
  // 161. Starting at 320 itself keeps a word that ends exactly at the limit. Without a blank in
  // that range the text is cut at 320, inside a word.
  for (std::size_t index = max_chars; index > max_chars / 2; --index) {
    if (is_whitespace(scalars[index])) {
      cut = index;
      break;
    }
  }
  std::string head = encode_utf8(std::u32string_view(scalars).substr(0, cut));
  head.resize(trim_end(head).size());
  head += "...";
  return head;
}

}  // namespace cortexa
