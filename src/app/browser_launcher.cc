#include "app/browser_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace docextract::app {
namespace {

constexpr std::array<std::string_view, 5> kBrowserNames{
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"};

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One waitpid on `pid` with `options`. Once the child is collected, or can no longer be,
// `pid` is cleared and its exit status returned; nothing while it runs or when interrupted.
std::optional<ExitStatus> try_reap(pid_t& pid, int options) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, options);
  if (done == pid) {
    pid = -1;
    return decode(status);
  }
  if (done < 0 && errno != EINTR) {
    pid = -1;
    return ExitStatus{false, -1};
  }
  return std::nullopt;
}

// posix_spawn's file actions and their release on every path.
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

}  // namespace

std::optional<std::filesystem::path> find_browser(std::string_view search_path) {
  for (std::string_view name : kBrowserNames) {
    std::string_view rest = search_path;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const std::string& start_url,
                                           const std::filesystem::path& profile_dir, bool as_root) {
  std::vector<std::string> arguments{
      "--app=" + start_url,
      "--window-size=1200,850",
      "--disable-http-cache",
      "--user-data-dir=" + profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  if (as_root) arguments.push_back("--no-sandbox");
  return arguments;
}

TempProfileDir::TempProfileDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "docextract-window-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Не удалось создать временную папку для окна программы: " +
                             std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempProfileDir::~TempProfileDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ExitStatus::describe() const {
  return signaled ? "остановлен сигналом " + std::to_string(code)
                  : "код выхода " + std::to_string(code);
}

ChildProcess ChildProcess::spawn(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, executable.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) {
    throw std::runtime_error("Не удалось запустить браузер " + executable.string() + ": " +
                             std::strerror(error));
  }
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    if (std::optional<ExitStatus> status = try_reap(pid_, WNOHANG)) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

ExitStatus ChildProcess::wait() {
  while (pid_ > 0) {
    if (std::optional<ExitStatus> status = try_reap(pid_, 0)) return *status;
  }
  return ExitStatus{false, -1};
}

}  // namespace docextract::app
