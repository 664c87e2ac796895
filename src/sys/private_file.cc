#include "sys/private_file.h"

#include <fcntl.h>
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

}  // namespace docextract::sys
