/*
 * Writes whole clinical reports to temporary folders and reads them back, as page content streams
 * inflated here and as text, word boxes, fonts and images from qpdf and poppler. Fixtures supply a
 * full and a minimal result; single tests then change one part, such as long texts, absent lesion
 * figures or another font, and check what is printed and where. check_with_tools holds the checks
 * shared by the tests that have the external programs, while the tests of raw drawing commands and
 * of failures run without them. Positions are in PDF points on a 595.28 by 841.89 page.
 */
#include "cortexa/documents/pdf_report.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cortexa/common/assets.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/anonymizer.hpp"
#include "cortexa/documents/pdf_canvas.hpp"
#include "documents/report_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

namespace fs = std::filesystem;

using test::attribution;
using test::counterfactual;
using test::full_input;
using test::full_result;
using test::volumetry;

// Sets just the diagnosis and conformal fields. Phenotype, attributions and counterfactuals keep
// their defaults, so the sections built from them should be left out, and the single-class set
// makes the prediction unambiguous.
ClinicalResult minimal_result() {
  ClinicalResult r;
  r.diagnosis = "Control";
  r.confidence_pct = 64;
  r.category = "Норма";
  r.severity = "Нет";
  r.conformal.coverage_guarantee = "90%";
  r.conformal.alpha = 0.1f;
  r.conformal.prediction_set = {"Control"};
  r.conformal.clinical_recommendation = "Наблюдение.";
  return r;
}

// Returns an empty string on failure instead of failing the test, because page_contents hands it
// each stream it finds and drops those without page text. Output above 4 MiB counts as a failure
// too.
std::string inflate(std::string_view data) {
  std::vector<std::uint8_t> out(1 << 22);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())) !=
      Z_OK) {
    return {};
  }
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// The decompressed page content streams, in file order (= page order).
std::vector<std::string> page_contents(const std::string& pdf) {
  std::vector<std::string> pages;
  std::size_t at = 0;
  // The 8 skips the "stream" line with both its newlines. The next search starts at "endstream",
  // which the pattern cannot match; if that were absent, `at` would become npos and the loop would
  // end.
  while ((at = pdf.find("\nstream\n", at)) != std::string::npos) {
    const std::size_t start = at + 8;
    const std::size_t end = pdf.find("\nendstream", start);
    const std::string text = inflate(std::string_view(pdf).substr(start, end - start));
    // Page streams draw text with font F1, so this mark tells them from the font file and the
    // ToUnicode map.
    if (text.find("BT /F1") != std::string::npos) pages.push_back(text);
    at = end;
  }
  return pages;
}

bool have_tools() {
  return test::have_program("qpdf") && test::have_program("pdffonts") && test::have_program("pdftotext") &&
         test::have_program("pdftoppm");
}

// Page 0 means the whole document; any positive number sets the first and last page to that one.
std::string pdf_text(const fs::path& pdf, int page = 0) {
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return test::run_command("pdftotext -enc UTF-8" + range + " " + test::shell_quote(pdf.string()) + " -").output;
}

struct WordBox {
  double x_min, y_min, x_max, y_max;
  std::string text;
};

// The words of each page with their boxes, as pdftotext -bbox places them.
std::vector<std::vector<WordBox>> word_boxes(const fs::path& pdf) {
  const test::CommandResult bbox =
      test::run_command("pdftotext -bbox -enc UTF-8 " + test::shell_quote(pdf.string()) + " -");
  const std::regex word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  std::vector<std::vector<WordBox>> pages;
  std::istringstream lines(bbox.output);
  for (std::string line; std::getline(lines, line);) {
    // Each page tag opens a new list, so a page without words still keeps its place in the result.
    // Word lines are added to the latest page, and lines that match neither pattern are skipped.
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    std::smatch m;
    if (pages.empty() || !std::regex_search(line, m, word)) continue;
    pages.back().push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return pages;
}

// Two word boxes overlap when they share more than a hairline both across
// and down the page.
bool overlap(const WordBox& a, const WordBox& b) {
  // A negative difference means a gap. Boxes at 10 to 20 and 19.8 to 30 share 0.2 points, which
  // still passes as touching; both directions must exceed the slack, so words side by side on one
  // line do not count.
  constexpr double kSlack = 0.25;
  return std::min(a.x_max, b.x_max) - std::max(a.x_min, b.x_min) > kSlack &&
         std::min(a.y_max, b.y_max) - std::max(a.y_min, b.y_min) > kSlack;
}

// The checks every written report must pass with the independent tools.
void check_with_tools(const fs::path& pdf, int pages) {
  const std::string path = test::shell_quote(pdf.string());
  const test::CommandResult check = test::run_command("qpdf --check " + path + " 2>&1");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;

  const test::CommandResult fonts = test::run_command("pdffonts " + path);
  std::vector<std::string> rows;
  std::istringstream lines(fonts.output);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Fatal because rows[2] is read next. ASSERT leaves only this helper, so the calling test
  // carries on with its own checks.
  ASSERT_EQ(rows.size(), 3u) << fonts.output;  // two header lines, one font
  EXPECT_TRUE(std::regex_search(rows[2], std::regex("^CortexaUIFont +CID TrueType +Identity-H +yes +no +yes ")))
      << rows[2];

  const test::CommandResult info = test::run_command("pdfinfo " + path);
  // The newlines on both sides tie the match to the whole line, so that 2 pages cannot match 20.
  EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPages: +" + std::to_string(pages) + "\n"))) << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("\nPage size: +595.28 x 841.89 pts"))) << info.output;

  // Every word lies inside the page's width, and no two words of a page
  // overlap.
  const std::vector<std::vector<WordBox>> boxes = word_boxes(pdf);
  int words = 0;
  for (const auto& page : boxes) {
    for (std::size_t i = 0; i < page.size(); ++i) {
      ++words;
      EXPECT_GE(page[i].x_min, 0.0) << page[i].text;
      EXPECT_LE(page[i].x_max, 595.28) << page[i].text;
      // Starting at i + 1 compares each pair once and never a word with itself.
      for (std::size_t j = i + 1; j < page.size(); ++j) {
        EXPECT_FALSE(overlap(page[i], page[j])) << page[i].text << " / " << page[j].text;
      }
    }
  }
  // Without this, an empty word list would let the loops above pass without checking anything.
  EXPECT_GT(words, 50);

  test::TempDir render;
  // 20 dpi keeps rendering quick, as only the number of images matters: one PNG for each page.
  const test::CommandResult ppm = test::run_command("pdftoppm -r 20 -png " + path + " " +
                                                    test::shell_quote((render / "page").string()));
  EXPECT_EQ(ppm.exit_code, 0);
  int images = 0;
  // The comparison adds 1 for a PNG and 0 for any other file.
  for (const auto& e : fs::directory_iterator(render.path())) images += e.path().extension() == ".png";
  EXPECT_EQ(images, pages);
}

TEST(ClinicalPdfReport, FullResultReadsBackWithIndependentTools) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  // Neither folder exists yet, so the writer has to create the whole chain.
  const fs::path out = dir / "reports" / "nested" / "report.pdf";
  Result<std::string> written =
      generate_clinical_pdf_native(full_result(), full_input(), volumetry(), "Иванов Иван Иванович", out);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, out.string());
  const std::string pdf = test::read_file(out);
  // The page count is taken from the file rather than fixed, since a system font of another width
  // may move the breaks. pdfinfo, the rendered images and the last footer must then agree with it.
  const int pages = static_cast<int>(page_contents(pdf).size());
  ASSERT_GE(pages, 1);
  check_with_tools(out, pages);

  const std::string text = pdf_text(out);
  const std::string expected[] = {
      "CORTEXA CLINICAL WORKSTATION",
      "ID пациента: " + pseudonymize_identifier("Иванов Иван Иванович"),
      "Возраст / Пол: 45.5 лет, Мужской",
      "Режим: Комплексный консилиум (МРТ + Тесты)",
      "Время расчёта: 12.35 мс",
      "1. ОСНОВНОЕ ДИАГНОСТИЧЕСКОЕ РЕШЕНИЕ",
      "Ведущий диагноз: Multiple_Sclerosis (87.5%)",
      "2. КОНФОРМНОЕ ПРОГНОЗИРОВАНИЕ И НЕОПРЕДЕЛЁННОСТЬ",
      "Метод: Mondrian (Class-Conditional)",
      "Гарантия: 90% (alpha = 0.10)",
      "Доверительное множество: [Multiple_Sclerosis, Control]",
      "[PATIENT_NAME]",
      "[PHONE_REDACTED]",
      "3. ФЕНОТИП РАССЕЯННОГО СКЛЕРОЗА (MCDONALD 2017 & LUBLIN)",
      "Фенотип: RRMS (71.2%) — Ремиттирующий",
      "McDonald DIS: Подтверждено",
      "DIT: Не подтверждено",
      "29.0 / 30",
      "0.812",
      "22500",
      "14 шт.",
      "0.562",
      "3D МРТ Волюметрия: nWBV=0.812, Очагов T2=12, Объём очагов=1534.5 мм3",
      "Очаги T2 = 14.00",
      "+0.125",
      "-0.040",
      "• Control: Очаги T2 14 → 2, олигоклональные полосы 1 → 0",
      "• ALS: ALSFRS-R 48 → 30",
      "Врач-исследователь: _______________________",
      "КОНФИДЕНЦИАЛЬНО • Врачебная тайна (152-ФЗ / HIPAA Safe Harbor) • Система поддержки врачебных решений",
  };
  // A wide system font wraps the footer notice; read its words as one line.
  std::string flat = text;
  for (char& ch : flat) {
    if (ch == '\n') ch = ' ';
  }
  for (const auto& e : expected) EXPECT_NE(flat.find(e), std::string::npos) << e;
  EXPECT_EQ(text.find("Петров"), std::string::npos);
  EXPECT_EQ(text.find("Иванов"), std::string::npos);
  EXPECT_EQ(text.find("Седьмой признак"), std::string::npos);  // only six attributions
  EXPECT_EQ(text.find("четвёртый"), std::string::npos);        // only three counterfactuals
  EXPECT_NE(text.find("Страница " + std::to_string(pages) + " из " + std::to_string(pages)), std::string::npos);
}

TEST(ClinicalPdfReport, MinimalResultLeavesOutOptionalParts) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  const fs::path out = dir / "minimal.pdf";
  // The old content is not a PDF, so any of it left behind would make the tools complain.
  test::write_file(out, "an older report that must be replaced");
  ASSERT_TRUE(generate_clinical_pdf_native(minimal_result(), PatientInput{}, std::nullopt, "PAT-2024-MS-01", out));
  check_with_tools(out, 1);
  const std::string text = pdf_text(out);
  // A default PatientInput has no age, shown as "--", and the unset calculation time prints as
  // 0.00.
  for (const char* e : {"ID пациента: PAT-2024-MS-01", "Возраст / Пол: --, Женский", "2. КОНФОРМНОЕ",
                        "4. КОЛИЧЕСТВЕННЫЕ БИОМАРКЕРЫ", "Страница 1 из 1", "Время расчёта: 0.00 мс"}) {
    EXPECT_NE(text.find(e), std::string::npos) << e;
  }
  // The last entry is the running header, which belongs to later pages and must not appear on a
  // single-page report.
  for (const char* absent : {"3. ФЕНОТИП", "5. ОБЪЯСНИМЫЙ", "Волюметрия", "/ 30", "Cortexa Clinical Desktop"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }

  // Layout positions worked out by hand from the cursor rules: section 1's
  // heading at 797.89 - 44 - 12 - 32 - 56, section 2's 76 points lower.
  const std::vector<std::string> contents = page_contents(test::read_file(out));
  // Fatal because contents[0] is read below.
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_NE(contents[0].find("Tf 1 0 0 1 40.00 653.89 Tm"), std::string::npos);
  EXPECT_NE(contents[0].find("Tf 1 0 0 1 40.00 577.89 Tm"), std::string::npos);
  // A set that is not ambiguous sits in a neutral box.
  EXPECT_NE(contents[0].find("0.969 0.973 0.980 rg\n0.875 0.890 0.918 RG\n0.80 w "), std::string::npos);
  // This is the border colour of the ambiguous box, which the bar test expects for the full
  // result; here it must not be used at all.
  EXPECT_EQ(contents[0].find("0.851 0.467 0.024 RG\n0.80 w "), std::string::npos);
}

// A volume measured without a lesion mask: the volumetry line keeps the
// brain fraction and prints no lesion figure, not even a 0.
TEST(ClinicalPdfReport, MasklessVolumetryPrintsNoLesionFigures) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  const fs::path out = dir / "maskless.pdf";
  VolumetryResult maskless = volumetry();
  // Both lesion fields are optional. Clearing them differs from setting them to 0, which would be
  // a real measurement and should be printed.
  maskless.lesion_count.reset();
  maskless.lesion_volume_mm3.reset();
  ASSERT_TRUE(generate_clinical_pdf_native(minimal_result(), PatientInput{}, maskless, "PAT-3", out));
  const std::string text = pdf_text(out);
  EXPECT_NE(text.find("3D МРТ Волюметрия: nWBV=0.812"), std::string::npos) << text;
  for (const char* absent : {"Очагов T2", "Объём очагов"}) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(ClinicalPdfReport, BarsAndAmbiguousBoxInTheContentStream) {
  test::TempDir dir;
  const fs::path out = dir / "bars.pdf";
  ASSERT_TRUE(generate_clinical_pdf_native(full_result(), full_input(), volumetry(), "PAT-1", out));
  // The pages are joined so that the checks do not depend on which page the bars land on.
  std::string all;
  for (const auto& page : page_contents(test::read_file(out))) all += page;
  // Amber set box; the largest drawn bar (0.125) is 95 points wide, the
  // tiny one (0.0001) is held at 2 points; negative bars end at the axis.
  EXPECT_NE(all.find("0.996 0.953 0.780 rg\n0.851 0.467 0.024 RG\n0.80 w "), std::string::npos);
  // The largest absolute value sets the scale: 0.125 gets 95 points, and 0.0001 would get 0.076,
  // too thin to see, so it is raised to 2.
  EXPECT_NE(all.find(" 95.00 8.50 re f\n"), std::string::npos);
  EXPECT_NE(all.find("395.00 "), std::string::npos);
  EXPECT_NE(all.find(" 2.00 8.50 re f\n"), std::string::npos);
  // The axis is at x = 395, so a negative bar of 30.4 points starts at 395 - 30.4 = 364.60 and
  // grows to the left.
  EXPECT_NE(all.find("0.102 0.427 0.529 rg\n364.60 "), std::string::npos);  // -0.04 / 0.125 * 95 = 30.4
}

TEST(ClinicalPdfReport, TwoPagesGetNumberedFootersAndARunningHeader) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  // The full result fills page 1 up to the biomarker table; the
  // explanations no longer fit and open page 2.
  const fs::path out = dir / "two.pdf";
  ASSERT_TRUE(generate_clinical_pdf_native(full_result(), full_input(), volumetry(), "PAT-1", out));
  check_with_tools(out, 2);
  const std::string first = pdf_text(out, 1);
  const std::string second = pdf_text(out, 2);
  EXPECT_NE(first.find("Страница 1 из 2"), std::string::npos);
  EXPECT_NE(second.find("Страница 2 из 2"), std::string::npos);
  // The running header starts on page 2; the first page has its own title block.
  EXPECT_EQ(first.find("Cortexa Clinical Desktop Workstation"), std::string::npos);
  EXPECT_NE(second.find("Cortexa Clinical Desktop Workstation • Мультимодальный консилиум (Pure-Native)"),
            std::string::npos);
  const std::vector<std::string> contents = page_contents(test::read_file(out));
  ASSERT_EQ(contents.size(), 2u);
  // The header's baseline is 36 points below the top edge (841.89 - 36), and the section heading
  // follows 32 points lower.
  EXPECT_NE(contents[1].find("1 0 0 1 40.00 805.89 Tm"), std::string::npos);
  // Section 5 moved to page 2 and starts at the top of its cursor.
  EXPECT_NE(contents[1].find("1 0 0 1 40.00 773.89 Tm"), std::string::npos);
}

TEST(ClinicalPdfReport, LongCounterfactualsWrapInsideTheTextWidth) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  ClinicalResult r = full_result();
  // Builds 40 phrases after three leading spaces, far more than one line holds, so the wrapping
  // also has to cope with a text that begins with blanks.
  r.counterfactuals = {counterfactual("Control", std::string(3, ' ') + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "признак" + std::to_string(i) + " → норма ";
    return s;
  }())};
  const fs::path out = dir / "cf.pdf";
  ASSERT_TRUE(generate_clinical_pdf_native(r, full_input(), volumetry(), "PAT-1", out));
  check_with_tools(out, static_cast<int>(page_contents(test::read_file(out)).size()));
  const std::string text = pdf_text(out);
  // The last phrase is number 39; finding it shows that wrapping did not cut off the end.
  EXPECT_NE(text.find("признак39"), std::string::npos);
}

// Every text line of the report wraps at the margins: long category,
// severity and phenotype texts (200 characters each), a diagnosis, method
// and set line, an identifier without spaces and an attribution label all
// stay between x = 40 and x = 555.28, nothing overlaps (boxes grow with
// their lines), and every word is still printed, in order.
TEST(ClinicalPdfReport, LongLinesWrapInsideTheMargins) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  // n words "<stem>1 <stem>2 ...", cut to exactly `length` characters.
  auto words = [](const std::string& stem, std::size_t length) {
    // Held as UTF-32 so that size and cut count characters: a Cyrillic letter takes two bytes in
    // UTF-8, and a cut by bytes could split one.
    std::u32string text;
    for (int i = 1; text.size() < length; ++i) {
      if (!text.empty()) text += U' ';
      text += decode_utf8(stem + std::to_string(i));
    }
    // The loop may overshoot, so the text is cut here. If the cut leaves a space at the end, it is
    // dropped and the text is one shorter, because a trailing space would put two spaces in the
    // expected line, which the joined words below never have.
    text.resize(length);
    while (text.back() == U' ') text.pop_back();
    return encode_utf8(text);
  };
  ClinicalResult r = full_result();
  r.category = words("категория", 200);
  r.severity = words("выраженность", 200);
  r.ms_subclass->status_text = words("фенотип", 200);
  r.diagnosis = words("диагноз", 120);
  r.conformal.coverage_guarantee = words("гарантия", 150);
  r.conformal.prediction_set = {words("класс", 90), words("группа", 90)};
  r.shap_attributions[0].title_ru = words("признак", 90);
  // 77 characters without a space cannot break between words, so the line has to be cut inside the
  // identifier. It also has to be printed unchanged, not as a pseudonym.
  const std::string patient_id = "PAT-" + std::string(70, 'X') + "-01";
  const std::string expected[] = {
      "Клиническая категория: " + r.category,
      "Степень выраженности: " + r.severity,
      "Фенотип: RRMS (71.2%) — " + r.ms_subclass->status_text,
      "Ведущий диагноз: " + r.diagnosis + " (87.5%)",
      "Гарантия: " + r.conformal.coverage_guarantee + " (alpha = 0.10)",
      "Доверительное множество: [" + r.conformal.prediction_set[0] + ", " + r.conformal.prediction_set[1] + "]",
      r.shap_attributions[0].title_ru + " = 14.00",
  };
  // Line breaks depend on glyph widths, so the text is set both in the embedded font and in
  // whichever font the process picks.
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded font" : "the process's report font");
    test::TempDir dir;
    const fs::path out = dir / "long.pdf";
    Result<std::string> written =
        embedded ? generate_clinical_pdf_with_font(find_asset(kEmbeddedFontAsset).value(), r, full_input(),
                                                   volumetry(), patient_id, out)
                 : generate_clinical_pdf_native(r, full_input(), volumetry(), patient_id, out);
    ASSERT_TRUE(written) << written.error();
    check_with_tools(out, static_cast<int>(page_contents(test::read_file(out)).size()));
    for (const auto& page : word_boxes(out)) {
      for (const auto& w : page) {
        // The right margin is 595.28 - 40 = 555.28; the 0.01 allows for rounding in the printed
        // coordinates.
        EXPECT_GE(w.x_min, 40.0 - 0.01) << w.text;
        EXPECT_LE(w.x_max, 555.28 + 0.01) << w.text;
      }
    }
    // Joining the words with single spaces undoes the wrapping, so each expected line can be
    // searched as one string across line and page breaks.
    std::string flat;
    for (const auto& page : word_boxes(out)) {
      for (const auto& w : page) flat += w.text + " ";
    }
    for (const std::string& line : expected) EXPECT_NE(flat.find(line), std::string::npos) << line;
    // The identifier is cut between characters, never dropped.
    std::string id_chars;
    for (const auto& page : word_boxes(out)) {
      for (const auto& w : page) {
        // Each piece of the identifier must hold at least four X to be picked up here. Glued
        // together without spaces, the pieces must give the identifier again, with nothing lost or
        // repeated.
        if (w.text.find("XXXX") != std::string::npos) id_chars += w.text;
      }
    }
    EXPECT_EQ(id_chars, patient_id);
  }
}

TEST(ClinicalPdfReport, EmbeddedFontWorksToo) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  test::TempDir dir;
  const fs::path out = dir / "embedded.pdf";
  // The font is passed in explicitly, so the result does not depend on the fonts installed on the
  // machine.
  const auto font = find_asset(kEmbeddedFontAsset);
  ASSERT_TRUE(font);
  ASSERT_TRUE(generate_clinical_pdf_with_font(*font, full_result(), full_input(), volumetry(), "PAT-1", out));
  check_with_tools(out, static_cast<int>(page_contents(test::read_file(out)).size()));
  EXPECT_NE(pdf_text(out).find("НЕОПРЕДЕЛЁННОСТЬ"), std::string::npos);
}

// The footer notice starts at x = 40 and the page number ends at x = 555.28 on
// the same baseline; a font wider than the embedded one must not run the
// notice into the number.
TEST(ClinicalPdfReport, FooterNoticeNeverRunsIntoThePageNumber) {
  if (!have_tools()) GTEST_SKIP() << "qpdf / poppler-utils missing";
  struct Case {
    const char* name;
    fs::path font_file;  // empty: the embedded font
    // How many lines the notice should take in this font: one in the embedded font, two in the
    // wider DejaVu Sans.
    std::size_t notice_lines;
  };
  const Case cases[] = {
      {"embedded font", {}, 1},
      {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> font;
    if (c.font_file.empty()) {
      const auto embedded = find_asset(kEmbeddedFontAsset);
      ASSERT_TRUE(embedded);
      font.assign(embedded->begin(), embedded->end());
    } else {
      // A machine without this font skips the case; the embedded one still runs.
      if (!fs::exists(c.font_file)) continue;
      const std::string bytes = test::read_file(c.font_file);
      font.assign(bytes.begin(), bytes.end());
    }
    test::TempDir dir;
    const fs::path out = dir / "footer.pdf";
    ASSERT_TRUE(generate_clinical_pdf_with_font(font, full_result(), full_input(), volumetry(), "PAT-1", out));
    check_with_tools(out, 2);
    for (const auto& page : word_boxes(out)) {
      // The footer is everything below the rule at y = 48 (pdftotext counts y
      // down from the top edge).
      std::vector<WordBox> footer;
      for (const auto& w : page) {
        // 841.89 - 48 = 793.89 is the rule's distance from the top, so words starting lower belong
        // to the footer.
        if (w.y_min > 841.89 - 48) footer.push_back(w);
      }
      const auto label = std::find_if(footer.begin(), footer.end(), [](const WordBox& w) {
        return w.text == "Страница";
      });
      // Fatal because the label's left edge is used below to divide the footer into notice and
      // page number.
      ASSERT_NE(label, footer.end());
      std::vector<double> line_tops;
      for (const auto& w : footer) {
        if (w.x_min >= label->x_min) continue;  // the page number's own words
        EXPECT_LT(w.x_max, label->x_min) << w.text;
        // Tops less than one point apart count as the same line, so small differences between
        // words do not raise the number of lines.
        if (std::none_of(line_tops.begin(), line_tops.end(), [&](double y) { return std::abs(y - w.y_min) < 1; })) {
          line_tops.push_back(w.y_min);
        }
      }
      EXPECT_EQ(line_tops.size(), c.notice_lines);
      // pdftotext lists the words in reading order: the first opens the notice at the left margin
      // and the last is the page total, which ends at the right margin.
      EXPECT_NEAR(footer.front().x_min, 40.0, 0.01) << footer.front().text;
      EXPECT_NEAR(footer.back().x_max, 555.28, 0.01) << footer.back().text;
    }
    std::string flat = pdf_text(out);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find("КОНФИДЕНЦИАЛЬНО • Врачебная тайна (152-ФЗ / HIPAA Safe Harbor) • Система поддержки "
                        "врачебных решений"),
              std::string::npos);
  }
}

TEST(ClinicalPdfReport, ReportsFailuresAndWritesNothing) {
  test::TempDir dir;
  // A plain file used as a parent folder makes creating the directories fail, whatever rights the
  // process has.
  test::write_file(dir / "blocker", "x");
  struct Case {
    const char* name;
    fs::path out;
    bool junk_font;
    // The start of the expected message; the cause from the system or the font parser follows it.
    const char* prefix;
  };
  const Case cases[] = {
      {"folder cannot be created", dir / "blocker" / "sub" / "r.pdf", false, "Ошибка создания папки отчёта: "},
      {"font does not parse", dir / "font.pdf", true, "Ошибка разбора шрифта PDF: "},
      {"path is a folder", dir.path(), false, "Ошибка записи PDF файла: "},
  };
  // 512 equal bytes form no valid font header, so parsing fails before a page can be laid out.
  const std::vector<std::uint8_t> junk(512, 0x42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r =
        c.junk_font ? generate_clinical_pdf_with_font(junk, minimal_result(), PatientInput{}, std::nullopt, "P", c.out)
                    : generate_clinical_pdf_native(minimal_result(), PatientInput{}, std::nullopt, "P", c.out);
    ASSERT_FALSE(r);
    // rfind with position 0 tests only the very start of the message, and the size check below
    // demands a cause after the prefix.
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string(c.prefix).size());
  }
  // The folder itself is writable here, so a missing file shows that the font is parsed before the
  // output is created.
  EXPECT_FALSE(fs::exists(dir / "font.pdf"));
}

}  // namespace
}  // namespace cortexa
