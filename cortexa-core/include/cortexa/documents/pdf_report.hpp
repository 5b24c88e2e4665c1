#pragma once
// The clinical PDF report of one prediction: an A4 document in Russian with a
// header, the patient block, five numbered sections (diagnosis, conformal
// set, MS phenotype, biomarkers, explanations), a signature line and page
// decoration. The patient identifier and free texts pass the anonymiser.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cortexa/common/result.hpp"
#include "cortexa/imaging/volumetry.hpp"
#include "cortexa/inference/clinical_result.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa {

// Writes the report to `output_path` (parent folders created; an existing
// file is replaced) with the process's report font (process_report_fonts:
// read and compressed once, reused while its file is unchanged), and
// returns the path as UTF-8 text. Every text line wraps at the margins. Errors (Russian, with the cause appended):
// "Ошибка создания папки отчёта: {}", "Ошибка разбора шрифта PDF: {}",
// "Не удалось сжать поток PDF: {}", "Ошибка записи PDF файла: {}".
[[nodiscard]] Result<std::string> generate_clinical_pdf_native(const ClinicalResult& result, const PatientInput& input,
                                                               const std::optional<VolumetryResult>& volumetry,
                                                               std::string_view patient_id,
                                                               const std::filesystem::path& output_path);

// The same with explicit font bytes (TrueType), which must parse as a face;
// the embedded report font takes its stored font-file stream, any other
// font is compressed for this report.
[[nodiscard]] Result<std::string> generate_clinical_pdf_with_font(std::span<const std::uint8_t> font_bytes,
                                                                  const ClinicalResult& result,
                                                                  const PatientInput& input,
                                                                  const std::optional<VolumetryResult>& volumetry,
                                                                  std::string_view patient_id,
                                                                  const std::filesystem::path& output_path);

}  // namespace cortexa
