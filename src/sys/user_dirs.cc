#include "sys/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docextract::sys {

std::filesystem::path user_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

namespace {

// user-dirs.dirs is a handful of short lines; anything longer is not that file.
constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;
constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR=";
constexpr std::string_view kHomePrefix = "$HOME";

// The value of a `KEY="value"` line: quoted, with \" and \\ as the only escapes. Nothing
// when the line is not of that form.
std::optional<std::string> quoted_value(std::string_view rest) {
  if (rest.size() < 2 || rest.front() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"')
      return rest.substr(i + 1).find_first_not_of(" \t\r") == std::string_view::npos
                 ? std::optional<std::string>(value)
                 : std::nullopt;
    if (c == '\\') {
      if (++i == rest.size()) return std::nullopt;
      value += rest[i];
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

// "/a/b/" and "/a/./b" as "/a/b".
std::filesystem::path normal_folder(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::filesystem::path xdg_download_dir(const std::filesystem::path& home) {
  if (home.empty()) return {};
  std::ifstream file(home / ".config" / "user-dirs.dirs", std::ios::binary);
  if (!file) return {};
  std::string text(static_cast<size_t>(kMaxUserDirsBytes) + 1, '\0');
  file.read(text.data(), kMaxUserDirsBytes + 1);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > static_cast<size_t>(kMaxUserDirsBytes)) return {};

  std::optional<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.substr(0, kDownloadKey.size()) != kDownloadKey) continue;
    found = quoted_value(line.substr(kDownloadKey.size()));  // the last entry counts
  }
  if (!found || found->empty()) return {};

  std::filesystem::path folder;
  const std::string& value = *found;
  if (value.compare(0, kHomePrefix.size(), kHomePrefix) == 0 &&
      (value.size() == kHomePrefix.size() || value[kHomePrefix.size()] == '/')) {
    folder = home / std::filesystem::path(value.substr(kHomePrefix.size())).relative_path();
  } else if (value.front() == '/') {
    folder = value;
  } else {
    return {};
  }
  // The desktop's way of saying "no such folder" is the home folder itself.
  if (normal_folder(folder) == normal_folder(home)) return {};
  return normal_folder(folder);
}

namespace {

// An environment variable's value when it is an absolute path (the XDG rule: relative values
// are to be ignored); empty otherwise.
std::filesystem::path absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return normal_folder(value);
}

std::filesystem::path xdg_home(const char* name, const std::filesystem::path& home,
                               const char* fallback) {
  if (std::filesystem::path folder = absolute_from_environment(name); !folder.empty()) {
    return folder;
  }
  if (home.empty()) return {};
  return home / fallback;
}

}  // namespace

std::filesystem::path xdg_config_home(const std::filesystem::path& home) {
  return xdg_home("XDG_CONFIG_HOME", home, ".config");
}

std::filesystem::path xdg_cache_home(const std::filesystem::path& home) {
  return xdg_home("XDG_CACHE_HOME", home, ".cache");
}

std::filesystem::path xdg_runtime_dir() {
  const std::filesystem::path folder = absolute_from_environment("XDG_RUNTIME_DIR");
  if (folder.empty()) return {};
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return {};
  return folder;
}

bool folder_writable(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path executable_path() { return std::filesystem::canonical("/proc/self/exe"); }

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

std::filesystem::path program_data_dir(const std::filesystem::path& program_dir) {
  std::error_code error;
  if (std::filesystem::is_directory(program_dir / "web", error)) return program_dir;
  const std::filesystem::path installed =
      (program_dir / ".." / "share" / "docextract").lexically_normal();
  if (std::filesystem::is_directory(installed / "web", error)) return installed;
  return program_dir;
}

std::filesystem::path program_data_dir() { return program_data_dir(executable_dir()); }

}  // namespace docextract::sys
