#pragma once
// Starting system programs by argument vector (posix_spawnp: the program is
// looked up on PATH, no shell ever sees the arguments).

#include <optional>
#include <string>
#include <vector>

namespace cortexa::gui {

struct ProcessOutcome {
  int exit_status = -1;     // the program's exit status; -1 when killed by a signal
  std::string stdout_text;  // everything it wrote to standard output
};

// Runs argv[0] with the arguments, reads its standard output and waits for
// it. nullopt when it could not be started (not found, not executable).
std::optional<ProcessOutcome> run_and_capture(const std::vector<std::string>& argv);

// Starts argv[0] without waiting; a detached thread reaps the child. False
// when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace cortexa::gui
