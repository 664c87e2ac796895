#include "sys/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace docextract::sys {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  std::string_view search_path,
                                                  EmptyPathEntry empty_entry) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path path(program);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  std::string_view rest = search_path;
  for (;;) {
    const size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (folder.empty() && empty_entry == EmptyPathEntry::current_folder) folder = ".";
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string_view process_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::string_view(path) : kDefaultSearchPath;
}

}  // namespace docextract::sys
