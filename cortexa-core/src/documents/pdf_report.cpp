// Clinical PDF report layout.
//
//   1. Palette, captions and value texts
//   2. Layout state: pages, cursor and the room check
//   3. Header and patient block
//   4. Sections 1-5 and the signature
//   5. Page decoration and output
//
// The cursor c (the canvas's cursor_y) starts at 797.89 on the first page and
// 773.89 on later ones; within a page it only moves down. The bottom limit
// is 72 points.

#include "cortexa/documents/pdf_report.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "cortexa/common/numbers.hpp"
#include "cortexa/common/text.hpp"
#include "cortexa/documents/anonymizer.hpp"
#include "cortexa/documents/pdf_canvas.hpp"
#include "cortexa/documents/pdf_document.hpp"

namespace cortexa {
namespace {

// ===========================================================================
// 1. Palette, captions and value texts
// ===========================================================================

constexpr Rgb kInk{17, 19, 21};
constexpr Rgb kSlate{75, 82, 94};
constexpr Rgb kTeal{26, 109, 135};
constexpr Rgb kMuted{122, 130, 143};
constexpr Rgb kPanel{247, 248, 250};
constexpr Rgb kHairline{223, 227, 234};
constexpr Rgb kAccentPanel{237, 245, 247};
constexpr Rgb kAmberFill{254, 243, 199};
constexpr Rgb kAmberBorder{217, 119, 6};
constexpr Rgb kAmberText{146, 64, 14};
constexpr Rgb kRiskRed{180, 35, 60};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kStripe{251, 252, 253};

constexpr float kLeft = 40.0f;
constexpr float kBoxWidth = 515.28f;
constexpr float kRight = 555.28f;
constexpr float kFirstPageTop = 797.89f;
constexpr float kNextPageTop = 773.89f;
constexpr float kBottomLimit = 72.0f;
// Wrapped texts start at x = 50 inside the boxes and stop 10 points short of
// their right edge.
constexpr float kWrapWidth = 495.28f;
constexpr float kWrapStep = 11.5f;
// Every text line of the report wraps at its room. A further line steps
// down by about 1.25 times its font size: 11.5 points at 9 (kWrapStep).
constexpr float kDiagnosisStep = 14.0f;   // 11.5-point text
constexpr float kSmallStep = 11.0f;       // 8.2 to 8.5-point text
// The patient identifier's column ends short of the age column at x = 225.
constexpr float kIdWidth = 167.0f;
// An attribution's label ends short of the widest negative bar (395 - 95).
constexpr float kAttributionLabelWidth = 250.0f;
constexpr float kAttributionStep = 9.5f;
// Footer: the least space between the notice and the page number, and the
// line step of a wrapped notice (it stays above the page's bottom edge).
constexpr float kFooterGap = 10.0f;
constexpr float kFooterStep = 9.0f;

std::string_view mode_caption(DiagnosticMode mode) {
  switch (mode) {
    case DiagnosticMode::MultimodalAll: return "Комплексный консилиум (МРТ + Тесты)";
    case DiagnosticMode::MriOnly: return "Только снимок МРТ (Нейровизуализация)";
    case DiagnosticMode::ClinicalTestsOnly: return "Только клинические шкалы (Опросники)";
  }
  return "Комплексный консилиум (МРТ + Тесты)";
}

std::string_view method_caption(ConformalMethod method) {
  switch (method) {
    case ConformalMethod::SplitLac: return "Split-LAC";
    case ConformalMethod::Aps: return "APS (Cumulative)";
    case ConformalMethod::Mondrian: return "Mondrian (Class-Conditional)";
  }
  return "Split-LAC";
}

std::string fixed(double value, int decimals) { return format_fixed(value, decimals); }

// An optional value with `decimals` (or its shortest form when negative) and
// a suffix, or "--" when absent.
std::string optional_value(const std::optional<float>& value, int decimals, std::string_view suffix = "") {
  if (!value) return "--";
  std::string text = decimals < 0 ? format_display(*value) : fixed(*value, decimals);
  text += suffix;
  return text;
}

// The larger of two values, ignoring NaN (as IEEE maxNum does).
float max_number(float a, float b) { return std::fmax(a, b); }

// ===========================================================================
// 2. Layout state
// ===========================================================================

class ReportLayout {
 public:
  ReportLayout(const FontFace& face, FontMetricsCache& metrics) : face_(face), metrics_(metrics) {
    pages_.reserve(4);
    canvas_ = PdfPageCanvas::create(kFirstPageTop);
  }

  float& c() { return canvas_.cursor_y; }
  PdfPageCanvas& canvas() { return canvas_; }

  // Starts a new page when a block of `height` points would cross the bottom
  // limit. Blocks are never split.
  void ensure_room(float height) {
    if (c() - height < kBottomLimit) {
      pages_.push_back(std::move(canvas_));
      canvas_ = PdfPageCanvas::create(kNextPageTop);
    }
  }

  void text(float x, float y, float size, Rgb rgb, std::string_view s) {
    canvas_.draw_text(face_, metrics_, x, y, size, rgb, s);
  }
  void text_right(float x, float y, float size, Rgb rgb, std::string_view s) {
    canvas_.draw_text_right(face_, metrics_, x, y, size, rgb, s);
  }
  void box(float y, float height, Rgb fill, Rgb stroke, float line_width) {
    canvas_.fill_stroke_rect(kLeft, y, kBoxWidth, height, fill, stroke, line_width);
  }
  std::vector<std::string> wrap(std::string_view s, float size, float width = kWrapWidth) {
    return wrap_text(face_, metrics_, s, size, width);
  }

  // Like wrap, and a word wider than the room (a long identifier, say) is
  // cut between characters, so that no line runs past the room.
  std::vector<std::string> fit(std::string_view s, float size, float width = kWrapWidth) {
    std::vector<std::string> out;
    for (std::string& line : wrap(s, size, width)) {
      if (metrics_.measure_pt(face_, line, size) <= width) {
        out.push_back(std::move(line));
        continue;
      }
      std::string piece;
      for (char32_t ch : decode_utf8(line)) {
        std::string candidate = piece;
        append_utf8(candidate, ch);
        if (!piece.empty() && metrics_.measure_pt(face_, candidate, size) > width) {
          out.push_back(std::move(piece));
          piece.clear();
          append_utf8(piece, ch);
        } else {
          piece = std::move(candidate);
        }
      }
      if (!piece.empty()) out.push_back(std::move(piece));
    }
    return out;
  }

  // Draws `lines` from baseline y down by `step`; returns the height the
  // lines after the first take (0 for one line).
  float lines(float x, float y, float size, Rgb rgb, const std::vector<std::string>& lines, float step) {
    for (std::size_t i = 0; i < lines.size(); ++i) text(x, y - step * static_cast<float>(i), size, rgb, lines[i]);
    return extra_height(lines, step);
  }
  static float extra_height(const std::vector<std::string>& lines, float step) {
    return lines.size() > 1 ? step * static_cast<float>(lines.size() - 1) : 0.0f;
  }

  std::vector<PdfPageCanvas> finish() {
    pages_.push_back(std::move(canvas_));
    return std::move(pages_);
  }

 private:
  const FontFace& face_;
  FontMetricsCache& metrics_;
  std::vector<PdfPageCanvas> pages_;
  PdfPageCanvas canvas_;
};

// ===========================================================================
// 3. Header and patient block
// ===========================================================================

void draw_header(ReportLayout& r, const ClinicalResult& result, const PatientInput& input,
                 std::string_view sanitized_id) {
  float& c = r.c();
  r.canvas().draw_cx_logo(kLeft, c, 44);
  r.text(96, c - 14, 15, kInk, "CORTEXA CLINICAL WORKSTATION");
  r.text(96, c - 30, 9, kSlate,
         "Экспертное заключение мультимодального диагностического консилиума (Pure-Native Engine)");
  c -= 44;
  r.canvas().draw_line(kLeft, c, kRight, c, kTeal, 1.4f);
  c -= 12;
  r.box(c - 22, 22, kAmberFill, kAmberBorder, 0.7f);
  r.text(48, c - 14.5f, 8.2f, kAmberText,
         "РЕЖИМ ОБЕЗЛИЧИВАНИЯ (152-ФЗ / HIPAA Safe Harbor): Персональные данные пациента де-идентифицированы.");
  c -= 32;
  // A long identifier wraps in its column; the box and all below move down.
  const std::vector<std::string> id = r.fit("ID пациента: " + std::string(sanitized_id), 9, kIdWidth);
  const std::vector<std::string> mode = r.fit("Режим: " + std::string(mode_caption(result.diagnostic_mode)) +
                                                  "   |   Время расчёта: " + fixed(result.execution_time_ms, 2) +
                                                  " мс",
                                              8.5f);
  const float id_extra = ReportLayout::extra_height(id, kSmallStep);
  const float extra = id_extra + ReportLayout::extra_height(mode, kSmallStep);
  r.box(c - 42 - extra, 42 + extra, kPanel, kHairline, 0.7f);
  r.lines(50, c - 16, 9, kInk, id, kSmallStep);
  const std::string age = input.age ? format_display(*input.age) + " лет" : std::string("--");
  const std::string sex = input.gender && *input.gender >= 0.5f ? "Мужской" : "Женский";
  r.text(225, c - 16, 9, kInk, "Возраст / Пол: " + age + ", " + sex);
  r.text_right(545.28f, c - 16, 9, kSlate, format_utc_now());
  r.lines(50, c - 32 - id_extra, 8.5f, kSlate, mode, kSmallStep);
  c -= extra;
}

// ===========================================================================
// 4. Sections
// ===========================================================================

void draw_decision(ReportLayout& r, const ClinicalResult& result) {
  float& c = r.c();
  c -= 56;
  r.text(kLeft, c, 11, kInk, "1. ОСНОВНОЕ ДИАГНОСТИЧЕСКОЕ РЕШЕНИЕ");
  c -= 8;
  // Each line wraps inside the box, which grows by the further lines.
  const std::vector<std::string> diagnosis =
      r.fit("Ведущий диагноз: " + result.diagnosis + " (" + fixed(result.confidence_pct, 1) + "%)", 11.5f);
  const std::vector<std::string> category =
      r.fit("Клиническая категория: " + anonymize_clinical_text(result.category), 9);
  const std::vector<std::string> severity =
      r.fit("Степень выраженности: " + anonymize_clinical_text(result.severity), 8.5f);
  const float diagnosis_extra = ReportLayout::extra_height(diagnosis, kDiagnosisStep);
  const float category_extra = ReportLayout::extra_height(category, kWrapStep);
  const float extra = diagnosis_extra + category_extra + ReportLayout::extra_height(severity, kSmallStep);
  r.box(c - 54 - extra, 54 + extra, kAccentPanel, kTeal, 0.9f);
  r.lines(50, c - 18, 11.5f, kTeal, diagnosis, kDiagnosisStep);
  r.lines(50, c - 34 - diagnosis_extra, 9, kInk, category, kWrapStep);
  r.lines(50, c - 47 - diagnosis_extra - category_extra, 8.5f, kSlate, severity, kSmallStep);
  c -= 68 + extra;
}

// Sections 2 and 3 end their box with a wrapped paragraph: two text lines
// above it, then one line per 11.5 points from c - 45. `extra` is the height
// of the further lines of the two lines above when they wrap.
float paragraph_box_height(const std::vector<std::string>& lines, float extra) {
  return kWrapStep * static_cast<float>(lines.size()) + 46 + extra;
}

void draw_paragraph(ReportLayout& r, const std::vector<std::string>& lines, float extra) {
  const float c = r.c();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    r.text(50, c - 45 - extra - kWrapStep * static_cast<float>(i), 8.3f, kSlate, lines[i]);
  }
}

void draw_conformal(ReportLayout& r, const ClinicalResult& result) {
  const ConformalOutput& conformal = result.conformal;
  const std::vector<std::string> lines = r.wrap(anonymize_clinical_text(conformal.clinical_recommendation), 8.3f);
  const std::vector<std::string> method =
      r.fit("Метод: " + std::string(method_caption(result.conformal_method)) + "   |   Гарантия: " +
                conformal.coverage_guarantee + " (alpha = " + fixed(conformal.alpha, 2) + ")",
            9);
  std::string members;
  for (std::size_t i = 0; i < conformal.prediction_set.size(); ++i) {
    if (i > 0) members += ", ";
    members += conformal.prediction_set[i];
  }
  const std::vector<std::string> set = r.fit("Доверительное множество: [" + members + "]", 9);
  const float method_extra = ReportLayout::extra_height(method, kWrapStep);
  const float extra = method_extra + ReportLayout::extra_height(set, kWrapStep);
  const float h = paragraph_box_height(lines, extra);
  r.ensure_room(h + 24);
  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "2. КОНФОРМНОЕ ПРОГНОЗИРОВАНИЕ И НЕОПРЕДЕЛЁННОСТЬ");
  c -= 8;
  if (conformal.is_ambiguous) {
    r.box(c - h, h, kAmberFill, kAmberBorder, 0.8f);
  } else {
    r.box(c - h, h, kPanel, kHairline, 0.8f);
  }
  r.lines(50, c - 16, 9, kInk, method, kWrapStep);
  r.lines(50, c - 31 - method_extra, 9, kTeal, set, kWrapStep);
  draw_paragraph(r, lines, extra);
  c -= h + 14;
}

void draw_ms_phenotype(ReportLayout& r, const MsSubclassInfo& ms) {
  const std::vector<std::string> lines = r.wrap(anonymize_clinical_text(ms.dmt_recommendation), 8.3f);
  const std::vector<std::string> phenotype =
      r.fit("Фенотип: " + ms.primary_subclass + " (" + fixed(ms.confidence_pct, 1) + "%) — " + ms.status_text, 9);
  auto confirmed = [](bool met) { return std::string(met ? "Подтверждено" : "Не подтверждено"); };
  const std::vector<std::string> criteria = r.fit(
      "McDonald DIS: " + confirmed(ms.dis_criteria_met) + "   |   DIT: " + confirmed(ms.dit_criteria_met), 8.5f);
  const float phenotype_extra = ReportLayout::extra_height(phenotype, kWrapStep);
  const float extra = phenotype_extra + ReportLayout::extra_height(criteria, kSmallStep);
  const float h = paragraph_box_height(lines, extra);
  r.ensure_room(h + 24);
  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "3. ФЕНОТИП РАССЕЯННОГО СКЛЕРОЗА (MCDONALD 2017 & LUBLIN)");
  c -= 8;
  r.box(c - h, h, kPanel, kHairline, 0.8f);
  r.lines(50, c - 16, 9, kInk, phenotype, kWrapStep);
  r.lines(50, c - 31 - phenotype_extra, 8.5f, kTeal, criteria, kSmallStep);
  draw_paragraph(r, lines, extra);
  c -= h + 14;
}

void draw_biomarkers(ReportLayout& r, const ClinicalResult& result, const PatientInput& input,
                     const std::optional<VolumetryResult>& volumetry) {
  struct Row {
    const char* label;
    std::string value;
    const char* reference;
  };
  const Row rows[] = {
      {"Когнитивная шкала MMSE", optional_value(input.mmse, 1, " / 30"), "28 - 30"},
      {"Когнитивная шкала MoCA", optional_value(input.moca, 1, " / 30"), "26 - 30"},
      {"Шкала инвалидизации EDSS", optional_value(input.edss_score, 1), "0.0"},
      {"Моторная шкала MDS-UPDRS III", optional_value(input.updrs_motor, 1), "< 15"},
      {"Шкала БАС (ALSFRS-R)", optional_value(input.alsfrs_r, 1, " / 48"), "48"},
      {"Фракция паренхимы мозга (nWBV)", optional_value(input.n_wbv, 3), "0.74 - 0.84"},
      {"Объём гиппокампа (мм3)", optional_value(input.hippocampus_vol, -1), "3800 - 4500"},
      {"Объём боковых желудочков (мм3)", optional_value(input.ventricles_vol, -1), "15000 - 30000"},
      {"Очаги демиелинизации T2/FLAIR", optional_value(input.t2_lesions_count, -1, " шт."), "0"},
      {"Индекс VBR (желудочки / гиппокамп)", fixed(result.derived_indices.ventricular_brain_ratio, 3), "< 0.80"},
  };
  r.ensure_room(211.5f);
  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "4. КОЛИЧЕСТВЕННЫЕ БИОМАРКЕРЫ И НЕЙРОВИЗУАЛИЗАЦИЯ");
  c -= 8;
  r.box(c - 16.5f, 16.5f, kPanel, kHairline, 0.6f);
  r.text(48, c - 11.5f, 8.5f, kInk, "Биомаркер / Клиническая шкала");
  r.text(330, c - 11.5f, 8.5f, kInk, "Значение");
  r.text(455, c - 11.5f, 8.5f, kInk, "Референс");
  c -= 16.5f;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    r.box(c - 16.5f, 16.5f, i % 2 == 0 ? kWhite : kStripe, kHairline, 0.4f);
    r.text(48, c - 11.5f, 8.3f, kSlate, rows[i].label);
    r.text(330, c - 11.5f, 8.5f, kInk, rows[i].value);
    r.text(455, c - 11.5f, 8.2f, kMuted, rows[i].reference);
    c -= 16.5f;
  }
  if (volumetry && volumetry->available) {
    r.box(c - 16.5f, 16.5f, kAccentPanel, kHairline, 0.5f);
    // Lesion figures exist only for a study with a lesion mask; without one
    // they are left out rather than printed as 0.
    std::string line = "3D МРТ Волюметрия: nWBV=" + fixed(volumetry->brain_parenchymal_fraction.value_or(0.0f), 3);
    if (volumetry->lesion_count) line += ", Очагов T2=" + std::to_string(static_cast<unsigned long long>(*volumetry->lesion_count));
    if (volumetry->lesion_volume_mm3) line += ", Объём очагов=" + fixed(*volumetry->lesion_volume_mm3, 1) + " мм3";
    r.text(48, c - 11.5f, 8.3f, kTeal, line);
    c -= 16.5f;
  }
  c -= 14;
}

void draw_explanations(ReportLayout& r, const ClinicalResult& result) {
  const auto& attributions = result.shap_attributions;
  const auto& counterfactuals = result.counterfactuals;
  const std::size_t k = std::min<std::size_t>(attributions.size(), 6);
  const std::size_t m = std::min<std::size_t>(counterfactuals.size(), 3);

  // Counterfactual lines wrap at the text width like the report's other
  // long texts; each further line of an item steps down 11.5 points.
  std::vector<std::vector<std::string>> items;
  float items_height = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const auto& cf = counterfactuals[i];
    items.push_back(r.fit("• " + cf.target_class + ": " + anonymize_clinical_text(cf.summary_ru), 8.1f));
    items_height += 13 + kWrapStep * static_cast<float>(items.back().size() - 1);
  }
  // An attribution's label wraps short of the bars; its row grows with it.
  std::vector<std::vector<std::string>> labels;
  float rows_height = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const FeatureAttribution& a = attributions[i];
    labels.push_back(r.fit(a.title_ru + " = " + fixed(a.patient_value, 2), 8.2f, kAttributionLabelWidth));
    rows_height += 17 + ReportLayout::extra_height(labels.back(), kAttributionStep);
  }
  float needed = rows_height + 46;
  if (m > 0) needed += items_height + 16;
  r.ensure_room(needed);

  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "5. ОБЪЯСНИМЫЙ ИИ (SHAPLEY ВКЛАД ПРИЗНАКОВ И КОНТРФАКТУАЛЫ)");
  c -= 12;
  float scale = 0.01f;
  for (std::size_t i = 0; i < k; ++i) scale = max_number(scale, std::fabs(attributions[i].shap_value));
  for (std::size_t i = 0; i < k; ++i) {
    const FeatureAttribution& a = attributions[i];
    const float v = a.shap_value;
    const bool positive = v >= 0;
    const Rgb colour = positive ? kRiskRed : kTeal;
    const float w = max_number(std::fabs(v) / scale * 95, 2);
    const float label_extra = r.lines(46, c - 9, 8.2f, kSlate, labels[i], kAttributionStep);
    r.canvas().draw_line(395, c + 1, 395, c - 13, kHairline, 0.7f);
    r.canvas().fill_rect(positive ? 395 : 395 - w, c - 10.5f, w, 8.5f, colour);
    r.text_right(549.28f, c - 9, 8, colour, format_signed_fixed(v, 3));
    c -= 17 + label_extra;
  }
  if (m > 0) {
    c -= 4;
    r.text(46, c - 9, 8.5f, kInk, "Минимальные контрфактуальные изменения (порог смены диагноза):");
    c -= 14;
    for (const auto& lines : items) {
      for (std::size_t j = 0; j < lines.size(); ++j) {
        r.text(52, c - 9 - kWrapStep * static_cast<float>(j), 8.1f, kSlate, lines[j]);
      }
      c -= 13 + kWrapStep * static_cast<float>(lines.size() - 1);
    }
  }
  c -= 12;
}

void draw_signature(ReportLayout& r) {
  r.ensure_room(42);
  float& c = r.c();
  c -= 10;
  r.text(kLeft, c, 9, kInk, "Врач-исследователь: _______________________");
  r.text(330, c, 9, kInk, "Подпись / Печать: _______________________");
}

// ===========================================================================
// 5. Page decoration and output
// ===========================================================================

void decorate(std::vector<PdfPageCanvas>& pages, const FontFace& face, FontMetricsCache& metrics) {
  const std::size_t total = pages.size();
  for (std::size_t p = 0; p < total; ++p) {
    PdfPageCanvas& canvas = pages[p];
    if (p > 0) {
      canvas.draw_text(face, metrics, kLeft, 805.89f, 8, kMuted,
                       "Cortexa Clinical Desktop Workstation • Мультимодальный консилиум (Pure-Native)");
      canvas.draw_line(kLeft, 799.89f, kRight, 799.89f, kHairline, 0.5f);
    }
    canvas.draw_line(kLeft, 48, kRight, 48, kHairline, 0.6f);
    // The notice starts at (40, 35) and the page number ends at (555.28, 35).
    // A wide font would run the notice into the number, so the notice wraps
    // short of it; with a narrow font it stays one line.
    const std::string page_label = "Страница " + std::to_string(p + 1) + " из " + std::to_string(total);
    const float label_x = kRight - metrics.measure_pt(face, page_label, 7.8f);
    const std::vector<std::string> notice =
        wrap_text(face, metrics,
                  "КОНФИДЕНЦИАЛЬНО • Врачебная тайна (152-ФЗ / HIPAA Safe Harbor) • Система поддержки врачебных "
                  "решений",
                  7.6f, label_x - kFooterGap - kLeft);
    for (std::size_t i = 0; i < notice.size(); ++i) {
      canvas.draw_text(face, metrics, kLeft, 35 - kFooterStep * static_cast<float>(i), 7.6f, kMuted, notice[i]);
    }
    canvas.draw_text_right(face, metrics, kRight, 35, 7.8f, kMuted, page_label);
  }
}

Result<void> write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const std::string prefix = "Ошибка записи PDF файла: ";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return make_error(prefix + std::system_category().message(errno));
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  const int write_error = written == bytes.size() ? 0 : errno;
  if (std::fclose(file) != 0 && write_error == 0) return make_error(prefix + std::system_category().message(errno));
  if (write_error != 0 || written != bytes.size()) {
    return make_error(prefix + std::system_category().message(write_error != 0 ? write_error : EIO));
  }
  return {};
}

// The report drawn with `font_bytes`; `font_stream`, when given, is their
// font-file stream (zlib_compress of the bytes), otherwise it is made here.
Result<std::string> write_report(std::span<const std::uint8_t> font_bytes,
                                 std::optional<std::span<const std::uint8_t>> font_stream,
                                 const ClinicalResult& result, const PatientInput& input,
                                 const std::optional<VolumetryResult>& volumetry, std::string_view patient_id,
                                 const std::filesystem::path& output_path) {
  if (output_path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(output_path.parent_path(), ec);
    if (ec) return make_error("Ошибка создания папки отчёта: " + ec.message());
  }
  Result<FontFace> face = FontFace::from_bytes(font_bytes);
  if (!face) return make_error("Ошибка разбора шрифта PDF: " + face.error());
  FontMetricsCache metrics = FontMetricsCache::from_face(*face);
  const std::string sanitized_id = sanitize_patient_id(patient_id);

  ReportLayout layout(*face, metrics);
  draw_header(layout, result, input, sanitized_id);
  draw_decision(layout, result);
  draw_conformal(layout, result);
  if (result.ms_subclass) draw_ms_phenotype(layout, *result.ms_subclass);
  draw_biomarkers(layout, result, input, volumetry);
  if (!result.shap_attributions.empty()) draw_explanations(layout, result);
  draw_signature(layout);
  std::vector<PdfPageCanvas> pages = layout.finish();
  decorate(pages, *face, metrics);

  Result<std::vector<std::uint8_t>> bytes = font_stream
                                                ? assemble_pdf_bytes(font_bytes, *font_stream, metrics, pages)
                                                : assemble_pdf_bytes(font_bytes, metrics, pages);
  if (!bytes) return make_error(bytes.error());
  Result<void> written = write_bytes(output_path, *bytes);
  if (!written) return make_error(written.error());
  return path_to_text(output_path);
}

}  // namespace

Result<std::string> generate_clinical_pdf_with_font(std::span<const std::uint8_t> font_bytes,
                                                    const ClinicalResult& result, const PatientInput& input,
                                                    const std::optional<VolumetryResult>& volumetry,
                                                    std::string_view patient_id,
                                                    const std::filesystem::path& output_path) {
  return write_report(font_bytes, std::nullopt, result, input, volumetry, patient_id, output_path);
}

Result<std::string> generate_clinical_pdf_native(const ClinicalResult& result, const PatientInput& input,
                                                 const std::optional<VolumetryResult>& volumetry,
                                                 std::string_view patient_id,
                                                 const std::filesystem::path& output_path) {
  // The process's report font, compressed once and reused while its file is unchanged.
  Result<std::shared_ptr<const ReportFont>> font = process_report_fonts().get();
  if (!font) return make_error(font.error());
  return write_report((*font)->bytes, (*font)->stream, result, input, volumetry, patient_id, output_path);
}

}  // namespace cortexa
