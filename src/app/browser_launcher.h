// Finding and starting the Chrome or Chromium process that shows the window.
//
//   auto browser = find_browser(search_path);
//   TempProfileDir profile;
//   ChildProcess window = ChildProcess::spawn(*browser, browser_arguments(url, profile.path()));
//   window.wait();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docextract::app {

// The first of chromium, chromium-browser, google-chrome, google-chrome-stable and chrome
// that is an executable file in one of the folders of `search_path` (":"-separated, like
// PATH); nothing when none is found.
std::optional<std::filesystem::path> find_browser(std::string_view search_path);

// Application-window flags: the start URL, 1200×850, no HTTP cache, a private profile in
// `profile_dir` (so the process lives exactly as long as the window), no first-run, sync or
// background traffic; --no-sandbox when `as_root` (Chromium refuses to start as root without).
std::vector<std::string> browser_arguments(const std::string& start_url,
                                           const std::filesystem::path& profile_dir, bool as_root);

// A fresh private folder under the system's temporary folder, removed with its contents.
class TempProfileDir {
 public:
  TempProfileDir();  // throws std::runtime_error (Russian) when it cannot be made
  ~TempProfileDir();
  TempProfileDir(const TempProfileDir&) = delete;
  TempProfileDir& operator=(const TempProfileDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How a child process ended.
struct ExitStatus {
  bool signaled = false;  // killed by a signal
  int code = 0;           // exit code, or the signal number when signaled

  bool success() const { return !signaled && code == 0; }
  std::string describe() const;  // Russian, e.g. "код выхода 1"
};

// A child process started without a shell. A process still running when the object goes
// away is asked to end (SIGTERM) and waited for.
class ChildProcess {
 public:
  // Starts `executable` with `arguments` (argv[1]...), standard output to /dev/null. Throws
  // std::runtime_error (Russian) when it cannot be started.
  static ChildProcess spawn(const std::filesystem::path& executable,
                            const std::vector<std::string>& arguments);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  // The exit status if the process ends within `limit`, otherwise nothing.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Waits until the process ends.
  ExitStatus wait();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;  // -1 once reaped
};

}  // namespace docextract::app
