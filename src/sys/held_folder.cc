#include "sys/held_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace docextract::sys {
namespace {

// Attempts at a fresh folder when a clean-up elsewhere removes one between its making and
// its locking.
constexpr int kCreateAttempts = 8;

Fd open_folder(const std::filesystem::path& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// True when `fd` still is the folder at `path` (not removed and replaced in between).
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

HeldFolder HeldFolder::create(const std::filesystem::path& parent, std::string_view prefix) {
  int error = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    Fd fd = open_folder(pattern);
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), pattern)) {
      return HeldFolder(std::move(pattern), std::move(fd));
    }
    // Taken away by a clean-up between mkdtemp and the lock.
    error = fd ? EAGAIN : errno;
    if (fd && still_named(fd.get(), pattern)) remove_tree(pattern);
  }
  throw std::system_error(error, std::generic_category(), "flock");
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

HeldFolder::~HeldFolder() {
  if (!path_.empty()) remove_tree(path_);
  // The lock goes with the descriptor, after the folder.
}

size_t remove_unheld_folders(const std::filesystem::path& parent, std::string_view prefix) {
  size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path path = it->path();
    if (!path.filename().string().starts_with(prefix)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
      continue;
    }
    Fd fd = open_folder(path);
    // Held by a running instance when the lock is taken; removed under our own lock otherwise.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !still_named(fd.get(), path)) continue;
    remove_tree(path);
    ++removed;
  }
  return removed;
}

}  // namespace docextract::sys
