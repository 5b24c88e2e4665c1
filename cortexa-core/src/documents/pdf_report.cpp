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
  r.box(c - 42, 42, kPanel, kHairline, 0.7f);
  r.text(50, c - 16, 9, kInk, "ID пациента: " + std::string(sanitized_id));
  const std::string age = input.age ? format_display(*input.age) + " лет" : std::string("--");
  const std::string sex = input.gender && *input.gender >= 0.5f ? "Мужской" : "Женский";
  r.text(225, c - 16, 9, kInk, "Возраст / Пол: " + age + ", " + sex);
  r.text_right(545.28f, c - 16, 9, kSlate, format_utc_now());
  r.text(50, c - 32, 8.5f, kSlate,
         "Режим: " + std::string(mode_caption(result.diagnostic_mode)) +
             "   |   Время расчёта: " + fixed(result.execution_time_ms, 2) + " мс");
}

// ===========================================================================
// 4. Sections
// ===========================================================================

void draw_decision(ReportLayout& r, const ClinicalResult& result) {
  float& c = r.c();
  c -= 56;
  r.text(kLeft, c, 11, kInk, "1. ОСНОВНОЕ ДИАГНОСТИЧЕСКОЕ РЕШЕНИЕ");
  c -= 8;
  r.box(c - 54, 54, kAccentPanel, kTeal, 0.9f);
  r.text(50, c - 18, 11.5f, kTeal,
         "Ведущий диагноз: " + result.diagnosis + " (" + fixed(result.confidence_pct, 1) + "%)");
  r.text(50, c - 34, 9, kInk, "Клиническая категория: " + anonymize_clinical_text(result.category));
  r.text(50, c - 47, 8.5f, kSlate, "Степень выраженности: " + anonymize_clinical_text(result.severity));
  c -= 68;
}

// Sections 2 and 3 end their box with a wrapped paragraph: two text lines
// above it, then one line per 11.5 points from c - 45.
float paragraph_box_height(const std::vector<std::string>& lines) {
  return kWrapStep * static_cast<float>(lines.size()) + 46;
}

void draw_paragraph(ReportLayout& r, const std::vector<std::string>& lines) {
  const float c = r.c();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    r.text(50, c - 45 - kWrapStep * static_cast<float>(i), 8.3f, kSlate, lines[i]);
  }
}

void draw_conformal(ReportLayout& r, const ClinicalResult& result) {
  const ConformalOutput& conformal = result.conformal;
  const std::vector<std::string> lines = r.wrap(anonymize_clinical_text(conformal.clinical_recommendation), 8.3f);
  const float h = paragraph_box_height(lines);
  r.ensure_room(h + 24);
  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "2. КОНФОРМНОЕ ПРОГНОЗИРОВАНИЕ И НЕОПРЕДЕЛЁННОСТЬ");
  c -= 8;
  if (conformal.is_ambiguous) {
    r.box(c - h, h, kAmberFill, kAmberBorder, 0.8f);
  } else {
    r.box(c - h, h, kPanel, kHairline, 0.8f);
  }
  r.text(50, c - 16, 9, kInk,
         "Метод: " + std::string(method_caption(result.conformal_method)) + "   |   Гарантия: " +
             conformal.coverage_guarantee + " (alpha = " + fixed(conformal.alpha, 2) + ")");
  std::string members;
  for (std::size_t i = 0; i < conformal.prediction_set.size(); ++i) {
    if (i > 0) members += ", ";
    members += conformal.prediction_set[i];
  }
  r.text(50, c - 31, 9, kTeal, "Доверительное множество: [" + members + "]");
  draw_paragraph(r, lines);
  c -= h + 14;
}

void draw_ms_phenotype(ReportLayout& r, const MsSubclassInfo& ms) {
  const std::vector<std::string> lines = r.wrap(anonymize_clinical_text(ms.dmt_recommendation), 8.3f);
  const float h = paragraph_box_height(lines);
  r.ensure_room(h + 24);
  float& c = r.c();
  r.text(kLeft, c, 11, kInk, "3. ФЕНОТИП РАССЕЯННОГО СКЛЕРОЗА (MCDONALD 2017 & LUBLIN)");
  c -= 8;
  r.box(c - h, h, kPanel, kHairline, 0.8f);
  r.text(50, c - 16, 9, kInk,
         "Фенотип: " + ms.primary_subclass + " (" + fixed(ms.confidence_pct, 1) + "%) — " + ms.status_text);
  auto confirmed = [](bool met) { return std::string(met ? "Подтверждено" : "Не подтверждено"); };
  r.text(50, c - 31, 8.5f, kTeal,
         "McDonald DIS: " + confirmed(ms.dis_criteria_met) + "   |   DIT: " + confirmed(ms.dit_criteria_met));
  draw_paragraph(r, lines);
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
    items.push_back(r.wrap("• " + cf.target_class + ": " + anonymize_clinical_text(cf.summary_ru), 8.1f));
    items_height += 13 + kWrapStep * static_cast<float>(items.back().size() - 1);
  }
  float needed = 17 * static_cast<float>(k) + 46;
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
    r.text(46, c - 9, 8.2f, kSlate, a.title_ru + " = " + fixed(a.patient_value, 2));
    r.canvas().draw_line(395, c + 1, 395, c - 13, kHairline, 0.7f);
    r.canvas().fill_rect(positive ? 395 : 395 - w, c - 10.5f, w, 8.5f, colour);
    r.text_right(549.28f, c - 9, 8, colour, format_signed_fixed(v, 3));
    c -= 17;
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

}  // namespace

Result<std::string> generate_clinical_pdf_with_font(std::span<const std::uint8_t> font_bytes,
                                                    const ClinicalResult& result, const PatientInput& input,
                                                    const std::optional<VolumetryResult>& volumetry,
                                                    std::string_view patient_id,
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

  Result<std::vector<std::uint8_t>> bytes = assemble_pdf_bytes(font_bytes, metrics, pages);
  if (!bytes) return make_error(bytes.error());
  Result<void> written = write_bytes(output_path, *bytes);
  if (!written) return make_error(written.error());
  return path_to_text(output_path);
}

Result<std::string> generate_clinical_pdf_native(const ClinicalResult& result, const PatientInput& input,
                                                 const std::optional<VolumetryResult>& volumetry,
                                                 std::string_view patient_id,
                                                 const std::filesystem::path& output_path) {
  return generate_clinical_pdf_with_font(load_cyrillic_font_bytes(), result, input, volumetry, patient_id,
                                         output_path);
}

}  // namespace cortexa
