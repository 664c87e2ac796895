#include "sys/abandoned_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "sys/fd.h"

namespace docextract::sys {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool remove_if_unheld(const std::filesystem::path& path) {
  // Not through a link, and without waiting on anything that is not a plain file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // in use
  // The name may have been taken by a new file between the open and the lock.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !same_file(opened, named)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

size_t remove_unheld_files(const std::filesystem::path& folder) noexcept {
  size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return 0;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) break;
    try {
      if (remove_if_unheld(entry->path())) ++removed;
    } catch (const std::exception&) {
      // A path that cannot be built (no memory): the next start tries again.
    }
  }
  return removed;
}

}  // namespace docextract::sys
