// Private folders that a process holds while it uses them, so that a later start can remove
// the ones a crashed run left behind without touching those of a run still going.
//
//   remove_unheld_folders(temp, "docextract-window-");  // left behind by crashed runs
//   HeldFolder profile = HeldFolder::create(temp, "docextract-window-");
//   use(profile.path());  // removed with its contents when `profile` goes away
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "sys/fd.h"

namespace docextract::sys {

class HeldFolder {
 public:
  // A fresh folder `parent` / (`prefix` + six random characters), readable by the owner only,
  // under an exclusive flock on its descriptor. Throws std::system_error when it cannot be
  // made.
  static HeldFolder create(const std::filesystem::path& parent, std::string_view prefix);
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&&) = delete;
  HeldFolder(const HeldFolder&) = delete;
  ~HeldFolder();  // removes the folder and its contents, then lets the lock go

  const std::filesystem::path& path() const { return path_; }

 private:
  HeldFolder(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;  // empty once moved from
  Fd fd_;
};

// Removes, with their contents, the folders directly in `parent` whose names begin with
// `prefix`, that belong to this user and that no process holds. Links and other files are
// left alone. Returns how many were removed; failures are skipped.
size_t remove_unheld_folders(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace docextract::sys
