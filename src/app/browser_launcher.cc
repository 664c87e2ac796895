#include "app/browser_launcher.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "sys/program_search.h"

namespace docextract::app {
namespace {

constexpr std::array<std::string_view, 5> kBrowserNames{
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"};

}  // namespace

std::optional<std::filesystem::path> find_browser(std::string_view search_path) {
  for (std::string_view name : kBrowserNames) {
    if (auto found = sys::find_program(name, search_path, sys::EmptyPathEntry::skipped)) {
      return found;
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

namespace {

std::filesystem::path temp_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : base;
}

sys::HeldFolder fresh_profile(const std::filesystem::path& parent) {
  sys::remove_unheld_folders(parent, kProfileDirPrefix);
  try {
    return sys::HeldFolder::create(parent, kProfileDirPrefix);
  } catch (const std::system_error& error) {
    throw std::runtime_error("Не удалось создать временную папку для окна программы: " +
                             std::string(std::strerror(error.code().value())));
  }
}

}  // namespace

TempProfileDir::TempProfileDir(const std::filesystem::path& parent)
    : folder_(fresh_profile(parent.empty() ? temp_folder() : parent)) {}

sys::ChildProcess spawn_browser(const std::filesystem::path& executable,
                                const std::vector<std::string>& arguments) {
  sys::SpawnOptions options;
  options.stdout_fd = sys::kNullStream;
  try {
    return sys::ChildProcess::spawn(executable, arguments, options);
  } catch (const std::system_error& error) {
    throw std::runtime_error("Не удалось запустить браузер " + executable.string() + ": " +
                             std::strerror(error.code().value()));
  }
}

}  // namespace docextract::app
