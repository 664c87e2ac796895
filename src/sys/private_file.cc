#include "sys/private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sys/fd.h"
#include "sys/file_io.h"

namespace docextract::sys {

RemovedOnExit::RemovedOnExit(RemovedOnExit&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

RemovedOnExit& RemovedOnExit::operator=(RemovedOnExit&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void RemovedOnExit::remove() noexcept {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

int create_file_with(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                     RemovedOnExit& owner) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return errno;
  RemovedOnExit created(path);
  int error = write_all(fd.get(), bytes);
  if (fd.close() != 0 && error == 0) error = errno;
  if (error != 0) return error;  // `created` removes the partial file
  owner = std::move(created);
  return 0;
}

int HeldFile::create(const std::filesystem::path& path, unsigned mode) {
  remove();
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return errno;
  RemovedOnExit created(path);
  if (::flock(fd.get(), LOCK_EX) != 0) return errno;
  // A clean-up may have taken the name between open and lock; a removed file is no home.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (info.st_nlink == 0) return ENOENT;
  fd_ = std::move(fd);
  file_ = std::move(created);
  return 0;
}

int HeldFile::append(std::string_view bytes) noexcept {
  if (!fd_) return EBADF;
  return write_all(fd_.get(), bytes);
}

void HeldFile::remove() noexcept {
  file_.remove();
  fd_.reset();
}

}  // namespace docextract::sys
