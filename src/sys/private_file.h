// Files that hold personal data for a moment: created readable by the owner only, under a
// name nobody else can have taken, and removed on every path.
#pragma once

#include <filesystem>
#include <string_view>

#include "sys/fd.h"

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

// A private file that stays open, under an exclusive flock, for as long as it exists: a
// clean-up in another process (a later start on the same folder) can tell a file in use from
// one that a crashed run left behind. Removed (then closed) on every path.
//
//   HeldFile file;
//   if (int error = file.create(path, 0600)) fail(error);
//   file.append(bytes);
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFile&&) noexcept = default;
  HeldFile& operator=(HeldFile&&) noexcept = default;

  // Creates `path` (it must not exist yet) with `mode` and locks it. 0, or the errno value of
  // what failed (ENOENT when a clean-up removed it before the lock was taken); on failure
  // nothing is left behind.
  int create(const std::filesystem::path& path, unsigned mode);
  // Appends `bytes`. 0, or the errno value of the write that failed.
  int append(std::string_view bytes) noexcept;

  const std::filesystem::path& path() const { return file_.path(); }
  int fd() const { return fd_.get(); }
  bool empty() const { return file_.empty(); }
  // Removes the file now; the lock goes with the descriptor, after the name is gone.
  void remove() noexcept;
  // Removes the name now and keeps the descriptor until remove() or the end: the last close
  // of a removed file frees its pages, which can wait until more urgent work is done.
  void remove_name() noexcept { file_.remove(); }

 private:
  Fd fd_;  // declared first: closed after the name is removed
  RemovedOnExit file_;
};

}  // namespace docextract::sys
