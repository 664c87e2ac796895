// Test helpers: a temporary folder removed with everything in it, and whole-file I/O.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace docextract::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `bytes` into a file of that name inside the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// tests/fixtures/<name>
std::filesystem::path fixture(std::string_view name);

}  // namespace docextract::testing
