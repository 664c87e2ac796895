#include "sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace docextract::sys {
namespace {

constexpr std::chrono::milliseconds kPollInterval{5};

// posix_spawn's file actions and attributes, released on every path.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

  void route(int target, int fd, int null_flags) {
    if (fd == kInheritStream) return;
    if (fd == kNullStream) {
      posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_flags, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }
  }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<char*> pointers(std::vector<std::string>& owned) {
  std::vector<char*> result;
  result.reserve(owned.size() + 1);
  for (std::string& item : owned) result.push_back(item.data());
  result.push_back(nullptr);
  return result;
}

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string ExitStatus::describe() const {
  return signaled ? "остановлен сигналом " + std::to_string(code)
                  : "код выхода " + std::to_string(code);
}

ChildProcess ChildProcess::spawn(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments,
                                 const SpawnOptions& options) {
  std::vector<std::string> argv_owned;
  argv_owned.reserve(arguments.size() + 1);
  argv_owned.push_back(executable.string());
  argv_owned.insert(argv_owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(argv_owned);
  std::vector<std::string> env_owned;
  std::vector<char*> envp;
  if (options.environment) {
    env_owned = *options.environment;
    envp = pointers(env_owned);
  }

  SpawnActions actions;
  actions.route(STDIN_FILENO, options.stdin_fd, O_RDONLY);
  actions.route(STDOUT_FILENO, options.stdout_fd, O_WRONLY);
  actions.route(STDERR_FILENO, options.stderr_fd, O_WRONLY);
  // Nothing but the three standard streams reaches the child, whatever lacks close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  SpawnAttributes attributes;
  if (options.own_process_group) {
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigfillset(&default_signals);
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(),
                                  argv.data(), options.environment ? envp.data() : environ);
  if (error != 0) throw std::system_error(error, std::generic_category());
  return ChildProcess(pid, options.own_process_group);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), own_group_(other.own_group_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  if (own_group_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  } else {
    ::kill(pid_, SIGTERM);
  }
  reap(pid_);
  pid_ = -1;
}

std::optional<ExitStatus> ChildProcess::try_collect(bool block) {
  if (own_group_) {
    // Look without collecting, so that the exited child's id (and group id) cannot be reused
    // before what it left in its group is killed.
    siginfo_t info{};
    const int waited =
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (waited < 0) {
      if (errno == EINTR) return std::nullopt;
      pid_ = -1;  // collected elsewhere: its status is lost
      return ExitStatus{false, -1};
    }
    if (info.si_pid != pid_) return std::nullopt;
    ::kill(-pid_, SIGKILL);
  }
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, block || own_group_ ? 0 : WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return decode(status);
  }
  if (done < 0 && errno != EINTR) {
    pid_ = -1;
    return ExitStatus{false, -1};
  }
  return std::nullopt;
}

std::optional<ExitStatus> ChildProcess::wait_until(Clock::time_point deadline) {
  while (pid_ > 0) {
    if (std::optional<ExitStatus> status = try_collect(false)) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

ExitStatus ChildProcess::wait() {
  while (pid_ > 0) {
    if (std::optional<ExitStatus> status = try_collect(true)) return *status;
  }
  return ExitStatus{false, -1};
}

bool read_until_closed(int fd, Clock::time_point deadline, std::string& out, size_t max_bytes) {
  char chunk[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready =
        ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (got == 0) return true;
    if (out.size() + static_cast<size_t>(got) > max_bytes) return false;
    out.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace docextract::sys
