// Finding and starting the Chrome or Chromium process that shows the window.
//
//   auto browser = find_browser(search_path);
//   TempProfileDir profile;
//   sys::ChildProcess window = spawn_browser(*browser, browser_arguments(url, profile.path()));
//   window.wait();
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/child_process.h"
#include "sys/held_folder.h"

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

// Folders of the window's private browser profiles: "docextract-window-" and six random
// characters.
inline constexpr std::string_view kProfileDirPrefix = "docextract-window-";

// A fresh private profile folder in `parent` (the system's temporary folder when empty), held
// under a lock while the object lives and removed with its contents afterwards. Before making
// it, removes the profile folders of this user in `parent` that no running instance holds:
// those of runs that crashed or were killed.
class TempProfileDir {
 public:
  // Throws std::runtime_error (Russian) when the folder cannot be made.
  explicit TempProfileDir(const std::filesystem::path& parent = {});

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  sys::HeldFolder folder_;
};

// Starts the browser without a shell, its standard output discarded. Throws
// std::runtime_error (Russian) when it cannot be started.
sys::ChildProcess spawn_browser(const std::filesystem::path& executable,
                                const std::vector<std::string>& arguments);

}  // namespace docextract::app
