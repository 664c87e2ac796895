// Child processes started without a shell (posix_spawn with an argument vector), waited for
// with a time limit and never left behind.
//
//   sys::SpawnOptions options;
//   options.stdout_fd = pipe_write_end;
//   options.own_process_group = true;
//   sys::ChildProcess child = sys::ChildProcess::spawn(program, {"--flag", path}, options);
//   std::optional<sys::ExitStatus> status = child.wait_until(deadline);
//   // a child still running here is killed, with its whole group, when `child` goes away
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace docextract::sys {

using Clock = std::chrono::steady_clock;

// Stand-ins for a descriptor in SpawnOptions.
inline constexpr int kNullStream = -1;     // /dev/null
inline constexpr int kInheritStream = -2;  // this process's own stream

// The child inherits only its three standard streams: every other descriptor is closed.
struct SpawnOptions {
  int stdin_fd = kNullStream;
  int stdout_fd = kNullStream;
  int stderr_fd = kInheritStream;
  // The child's whole environment ("NAME=value"); nothing: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // A process group of its own, with default signal handling and no blocked signals. Such a
  // child is stopped with SIGKILL to the whole group (helpers it started go too), and helpers
  // left in the group after it exits are killed as well. Without it, a child still running
  // when its owner goes away is asked to end with SIGTERM and waited for.
  bool own_process_group = false;
};

// How a child process ended.
struct ExitStatus {
  bool signaled = false;  // killed by a signal
  int code = 0;           // exit code, or the signal number when signaled

  bool success() const { return !signaled && code == 0; }
  std::string describe() const;  // Russian, e.g. "код выхода 1"
};

class ChildProcess {
 public:
  // Starts `executable` with `arguments` as argv[1]... Throws std::system_error carrying the
  // errno value when it cannot be started.
  static ChildProcess spawn(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments,
                            const SpawnOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit status if the process ends by `deadline`, otherwise nothing (it keeps running).
  std::optional<ExitStatus> wait_until(Clock::time_point deadline);
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit) {
    return wait_until(Clock::now() + limit);
  }
  // Waits until the process ends.
  ExitStatus wait();
  // Stops the process now (as the destructor would) and collects it.
  void kill();

 private:
  ChildProcess(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}
  std::optional<ExitStatus> try_collect(bool block);

  pid_t pid_ = -1;  // -1 once collected
  bool own_group_ = false;
};

// Appends what `fd` delivers to `out` until the writer closes it. False when `deadline`
// comes first, when reading fails, or when more than `max_bytes` arrive.
bool read_until_closed(int fd, Clock::time_point deadline, std::string& out, size_t max_bytes);

}  // namespace docextract::sys
