// zenity file dialogs.

#include "platform/dialogs.hpp"

#include "platform/process.hpp"

namespace cortexa::gui {

namespace {

// "--file-filter=Name | *.nii *.nii.gz": zenity's syntax for one filter.
std::string filter_arg(const FileFilter& filter) {
  // Extensions are appended in order, each as its own pattern; a filter without extensions ends
  // after the bar.
  std::string arg = "--file-filter=" + filter.name + " |";
  for (const std::string& ext : filter.extensions) arg += " *." + ext;
  return arg;
}

// zenity prints the chosen path and a newline; only that newline goes
// (a file name may end in spaces).
std::optional<std::filesystem::path> chosen_path(const std::vector<std::string>& argv) {
  // Waits until the dialog closes, because the answer is its exit status and captured output. A
  // non-zero status counts as no choice, whatever was printed.
  const auto outcome = run_and_capture(argv);
  if (!outcome || outcome->exit_status != 0) return std::nullopt;
  std::string text = outcome->stdout_text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Checked after the newline is gone, so output of a lone newline also means no choice instead of
  // an empty path.
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

// Each filter becomes one further argument, in the given order. Titles and names with spaces need
// no quoting, since each argument is passed whole and no shell splits it.
std::vector<std::string> zenity_open_args(std::string_view title, const std::vector<FileFilter>& filters) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + std::string(title)};
  for (const FileFilter& f : filters) argv.push_back(filter_arg(f));
  return argv;
}

std::vector<std::string> zenity_folder_args(std::string_view title) {
  return {"zenity", "--file-selection", "--directory", "--title=" + std::string(title)};
}

// The suggested name only prefills the dialog; the path that counts is the one zenity prints.
std::vector<std::string> zenity_save_args(std::string_view title, std::string_view suggested_name,
                                          const FileFilter& filter) {
  return {"zenity",
          "--file-selection",
          "--save",
          "--confirm-overwrite",
          "--title=" + std::string(title),
          "--filename=" + std::string(suggested_name),
          filter_arg(filter)};
}

std::optional<std::filesystem::path> pick_file(std::string_view title, const std::vector<FileFilter>& filters) {
  return chosen_path(zenity_open_args(title, filters));
}

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  return chosen_path(zenity_folder_args(title));
}

std::optional<std::filesystem::path> pick_save_file(std::string_view title, std::string_view suggested_name,
                                                    const FileFilter& filter) {
  return chosen_path(zenity_save_args(title, suggested_name, filter));
}

}  // namespace cortexa::gui
