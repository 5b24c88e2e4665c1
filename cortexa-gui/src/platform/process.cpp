// posix_spawnp with an argument vector; a pipe for standard output.

#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace cortexa::gui {

namespace {

// The pointers borrow the strings' own storage, so argv must outlive the result. The extra slot
// holds the closing null that posix_spawnp needs: {"ls", "-l"} gives three entries.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait with EINTR; giving up then would leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// glibc's posix_spawnp reports a failed exec as its return value; a child
// that still exits 127 was not found by a wrapper and counts the same.
constexpr int kNotFoundStatus = 127;

}  // namespace

std::optional<ProcessOutcome> run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // O_CLOEXEC closes both pipe ends in the child at exec; the copy that adddup2 makes as standard
  // output lacks the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading, or read() would never report end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  ProcessOutcome outcome;
  char buffer[4096];
  // Output is drained before waiting: a child that fills the pipe blocks in write and would never
  // exit.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.stdout_text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  outcome.exit_status = wait_for(pid);
  if (outcome.exit_status == kNotFoundStatus) return std::nullopt;
  return outcome;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // The thread takes pid by value, since this frame is gone before the child ends.
  std::thread([pid] { wait_for(pid); }).detach();
  return true;
}

}  // namespace cortexa::gui
