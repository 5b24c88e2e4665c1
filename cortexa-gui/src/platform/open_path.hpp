#pragma once
// Opening a written file (report, model) with the desktop's default program.

#include <filesystem>

namespace cortexa::gui {

// Starts "xdg-open" with the file's absolute path as its only argument
// (absolute, so a name beginning with "-" is never read as an option) and
// returns at once; the child is reaped in the background. The outcome is
// not reported: false only when the program could not be started.
bool open_in_system_viewer(const std::filesystem::path& file);

}  // namespace cortexa::gui
