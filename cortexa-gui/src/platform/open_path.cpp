/*
 * Makes the path absolute, folds its dot segments textually and hands it to spawn_detached; if
 * that lookup fails, nothing is started.
 */
#include "platform/open_path.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace cortexa::gui {

bool open_in_system_viewer(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) return false;
  return spawn_detached({"xdg-open", absolute.lexically_normal().string()});
}

}  // namespace cortexa::gui
