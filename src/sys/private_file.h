// Files that hold personal data for a moment: created readable by the owner only, under a
// name nobody else can have taken, and removed on every path.
#pragma once

#include <filesystem>
#include <string_view>

namespace docextract::sys {

// Owns a path and removes that file when it goes away (a file already gone is no error).
class RemovedOnExit {
 public:
  RemovedOnExit() = default;
  explicit RemovedOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedOnExit() { remove(); }
  RemovedOnExit(RemovedOnExit&& other) noexcept;
  RemovedOnExit& operator=(RemovedOnExit&& other) noexcept;
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // Removes the file now.
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

// Creates `path` (it must not exist yet) with `mode`, holding `bytes`. 0, or the errno value
// of what failed; on failure nothing is left behind. On success `owner` removes the file.
int create_file_with(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                     RemovedOnExit& owner);

}  // namespace docextract::sys
