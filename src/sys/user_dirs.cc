#include "sys/user_dirs.h"

#include <pwd.h>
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

std::filesystem::path executable_path() { return std::filesystem::canonical("/proc/self/exe"); }

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace docextract::sys
