#pragma once
// What the history tab shows and does with the patient history: the search
// filter, the per-disease counts and colours, the texts of a record card,
// the mapping of a stored record back into the clinical form, and the tab's
// actions (clear, delete, export, add, restore, load) with their status
// texts. No drawing here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "cortexa/documents/history.hpp"

namespace cortexa::gui {

// The palette colours the history screens name; the drawing layer maps them
// onto ThemeColors. The first five are, in this order, the colours handed to
// the longitudinal charts.
enum class PaletteRole : std::uint8_t { primary, warning, danger, success, violet, text_muted };

// Colour of a record by its exact, case-sensitive pathology code: "MS"
// violet, "AD" and "ALS" danger, "PD" warning, "Control" success, any other
// primary.
PaletteRole pathology_color(std::string_view pathology);

// The header badges' numbers over the whole archive; a disease counts only
// its exact code.
struct HistoryCounts {
  std::size_t total = 0;
  std::size_t ms = 0;
  std::size_t ad = 0;
  std::size_t pd = 0;
  std::size_t als = 0;
};
HistoryCounts count_history(const std::vector<PatientHistoryRecord>& history);

// Indices of the records the search shows, in stored order: the query is
// trimmed and lower-cased (full Unicode), an empty query shows all, otherwise
// a record shows when its lower-cased patient id, pathology or verdict
// contains the query.
std::vector<std::size_t> filter_history(const std::vector<PatientHistoryRecord>& history, std::string_view search);

// What the list area holds.
enum class HistoryListKind {
  cards,          // at least one record matches
  empty_archive,  // no records: the empty card with the restore button
  no_matches,     // records exist but the search hides them all: no restore
};
HistoryListKind history_list_kind(std::size_t record_count, std::size_t match_count);

inline constexpr std::string_view kEmptyArchiveText = "Нет записей в архиве обследований";
inline constexpr std::string_view kNoMatchesText = "Записи по запросу не найдены";

// Card texts.
std::string confidence_badge_text(float confidence_level);  // "{:.1}%"
// "Шкалы: EDSS {:.1} | MMSE {:.0} | MoCA {:.0} | UPDRS {:.0} | ALSFRS-R {:.0} | nWBV: {}"
// with nWBV "{:.2}" or "--".
std::string history_scores_line(const PatientHistoryRecord& record);

// The consilium's analysis mode a stored mode text stands for; the first
// rule that holds wins: "Комплексный", "Мультимодальный" or "МРТ + Тесты"
// gives 0; "МРТ", or "mri" in the lower-cased text, 1; "тест" or "шкал", or
// "test" in the lower-cased text, 2; anything else 0. The Cyrillic words are
// matched case-sensitively, as session recording writes them.
int prediction_mode_from_text(std::string_view mode_text);

// Puts a stored record into the form: identity, scores, MRI biomarkers
// unchanged (cm³ as stored), nWBV (0.8 when absent), the study path when it
// is not blank, the mode when the record has one.
void load_record_into_form(CortexaAppGui& app, const PatientHistoryRecord& record);

// --- actions ------------------------------------------------------------------
// Each saves the whole list to `history_file` right away. A failed save keeps
// the change in memory and puts "Ошибка сохранения истории: {}" in `status`
// instead of the action's text.

// Empties the archive; "Клинический архив обследований очищен".
void clear_history(CortexaAppGui& app, const std::filesystem::path& history_file);
// Removes record `index` when it is below the current size; "Запись успешно
// удалена из архива". False when the index was out of range (nothing done).
bool delete_history_record(CortexaAppGui& app, std::size_t index, const std::filesystem::path& history_file);
// Replaces the archive by the demonstration history; the status stays.
void restore_demo_history(CortexaAppGui& app, const std::filesystem::path& history_file);
// Writes the archive to reports_dir/"patient_history_export.json": "История
// обследований успешно экспортирована: {path}", or "Ошибка экспорта истории:
// {}". The history file is not touched.
void export_history(CortexaAppGui& app, const std::filesystem::path& reports_dir);
// Records the current session (both export marks false); "Текущее
// обследование пациента {} добавлено в архив".
void add_current_session(CortexaAppGui& app);
// Loads record `index` (below the current size) into the form, predicts
// without recording (a load must not rewrite a stored visit), opens the
// consilium and says "Пациент {} успешно загружен в рабочую станцию" unless
// the prediction failed, whose message then stays. False when out of range.
bool load_history_record(CortexaAppGui& app, std::size_t index);

}  // namespace cortexa::gui
