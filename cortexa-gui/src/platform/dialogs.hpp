#pragma once
// Native file dialogs through zenity, started by argument vector (never a
// shell). A dialog that is cancelled (exit status 1), that returns nothing,
// or whose tool is missing gives nullopt.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cortexa::gui {

// A file-type filter: a name and extensions without the dot ("nii.gz").
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Picks an existing file; the filters are offered in order.
std::optional<std::filesystem::path> pick_file(std::string_view title, const std::vector<FileFilter>& filters);
// Picks a folder.
std::optional<std::filesystem::path> pick_folder(std::string_view title);
// Picks where to save, starting from `suggested_name`, with one filter; the
// dialog asks before overwriting.
std::optional<std::filesystem::path> pick_save_file(std::string_view title, std::string_view suggested_name,
                                                    const FileFilter& filter);

// The zenity argument vectors of the three dialogs (argv[0] is "zenity").
// Every value rides inside its own "--option=value" element.
std::vector<std::string> zenity_open_args(std::string_view title, const std::vector<FileFilter>& filters);
std::vector<std::string> zenity_folder_args(std::string_view title);
std::vector<std::string> zenity_save_args(std::string_view title, std::string_view suggested_name,
                                          const FileFilter& filter);

}  // namespace cortexa::gui
