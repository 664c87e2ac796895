#include "intake/doc_converter.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "text/unicode.h"

namespace docextract::intake {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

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

// A started child in its own process group. Unless it was reaped after exiting by itself,
// the group is killed and the child reaped when this goes away.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the exit until `deadline`; the exit status, or nothing when still running.
  std::optional<int> wait_until(Clock::time_point deadline) {
    for (;;) {
      siginfo_t info{};
      int waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (waited < 0 && errno == ECHILD) {  // reaped elsewhere: its status is lost
        reaped_ = true;
        return std::nullopt;
      }
      if (waited == 0 && info.si_pid == pid_) {
        // Helpers it left behind in its group go too; the zombie keeps the id from reuse.
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(const std::string& program,
                                        const std::string& search_path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return program;
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t colon = search_path.find(':', start);
    if (colon == std::string::npos) colon = search_path.size();
    std::string folder = search_path.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// Reads the child's output until it closes it; false when the deadline comes first.
bool read_output(int fd, Clock::time_point deadline, std::string& out) {
  char chunk[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

DocConverter default_doc_converter() {
  DocConverter converter;
  const char* path = std::getenv("PATH");
  converter.search_path = path != nullptr ? path : kDefaultSearchPath;
  return converter;
}

std::optional<std::string> run_doc_converter(const std::string& file_path,
                                             const DocConverter& converter) {
  const Clock::time_point deadline = Clock::now() + converter.time_limit;
  std::optional<std::string> program = find_program(converter.program, converter.search_path);
  if (!program) return std::nullopt;

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  FileDescriptor read_end(pipe_ends[0]);
  FileDescriptor write_end(pipe_ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);

  SpawnAttributes attributes;
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // A name starting with "-" would be read as an option.
  const std::string argument = file_path.starts_with("-") ? "./" + file_path : file_path;
  std::string home = "HOME=" + home_folder();
  std::string path = "PATH=" + (converter.search_path.empty() ? std::string(kDefaultSearchPath)
                                                              : converter.search_path);
  std::string lang = "LANG=C.UTF-8";
  std::string lc_all = "LC_ALL=C.UTF-8";
  char* const argv[] = {program->data(), const_cast<char*>(argument.c_str()), nullptr};
  char* const envp[] = {lang.data(), lc_all.data(), home.data(), path.data(), nullptr};

  pid_t pid = -1;
  if (::posix_spawn(&pid, program->c_str(), actions.get(), attributes.get(), argv, envp) != 0) {
    return std::nullopt;
  }
  ChildProcess child(pid);
  write_end.reset();

  std::string output;
  if (!read_output(read_end.get(), deadline, output)) return std::nullopt;
  std::optional<int> status = child.wait_until(deadline);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return text::normalize_newlines(text::drop_invalid_utf8(output));
}

}  // namespace docextract::intake
